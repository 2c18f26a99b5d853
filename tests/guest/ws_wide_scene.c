/* A widescreen scene: every frame the program projects 13 objects through
 * the GTE, spread across screen x -100..420 of the 4:3 picture, culls them
 * with its own routine (ws_cull_keep: BLTZ on x, then SLTI against 320) and
 * draws the ones it keeps as flat triangles through a DMA channel 2 ordering
 * table, with two HUD rectangles at the top corners in the front bucket.
 * The host names ws_cull_bltz_site and ws_cull_slti_site as cull sites and
 * ws_hud_packets as the HUD anchor.
 * It prints "kept N of 13 objects" whenever the count changes.
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] frames drawn
 *   results[1] objects kept in the last frame */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#include "gpu_display.h"
#include "scene_frame.h"

#define OT_LEN 8
#define OBJECTS 13

/* Returns 1 to keep an object whose packed screen position is in a0, 0 to
 * cull it: x below 0 (the BLTZ) or at 320 and beyond (the SLTI). */
__asm__(
    ".set noreorder\n"
    ".text\n"
    ".globl ws_cull_keep\n"
    ".type ws_cull_keep, @function\n"
    ".align 4\n"
    "ws_cull_keep:\n"
    "sll $t0, $a0, 16\n"
    "sra $t0, $t0, 16\n"
    ".globl ws_cull_bltz_site\n"
    "ws_cull_bltz_site:\n"
    "bltz $t0, 1f\n"
    "move $v0, $zero\n"
    ".globl ws_cull_slti_site\n"
    "ws_cull_slti_site:\n"
    "slti $v0, $t0, 320\n"
    "1:\n"
    "jr $ra\n"
    "nop\n"
    ".size ws_cull_keep, . - ws_cull_keep\n"
    ".set reorder\n");

unsigned ws_cull_keep(unsigned sxy);

/* Screen x of each object's centre at 4:3: world x = 2 * (sx - 160) at
 * depth 400 with H 200. */
static const short k_screen_x[OBJECTS] = {-100, -54, -53, -1, 0, 100, 160, 250, 319, 320, 372, 373, 420};

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int tris[OBJECTS][5];
unsigned int ws_hud_packets[2][4];

#define CTC2(value, reg) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define MTC2(value, reg) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" ::"r"(value))
#define MFC2(out, reg) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))

static void gte_setup(void) {
  unsigned int sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 0x40000000u; /* COP2 usable */
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(sr));
  CTC2(0x1000u, 0); /* rotation: identity */
  CTC2(0u, 1);
  CTC2(0x1000u, 2);
  CTC2(0u, 3);
  CTC2(0x1000u, 4);
  CTC2(0u, 5); /* translation 0 */
  CTC2(0u, 6);
  CTC2(0u, 7);
  CTC2(160u << 16, 24); /* OFX */
  CTC2(120u << 16, 25); /* OFY */
  CTC2(200u, 26);       /* H */
  CTC2(0u, 27);
  CTC2(0u, 28);
}

/* Projects the object's three corners with RTPT; its centre's packed screen
 * position is the apex (SXY2). */
static void project(int wx, int wy, unsigned int *sxy0, unsigned int *sxy1, unsigned int *sxy2) {
  MTC2(xy(wx - 12, wy + 12), 0);
  MTC2(400u, 1);
  MTC2(xy(wx + 12, wy + 12), 2);
  MTC2(400u, 3);
  MTC2(xy(wx, wy - 12), 4);
  MTC2(400u, 5);
  __asm__ volatile("nop\n\tnop\n\t.word 0x4A080030\n\tnop\n\tnop"); /* RTPT, sf = 1 */
  MFC2(*sxy0, 12);
  MFC2(*sxy1, 13);
  MFC2(*sxy2, 14);
}

static unsigned int draw_frame(void) {
  /* The displayed frame buffer, drawing area and offset, set again each
   * frame as games do when they flip. */
  GP1 = 0x05000000u;
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;
  ot_clear(ot, OT_LEN);

  clear[1] = 0x02301010u; /* fill, dark blue */
  clear[2] = 0u;
  clear[3] = (240u << 16) | 320u;
  ot_hang(ot, clear, 3, OT_LEN - 1);

  unsigned int kept = 0;
  for (unsigned int i = 0; i < OBJECTS; i++) {
    unsigned int a, b, c;
    project(2 * (k_screen_x[i] - 160), -180 + 30 * (int)i, &a, &b, &c);
    if (!ws_cull_keep(c)) continue;
    unsigned int *t = tris[kept];
    t[1] = 0x20000000u | (0x40u + 12u * i) << 16 | (0xF0u - 14u * i) << 8 | 0x30u; /* flat triangle */
    t[2] = a;
    t[3] = b;
    t[4] = c;
    ot_hang(ot, t, 4, 4);
    kept++;
  }

  /* The HUD: 24 x 16 rectangles in the two top corners, drawn last. */
  ws_hud_packets[0][1] = 0x6000FFFFu;
  ws_hud_packets[0][2] = (4u << 16) | 4u;
  ws_hud_packets[0][3] = (16u << 16) | 24u;
  ot_hang(ot, ws_hud_packets[0], 3, 0);
  ws_hud_packets[1][1] = 0x60FFFF00u;
  ws_hud_packets[1][2] = (4u << 16) | 292u;
  ws_hud_packets[1][3] = (16u << 16) | 24u;
  ot_hang(ot, ws_hud_packets[1], 3, 0);

  ot_send(ot, OT_LEN);
  return kept;
}

int main(void) {
  gpu_display_320x240();
  scene_draw_setup();
  gte_setup();

  unsigned int ev;
  const int refused = scene_vblank_start(&ev);
  if (refused) return refused;

  KVMB->count = 0;
  kvmb_result(0); /* frames drawn */
  kvmb_result(0); /* objects kept */
  kvmb_finish(0);

  unsigned int last = 0xFFFFFFFFu;
  for (unsigned int n = 0;; n++) {
    bios_wait_event(ev);
    const unsigned int kept = draw_frame();
    KVMB->results[1] = kept;
    KVMB->results[0] = n + 1;
    if (kept != last) {
      bios_printf("kept %u of %u objects\n", kept, OBJECTS);
      last = kept;
    }
  }
}
