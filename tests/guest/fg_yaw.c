/* A fixed world of flat-coloured boxes in a ring around the origin, seen by
 * a camera that turns in place by ALPHA_MDEG per flip (or, in the
 * forward-moving mode, slides straight ahead by STEP_Z per flip). Every
 * vertex goes through RTPT and is stored into its packet with SWC2. The
 * program draws into one of two buffers (y 0 and y 256) and flips to it
 * every two vertical blanks. A HUD sprite moves 10 px and a needle 30 px per
 * flip (both back and forth, so every flip moves them by exactly that much).
 * After a clearing fill, a screen-sized quad is drawn as the background (so
 * a frame re-drawn over another picture covers all of it); its colour tells
 * the flip number: red (n & 31), green ((n >> 5) & 31), blue 4 (5-bit
 * units).
 *
 * Mode word (its address is published; the host may write it any time, it
 * is read at every frame):
 *   bit 0  half step: frame n is drawn at the camera half-way between the
 *          poses of flips n - 1 and n, the sprite half-way too; the
 *          background still tells n
 *   bit 1  forward-moving camera instead of the turning one
 *   bit 2  the needle and the background as flip n - 1 had them (else as
 *          flip n has them)
 *   bit 3  the boxes' front faces only (no top faces)
 *   bit 4  a small textured square of its own motion: RTPT-drawn at a
 *          fixed place in front of the camera (view space, no rotation)
 *          but sliding OBJ_STEP view units per flip sideways (back and
 *          forth); its texture is a solid 16 x 16 block at VRAM (640, 0)
 *          of 15-bit colour OBJ_TEXEL; drawn after every box
 *   bit 5  wide background: the background quad reaches WIDE_REACH columns
 *          beyond each side of the screen, so that a native-widescreen
 *          picture's margins are painted afresh every frame
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] flips so far (the number n of the last displayed frame)
 *   results[1] turn per flip in millidegrees
 *   results[2] address of the mode word
 *   results[3] forward step per flip in view units
 *   results[4] boxes drawn in the last frame
 *   results[5] the mode of the last frame */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#include "gpu_display.h"
#include "scene_frame.h"

#define BOXES 24
#define RADIUS 1500
#define DEPTH 300
#define HALF_W 150
#define Y_TOP 200
#define Y_BOTTOM 700
#define ALPHA_MDEG 2000
#define STEP_Z 20
#define OT_LEN 4
#define SLOT_CLEAR 3
#define SLOT_BACKGROUND 2
#define START_DELAY_VBLANKS 10
#define OBJ_HALF 40
#define OBJ_STEP 100
#define OBJ_SPAN 600
#define OBJ_Y 200
#define OBJ_Z 900
#define OBJ_TEXEL 0x7E0Fu /* 15-bit: red 15, green 16, blue 31 */
#define WIDE_REACH 96

volatile unsigned int fg_yaw_mode;

/* Six corners per box: inner top left, inner top right, inner bottom left,
 * inner bottom right, outer top left, outer top right (x, y, z). */
static short corners[BOXES][6][3];
static unsigned int colour_front[BOXES], colour_top[BOXES];
static int centre_x[BOXES], centre_z[BOXES];

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int tris[BOXES][4][5];
static unsigned int backdrop[6], sprite[6], needle[6];
static unsigned int object[2][8];
static const short object_corners[4][3] = {
    {-OBJ_HALF, -OBJ_HALF, 0}, {OBJ_HALF, -OBJ_HALF, 0}, {-OBJ_HALF, OBJ_HALF, 0}, {OBJ_HALF, OBJ_HALF, 0}};

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))

/* sin and cos of an angle in millidegrees, 4096 = 1 (Taylor series in
 * 14-bit fixed point after folding into 0..45 degrees; 32-bit arithmetic
 * only). */
static int series(int x_q14, int odd) {
  const int x2 = (x_q14 * x_q14) >> 14;
  int term = odd ? x_q14 : (1 << 14);
  int sum = term;
  for (int k = 1; k <= 5; k++) {
    const int d = odd ? (2 * k) * (2 * k + 1) : (2 * k - 1) * (2 * k);
    term = -((term * x2) >> 14) / d;
    sum += term;
  }
  return (sum + 2) >> 2;
}

static int isin(int mdeg) {
  int a = mdeg % 360000;
  if (a < 0) a += 360000;
  int sign = 1;
  if (a >= 180000) {
    a -= 180000;
    sign = -1;
  }
  if (a > 90000) a = 180000 - a;
  const int folded = a > 45000 ? 90000 - a : a;
  const int x = folded * 28596 / 100000; /* radians, 14 bits */
  return sign * series(x, a <= 45000);
}

static int icos(int mdeg) { return isin(mdeg + 90000); }

static void gte_setup(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 0x40000000u; /* COP2 usable */
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
  CTC2(160u << 16, 24); /* OFX */
  CTC2(120u << 16, 25); /* OFY */
  CTC2(200u, 26);       /* H */
  CTC2(0u, 27);
  CTC2(0u, 28);
}

/* The camera: turned by `mdeg` (view x = c x - s z, view z = s x + c z), or
 * moved ahead to z = `cam_z` without turning. */
static void camera_set(int mdeg, int cam_z) {
  const int c = icos(mdeg), s = isin(mdeg);
  CTC2(xy(c, 0), 0);
  CTC2(xy(-s, 0), 1);
  CTC2(xy(4096, 0), 2);
  CTC2(xy(s, 0), 3);
  CTC2((unsigned int)c & 0xFFFFu, 4);
  CTC2(0u, 5);
  CTC2(0u, 6);
  CTC2((unsigned int)-cam_z, 7);
}

static void world_setup(void) {
  for (int i = 0; i < BOXES; i++) {
    const int phi = i * (360000 / BOXES);
    const int s = isin(phi), c = icos(phi);
    /* Direction to the box (s, c) in x, z; the tangent (c, -s). */
    const int radius[2] = {RADIUS, RADIUS + DEPTH};
    int k = 0;
    for (int r = 0; r < 2; r++)
      for (int y = 0; y < (r == 0 ? 2 : 1); y++)
        for (int side = -1; side <= 1; side += 2) {
          corners[i][k][0] = (short)((radius[r] * s + side * HALF_W * c) / 4096);
          corners[i][k][1] = (short)(y == 0 ? Y_TOP : Y_BOTTOM);
          corners[i][k][2] = (short)((radius[r] * c - side * HALF_W * s) / 4096);
          k++;
        }
    centre_x[i] = RADIUS * s / 4096;
    centre_z[i] = RADIUS * c / 4096;
    const unsigned int r = 0x40u + 7u * (unsigned int)i, g = 0xE0u - 6u * (unsigned int)i, b = 0x30u + 5u * (unsigned int)(i % 7);
    colour_front[i] = (b << 16) | (g << 8) | r;
    colour_top[i] = ((b / 2) << 16) | ((g / 2) << 8) | (r / 2);
  }
}

/* Projects corners a, b, c of box i with RTPT into triangle packet t. */
/* Loads three vertices and runs RTPT. */
static void rtpt(const short *v0, const short *v1, const short *v2) {
  MTC2(xy(v0[0], v0[1]), 0);
  MTC2((unsigned int)(unsigned short)v0[2], 1);
  MTC2(xy(v1[0], v1[1]), 2);
  MTC2((unsigned int)(unsigned short)v1[2], 3);
  MTC2(xy(v2[0], v2[1]), 4);
  MTC2((unsigned int)(unsigned short)v2[2], 5);
  __asm__ volatile("nop\n\tnop\n\t.word 0x4A280030\n\tnop\n\tnop"); /* RTPT */
}

static void project(int i, int a, int b, int c, unsigned int *t, unsigned int colour) {
  rtpt(corners[i][a], corners[i][b], corners[i][c]);
  t[1] = 0x20000000u | colour;                                    /* flat triangle */
  __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" ::"r"(&t[2]) : "memory");
}

/* Projects corners a, b, c of the object square into textured triangle
 * packet t (raw texture, 15-bit page at VRAM (640, 0)). */
static void project_object(int a, int b, int c, unsigned int *t) {
  rtpt(object_corners[a], object_corners[b], object_corners[c]);
  __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 8(%0)\n\tswc2 $14, 16(%0)" ::"r"(&t[2]) : "memory");
  const int corner[3] = {a, b, c};
  unsigned int uv[3];
  for (int k = 0; k < 3; ++k) uv[k] = ((corner[k] >> 1) ? 15u << 8 : 0u) | ((corner[k] & 1) ? 15u : 0u);
  t[1] = 0x25808080u; /* raw-textured triangle */
  t[3] = uv[0];
  t[5] = ((0x100u | 10u) << 16) | uv[1]; /* page: 15-bit, x 640 */
  t[7] = uv[2];
}

/* Back and forth over 0..span by `step` per flip (span a multiple of step). */
static int wave(int n, int step, int span) {
  const int p = (n * step) % (2 * span);
  return p <= span ? p : 2 * span - p;
}

static void quad(unsigned int *q, unsigned int colour, int x, int y, int w, int h) {
  q[1] = 0x28000000u | colour; /* flat quad */
  q[2] = xy(x, y);
  q[3] = xy(x + w, y);
  q[4] = xy(x, y + h);
  q[5] = xy(x + w, y + h);
}

/* Draws flip n's frame into buffer n & 1; returns the boxes drawn. */
static unsigned int draw_frame(int n, unsigned int mode) {
  const unsigned int y0 = (n & 1) ? 256u : 0u;
  const int half = (mode & 1u) != 0;
  const int forward = (mode & 2u) != 0;
  /* Camera pose in doubled units so the half step stays whole. */
  const int mdeg2 = forward ? 0 : 2 * n * ALPHA_MDEG - (half ? ALPHA_MDEG : 0);
  const int camz2 = forward ? (2 * n * STEP_Z - (half ? STEP_Z : 0)) % 2000 : 0;
  camera_set(mdeg2 / 2, camz2 / 2);
  const int c = icos(mdeg2 / 2), s = isin(mdeg2 / 2);

  GP0 = 0xE3000000u | (y0 << 10);
  GP0 = 0xE4000000u | ((y0 + 239u) << 10) | 319u;
  GP0 = 0xE5000000u | (y0 << 11);
  ot_clear(ot, OT_LEN);

  clear[1] = 0x02000000u;
  clear[2] = y0 << 16;
  clear[3] = (240u << 16) | 320u;
  ot_hang(ot, clear, 3, SLOT_CLEAR);
  const unsigned int bn = (unsigned int)((mode & 4u) ? n - 1 : n);
  const int reach = (mode & 32u) ? WIDE_REACH : 0;
  quad(backdrop, (4u << 19) | (((bn >> 5) & 31u) << 11) | ((bn & 31u) << 3), -reach, 0, 320 + 2 * reach, 240);
  ot_hang(ot, backdrop, 5, SLOT_BACKGROUND);

  if (mode & 16u) {
    /* Hung first in the boxes' slot: drawn after all of them. */
    const int ox2 = half ? wave(n - 1, OBJ_STEP, OBJ_SPAN) + wave(n, OBJ_STEP, OBJ_SPAN) : 2 * wave(n, OBJ_STEP, OBJ_SPAN);
    CTC2(xy(4096, 0), 0);
    CTC2(0u, 1);
    CTC2(xy(4096, 0), 2);
    CTC2(0u, 3);
    CTC2(4096u, 4);
    CTC2((unsigned int)(ox2 / 2 - OBJ_SPAN / 2), 5);
    CTC2((unsigned int)OBJ_Y, 6);
    CTC2((unsigned int)OBJ_Z, 7);
    project_object(0, 1, 2, object[0]);
    project_object(1, 3, 2, object[1]);
    ot_hang(ot, object[0], 7, 1);
    ot_hang(ot, object[1], 7, 1);
    camera_set(mdeg2 / 2, camz2 / 2);
  }

  unsigned int drawn = 0;
  for (int i = 0; i < BOXES; i++) {
    int vx, vz;
    if (forward) {
      vx = centre_x[i];
      vz = centre_z[i] - camz2 / 2;
    } else {
      vx = (c * centre_x[i] - s * centre_z[i]) / 4096;
      vz = (s * centre_x[i] + c * centre_z[i]) / 4096;
    }
    if (vz < 400 || vx > 2 * vz || -vx > 2 * vz) continue;
    unsigned int(*t)[5] = tris[i];
    project(i, 0, 1, 2, t[0], colour_front[i]);
    project(i, 1, 3, 2, t[1], colour_front[i]);
    const int faces = (mode & 8u) ? 2 : 4;
    if (faces == 4) {
      project(i, 4, 5, 0, t[2], colour_top[i]);
      project(i, 5, 1, 0, t[3], colour_top[i]);
    }
    for (int k = 0; k < faces; k++) ot_hang(ot, t[k], 4, 1);
    drawn++;
  }

  const int sx = half ? (wave(n - 1, 10, 200) + wave(n, 10, 200)) / 2 : wave(n, 10, 200);
  const int nx = (mode & 4u) ? wave(n - 1, 30, 270) : wave(n, 30, 270);
  quad(sprite, 0xF0F0F0u, 20 + sx, 16, 12, 12);
  quad(needle, 0x2020F0u, 20 + nx, 196, 4, 24);
  ot_hang(ot, sprite, 5, 0);
  ot_hang(ot, needle, 5, 0);
  ot_send(ot, OT_LEN);
  return drawn;
}

int main(void) {
  gpu_display_320x240();
  scene_draw_setup();
  gte_setup();
  world_setup();
  /* The object's texture: a solid block (fill at x 640, y 0, 16 x 16). */
  GP0 = 0x02000000u | ((OBJ_TEXEL & 31u) << 3) | (((OBJ_TEXEL >> 5) & 31u) << 11) | (((OBJ_TEXEL >> 10) & 31u) << 19);
  GP0 = xy(640, 0);
  GP0 = xy(16, 16);

  unsigned int ev;
  const int refused = scene_vblank_start(&ev);
  if (refused) return refused;

  KVMB->count = 0;
  kvmb_result(0);
  kvmb_result(ALPHA_MDEG);
  kvmb_result((unsigned int)&fg_yaw_mode);
  kvmb_result(STEP_Z);
  kvmb_result(0);
  kvmb_result(0);
  kvmb_finish(0);
  for (int i = 0; i < START_DELAY_VBLANKS; i++) bios_wait_event(ev);

  unsigned int mode = fg_yaw_mode;
  KVMB->results[4] = draw_frame(1, mode);
  for (int n = 1;; n++) {
    bios_wait_event(ev);
    bios_wait_event(ev);
    GP1 = 0x05000000u | ((n & 1) ? (256u << 10) : 0u); /* show flip n */
    KVMB->results[0] = (unsigned int)n;
    KVMB->results[5] = mode;
    mode = fg_yaw_mode;
    KVMB->results[4] = draw_frame(n + 1, mode);
  }
}
