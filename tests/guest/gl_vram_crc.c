/* Draws primitives every renderer must draw word for word (fills, flat
 * triangles and rectangles in each blend mode, under mask bits, an uploaded
 * texture as raw 1:1 sprites, a VRAM copy), reads all of VRAM back through
 * GP0(C0h) and GPUREAD, prints its CRC-32 and exits with code 0. */
#include "bios_calls.h"

KV_BIOS_STUBS;

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)
#define GPUREAD GP0
#define GPUSTAT GP1

static unsigned int crc_table[256];

static unsigned int xy(unsigned int x, unsigned int y) { return (y << 16) | (x & 0xFFFFu); }

static void wait_ready(void) {
  for (int i = 0; i < 100000 && !(GPUSTAT & (1u << 26)); ++i) {
  }
}

static void draw(void) {
  GP0 = 0xE3000000u;                       /* draw area (0, 0)-(1023, 511) */
  GP0 = 0xE4000000u | 1023u | 511u << 10;
  GP0 = 0xE5000000u;
  GP0 = 0x02304050u;                       /* fill */
  GP0 = xy(0, 0);
  GP0 = xy(320, 240);
  GP0 = 0x02102000u;
  GP0 = xy(400, 256);
  GP0 = xy(128, 64);
  for (unsigned int mode = 0; mode < 4; ++mode) {
    GP0 = 0xE1000000u | mode << 5;
    GP0 = 0x22000000u | (0x40u + 0x30u * mode) | 0x8000u;  /* semi flat triangle */
    GP0 = xy(10 + 70 * mode, 10);
    GP0 = xy(70 + 70 * mode, 30);
    GP0 = xy(20 + 70 * mode, 90);
    GP0 = 0x62000000u | 0x00FF00u | (0x20u * mode);     /* semi flat rectangle */
    GP0 = xy(30 + 70 * mode, 40);
    GP0 = xy(40, 30);
  }
  GP0 = 0xE6000001u;                                     /* set mask bit */
  GP0 = 0x600000FFu;
  GP0 = xy(100, 120);
  GP0 = xy(60, 40);
  GP0 = 0xE6000002u;                                     /* check mask bit */
  GP0 = 0x20FF00FFu;
  GP0 = xy(80, 100);
  GP0 = xy(200, 110);
  GP0 = xy(120, 200);
  GP0 = 0xE6000000u;
  GP0 = 0xA0000000u;                                     /* 16x16 15-bit texture at (640, 0) */
  GP0 = xy(640, 0);
  GP0 = xy(16, 16);
  for (unsigned int v = 0; v < 16; ++v)
    for (unsigned int u = 0; u < 16; u += 2) {
      const unsigned int a = (u * 2) | (v * 2) << 5 | ((u + v) & 31) << 10 | ((u + v) % 5 == 0 ? 0x8000u : 0u);
      const unsigned int b = ((u + 1) * 2) | (v * 2) << 5 | ((u + v + 1) & 31) << 10;
      GP0 = ((u + v) % 7 == 3 ? 0u : a) | b << 16;
    }
  GP0 = 0xE1000000u | 10u | 2u << 7;                     /* page 10, 15-bit */
  GP0 = 0x7D000000u;                                     /* raw 16x16 sprite */
  GP0 = xy(300, 300);
  GP0 = 0;
  GP0 = 0xE1000000u | 10u | 2u << 7 | 1u << 5;
  GP0 = 0x7F000000u;                                     /* raw semi sprite, mode 1 */
  GP0 = xy(310, 305);
  GP0 = 0;
  GP0 = 0x80000000u;                                     /* VRAM copy */
  GP0 = xy(0, 0);
  GP0 = xy(500, 100);
  GP0 = xy(200, 100);
}

int main(void) {
  for (unsigned int i = 0; i < 256; ++i) {
    unsigned int c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  draw();
  wait_ready();
  GP0 = 0xC0000000u;
  GP0 = xy(0, 0);
  GP0 = xy(1024, 512);
  unsigned int crc = 0xFFFFFFFFu;
  for (unsigned int n = 0; n < 1024u * 512u / 2u; ++n) {
    unsigned int w = GPUREAD;
    for (int b = 0; b < 4; ++b) {
      crc = crc_table[(crc ^ w) & 0xFFu] ^ (crc >> 8);
      w >>= 8;
    }
  }
  bios_printf("gl vram crc %08x\n", crc ^ 0xFFFFFFFFu);
  bios_exit(0);
  return 0;
}
