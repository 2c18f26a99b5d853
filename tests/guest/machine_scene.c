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

#define REG(a) (*(volatile unsigned int *)(a))
#define GP0 REG(0x1F801810u)
#define GP1 REG(0x1F801814u)
#define MADR(n) REG(0x1F801080u + 0x10u * (n))
#define BCR(n) REG(0x1F801084u + 0x10u * (n))
#define CHCR(n) REG(0x1F801088u + 0x10u * (n))
#define DPCR REG(0x1F8010F0u)

#define OT_LEN 8

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int tri[7];
static unsigned int rect[4];

/* Puts a primitive at the head of slot `slot`: the table is walked from
 * the last slot down, so lower slots are drawn later (in front). */
static void hang(unsigned int *prim, unsigned int words, unsigned int slot) {
  prim[0] = (words << 24) | (ot[slot] & 0xFFFFFFu);
  ot[slot] = (ot[slot] & 0xFF000000u) | ((unsigned int)prim & 0xFFFFFFu);
}

static void draw_frame(unsigned int n) {
  MADR(6) = (unsigned int)&ot[OT_LEN - 1];
  BCR(6) = OT_LEN;
  CHCR(6) = 0x11000002u;
  while (CHCR(6) & 0x01000000u) {
  }

  clear[1] = 0x02400000u;                /* fill, colour 0x000040 */
  clear[2] = 0x00000000u;                /* at 0,0 */
  clear[3] = (240u << 16) | 320u;        /* 320 x 240 */
  hang(clear, 3, OT_LEN - 1);

  tri[1] = 0x300000FFu;                  /* red */
  tri[2] = (20u << 16) | 40u;
  tri[3] = 0x0000FF00u;                  /* green */
  tri[4] = (40u << 16) | 280u;
  tri[5] = 0x00FF0000u;                  /* blue */
  tri[6] = (220u << 16) | 160u;
  hang(tri, 6, 4);

  rect[1] = 0x6000FFFFu;                 /* yellow */
  rect[2] = (100u << 16) | (16u + 8u * (n % 32u));
  rect[3] = (24u << 16) | 32u;
  hang(rect, 3, 1);

  MADR(2) = (unsigned int)&ot[OT_LEN - 1] & 0xFFFFFFu;
  BCR(2) = 0;
  CHCR(2) = 0x01000401u;
  while (CHCR(2) & 0x01000000u) {
  }
}

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

int main(void) {
  GP1 = 0x00000000u;                     /* reset */
  GP1 = 0x08000001u;                     /* 320 x 240, NTSC */
  GP1 = 0x03000000u;                     /* display on */
  GP1 = 0x04000002u;                     /* DMA: CPU to GP0 */
  GP0 = 0xE1000400u;                     /* drawing to the displayed area allowed */
  GP0 = 0xE3000000u;                     /* drawing area 0,0 - 319,239 */
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;                     /* offset 0,0 */
  DPCR |= 0x08000800u;                   /* channels 2 and 6 */

  const unsigned int ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  if (ev == 0xFFFFFFFFu) return 1;
  if (bios_enable_event(ev) != 1) return 2;
  bios_start_rcnt(0xF2000003u);
  exit_critical();
  /* A blank raised before the event was open may still be pending and
   * fire it at once: the first wait only sets the pace, counting starts
   * after it. */
  bios_wait_event(ev);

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
