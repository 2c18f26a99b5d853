/* Copies two small functions into RAM above the overlay floor and calls each
 * 40 times (the first once more); the host compares compiled stand-ins of
 * them against the interpreter. The second reads the interrupt status
 * register. */
#include "mailbox.h"

typedef unsigned int (*fn_t)(unsigned int);

int main(void) {
  volatile unsigned int *a = (volatile unsigned int *)0x800A0000u;
  a[0] = 0x24821234u; /* addiu v0, a0, 0x1234 */
  a[1] = 0x03E00008u; /* jr ra */
  a[2] = 0x00000000u; /* nop */
  volatile unsigned int *b = (volatile unsigned int *)0x800A0100u;
  b[0] = 0x3C081F80u; /* lui t0, 0x1F80 */
  b[1] = 0x8D091070u; /* lw t1, 0x1070(t0) */
  b[2] = 0x24821234u; /* addiu v0, a0, 0x1234 */
  b[3] = 0x03E00008u; /* jr ra */
  b[4] = 0x00000000u; /* nop */
  fn_t f = (fn_t)(void *)0x800A0000u;
  fn_t g = (fn_t)(void *)0x800A0100u;
  unsigned int sum = 0;
  for (unsigned int i = 0; i < 40; ++i) sum = sum * 3u + f(i) + (g(i) << 1);
  kvmb_result(sum);
  kvmb_result(f(0x100));
  return 0;
}
