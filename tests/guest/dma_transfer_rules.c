/* DMA register results after transfers, as the console leaves them:
 *  - block mode (sync mode 1) counts BCR's block count down to 0 and keeps
 *    the block size (channel 2 to RAM, moved at once, and from RAM, moved
 *    over guest time);
 *  - a linked list ends on any link with bit 23 set; MADR then holds that
 *    link, and DICR's channel and master flags are set as after any end;
 *  - channel 6 keeps only CHCR bits 24, 28 and 30 (bit 1 reads 1), and a
 *    start without its trigger waits without moving a word.
 * One result word per case, in the order of the host test's table. */
#include "dma_regs.h"
#include "mailbox.h"

#define REG(a) (*(volatile unsigned int *)(a))
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define DICR REG(0x1F8010F4u)
#define GP1 REG(0x1F801814u)

#define DICR_CH2 0x00840000u /* channel 2 enable and master enable */

static unsigned int sink[64];
static unsigned int nops[8]; /* GP0 words 0: no-ops */
static unsigned int chain[8];
static unsigned int ot[4];

static int fail;

/* Acknowledges channel 2's flag and the DMA interrupt line. */
static void ack_channel2(void) {
  DICR = DICR_CH2 | 0x04000000u;
  I_STAT = ~0x08u;
}

static void block_case(unsigned int chcr, unsigned int *buffer, unsigned int bcr) {
  DMA_MADR(2) = (unsigned int)buffer & 0xFFFFFFu;
  DMA_BCR(2) = bcr;
  DMA_CHCR(2) = chcr;
  if (!dma_wait(2)) fail = 1;
  kvmb_result(DMA_BCR(2));
  ack_channel2();
}

/* One list: a node with no words whose link is `end`. */
static void list_case(unsigned int end) {
  chain[0] = end & 0xFFFFFFu;
  DMA_MADR(2) = (unsigned int)&chain[0] & 0xFFFFFFu;
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  if (!dma_wait(2)) fail = 2;
  kvmb_result(DMA_MADR(2));
  kvmb_result(DICR);
  kvmb_result(I_STAT & 0x08u);
  ack_channel2();
}

static void fill_ot(void) {
  for (int i = 0; i < 4; ++i) ot[i] = 0x12345678u;
}

int main(void) {
  I_MASK = 0;
  I_STAT = 0;
  dma_enable(2);
  dma_enable(6);
  DICR = DICR_CH2;

  /* Block mode, channel 2 to RAM (GPUREAD) and from RAM (GP0 no-ops). */
  GP1 = 0x04000003u; /* DMA direction: GPUREAD to CPU */
  block_case(0x01000200u, sink, 0x00010001u);
  block_case(0x01000200u, sink, 0x00040010u);
  GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
  block_case(0x01000201u, nops, 0x00020004u);
  GP1 = 0x04000000u;

  /* Linked lists ended by links other than 0xFFFFFF. */
  list_case(0x800000u);
  list_case(0x800001u);
  list_case(0xFFFFF0u);

  /* Channel 6: a start without trigger waits... */
  fill_ot();
  DMA_MADR(6) = (unsigned int)&ot[3] & 0xFFFFFFu;
  DMA_BCR(6) = 4;
  DMA_CHCR(6) = 0x01000002u;
  for (volatile int spin = 0; spin < 2000; ++spin) {
  }
  kvmb_result(DMA_CHCR(6));
  kvmb_result(ot[3]);
  /* ...until the trigger comes; bit 1 reads 1 though it was written 0. */
  DMA_CHCR(6) = 0x11000000u;
  if (!dma_wait(6)) fail = 3;
  kvmb_result(DMA_CHCR(6));
  kvmb_result(ot[0]);
  /* Every other bit written is dropped, the sync mode and direction too. */
  fill_ot();
  DMA_CHCR(6) = 0x7FFFFFFDu;
  if (!dma_wait(6)) fail = 4;
  kvmb_result(DMA_CHCR(6));
  kvmb_result(ot[3] ^ ((unsigned int)&ot[2] & 0xFFFFFFu));
  DMA_CHCR(6) = 0;
  kvmb_result(DMA_CHCR(6));
  return fail;
}
