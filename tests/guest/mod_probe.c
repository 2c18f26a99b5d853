/* A constant in .data printed every 30 frames, for the mod plan tests: a
 * package patches it at the game's entry point behind a guard.
 * TTY: "probe f=%u v=%08x" every 30 frames; after FRAMES (240) frames the
 * program ends through _exit with code 0. */
#include "bios_calls.h"

KV_BIOS_STUBS;

#ifndef FRAMES
#define FRAMES 240u
#endif

volatile unsigned int probe_value = 0x11223344u;

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

int main(void) {
  const unsigned int ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  if (ev == 0xFFFFFFFFu || bios_enable_event(ev) != 1) return 5;
  bios_start_rcnt(0xF2000003u);
  exit_critical();
  for (unsigned int n = 0; n < FRAMES; n++) {
    bios_wait_event(ev);
    if ((n + 1u) % 30u == 0) bios_printf("probe f=%u v=%08x\n", n + 1u, probe_value);
  }
  return 0;
}
