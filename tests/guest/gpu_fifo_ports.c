/* The GPU through its ports as console test programs drive it, storing to
 * GP0 without waiting for GPUSTAT: every GP1 command the console takes, a
 * 16x16 VRAM upload and read-back through GP0 and GPUREAD (FIFO mode), a
 * flat triangle read back, and a one-word block DMA of GP0(E1).
 * Results: GP1(10h) version answer, read-back mismatches, the read-back
 * words' sum, the triangle's pixel, the pixel outside it, GPUSTAT's texture
 * page bits after the DMA, the DMA's end (1). */
#include "dma_regs.h"
#include "gpu_display.h"
#include "mailbox.h"

#define SIDE 16u
#define WORDS (SIDE * SIDE / 2u)

static unsigned int texel_pair(unsigned int i) { return (i * 0x0421u + 7u) & 0x7FFFu; }

/* One 1x1 pixel of VRAM through GP0(C0h) and GPUREAD. */
static unsigned int read_pixel(int x, int y) {
  GP0 = 0xC0000000u;
  GP0 = xy(x, y);
  GP0 = xy(1, 1);
  while (!(GPUSTAT & (1u << 27))) {
  }
  return GPUREAD & 0xFFFFu;
}

static unsigned int e1_word;

int main(void) {
  gpu_display_320x240();
  /* The rest of the GP1 commands: FIFO reset, interrupt acknowledge, DMA
   * direction (each), texture disable allowed, the information requests,
   * and numbers the console ignores. */
  GP1 = 0x01000000u;
  GP1 = 0x02000000u;
  for (unsigned int d = 0; d < 4; ++d) GP1 = 0x04000000u | d;
  GP1 = 0x09000001u;
  GP1 = 0x10000002u; /* texture window */
  GP1 = 0x10000003u; /* draw area top left */
  GP1 = 0x10000007u; /* GPU version */
  kvmb_result(GPUREAD);
  GP1 = 0x0B000000u;
  GP1 = 0x20000504u;
  GP1 = 0x3F000000u;
  GP1 = 0x04000001u; /* FIFO mode for the rest */

  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | 319u | 239u << 10;
  GP0 = 0xE5000000u;
  /* Upload: the words go in back to back. */
  GP0 = 0xA0000000u;
  GP0 = xy(400, 100);
  GP0 = xy(SIDE, SIDE);
  for (unsigned int i = 0; i < WORDS; ++i) GP0 = texel_pair(2 * i) | texel_pair(2 * i + 1) << 16;
  /* Read-back. */
  GP0 = 0xC0000000u;
  GP0 = xy(400, 100);
  GP0 = xy(SIDE, SIDE);
  while (!(GPUSTAT & (1u << 27))) {
  }
  unsigned int wrong = 0, sum = 0;
  for (unsigned int i = 0; i < WORDS; ++i) {
    const unsigned int w = GPUREAD;
    sum += w;
    if (w != (texel_pair(2 * i) | texel_pair(2 * i + 1) << 16)) ++wrong;
  }
  kvmb_result(wrong);
  kvmb_result(sum);

  /* A flat red triangle, then one pixel inside and one outside. */
  GP0 = 0x02FF0000u; /* blue backdrop first */
  GP0 = xy(0, 0);
  GP0 = xy(64, 64);
  GP0 = 0x200000FFu;
  GP0 = xy(4, 4);
  GP0 = xy(60, 4);
  GP0 = xy(4, 60);
  kvmb_result(read_pixel(10, 10));
  kvmb_result(read_pixel(58, 58));

  /* GP0(E1) by block DMA: one block of one word. */
  e1_word = 0xE1000000u | 5u | 2u << 7;
  dma_enable(2);
  DMA_MADR(2) = (unsigned int)&e1_word;
  DMA_BCR(2) = 0x00010001u;
  DMA_CHCR(2) = 0x01000201u;
  const int ended = dma_wait(2);
  kvmb_result(GPUSTAT & 0x7FFu);
  kvmb_result(ended);
  return 0;
}
