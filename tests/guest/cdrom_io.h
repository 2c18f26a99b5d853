/* CD-ROM register access for guest test programs that poll the interrupt
 * flag instead of taking the interrupt. */
#ifndef KELVANTOR_GUEST_CDROM_IO_H
#define KELVANTOR_GUEST_CDROM_IO_H

#define REG8(a) (*(volatile unsigned char *)(a))
#define REG32(a) (*(volatile unsigned int *)(a))
#define CD_INDEX REG8(0x1F801800u)
#define CD_1 REG8(0x1F801801u)
#define CD_2 REG8(0x1F801802u)
#define CD_3 REG8(0x1F801803u)
#define ARG(n) REG32(0x80001400u + 4u * (n))

/* The interrupt number (1..7) once one is flagged; 0 when none came. */
static unsigned int wait_flag(void) {
  unsigned int f;
  CD_INDEX = 1;
  for (unsigned int spins = 0; spins < 20000000u; spins++) {
    f = CD_3 & 7u;
    if (f) return f;
  }
  return 0;
}

static void ack(void) {
  CD_INDEX = 1;
  CD_3 = 0x1F;
  CD_INDEX = 0;
}

static void command(unsigned int cmd, const unsigned char *params, unsigned int n) {
  CD_INDEX = 0;
  for (unsigned int i = 0; i < n; i++) CD_2 = params[i];
  CD_1 = (unsigned char)cmd;
}

/* Runs a command and checks its first (and second) answer; 10 + step when
 * an answer of the wrong kind came. */
static int exchange(unsigned int cmd, const unsigned char *params, unsigned int n, int second, int step) {
  command(cmd, params, n);
  if (wait_flag() != 3) return 10 + step;
  ack();
  if (second) {
    if (wait_flag() != 2) return 10 + step;
    ack();
  }
  return 0;
}

static unsigned char bcd(unsigned int v) { return (unsigned char)(((v / 10) << 4) | (v % 10)); }

/* Setloc to an LBA (as exchange, with its step number); not every program
 * needs it. */
__attribute__((unused)) static int setloc(unsigned int lba, int step) {
  const unsigned int abs = lba + 150u;
  unsigned char p[3];
  p[0] = bcd(abs / 4500u);
  p[1] = bcd(abs / 75u % 60u);
  p[2] = bcd(abs % 75u);
  return exchange(0x02, p, 3, 0, step);
}

#endif
