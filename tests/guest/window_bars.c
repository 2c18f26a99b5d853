/* The windowed session's picture: writes memory-card sector 0x3F to the card
 * in port 1, draws eight full-height colour bars over the 320 x 240 display
 * and prints "bars: ready"; then, every vertical blank, reads pad 1 through
 * the BIOS and prints its buttons word ("pad: %x", pressed buttons as 0
 * bits) whenever it changes, until the host ends the session. */
#include "bios_calls.h"
#include "card_write.h"

KV_BIOS_STUBS;

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)

/* White, yellow, cyan, green, magenta, red, blue, black as GP0 colours
 * (0xBBGGRR). */
static volatile unsigned char pad1[34], pad2[34];

static const unsigned int kBars[8] = {0xFFFFFFu, 0x00FFFFu, 0xFFFF00u, 0x00FF00u,
                                      0xFF00FFu, 0x0000FFu, 0xFF0000u, 0x000000u};

int main(void) {
  const struct card_write_answers a = card_write_test_sector();
  bios_printf("card write flag=%x end=%x\n", a.flag, a.end);

  GP1 = 0x00000000u; /* reset */
  GP1 = 0x08000001u; /* 320 x 240, NTSC, 15-bit */
  GP1 = 0x03000000u; /* display on */
  GP0 = 0xE1000400u; /* drawing to the displayed area allowed */
  GP0 = 0xE3000000u; /* drawing area from 0,0 */
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000u; /* no offset */
  for (unsigned int i = 0; i < 8; i++) {
    GP0 = 0x60000000u | kBars[i]; /* monochrome rectangle of any size */
    GP0 = i * 40u;                /* y 0, x */
    GP0 = (240u << 16) | 40u;
  }
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_init_pad((unsigned char *)pad1, sizeof(pad1), (unsigned char *)pad2, sizeof(pad2));
  bios_start_pad();
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  bios_printf("bars: ready\n");
  unsigned int last = 0xFFFFu;
  for (;;) {
    bios_wait_event(ev);
    const unsigned int word = pad1[2] | (unsigned int)pad1[3] << 8;
    if (pad1[0] == 0 && word != last) {
      bios_printf("pad: %x\n", word);
      last = word;
    }
  }
}
