/* Drawing time of a textured rectangle as the GPU's texture cache makes it:
 * one 256x200 rectangle of 4-bit texels (a cache line holds 16 texels, four
 * lines to a texel row), drawn once with a texture window that keeps every
 * row inside one cache line (about one miss a row) and once without (a miss
 * every 16 texels). Both have the same pixels; only the misses differ, and
 * each miss holds the GPU for its fetch. After each rectangle GPUSTAT is
 * polled until the GPU takes a command again (bit 26).
 * Results: polls after the windowed rectangle, polls after the plain one.
 * Status 1 when the plain rectangle did not keep the GPU busy for longer
 * (its misses cost no time), 2 when the polls ran out. */
#include "gpu_display.h"
#include "mailbox.h"

#define POLL_LIMIT 4000000u
#define CLUT (480u << 6) /* CLUT at (0, 480) */
#define WINDOW_ONE_LINE 0x1Eu /* u masked to its low four bits */

static unsigned int timeouts;

static unsigned int rectangle_then_poll(unsigned int window) {
  gpu_cmd(0xE2000000u | window);
  gpu_cmd(0x64808080u); /* textured rectangle of any size, blended */
  GP0 = xy(0, 0);
  GP0 = CLUT << 16;
  GP0 = xy(256, 200);
  unsigned int polls = 0;
  while (!(GPUSTAT & (1u << 26)) && polls < POLL_LIMIT) ++polls;
  if (polls == POLL_LIMIT) ++timeouts;
  return polls;
}

int main(void) {
  gpu_display_320x240();
  gpu_cmd(0xE3000000u);                      /* draw area (0, 0)- */
  gpu_cmd(0xE4000000u | 1023u | 511u << 10); /* (1023, 511) */
  gpu_cmd(0xE5000000u);                      /* offset (0, 0) */
  gpu_cmd(0xE100000Au);                      /* texture page (640, 0), 4-bit */
  (void)rectangle_then_poll(0);              /* loads the CLUT */
  const unsigned int windowed = rectangle_then_poll(WINDOW_ONE_LINE);
  const unsigned int plain = rectangle_then_poll(0);
  kvmb_result(windowed);
  kvmb_result(plain);
  if (timeouts) return 2;
  /* About 15 more misses a row over 200 rows, four cycles each: far more
   * than 100 polls' worth. */
  return plain > windowed + 100u ? 0 : 1;
}
