/* SPU registers of guest test programs and the square wave they play: two
 * looping ADPCM blocks, one period of 56 samples. */
#ifndef KELVANTOR_GUEST_SPU_SQUARE_H
#define KELVANTOR_GUEST_SPU_SQUARE_H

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

#endif
