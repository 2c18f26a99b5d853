/* Stores twice to the watched word 0x80079D44 (first 0x11111111, then
 * 0x22222222 over it), publishes the two values and spins, so that a client
 * can read the watched-word ring while the program is still running.
 * Mailbox: the word after each store. */
#include "mailbox.h"

#define WATCHED (*(volatile unsigned int *)0x80079D44u)

int main(void) {
  WATCHED = 0x11111111u;
  kvmb_result(WATCHED);
  WATCHED = 0x22222222u;
  kvmb_result(WATCHED);
  kvmb_finish(0);
  /* A loop that does work: a branch to itself would end the run. */
  for (volatile unsigned int spins = 0;; spins = spins + 1) {
  }
}
