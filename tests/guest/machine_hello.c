/* The hello program of the whole-machine tests, booted from a generated
 * disc: greets on the TTY through the kernel and reports where it runs. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

extern int main(void);

int main(void) {
  bios_printf("Hello from the disc, %s %d!\n", "player", 1);
  kvmb_result(0x48454C4Fu);                  /* 0: "HELO" */
  kvmb_result((unsigned)main);               /* 1: where the program was loaded */
  kvmb_result(bios_strlen("kelvantor"));     /* 2: 9, a kernel call that returns */
  return 0;
}
