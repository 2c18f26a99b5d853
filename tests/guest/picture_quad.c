/* Draws one Gouraud-shaded quad per frame (GP0 38h) with a drawing offset
 * of (10, 20), waiting for each vertical blank by watching GPUSTAT's
 * odd/even line bit. The quad's vertices before the offset are
 * (40, 30), (140, 30), (40, 90), (140, 90); its colours red, green, blue
 * and white. */
#include "gpu_display.h"

int main(void) {
  gpu_display_320x240();
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | 319u | 239u << 10;
  GP0 = 0xE5000000u | 10u | 20u << 11;    /* offset (10, 20) */
  unsigned int last = GPUSTAT & 0x80000000u;
  for (;;) {
    GP0 = 0x380000FFu;
    GP0 = xy(40, 30);
    GP0 = 0x0000FF00u;
    GP0 = xy(140, 30);
    GP0 = 0x00FF0000u;
    GP0 = xy(40, 90);
    GP0 = 0x00FFFFFFu;
    GP0 = xy(140, 90);
    unsigned int now;
    do {
      now = GPUSTAT & 0x80000000u;
    } while (now == last);
    last = now;
  }
}
