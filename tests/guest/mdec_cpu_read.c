/* The MDEC drained by the CPU through its data register, the way programs
 * without DMA channel 1 do it: each output word is read once the status shows
 * output (bit 31 clear). Arguments at 0x80001400: mode, input words (address,
 * count), output words expected, output buffer address. How the input goes in:
 * 0 = DMA channel 0, started for the whole input and not waited for;
 * 1 = the CPU, a word whenever the data-in FIFO is not full (bit 30 clear);
 * 2 = the CPU in bursts of up to 32 words whenever the decoder requests data
 *     (bit 28), as DMA block mode does; a command word while the decoder is
 *     idle (bits 0-15 at 0xFFFF, bit 29 clear) goes in on its own.
 * Mailbox: output words read, the status after the last read, input words
 * written by the CPU. Status 0; 1 when the output stopped short. */
#include "dma_regs.h"
#include "mailbox.h"

#define ARGS ((volatile unsigned int*)0x80001400u)
#define MDEC_DATA (*(volatile unsigned int*)0x1F801820u)
#define MDEC_STAT (*(volatile unsigned int*)0x1F801824u)
#define OUT_EMPTY 0x80000000u
#define IN_FULL 0x40000000u
#define BUSY 0x20000000u
#define IN_REQUEST 0x10000000u
#define SPIN_LIMIT 400000

int main(void) {
  const unsigned int mode = ARGS[0];
  const unsigned int* in = (const unsigned int*)ARGS[1];
  const unsigned int in_words = ARGS[2], out_words = ARGS[3];
  unsigned int* out = (unsigned int*)ARGS[4];

  MDEC_STAT = 0x80000000u; /* reset */
  MDEC_STAT = 0x40000000u; /* data-in requests */
  unsigned int sent = 0, read = 0, idle = 0;
  if (mode == 0) {
    dma_enable(0);
    DMA_MADR(0) = (unsigned int)in;
    DMA_BCR(0) = in_words << 16 | 1u;
    DMA_CHCR(0) = 0x01000201u;
    sent = in_words;
  }
  while (read < out_words && idle < SPIN_LIMIT) {
    const unsigned int status = MDEC_STAT;
    const unsigned int before = sent + read;
    if (sent < in_words) {
      if (mode == 1 && !(status & IN_FULL)) {
        MDEC_DATA = in[sent++];
      } else if (mode == 2 && (status & IN_REQUEST)) {
        for (unsigned int n = 0; n < 32 && sent < in_words; ++n) MDEC_DATA = in[sent++];
      } else if (mode == 2 && (status & 0xFFFFu) == 0xFFFFu && !(status & (BUSY | IN_FULL))) {
        MDEC_DATA = in[sent++];
      }
    }
    if (!(status & OUT_EMPTY)) out[read++] = MDEC_DATA;
    idle = sent + read != before ? 0 : idle + 1;
  }
  kvmb_result(read);
  kvmb_result(MDEC_STAT);
  kvmb_result(mode == 0 ? 0 : sent);
  return read == out_words ? 0 : 1;
}
