/* How long the CD-ROM controller takes to answer, in CPU cycles counted by
 * root counter 2 on the system clock (polled often enough to extend it past
 * 16 bits): from a command write to its first answer's flag, and from the
 * acknowledge of the first answer to the completion's flag. Results in the
 * order of the host's table:
 *  Init completion, Getstat, Setmode, Setloc, ReadN (first answers),
 *  Pause first answer and completion while reading, Pause first answer and
 *  completion while paused.
 * The host writes 0x80001400 the LBA to read.
 * Failure statuses: 1x an answer of the wrong kind (x = step), 30 no INT1. */
#include "cdrom_io.h"
#include "mailbox.h"

#define T2_VALUE REG32(0x1F801120u)
#define T2_MODE REG32(0x1F801124u)

static unsigned int clock_last, clock_total;

/* Cycles since the counter was started, 32 bits wide. */
static unsigned int cycles(void) {
  const unsigned int v = T2_VALUE & 0xFFFFu;
  clock_total += (v - clock_last) & 0xFFFFu;
  clock_last = v;
  return clock_total;
}

/* Waits for an interrupt flag while keeping the clock; its number (0 none)
 * and the cycles from `from` in *took. */
static unsigned int timed_flag(unsigned int from, unsigned int *took) {
  CD_INDEX = 1;
  for (unsigned int spins = 0; spins < 20000000u; spins++) {
    const unsigned int f = CD_3 & 7u;
    const unsigned int t = cycles();
    if (f) {
      *took = t - from;
      return f;
    }
  }
  return 0;
}

/* A command to its first answer (INT3): the time it took is a result. */
static int timed_first(unsigned int cmd, const unsigned char *params, unsigned int n, int step) {
  unsigned int took = 0;
  CD_INDEX = 0;
  for (unsigned int i = 0; i < n; i++) CD_2 = params[i];
  const unsigned int start = cycles();
  CD_1 = (unsigned char)cmd;
  if (timed_flag(start, &took) != 3) return 10 + step;
  kvmb_result(took);
  return 0;
}

/* The completion (INT2) after acknowledging the first answer. */
static int timed_second(int step) {
  unsigned int took = 0;
  ack();
  const unsigned int start = cycles();
  if (timed_flag(start, &took) != 2) return 10 + step;
  kvmb_result(took);
  ack();
  return 0;
}

int main(void) {
  const unsigned int lba = ARG(0);
  const unsigned int abs = lba + 150u;
  unsigned char p[3];
  unsigned int took;
  int r;

  T2_MODE = 0; /* system clock, free running */
  clock_last = T2_VALUE & 0xFFFFu;
  clock_total = 0;

  command(0x0A, 0, 0);
  if (wait_flag() != 3) return 10;
  if ((r = timed_second(0))) return r;
  if ((r = timed_first(0x01, 0, 0, 1))) return r;
  ack();
  p[0] = 0x80;
  if ((r = timed_first(0x0E, p, 1, 2))) return r;
  ack();
  p[0] = bcd(abs / 4500u);
  p[1] = bcd(abs / 75u % 60u);
  p[2] = bcd(abs % 75u);
  if ((r = timed_first(0x02, p, 3, 3))) return r;
  ack();
  if ((r = timed_first(0x06, 0, 0, 4))) return r;
  ack();
  for (int s = 0; s < 2; s++) {
    if (timed_flag(cycles(), &took) != 1) return 30;
    ack();
  }
  if ((r = timed_first(0x09, 0, 0, 5))) return r;
  if ((r = timed_second(6))) return r;
  if ((r = timed_first(0x09, 0, 0, 7))) return r;
  if ((r = timed_second(8))) return r;
  return 0;
}
