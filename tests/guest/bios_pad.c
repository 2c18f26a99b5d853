/* Polls the controllers through the BIOS pad calls: InitPad with two
 * buffers, StartPad, then the buffers after a few vertical blanks. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

static volatile unsigned char pad1[34], pad2[34];

static unsigned word_of(volatile unsigned char *b) { return b[0] | b[1] << 8 | b[2] << 16 | (unsigned)b[3] << 24; }

int main(void) {
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_init_pad((unsigned char *)pad1, sizeof(pad1), (unsigned char *)pad2, sizeof(pad2));
  kvmb_result(word_of(pad1));                 /* 0: 0xFFFFFFFF before any poll */
  bios_start_pad();
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
  for (int i = 0; i < 3; i++) bios_wait_event(ev);
  kvmb_result(word_of(pad1));                 /* 1: status, id, buttons */
  kvmb_result(word_of(pad2));                 /* 2: port 2 */
  return 0;
}
