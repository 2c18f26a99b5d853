/* Texture replacement's guest program: every frame it fills the 320 x 240
 * display dark grey, uploads a 16-colour CLUT to (0, 480) and a 64 x 64
 * 4-bit texture to (320, 0) with GP0(A0h) (CPU writes to GP0), and draws
 * the texture as three raw-texture 64 x 64 sprites at (32, 32), (128, 96) and
 * (224, 160); then waits for the vertical blank (root-counter 3 event).
 * Prints "hd sprites: drawing" once before the first frame and never ends.
 *
 * Texel (x, y) has index (x / 4 + (y / 4) * 5) & 15, four texels to a word,
 * the first in the low nibble; CLUT entry i is
 * (2i + 1) | (31 - 2i) << 5 | i << 10 (no entry is magenta or transparent).
 * The tests compute the same words. */
#include "bios_calls.h"

KV_BIOS_STUBS;

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)

static unsigned int texel(unsigned int x, unsigned int y) { return (x / 4u + (y / 4u) * 5u) & 15u; }

static void upload_clut(void) {
  GP0 = 0xA0000000u;
  GP0 = (480u << 16) | 0u;
  GP0 = (1u << 16) | 16u;
  for (unsigned int i = 0; i < 16; i += 2) {
    const unsigned int a = (2u * i + 1u) | ((31u - 2u * i) << 5) | (i << 10);
    const unsigned int j = i + 1u;
    const unsigned int b = (2u * j + 1u) | ((31u - 2u * j) << 5) | (j << 10);
    GP0 = a | (b << 16);
  }
}

static void upload_texture(void) {
  GP0 = 0xA0000000u;
  GP0 = (0u << 16) | 320u;
  GP0 = (64u << 16) | 16u;
  for (unsigned int y = 0; y < 64; ++y)
    for (unsigned int x = 0; x < 64; x += 8) {
      unsigned int w = 0;
      for (unsigned int k = 0; k < 8; ++k) w |= texel(x + k, y) << (4u * k);
      GP0 = w;
    }
}

static void sprite(unsigned int x, unsigned int y) {
  GP0 = 0x65000000u;
  GP0 = (y << 16) | x;
  GP0 = (0x7800u << 16) | 0u; /* CLUT (0, 480), u = v = 0 */
  GP0 = (64u << 16) | 64u;
}

int main(void) {
  GP1 = 0x00000000u; /* reset */
  GP1 = 0x08000001u; /* 320 x 240, NTSC, 15-bit */
  GP1 = 0x03000000u; /* display on */
  GP0 = 0xE1000405u; /* texture page (320, 0), 4-bit, drawing to the display allowed */
  GP0 = 0xE2000000u; /* no texture window */
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;
  GP0 = 0xE6000000u;
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_start_rcnt(0xF2000003u);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  bios_printf("hd sprites: drawing\n");
  for (;;) {
    GP0 = 0x02202020u; /* fill: dark grey */
    GP0 = 0;
    GP0 = (240u << 16) | 320u;
    upload_clut();
    upload_texture();
    GP0 = 0xE1000405u;
    sprite(32, 32);
    sprite(128, 96);
    sprite(224, 160);
    bios_wait_event(ev);
  }
  return 0;
}
