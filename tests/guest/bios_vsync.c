/* Waits for vertical blanks through the BIOS: the root-counter 3 event
 * (interrupt line 0) is polled with TestEvent and waited for with
 * WaitEvent, and a handler registered in the kernel's interrupt chain
 * counts the blanks it sees. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define I_STAT (*(volatile unsigned *)0x1F801070u)

static volatile unsigned chain_calls, chain_vblanks;

static unsigned on_interrupt(void) {
  chain_calls++;
  if (I_STAT & 1u) chain_vblanks++;
  return 0;
}

static struct kv_int_chain_entry chain_entry = {0, 0, (void *)on_interrupt, 0};

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

int main(void) {
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  kvmb_result(bios_enq_int_rp(0, &chain_entry));        /* 0: 1 */
  kvmb_result(bios_start_rcnt(0xF2000003u));            /* 1: 1 */
  exit_critical();

  unsigned polled = 0;
  for (unsigned frame = 0; frame < 4; frame++) {
    while (!bios_test_event(ev)) {
    }
    polled++;
  }
  kvmb_result(polled);                                  /* 2: 4 */
  kvmb_result(bios_wait_event(ev));                     /* 3: 1 */
  kvmb_result(chain_vblanks >= 5);                      /* 4: 1 */
  kvmb_result(chain_calls >= chain_vblanks);            /* 5: 1 */
  kvmb_result(bios_deq_int_rp(0, &chain_entry));        /* 6: 1 */
  kvmb_result(bios_deq_int_rp(0, &chain_entry));        /* 7: 0, already gone */
  kvmb_result(chain_vblanks);                           /* 8: blanks seen */
  return 0;
}
