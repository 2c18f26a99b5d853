/* Guest function replacements on the whole machine: main stores what
 * seven() answers (7 when it runs) in the mailbox, after the address the
 * host test replaces. The call is a real JAL: seven is neither inlined nor
 * folded into its caller. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

extern int main(void);

__attribute__((noinline, noipa)) int seven(void) {
  volatile int n = 7;
  return n;
}

int main(void) {
  kvmb_result((unsigned)seven);  /* 0: the replaced address */
  kvmb_result(seven());          /* 1: the answer */
  kvmb_result(0x600DF00Du);      /* 2: main went on after the call */
  return 0;
}
