/* Prints through the kernel's printf and ends with _exit(3); the lines
 * after the exit must never appear. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

int main(void) {
  bios_printf("line %d of %s\n", 1, "two");
  bios_printf("hex %x, char %c, %d%%\n", 0xC0DEu, 'q', -5);
  kvmb_result(7);
  kvmb_finish(0);
  bios_exit(3);
  bios_printf("after exit\n");
  return 1;
}
