/* Copies a small function into RAM above the overlay floor and calls it
 * twice; the host runs the program once interpreted and once with a compiled
 * module of that function in the cache. */
#include "mailbox.h"

typedef unsigned int (*fn_t)(unsigned int);

int main(void) {
  volatile unsigned int *dst = (volatile unsigned int *)0x800A0000u;
  dst[0] = 0x24821234u; /* addiu v0, a0, 0x1234 */
  dst[1] = 0x03E00008u; /* jr ra */
  dst[2] = 0x00000000u; /* nop */
  fn_t f = (fn_t)(void *)0x800A0000u;
  kvmb_result(f(5));
  kvmb_result(f(0x100));
  return 0;
}
