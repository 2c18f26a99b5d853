/* The MDEC of guest programs: its two ports, the reset, and the DMA channels
 * that feed it (0, MDEC in) and drain it (1, MDEC out).
 *
 * A decode runs as: mdec_reset() once, mdec_in_wait(tables) with the
 * quantisation and scale commands, then per picture mdec_in_start() with the
 * decode command and its stream, and mdec_out_start()/mdec_dma_done(1) for
 * each stretch of the output while the input channel keeps feeding. */
#ifndef KELVANTOR_GUEST_MDEC_H
#define KELVANTOR_GUEST_MDEC_H

#define MDEC_REG_DATA (*(volatile unsigned *)0x1F801820u) /* write: command/parameter; read: output */
#define MDEC_REG_CTRL (*(volatile unsigned *)0x1F801824u) /* write: control; read: status */
#define MDEC_DMA_MADR(ch) (*(volatile unsigned *)(0x1F801080u + (ch)*0x10u))
#define MDEC_DMA_BCR(ch) (*(volatile unsigned *)(0x1F801084u + (ch)*0x10u))
#define MDEC_DMA_CHCR(ch) (*(volatile unsigned *)(0x1F801088u + (ch)*0x10u))
#define MDEC_DMA_DPCR (*(volatile unsigned *)0x1F8010F0u)
#define MDEC_DMA_BUSY 0x01000000u
/* Status reads before a transfer counts as stuck. */
#define MDEC_DMA_SPIN_LIMIT 2000000

/* Decode command words: 15-bit pixels with bit 15 set, unsigned, and the
 * number of parameter words in the low 16 bits. */
#define MDEC_CMD_DECODE15_BIT15 0x3A000000u
#define MDEC_CMD_QUANT_COLOUR 0x40000001u
#define MDEC_CMD_SCALE 0x60000000u

/* Aborts whatever the decoder was doing, then lets both DMA channels work
 * and turns them on in the DMA controller (priority 3). */
static inline void mdec_reset(void) {
  MDEC_REG_CTRL = 0x80000000u;
  MDEC_REG_CTRL = 0x60000000u;
  MDEC_DMA_DPCR |= (0x8u | 3u) | (0x8u | 3u) << 4;
}

/* 1 once channel `ch` finished; 0 when it was still busy after the limit. */
static inline int mdec_dma_done(int ch) {
  for (int spins = 0; spins < MDEC_DMA_SPIN_LIMIT; ++spins)
    if (!(MDEC_DMA_CHCR(ch) & MDEC_DMA_BUSY)) return 1;
  return 0;
}

/* Starts feeding `count` words (a command and its parameters, any count up
 * to 65535) from RAM; returns at once. */
static inline void mdec_in_start(const void *words, unsigned count) {
  MDEC_DMA_MADR(0) = (unsigned)words;
  MDEC_DMA_BCR(0) = count << 16 | 1u;
  MDEC_DMA_CHCR(0) = 0x01000201u; /* from RAM, in blocks as the decoder asks */
}

/* Feeds `count` words and waits for the channel: for the table commands. */
static inline int mdec_in_wait(const void *words, unsigned count) {
  mdec_in_start(words, count);
  return mdec_dma_done(0);
}

/* Starts reading `count` output words (a multiple of 32) into RAM. */
static inline void mdec_out_start(void *dst, unsigned count) {
  MDEC_DMA_MADR(1) = (unsigned)dst;
  MDEC_DMA_BCR(1) = (count / 32u) << 16 | 32u;
  MDEC_DMA_CHCR(1) = 0x01000200u; /* to RAM, in blocks as the decoder has them */
}

#endif
