/* DMA controller registers of guest test programs. */
#ifndef KELVANTOR_GUEST_DMA_REGS_H
#define KELVANTOR_GUEST_DMA_REGS_H

#define DMA_MADR(ch) (*(volatile unsigned int*)(0x1F801080u + (ch)*0x10u))
#define DMA_BCR(ch) (*(volatile unsigned int*)(0x1F801084u + (ch)*0x10u))
#define DMA_CHCR(ch) (*(volatile unsigned int*)(0x1F801088u + (ch)*0x10u))
#define DMA_DPCR (*(volatile unsigned int*)0x1F8010F0u)
#define DMA_BUSY 0x01000000u
#define DMA_SPIN_LIMIT 200000

/* Enables channel ch in DPCR with priority 3. */
static inline void dma_enable(int ch) { DMA_DPCR |= (0x8u | 3u) << (4 * ch); }

/* Waits until the channel's busy bit clears; 0 when it never did. */
static inline int dma_wait(int ch) {
  for (int spins = 0; spins < DMA_SPIN_LIMIT; ++spins)
    if (!(DMA_CHCR(ch) & DMA_BUSY)) return 1;
  return 0;
}

#endif
