/* Draws a scene every frame through a DMA 2 ordering table and waits for
 * each vertical blank through the BIOS's root-counter 3 event.
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] vertical blanks the program waited for
 *   results[1] frames whose ordering table the GPU took in full
 * The scene of frame n: a dark blue clear of 320 x 240, a Gouraud triangle
 * that never moves, and a 32 x 24 yellow rectangle at x = 16 + 8 * (n % 32),
 * y = 100, in front of the triangle (hung later in the table). */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#include "scene_frame.h"

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)

#define OT_LEN 8

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int tri[7];
static unsigned int rect[4];

static void draw_frame(unsigned int n) {
  ot_clear(ot, OT_LEN);

  clear[1] = 0x02400000u;                /* fill, colour 0x000040 */
  clear[2] = 0x00000000u;                /* at 0,0 */
  clear[3] = (240u << 16) | 320u;        /* 320 x 240 */
  ot_hang(ot, clear, 3, OT_LEN - 1);

  tri[1] = 0x300000FFu;                  /* red */
  tri[2] = (20u << 16) | 40u;
  tri[3] = 0x0000FF00u;                  /* green */
  tri[4] = (40u << 16) | 280u;
  tri[5] = 0x00FF0000u;                  /* blue */
  tri[6] = (220u << 16) | 160u;
  ot_hang(ot, tri, 6, 4);

  rect[1] = 0x6000FFFFu;                 /* yellow */
  rect[2] = (100u << 16) | (16u + 8u * (n % 32u));
  rect[3] = (24u << 16) | 32u;
  ot_hang(ot, rect, 3, 1);

  ot_send(ot, OT_LEN);
}

int main(void) {
  GP1 = 0x00000000u;                     /* reset */
  GP1 = 0x08000001u;                     /* 320 x 240, NTSC */
  GP1 = 0x03000000u;                     /* display on */
  scene_draw_setup();

  unsigned int ev;
  const int refused = scene_vblank_start(&ev);
  if (refused) return refused;

  KVMB->results[0] = 0;
  KVMB->results[1] = 0;
  KVMB->count = 2;
  kvmb_finish(0);

  for (unsigned int n = 0;; n++) {
    bios_wait_event(ev);
    KVMB->results[0] = n + 1;
    draw_frame(n + 1);
    KVMB->results[1] = n + 1;
  }
}
