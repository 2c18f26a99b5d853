/* Kelvantor's demo program: greets on the TTY, then waits for vertical
 * blanks through the BIOS and prints the running count every 60 of them.
 * Built with DEMO_REPORTS=n it stops after n reports and exits through the
 * BIOS, which ends the game. */
#include "../../tests/guest/bios_calls.h"

KV_BIOS_STUBS;

#ifndef DEMO_REPORTS
#define DEMO_REPORTS 0 /* 0: run until the host stops the machine */
#endif

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

int main(void) {
  bios_printf("Hello from the Kelvantor demo disc\n");
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_start_rcnt(0xF2000003u);
  exit_critical();
  unsigned vblanks = 0, reports = 0;
  for (;;) {
    bios_wait_event(ev);
    if (++vblanks % 60 == 0) {
      bios_printf("vblanks %u\n", vblanks);
      if (DEMO_REPORTS && ++reports >= DEMO_REPORTS) break;
    }
  }
  bios_printf("demo finished\n");
  bios_exit(0); /* ends the game: the kernel halts the machine */
}
