/* Smallest guest program: reports a few computed words through the mailbox. */
#include "mailbox.h"

static const unsigned int table[4] = {1, 2, 3, 4};
unsigned int scratch[8]; /* lives in BSS, cleared by the start-up code */

int main(void) {
  unsigned int sum = 0;
  for (int i = 0; i < 4; i++) scratch[i * 2] += table[i] * 7u;
  for (int i = 0; i < 8; i++) sum += scratch[i];
  kvmb_result(sum);
  kvmb_result(0xC0DEFACEu);
  return 0;
}
