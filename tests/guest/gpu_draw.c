/* Sets up a 320x240 display through GP1, draws a Gouraud triangle, uploads a
 * 16x16 texture with GP0(A0h) and draws it as a sprite, all by storing to the
 * GPU ports; then reads two sprite pixels back through GPUREAD. Reports the
 * read-back word and GPUSTAT through the mailbox. */
#include "gpu_display.h"
#include "mailbox.h"

/* Texel (u, v) of the uploaded texture: never 0, so it is never transparent. */
static unsigned int texel(int u, int v) {
  return (unsigned int)(((u * 2) & 31) | ((v * 2) & 31) << 5 | (((u ^ v) & 1) ? 31 << 10 : 0) | 1);
}

int main(void) {
  gpu_display_320x240();

  GP0 = 0xE3000000u;                      /* draw area (0, 0)- */
  GP0 = 0xE4000000u | 319u | 239u << 10;  /* (319, 239) */
  GP0 = 0xE5000000u;                      /* offset (0, 0) */
  GP0 = 0x02201008u;                      /* backdrop */
  GP0 = 0;
  GP0 = xy(320, 240);

  GP0 = 0x30FF0000u;                      /* Gouraud triangle */
  GP0 = xy(20, 20);
  GP0 = 0x0000FF00u;
  GP0 = xy(300, 40);
  GP0 = 0x000000FFu;
  GP0 = xy(120, 220);

  GP0 = 0xA0000000u;                      /* 16x16 texture at (320, 0) */
  GP0 = xy(320, 0);
  GP0 = xy(16, 16);
  for (int v = 0; v < 16; v++)
    for (int u = 0; u < 16; u += 2) GP0 = texel(u, v) | texel(u + 1, v) << 16;

  GP0 = 0xE1000000u | 5u | 2u << 7;       /* page x 5 (column 320), 15-bit */
  GP0 = 0x7C808080u;                      /* 16x16 sprite, neutral colour */
  GP0 = xy(200, 100);
  GP0 = 0;

  GP0 = 0xC0000000u;                      /* read back two sprite pixels */
  GP0 = xy(203, 105);
  GP0 = xy(2, 1);
  kvmb_result(GPUREAD);
  kvmb_result(GPUSTAT);
  return 0;
}
