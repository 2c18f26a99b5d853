/* Draws one scene twice by storing to the GPU ports, waiting for GPUSTAT's
 * ready-for-command bit before every command: a backdrop fill, a flat rectangle, a flat
 * triangle, a dithered Gouraud triangle and a line, first at the top of VRAM,
 * then, about two frames later, 256 lines below. Reports GPUSTAT. */
#include "gpu_display.h"
#include "mailbox.h"

/* The first word of a command waits until the GPU is ready for a command;
 * the rest of it follows at once. */
static void cmd(unsigned int word) {
  while (!(GPUSTAT & (1u << 26))) {
  }
  GP0 = word;
}
static void put(unsigned int word) { GP0 = word; }

static void scene(int y0) {
  cmd(0xE3000000u | (unsigned int)y0 << 10);                /* draw area (0, y0)- */
  cmd(0xE4000000u | 319u | (unsigned int)(y0 + 239) << 10); /* (319, y0 + 239) */
  cmd(0xE5000000u | (unsigned int)y0 << 11);                /* offset (0, y0) */
  cmd(0x02201008u);                                         /* backdrop */
  put(xy(0, y0));
  put(xy(320, 240));
  cmd(0xE1000000u);                                         /* no dithering */
  cmd(0x60C04020u);                                         /* flat rectangle */
  put(xy(10, 10));
  put(xy(40, 30));
  cmd(0x20306090u);                                         /* flat triangle */
  put(xy(200, 10));
  put(xy(300, 20));
  put(xy(250, 80));
  cmd(0xE1000200u);                                         /* dithering on */
  cmd(0x30FF0000u);                                         /* Gouraud triangle */
  put(xy(20, 100));
  put(0x0000FF00u);
  put(xy(180, 110));
  put(0x000000FFu);
  put(xy(90, 220));
  cmd(0x40FFFFFFu);                                         /* line */
  put(xy(200, 200));
  put(xy(310, 120));
}

int main(void) {
  gpu_display_320x240();
  scene(0);
  for (volatile int i = 0; i < 120000; i++) {
  }
  scene(256);
  kvmb_result(GPUSTAT);
  return 0;
}
