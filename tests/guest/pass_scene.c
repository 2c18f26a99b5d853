/* A scene that render passes draw again between frames. A camera word
 * advances every vertical blank; every second blank (one flip per two
 * blanks) draw_scene(camera) projects a point through the GTE and draws a
 * clear and a rectangle at the projected place through a DMA 2 ordering
 * table. Outside draw_scene the program works RAM and the scratchpad, reads
 * root counter 1, writes an SPU voice's volume, polls pad 1 through the
 * controller port every frame and reads one CD sector (polled, the drive's
 * interrupt masked) in the middle of every 30 frames, so that a pass has
 * plenty of machine state to leave alone.
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] vertical blanks waited for
 *   results[1] address of draw_scene(camera)
 *   results[2] address just past it (a span stops there)
 *   results[3] address of the camera word
 *   results[4] frame of the last 30-frame mark, results[5] its state CRC
 *              (RAM work, scratchpad and a GPUREAD readback of the scene)
 *   results[6] scenes drawn
 *   results[7] pad 1's buttons at the last poll, results[8] CD sectors read
 * TTY: "f=%u h=%08x" every 30 frames (the frame and results[5]). */
#include "bios_calls.h"
#include "cdrom_io.h"
#include "guest_crc32.h"
#include "mailbox.h"
#include "sio_port.h"

KV_BIOS_STUBS;

#include "scene_frame.h"
#include "spu_square.h"

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)
#define GPUREAD (*(volatile unsigned int *)0x1F801810u)
#define RCNT1 (*(volatile unsigned int *)0x1F801110u)
#define SCRATCH ((volatile unsigned int *)0x1F800000u)

#define OT_LEN 8

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int rect[4];
static unsigned int work[64];
static unsigned char sector[2048];
static unsigned int sectors_read;
volatile unsigned int camera;
volatile unsigned int scenes;

static void gte_on(void) {
  __asm__ volatile(
      "mfc0 $t0, $12\n nop\n lui $t1, 0x4000\n or $t0, $t0, $t1\n mtc0 $t0, $12\n nop\n"
      :
      :
      : "t0", "t1");
}

/* Identity rotation, projection plane 1000, screen centre 160, 120. */
static void gte_setup(void) {
  __asm__ volatile(
      "li $t0, 4096\n ctc2 $t0, $0\n ctc2 $zero, $1\n ctc2 $t0, $2\n ctc2 $zero, $3\n ctc2 $t0, $4\n"
      "li $t0, 1000\n ctc2 $t0, $26\n ctc2 $t0, $7\n ctc2 $zero, $6\n"
      "lui $t0, 160\n ctc2 $t0, $24\n lui $t0, 120\n ctc2 $t0, $25\n nop\n"
      :
      :
      : "t0");
}

/* The screen x of a point at the origin seen from a camera moved by
 * (camera % 64) * 2 to the side: 160 plus that. */
static unsigned int project_x(unsigned int cam) {
  unsigned int sxy;
  const unsigned int trx = (cam % 64u) * 2u;
  __asm__ volatile(
      "ctc2 %1, $5\n mtc2 $zero, $0\n mtc2 $zero, $1\n nop\n nop\n"
      ".word 0x4A180001\n" /* RTPS */
      "nop\n nop\n mfc2 %0, $14\n nop\n"
      : "=r"(sxy)
      : "r"(trx));
  return sxy & 0xFFFFu;
}

/* draw_scene and the marker just past it, in sections the link sorts by
 * name (the test checks the order). */
__attribute__((noinline, section(".text.pass_scene_a"))) void draw_scene(unsigned int cam) {
  ot_clear(ot, OT_LEN);
  clear[1] = 0x02200000u | (cam & 0x3Fu); /* fill, dark colour by camera */
  clear[2] = 0x00000000u;
  clear[3] = (240u << 16) | 320u;
  ot_hang(ot, clear, 3, OT_LEN - 1);
  rect[1] = 0x6000FFFFu; /* yellow */
  rect[2] = ((100u + (cam % 16u)) << 16) | (project_x(cam) & 0x3FFu);
  rect[3] = (24u << 16) | 32u;
  ot_hang(ot, rect, 3, 1);
  ot_send(ot, OT_LEN);
  scenes = scenes + 1;
}

__attribute__((noinline, section(".text.pass_scene_b"))) void draw_scene_end(void) { scenes = scenes; }

/* One pixel of the drawn scene read back through GPUREAD. */
static unsigned int readback(void) {
  GP0 = 0x01000000u; /* flush the texture cache */
  GP0 = 0xC0000000u;
  GP0 = (100u << 16) | 170u;
  GP0 = (1u << 16) | 2u;
  return GPUREAD;
}

static void enter_critical(void) { __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory"); }
static void exit_critical(void) { __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); }

/* Pad 1 polled through the port, interrupts off meanwhile; its two button
 * bytes (pressed buttons as 0 bits), or 0xFFFF when nothing answered. */
static unsigned int pad_poll(void) {
  static const unsigned char out[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  unsigned char in[5];
  int acked = 0;
  enter_critical();
  const unsigned int mask = I_MASK;
  sio_select(0);
  for (unsigned int i = 0; i < 5; i++) in[i] = sio_byte(out[i], &acked);
  sio_deselect();
  I_MASK = mask;
  exit_critical();
  return in[1] == 0x41u ? ((unsigned int)in[3] | (unsigned int)in[4] << 8) : 0xFFFFu;
}

/* One 2048-byte sector at `lba` from the data register; 0 when read. */
static int cd_read(unsigned int lba) {
  int r;
  if ((r = setloc(lba, 2))) return r;
  if ((r = exchange(0x06, 0, 0, 0, 3))) return r;
  if (wait_flag() != 1) return 30;
  ack();
  CD_3 = 0x00;
  CD_3 = 0x80;
  for (unsigned int i = 0; i < sizeof sector; i++) sector[i] = CD_2;
  if ((r = exchange(0x09, 0, 0, 1, 4))) return r;
  sectors_read++;
  return 0;
}

int main(void) {
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x03000000u;
  scene_draw_setup();
  gte_on();
  gte_setup();
  SPUCNT = 0xC000u;
  VOICE(0, 0x0) = 0x1000u;

  I_MASK &= ~0x4u; /* the drive's flags are polled */
  int cd = exchange(0x0A, 0, 0, 1, 0);
  const unsigned char mode = 0x80; /* double speed, 2048-byte sectors */
  if (!cd) cd = exchange(0x0E, &mode, 1, 0, 1);
  if (cd) return 20 + cd;
  I_STAT = ~0x4u;

  unsigned int ev;
  const int refused = scene_vblank_start(&ev);
  if (refused) return refused;

  for (unsigned int i = 0; i < 9; ++i) KVMB->results[i] = 0;
  KVMB->results[1] = (unsigned int)&draw_scene;
  KVMB->results[2] = (unsigned int)&draw_scene_end;
  KVMB->results[3] = (unsigned int)&camera;
  KVMB->count = 9;
  kvmb_finish(0);

  for (unsigned int n = 1;; n++) {
    bios_wait_event(ev);
    camera = camera + 1;
    work[n % 64u] += n ^ RCNT1;
    SCRATCH[n % 16u] = work[(n * 7u) % 64u];
    VOICE(0, 0x2) = (unsigned short)(0x100u + (n & 0xFFu));
    const unsigned int buttons = pad_poll();
    work[(n * 3u) % 64u] ^= buttons;
    if (n % 30u == 15u && cd_read(16u + (n / 30u) % 4u) == 0) work[(n * 5u) % 64u] += guest_crc32(sector, 64);
    if ((n & 1u) == 0) draw_scene(camera);
    if (n % 30u == 0) {
      unsigned int h = guest_crc32((const unsigned char *)work, sizeof work);
      h ^= guest_crc32((const unsigned char *)0x1F800000u, 64);
      h ^= readback();
      KVMB->results[4] = n;
      KVMB->results[5] = h;
      bios_printf("f=%u h=%08x\n", n, h);
    }
    KVMB->results[7] = buttons;
    KVMB->results[8] = sectors_read;
    KVMB->results[0] = n;
    KVMB->results[6] = scenes;
  }
}
