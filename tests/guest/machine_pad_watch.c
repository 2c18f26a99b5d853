/* Watches pad 1 through the BIOS pad calls for ever: after each vertical
 * blank (BIOS VSync event) the mailbox holds the blanks seen and pad 1's
 * buffer word (status, id, buttons with pressed buttons as 0 bits). Built
 * with KV_PAD_PAIR (machine_pad_pair) it also holds pad 2's word. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

static volatile unsigned char pad1[34], pad2[34];

static unsigned pad_word(volatile unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

int main(void) {
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_init_pad((unsigned char *)pad1, sizeof(pad1), (unsigned char *)pad2, sizeof(pad2));
  bios_start_pad();
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
#ifdef KV_PAD_PAIR
  KVMB->count = 3;
#else
  KVMB->count = 2;
#endif
  kvmb_finish(0);
  for (unsigned n = 1;; n++) {
    bios_wait_event(ev);
    KVMB->results[1] = pad_word(pad1);
#ifdef KV_PAD_PAIR
    KVMB->results[2] = pad_word(pad2);
#endif
    KVMB->results[0] = n;
  }
}
