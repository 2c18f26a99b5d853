/* timers_irq kept running: the program's work, its status in the mailbox, then a
 * spin, so that a client of the real program can inspect the devices it left
 * behind (a program that ends ends the run). */
#define main device_work
#include "timers_irq.c"
#undef main

int main(void) {
  kvmb_finish((unsigned int)device_work());
  /* A loop that does work: a branch to itself would end the run. */
  for (volatile unsigned int spins = 0;; spins = spins + 1) {
  }
}
