/* Textured rectangles against the draw mode's texture flips, on a texture
 * uploaded across VRAM's right edge.
 * A 16x16 15-bit texture goes up with GP0(A0h) at (1016, 0): its columns
 * 8-15 land at VRAM columns 0-7. Texel at VRAM column c, row r: rect_texel.
 * Arguments at 0x80001400: case count, then five words per case: the E1h
 * parameter, the command word, the destination vertex, the texture word
 * (U, V, CLUT) and the size word (sent only for variable-size rectangles).
 * Mailbox: the 8 words of GP0(C0h) reading back VRAM row 0 from (1016, 0),
 * 16 pixels wide. Status 0. */
#include "gpu_display.h"
#include "mailbox.h"

#define ARGS ((volatile unsigned int*)0x80001400u)

/* Never 0 (transparent), bit 15 clear. */
static unsigned int rect_texel(unsigned int col, unsigned int row) { return ((col * 9u + row * 301u) & 0x7FFEu) | 1u; }

int main(void) {
  gpu_display_320x240();
  gpu_cmd(0xE3000000u);                       /* draw area (0, 0)- */
  gpu_cmd(0xE4000000u | 1023u | 511u << 10);  /* (1023, 511) */
  gpu_cmd(0xE5000000u);                       /* offset (0, 0) */

  gpu_cmd(0xA0000000u);
  GP0 = xy(1016, 0);
  GP0 = xy(16, 16);
  for (unsigned int r = 0; r < 16; r++)
    for (unsigned int c = 0; c < 16; c += 2)
      gpu_put_data(rect_texel((1016u + c) & 1023u, r) | rect_texel((1017u + c) & 1023u, r) << 16);

  const unsigned int count = ARGS[0];
  for (unsigned int i = 0; i < count; i++) {
    volatile unsigned int* c = &ARGS[1 + 5 * i];
    gpu_cmd(0xE1000000u | c[0]);
    gpu_cmd(c[1]);
    GP0 = c[2];
    GP0 = c[3];
    if (((c[1] >> 27) & 3u) == 0) GP0 = c[4];
  }

  gpu_cmd(0xC0000000u);
  GP0 = xy(1016, 0);
  GP0 = xy(16, 1);
  while (!(GPUSTAT & (1u << 27))) { /* ready to send VRAM */
  }
  for (int i = 0; i < 8; i++) kvmb_result(GPUREAD);
  return 0;
}
