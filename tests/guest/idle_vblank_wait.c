/* Waits for vertical blanks by polling a RAM word that a handler in the
 * kernel's interrupt chain counts up. Frames are counted through the
 * blanks; every tenth frame is reported on the TTY. The polling loop is
 * what idle-loop skipping jumps over. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define I_STAT (*(volatile unsigned *)0x1F801070u)
#ifndef FRAMES
#define FRAMES 60u
#endif

static volatile unsigned vblanks;

static unsigned on_interrupt(void) {
  if (I_STAT & 1u) vblanks++;
  return 0;
}

static struct kv_int_chain_entry chain_entry = {0, 0, (void *)on_interrupt, 0};

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

int main(void) {
  kvmb_result(bios_enq_int_rp(0, &chain_entry)); /* 0: 1 */
  bios_start_rcnt(0xF2000003u);                  /* VBlank interrupts on */
  exit_critical();
  unsigned seen = vblanks;
  for (unsigned frame = 1; frame <= FRAMES; frame++) {
    while (vblanks == seen) {
    }
    seen = vblanks;
    if (frame % 10u == 0) bios_printf("frame %u\n", frame);
  }
  kvmb_result(seen >= FRAMES);                 /* 1: 1 */
  kvmb_result(bios_deq_int_rp(0, &chain_entry)); /* 2: 1 */
  return 0;
}
