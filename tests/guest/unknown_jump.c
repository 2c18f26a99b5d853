/* Prints one line and calls an address in the expansion region, where no
 * memory holds code: the runtime records the unknown dispatch. */
#include "bios_calls.h"

KV_BIOS_STUBS;

int main(void) {
  bios_printf("unknown jump: calling\n");
  void (*nowhere)(void) = (void (*)(void))0x9F000400u;
  nowhere();
  for (;;) {
  }
}
