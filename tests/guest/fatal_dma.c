/* Writes a marker at 0x80180000, prints one line and then starts a GPU DMA
 * transfer in block mode whose length (0xFFFF blocks of 16 words) the runtime
 * refuses as insane: the run stops on its fatal halt. */
#include "bios_calls.h"
#include "dma_regs.h"

KV_BIOS_STUBS;

#define MARKER ((volatile unsigned *)0x80180000u)

int main(void) {
  MARKER[0] = 0xC0FFEE01u;
  MARKER[1] = 0x5EEDF00Du;
  bios_printf("fatal dma: starting\n");
  dma_enable(2);
  DMA_MADR(2) = 0x00100000u;
  DMA_BCR(2) = 0xFFFF0010u;
  DMA_CHCR(2) = 0x01000201u; /* from RAM, block mode, start */
  for (;;) {
  }
}
