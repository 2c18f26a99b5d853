/* The OpenGL window's picture: eight colour bars over the 320 x 240 display
 * and a 16 x 16 white block that moves one block per frame along line 112,
 * for 120 vertical blanks (waited through the BIOS's root-counter 3 event);
 * then prints "present scene: done" and exits with code 0. */
#include "bios_calls.h"

KV_BIOS_STUBS;

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)

static const unsigned int kBars[8] = {0xFFFFFFu, 0x00FFFFu, 0xFFFF00u, 0x00FF00u,
                                      0xFF00FFu, 0x0000FFu, 0xFF0000u, 0x000000u};

static void rect(unsigned int colour, unsigned int x, unsigned int y, unsigned int w, unsigned int h) {
  GP0 = 0x60000000u | colour;
  GP0 = (y << 16) | x;
  GP0 = (h << 16) | w;
}

int main(void) {
  GP1 = 0x00000000u; /* reset */
  GP1 = 0x08000001u; /* 320 x 240, NTSC, 15-bit */
  GP1 = 0x03000000u; /* display on */
  GP0 = 0xE1000400u;
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u;
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_start_rcnt(0xF2000003u);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  for (unsigned int frame = 0; frame < 120; ++frame) {
    for (unsigned int i = 0; i < 8; i++) rect(kBars[i], i * 40u, 0, 40, 240);
    rect(0xFFFFFFu, (frame % 20u) * 16u, 112, 16, 16);
    bios_wait_event(ev);
  }
  bios_printf("present scene: done\n");
  bios_exit(0);
  return 0;
}
