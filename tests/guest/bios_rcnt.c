/* Root counter 2 through the BIOS: SetRCnt at system clock / 8 with an
 * interrupt at the target, its event waited for three times. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

int main(void) {
  const unsigned ev = bios_open_event(0xF2000002u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  kvmb_result(bios_set_rcnt(0xF2000002u, 0x1000u, 0x1001u)); /* 0: 1 */
  kvmb_result(*(volatile unsigned short *)0x1F801124u & 0x3FFu); /* 1: counter mode */
  kvmb_result(bios_start_rcnt(0xF2000002u));                 /* 2: 1 */
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
  unsigned fired = 0;
  for (int i = 0; i < 3; i++) fired += bios_wait_event(ev);
  kvmb_result(fired);                                        /* 3: 3 */
  kvmb_result(bios_get_rcnt(0xF2000002u) < 0x1000u);         /* 4: 1, wrapped at the target */
  kvmb_result(bios_set_rcnt(0xF2000003u, 0, 0));             /* 5: 0, not a timer */
  return 0;
}
