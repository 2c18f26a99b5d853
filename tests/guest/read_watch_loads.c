/* The read watch's end-to-end program: once per vertical blank (counted into
 * the word at 0x80180010 from the kernel's interrupt chain) rw_frame_loads
 * loads a byte, a half-word and a word at 0x80010004 and keeps their sum at
 * 0x80180014. The tests also compile rw_frame_loads alone with the code
 * generator stand-in and run it natively. */
#include "bios_calls.h"

KV_BIOS_STUBS;

#define I_STAT (*(volatile unsigned *)0x1F801070u)
#define COUNT (*(volatile unsigned *)0x80180010u)
#define SUM (*(volatile unsigned *)0x80180014u)
#define WATCHED 0x80010004u

static unsigned on_interrupt(void) {
  if (I_STAT & 1u) COUNT = COUNT + 1;
  return 0;
}

static struct kv_int_chain_entry chain_entry = {0, 0, (void *)on_interrupt, 0};

/* One frame's loads: a byte, a half-word and a word of the watched window. */
__attribute__((noinline, used)) void rw_frame_loads(void) {
  const unsigned b = *(volatile unsigned char *)WATCHED;
  const unsigned h = *(volatile unsigned short *)WATCHED;
  const unsigned w = *(volatile unsigned *)WATCHED;
  SUM = b + h + w;
}

int main(void) {
  COUNT = 0;
  SUM = 0;
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_enq_int_rp(0, &chain_entry);
  bios_start_rcnt(0xF2000003u);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  unsigned seen = COUNT;
  for (;;) {
    while (COUNT == seen) {
    }
    seen = COUNT;
    rw_frame_loads();
  }
}
