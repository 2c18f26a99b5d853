/* GPUSTAT bit 15 (textures disabled) against GP1(09h) and GP0(E1h) bit 11.
 * Arguments at 0x80001400: case count, then per case one word: GP1(09h)'s
 * parameter in bit 16, the E1h parameter in bits 0-15.
 * Mailbox per case: GPUSTAT AND 0x87FF after the two stores. Status 0. */
#include "gpu_display.h"
#include "mailbox.h"

#define ARGS ((volatile unsigned int*)0x80001400u)

int main(void) {
  gpu_display_320x240();
  const unsigned int count = ARGS[0];
  for (unsigned int i = 0; i < count && i < KVMB_MAX_RESULTS; ++i) {
    const unsigned int c = ARGS[1 + i];
    GP1 = 0x09000000u | ((c >> 16) & 1u);
    gpu_cmd(0xE1000000u | (c & 0xFFFFu));
    kvmb_result(GPUSTAT & 0x87FFu);
  }
  return 0;
}
