/* The kernel's exception exit hook and thread table: a hook set with
 * SetCustomExitFromException takes over after each interrupt and returns
 * through ReturnFromException; SetDefaultExitFromException removes it.
 * OpenThread and CloseThread manage the thread control blocks; calls the
 * kernel does not provide are reported. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define TCB_BASE (*(volatile unsigned *)0x80000110u)

static bios_jmp_buf hook;
static volatile unsigned hooked_exits;
static volatile unsigned frames;

static void thread_entry(void) {}

int main(void) {
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_start_rcnt(0xF2000003u);
  if (bios_setjmp(&hook)) {
    hooked_exits++;
    bios_return_from_exception();
  }
  kvmb_result(bios_hook_entry_int(&hook));              /* 0: 1 */
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
  while (hooked_exits < 3) {
    if (bios_test_event(ev)) frames++;
  }
  bios_reset_entry_int();
  const unsigned seen = hooked_exits;
  for (int i = 0; i < 2; i++) bios_wait_event(ev);
  kvmb_result(seen >= 3);                               /* 1: 1 */
  kvmb_result(hooked_exits == seen);                    /* 2: 1, hook gone */
  kvmb_result(frames >= 2);                             /* 3: 1, events still fire */

  const unsigned t = bios_open_thread((unsigned)thread_entry, 0x801F0000u, 0x80012345u);
  kvmb_result(t);                                       /* 4: 0xFF000001 */
  volatile unsigned *tcb = (volatile unsigned *)(TCB_BASE + 192u * (t & 0xFFFFu));
  kvmb_result(tcb[0]);                                  /* 5: 0x4000 */
  kvmb_result(tcb[34] == (unsigned)thread_entry);       /* 6: 1, resume PC */
  kvmb_result(tcb[2 + 29]);                             /* 7: stack */
  kvmb_result(tcb[2 + 28]);                             /* 8: gp */
  kvmb_result(bios_close_thread(t));                    /* 9: 1 */
  kvmb_result(tcb[0]);                                  /* 10: 0x1000 */
  kvmb_result(bios_open_thread(0x80010000u, 0, 0));     /* 11: the freed block again */
  /* Calls the kernel does not provide answer 0 and say so once each. */
  kvmb_result(bios_a0_03() + bios_a0_03() + bios_b0_5a()); /* 12: 0 */
  return 0;
}
