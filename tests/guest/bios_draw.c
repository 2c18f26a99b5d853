/* Draws one frame per vertical blank: waits for the blank through the BIOS
 * root-counter 3 event, clears an ordering table with DMA channel 6, hangs
 * a rectangle whose place and colour follow the frame number, and sends the
 * table to the GPU with DMA channel 2. Reports the frames drawn. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define REG(a) (*(volatile unsigned int *)(a))
#define GP0 REG(0x1F801810u)
#define MADR(n) REG(0x1F801080u + 0x10u * (n))
#define BCR(n) REG(0x1F801084u + 0x10u * (n))
#define CHCR(n) REG(0x1F801088u + 0x10u * (n))
#define DPCR REG(0x1F8010F0u)

#define OT_LEN 8
#define FRAMES 4u

static unsigned int ot[OT_LEN];
static unsigned int rect[FRAMES][4];

static int wait_channel(unsigned ch) {
  for (unsigned polls = 0; CHCR(ch) & 0x01000000u; polls++)
    if (polls > 1000000u) return 0;
  return 1;
}

int main(void) {
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_start_rcnt(0xF2000003u);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");

  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;
  DPCR |= 0x08000800u;

  unsigned drawn = 0, blanks = 0;
  for (unsigned f = 0; f < FRAMES; f++) {
    blanks += bios_wait_event(ev);
    MADR(6) = (unsigned int)&ot[OT_LEN - 1];
    BCR(6) = OT_LEN;
    CHCR(6) = 0x11000002u;
    if (!wait_channel(6)) return 1;
    unsigned int *p = rect[f];
    p[1] = 0x60000000u | (0x30u * (f + 1u));       /* red rectangle */
    p[2] = (20u << 16) | (20u + 40u * f);          /* y, x */
    p[3] = (30u << 16) | 30u;                      /* h, w */
    p[0] = (3u << 24) | (ot[2] & 0xFFFFFFu);
    ot[2] = (ot[2] & 0xFF000000u) | ((unsigned int)p & 0xFFFFFFu);
    MADR(2) = (unsigned int)&ot[OT_LEN - 1] & 0xFFFFFFu;
    BCR(2) = 0;
    CHCR(2) = 0x01000401u;
    if (!wait_channel(2)) return 2;
    drawn++;
  }
  kvmb_result(blanks);
  kvmb_result(drawn);
  return 0;
}
