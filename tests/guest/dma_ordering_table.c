/* Clears an ordering table with DMA channel 6, hangs three primitives into
 * it, sends it to the GPU with DMA channel 2 in linked-list mode and polls
 * I_STAT bit 3 for the channel-2 completion.
 * Results: DICR after the walk, I_STAT, guest cycles across the channel-2
 * start (root counter 2 at the system clock), CHCR 2, MADR 2, poll count. */
#include "mailbox.h"

#define REG(a) (*(volatile unsigned int *)(a))
#define GP0 REG(0x1F801810u)
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define MADR(n) REG(0x1F801080u + 0x10u * (n))
#define BCR(n) REG(0x1F801084u + 0x10u * (n))
#define CHCR(n) REG(0x1F801088u + 0x10u * (n))
#define DPCR REG(0x1F8010F0u)
#define DICR REG(0x1F8010F4u)
#define T2_VALUE REG(0x1F801120u)
#define T2_MODE REG(0x1F801124u)

#define OT_LEN 16

static unsigned int ot[OT_LEN];
/* Each primitive: tag word, then its GP0 words. */
static unsigned int tri[5] = {0, 0x20FF0000u, 0x00100010u, 0x00100080u, 0x00800020u};
static unsigned int rect[4] = {0, 0x6000FF00u, 0x00400090u, 0x00200030u};
static unsigned int gtri[7] = {0, 0x300000FFu, 0x00C000A0u, 0x0000FF00u, 0x00C00130u, 0x00FF0000u, 0x00E000E0u};

static void hang(unsigned int *prim, unsigned int words, unsigned int slot) {
  prim[0] = (words << 24) | (ot[slot] & 0xFFFFFFu);
  ot[slot] = (ot[slot] & 0xFF000000u) | ((unsigned int)prim & 0xFFFFFFu);
}

int main(void) {
  I_MASK = 0;
  I_STAT = 0;
  /* Drawing area 0,0 - 319,239, offset 0. */
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;

  DPCR |= 0x08000800u;
  DICR = 0x00840000u;

  MADR(6) = (unsigned int)&ot[OT_LEN - 1];
  BCR(6) = OT_LEN;
  CHCR(6) = 0x11000002u;
  while (CHCR(6) & 0x01000000u) {
  }
  if (ot[0] != 0x00FFFFFFu) return 1;
  if ((ot[5] & 0xFFFFFFu) != ((unsigned int)&ot[4] & 0xFFFFFFu)) return 2;

  hang(tri, 4, 9);
  hang(rect, 3, 9);
  hang(gtri, 6, 3);

  T2_MODE = 0; /* system clock, free running */
  MADR(2) = (unsigned int)&ot[OT_LEN - 1] & 0xFFFFFFu;
  BCR(2) = 0;
  unsigned int before = T2_VALUE;
  CHCR(2) = 0x01000401u;
  unsigned int after = T2_VALUE;

  unsigned int polls = 0;
  while (!(I_STAT & 0x08u)) {
    if (++polls > 100000u) return 3;
  }
  kvmb_result(DICR);
  kvmb_result(I_STAT);
  kvmb_result((after - before) & 0xFFFFu);
  kvmb_result(CHCR(2));
  kvmb_result(MADR(2));
  kvmb_result(polls);
  return 0;
}
