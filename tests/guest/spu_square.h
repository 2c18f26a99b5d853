/* SPU registers of guest test programs and the square wave they play: two
 * looping ADPCM blocks, one period of 56 samples. */
#ifndef KELVANTOR_GUEST_SPU_SQUARE_H
#define KELVANTOR_GUEST_SPU_SQUARE_H

#include "dma_regs.h"

#define SPU(off) (*(volatile unsigned short*)(0x1F801C00u + (off)))
#define VOICE(v, off) SPU((v)*16u + (off))
#define SPUCNT SPU(0x1AAu)
#define SPUSTAT SPU(0x1AEu)

/* Block 0: loop start, 28 samples of +7 << 12; block 1: loop end and
 * repeat, 28 samples of -7 << 12 (filter 0, shift 0). */
static const unsigned int sample[8] __attribute__((aligned(4))) = {
    0x77770400u, 0x77777777u, 0x77777777u, 0x77777777u,
    0x99990300u, 0x99999999u, 0x99999999u, 0x99999999u,
};

/* Writes SPUCNT and waits (bounded) until SPUSTAT shows its mode bits. */
static inline void spucnt_wait(unsigned short value) {
  SPUCNT = value;
  for (int i = 0; i < 1000 && (SPUSTAT & 0x3Fu) != (value & 0x3Fu); ++i) {
  }
}

/* Uploads the square wave to sound RAM at `address` by DMA 4, SPUCNT at
 * `spucnt` with its DMA-write mode bit set meanwhile; 0 when the transfer
 * never finished. */
static inline int spu_square_upload(unsigned short spucnt, unsigned int address) {
  SPU(0x1ACu) = 0x0004; /* normal transfer */
  SPU(0x1A6u) = (unsigned short)(address / 8u);
  spucnt_wait((unsigned short)(spucnt | 0x20u));
  dma_enable(4);
  DMA_MADR(4) = (unsigned int)sample;
  DMA_BCR(4) = (1u << 16) | 8u; /* one block of eight words */
  DMA_CHCR(4) = 0x01000201u;    /* from RAM, block mode, start */
  const int ok = dma_wait(4);
  spucnt_wait(spucnt);
  return ok;
}

#endif
