/* Root counters with their synchronisation modes and the dot clock, as the
 * console counts:
 *  - counter 2 with sync on stops in sync modes 0 and 3 (and keeps its value)
 *    and runs freely in sync mode 1;
 *  - counter 0 in sync mode 1 returns to 0 at every horizontal blank;
 *  - counter 0 on the dot clock counts the dots of a scanline of the
 *    display's horizontal resolution, measured over 64 lines of counter 1 on
 *    the HBlank clock, NTSC and PAL.
 * One result word per case, in the order of the host test's table. */
#include "mailbox.h"

#define REG(a) (*(volatile unsigned int *)(a))
#define GP1 REG(0x1F801814u)
#define T_VALUE(n) REG(0x1F801100u + 0x10u * (n))
#define T_MODE(n) REG(0x1F801104u + 0x10u * (n))

#define LINES 64u

static void spin(int n) {
  for (volatile int i = 0; i < n; ++i) {
  }
}

/* Counter 2 after a mode write and a value write, some time later. */
static void counter2_case(unsigned int mode) {
  T_MODE(2) = mode;
  T_VALUE(2) = 0x1234u;
  spin(500);
  kvmb_result(T_VALUE(2) & 0xFFFFu);
}

/* Counter 0 in sync mode 1 polled for 10,000 system cycles (counter 2):
 * the largest value seen and how often it went back. */
static void hblank_reset_case(void) {
  T_MODE(2) = 0;
  T_MODE(0) = 0x0003u;
  const unsigned int start = T_VALUE(2);
  unsigned int last = 0, largest = 0, resets = 0;
  while (((T_VALUE(2) - start) & 0xFFFFu) < 10000u) {
    const unsigned int v = T_VALUE(0) & 0xFFFFu;
    if (v < last) ++resets;
    if (v > largest) largest = v;
    last = v;
  }
  kvmb_result(largest);
  kvmb_result(resets);
}

/* Waits for counter 1 (HBlank clock) to move on and returns its new value. */
static unsigned int next_line(void) {
  const unsigned int was = T_VALUE(1);
  unsigned int now;
  do {
    now = T_VALUE(1);
  } while (now == was);
  return now;
}

/* Dots counted by counter 0 over LINES scanlines with display mode `mode`. */
static void dots_case(unsigned int display_mode) {
  GP1 = 0x08000000u | display_mode;
  T_MODE(1) = 0x0100u;
  T_MODE(0) = 0x0100u;
  const unsigned int line0 = next_line();
  const unsigned int dots0 = T_VALUE(0);
  while (((T_VALUE(1) - line0) & 0xFFFFu) < LINES) {
  }
  const unsigned int dots1 = T_VALUE(0);
  kvmb_result((dots1 - dots0) & 0xFFFFu);
}

int main(void) {
  counter2_case(0x0001u); /* sync mode 0 */
  counter2_case(0x0007u); /* sync mode 3 */
  counter2_case(0x0003u); /* sync mode 1: free run */
  T_MODE(2) = 0;
  hblank_reset_case();
  /* 256, 320, 368, 512, 640 pixels, NTSC then PAL (display mode bit 3). */
  static const unsigned int hres[5] = {0x00u, 0x01u, 0x40u, 0x02u, 0x03u};
  for (unsigned int pal = 0; pal < 2; ++pal)
    for (int i = 0; i < 5; ++i) dots_case(hres[i] | (pal << 3));
  GP1 = 0x08000000u;
  return 0;
}
