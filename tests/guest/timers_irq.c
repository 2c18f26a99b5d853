/* Root counters seen from a guest program.
 * Counter 2 counts the system clock / 8, resets at target 0x1000 and raises
 * its interrupt at every target (repeat); at five interrupt edges polled in
 * I_STAT the program records counter 0 (system clock) and counter 2 (how
 * long ago, in eighths, the edge was).
 * Then counter 1 in HBlank mode is restarted at a VBlank edge and read at
 * the next one.
 * Results: five pairs (counter 0, counter 2), then the counter-1 line count. */
#include "mailbox.h"

#define REG(a) (*(volatile unsigned int *)(a))
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define T_VALUE(n) REG(0x1F801100u + 0x10u * (n))
#define T_MODE(n) REG(0x1F801104u + 0x10u * (n))
#define T_TARGET(n) REG(0x1F801108u + 0x10u * (n))

static int wait_for(unsigned int bit) {
  unsigned int polls = 0;
  while (!(I_STAT & bit)) {
    if (++polls > 2000000u) return 0;
  }
  I_STAT = ~bit;
  return 1;
}

int main(void) {
  I_MASK = 0;
  T_MODE(0) = 0;
  T_TARGET(2) = 0x1000;
  T_MODE(2) = 0x0258;
  I_STAT = 0;
  for (int i = 0; i < 5; ++i) {
    if (!wait_for(0x40u)) return 1;
    unsigned int t2 = T_VALUE(2);
    unsigned int t0 = T_VALUE(0);
    kvmb_result(t0);
    kvmb_result(t2);
  }
  if (!wait_for(0x01u)) return 2;
  T_MODE(1) = 0x0100;
  if (!wait_for(0x01u)) return 3;
  kvmb_result(T_VALUE(1));
  return 0;
}
