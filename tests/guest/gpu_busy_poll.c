/* GPUSTAT's ready bits around a primitive being drawn, and the FIFO-mode
 * polling loops that move VRAM through the GPU ports.
 * 1. A 256x128 flat rectangle, then GPUSTAT at once and polls until bits 26
 *    and 28 are both set again (at most 200000 polls).
 * 2. The same with GP1(04h) = 2 (DMA to the GPU), where bit 25 follows 28.
 * 3. GP1(04h) = 1: a 16x4 upload with GP0(A0h), each data word stored once
 *    bit 25 is set; then GP0(C0h) reading it back, each word read once bit
 *    27 is set (at most 200000 polls each).
 * Mailbox: GPUSTAT bits 25-28 right after rectangle 1, its polls, GPUSTAT
 * bits 25-28 after them; the same for rectangle 2; words uploaded, words read
 * back equal to those uploaded, polls that ran out. Status 0. */
#include "gpu_display.h"
#include "mailbox.h"

#define POLL_LIMIT 200000u
#define READY_BITS (1u << 26 | 1u << 28)

static unsigned int ready_bits(void) { return (GPUSTAT >> 25) & 15u; }

static void rectangle_then_poll(void) {
  gpu_cmd(0x60204060u);
  GP0 = xy(0, 100);
  GP0 = xy(256, 128);
  kvmb_result(ready_bits());
  unsigned int polls = 0;
  while ((GPUSTAT & READY_BITS) != READY_BITS && polls < POLL_LIMIT) ++polls;
  kvmb_result(polls);
  kvmb_result(ready_bits());
}

/* Polls until GPUSTAT bit `bit` is set; 1 when the polls ran out. */
static unsigned int wait_bit(unsigned int bit) {
  unsigned int polls = 0;
  while (!(GPUSTAT & (1u << bit)) && polls < POLL_LIMIT) ++polls;
  return polls == POLL_LIMIT;
}

static unsigned int upload_word(unsigned int i) { return (i * 0x00030005u + 0x01020304u) & 0x7FFF7FFFu; }

int main(void) {
  gpu_display_320x240();
  gpu_cmd(0xE3000000u);                      /* draw area (0, 0)- */
  gpu_cmd(0xE4000000u | 1023u | 511u << 10); /* (1023, 511) */
  gpu_cmd(0xE5000000u);                      /* offset (0, 0) */

  rectangle_then_poll();
  GP1 = 0x04000002u;
  rectangle_then_poll();

  GP1 = 0x04000001u;
  unsigned int timeouts = 0, sent = 0, same = 0;
  gpu_cmd(0xA0000000u);
  GP0 = xy(600, 300);
  GP0 = xy(16, 4);
  for (unsigned int i = 0; i < 32; ++i) {
    timeouts += wait_bit(25);
    GP0 = upload_word(i);
    ++sent;
  }
  gpu_cmd(0xC0000000u);
  GP0 = xy(600, 300);
  GP0 = xy(16, 4);
  for (unsigned int i = 0; i < 32; ++i) {
    timeouts += wait_bit(27);
    if (GPUREAD == upload_word(i)) ++same;
  }
  kvmb_result(sent);
  kvmb_result(same);
  kvmb_result(timeouts);
  return 0;
}
