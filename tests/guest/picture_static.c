/* A still picture for the debug server's picture commands: a 320x240
 * display with a backdrop fill, a Gouraud triangle and an uploaded 32x32
 * block of distinct 15-bit colours, drawn once, and a 16x16 block below the
 * displayed area at (8, 300); then the program spins so the picture stays.
 * Every GP0 command it issues: E3h, E4h, E5h, 02h, 30h and E1h once each,
 * A0h twice. */
#include "gpu_display.h"

int main(void) {
  gpu_display_320x240();

  GP0 = 0xE3000000u;                      /* draw area (0, 0)- */
  GP0 = 0xE4000000u | 319u | 239u << 10;  /* (319, 239) */
  GP0 = 0xE5000000u;                      /* offset (0, 0) */
  GP0 = 0x02201008u;                      /* backdrop */
  GP0 = xy(0, 0);
  GP0 = xy(320, 240);

  GP0 = 0x30FF0000u;                      /* Gouraud triangle */
  GP0 = xy(20, 20);
  GP0 = 0x0000FF00u;
  GP0 = xy(300, 40);
  GP0 = 0x000000FFu;
  GP0 = xy(120, 220);

  GP0 = 0xA0000000u;                      /* 32x32 block at (200, 150) */
  GP0 = xy(200, 150);
  GP0 = xy(32, 32);
  for (unsigned int v = 0; v < 32; v++)
    for (unsigned int u = 0; u < 32; u += 2) {
      const unsigned int a = u | v << 5 | ((u + v) & 31) << 10;
      const unsigned int b = (u + 1) | v << 5 | ((u + 1 + v) & 31) << 10;
      GP0 = a | b << 16;
    }

  GP0 = 0xA0000000u;                      /* 16x16 block at (8, 300) */
  GP0 = xy(8, 300);
  GP0 = xy(16, 16);
  for (unsigned int i = 0; i < 128; i++) GP0 = (0x7C00u | i * 2) | (0x03E0u | (i * 2 + 1)) << 16;

  GP0 = 0xE1000400u;                      /* drawing to the display allowed */
  /* Spin with a store in the loop (an empty self-jump ends the run). */
  volatile unsigned int spins = 0;
  for (;;) spins = spins + 1;
}
