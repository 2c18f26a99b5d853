/* The pad-echo guest of the mod input tests: after each vertical blank it
 * reads pad 1 through the BIOS and, whenever the pad's id byte or buttons
 * word changes, prints "pad: id=<id> w=<word> f=<blank>" (pressed buttons as
 * 0 bits, blanks counted from 1), until the host ends the session. */
#include "bios_calls.h"

KV_BIOS_STUBS;

static volatile unsigned char pad1[34], pad2[34];

int main(void) {
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_init_pad((unsigned char *)pad1, sizeof(pad1), (unsigned char *)pad2, sizeof(pad2));
  bios_start_pad();
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  bios_printf("echo: ready\n");
  unsigned int last = 0xFFFFFFFFu;
  for (unsigned int f = 1;; f++) {
    bios_wait_event(ev);
    const unsigned int now = pad1[0] == 0 ? (pad1[1] << 16 | pad1[2] | (unsigned int)pad1[3] << 8) : 0xFF0000u;
    if (now != last) {
      bios_printf("pad: id=%x w=%x f=%d\n", now >> 16, now & 0xFFFFu, (int)f);
      last = now;
    }
  }
}
