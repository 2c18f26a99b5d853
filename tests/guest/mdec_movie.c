/* Plays one movie frame the way a game's movie player does: 24-bit display,
 * the MDEC tables and a 24-bit decode command fed by DMA channel 0, then for
 * each 16-pixel column of macroblocks ("slice") the decoded pixels read by
 * DMA channel 1 into RAM and uploaded to VRAM with GP0(A0h) and DMA channel 2.
 * Arguments at 0x80001400: table command words (address, count), decode
 * command words (address, count), slices to upload, words per slice, slice
 * buffer address, picture height, VBlanks to wait after setting the display.
 * Mailbox: slices uploaded, MDEC status after the last slice, GPUSTAT.
 * Status: 0; 1-3 when DMA channel 0, 1 or 2 never finished; 4 when no VBlank
 * came. */
#include "dma_regs.h"
#include "mailbox.h"

#define ARGS ((volatile unsigned int*)0x80001400u)
#define GP0 (*(volatile unsigned int*)0x1F801810u)
#define GP1 (*(volatile unsigned int*)0x1F801814u)
#define MDEC_DATA (*(volatile unsigned int*)0x1F801820u)
#define MDEC_CTRL (*(volatile unsigned int*)0x1F801824u)
#define I_STAT (*(volatile unsigned int*)0x1F801070u)

static unsigned int xy(unsigned int x, unsigned int y) { return y << 16 | (x & 0xFFFFu); }

/* Block transfer of `words` (a multiple of `block`). */
static int dma_block(int ch, unsigned int address, unsigned int words, unsigned int block, unsigned int chcr) {
  DMA_MADR(ch) = address;
  DMA_BCR(ch) = (words / block) << 16 | block;
  DMA_CHCR(ch) = chcr;
  return dma_wait(ch);
}

static int wait_vblank(void) {
  I_STAT = ~1u;
  for (int spins = 0; spins < 2000000; ++spins)
    if (I_STAT & 1u) return 1;
  return 0;
}

int main(void) {
  const unsigned int tables = ARGS[0], table_words = ARGS[1];
  const unsigned int decode = ARGS[2], decode_words = ARGS[3];
  const unsigned int slices = ARGS[4], slice_words = ARGS[5], buffer = ARGS[6], height = ARGS[7];
  const unsigned int vblanks = ARGS[8];

  GP1 = 0x00000000u;                                 /* reset */
  GP1 = 0x08000011u;                                 /* 320 wide, NTSC, 24-bit */
  GP1 = 0x06000000u | 608u | (608u + 2560u) << 12;   /* horizontal range */
  GP1 = 0x07000000u | 16u | (16u + height) << 10;    /* picture height */
  GP1 = 0x05000000u;                                 /* display start (0, 0) */
  GP1 = 0x03000000u;                                 /* display on */
  /* A new picture size holds presents for a few frames. */
  for (unsigned int i = 0; i < vblanks; ++i)
    if (!wait_vblank()) return 4;

  dma_enable(0);
  dma_enable(1);
  dma_enable(2);
  MDEC_CTRL = 0x80000000u; /* reset */
  MDEC_CTRL = 0x60000000u; /* DMA in and out */
  if (!dma_block(0, tables, table_words, 1, 0x01000201u)) return 1;
  if (!dma_block(0, decode, decode_words, 1, 0x01000201u)) return 1;

  unsigned int done = 0;
  for (unsigned int s = 0; s < slices; ++s) {
    if (!dma_block(1, buffer, slice_words, 32, 0x01000200u)) return 2;
    GP1 = 0x04000002u; /* DMA: CPU to GP0 */
    GP0 = 0xA0000000u;
    GP0 = xy(s * 24u, 0); /* 16 pixels of 3 bytes: 24 VRAM halfwords */
    GP0 = xy(24u, height);
    if (!dma_block(2, buffer, slice_words, 16, 0x01000201u)) return 3;
    GP1 = 0x04000000u;
    ++done;
  }
  kvmb_result(done);
  kvmb_result(MDEC_CTRL);
  kvmb_result(GP1);
  return 0;
}
