/* The CD-ROM drive's answers around seeks, polling the interrupt flag:
 *  1. Init, Setloc, SeekL: the first answer's status (motor on, 0x02) and
 *     the completion's status; then GetlocL: the header and subheader of
 *     the sector under the head (two words, bytes in answer order);
 *  2. SeekL past the disc's end: the completion's interrupt number, status
 *     and error byte (one word: flag << 16 | status << 8 | error);
 *  3. GetlocP after seeks to three positions around the first track's start:
 *     its eight bytes in two words (track, index, relative minute, second;
 *     relative sector, absolute minute, second, sector).
 * The host writes 0x80001400 data LBA, 0x80001404 the disc's sector count.
 * Failure statuses: 1x an answer of the wrong kind (x = step), 5x a seek
 * completion of the wrong kind. */
#include "cdrom_io.h"
#include "mailbox.h"

static unsigned char answer[16];

/* Reads the answer bytes; their count. */
static unsigned int read_answer(void) {
  unsigned int n = 0;
  CD_INDEX = 0;
  while ((CD_INDEX & 0x20u) && n < 16u) answer[n++] = CD_1;
  return n;
}

/* Setloc to a position given as an absolute sector (LBA + 150), also in
 * the first track's pregap. */
static int setloc_abs(unsigned int abs, int step) {
  unsigned char p[3];
  p[0] = bcd(abs / 4500u);
  p[1] = bcd(abs / 75u % 60u);
  p[2] = bcd(abs % 75u);
  return exchange(0x02, p, 3, 0, step);
}

/* SeekL to the Setloc target: its completion's interrupt number, the first
 * answer's status in *first and the completion's bytes in `answer`. */
static unsigned int seekl(unsigned int *first) {
  command(0x15, 0, 0);
  if (wait_flag() != 3) return 0;
  read_answer();
  *first = answer[0];
  ack();
  const unsigned int f = wait_flag();
  read_answer();
  ack();
  return f;
}

static unsigned int pack4(const unsigned char *b) {
  return (unsigned int)b[0] << 24 | (unsigned int)b[1] << 16 | (unsigned int)b[2] << 8 | b[3];
}

/* A command whose first answer has eight bytes: they become two results. */
static int ask8(unsigned int cmd, int step) {
  command(cmd, 0, 0);
  if (wait_flag() != 3) return 10 + step;
  if (read_answer() != 8u) return 10 + step;
  ack();
  kvmb_result(pack4(answer));
  kvmb_result(pack4(answer + 4));
  return 0;
}

int main(void) {
  const unsigned int lba = ARG(0), sectors = ARG(1);
  unsigned int first = 0, f;
  int r;

  if ((r = exchange(0x0A, 0, 0, 1, 0))) return r;
  if ((r = setloc(lba, 1))) return r;
  if ((f = seekl(&first)) != 2) return 50;
  kvmb_result(first);
  kvmb_result(answer[0]);
  if ((r = ask8(0x10, 2))) return r;

  if ((r = setloc(sectors + 10u, 4))) return r;
  f = seekl(&first);
  kvmb_result(f << 16 | (unsigned int)answer[0] << 8 | answer[1]);

  static const unsigned int positions[3] = {75u, 149u, 150u};
  for (unsigned int i = 0; i < 3u; i++) {
    if ((r = setloc_abs(positions[i], 5))) return r;
    if ((f = seekl(&first)) != 2) return 51 + (int)i;
    if ((r = ask8(0x11, 6))) return r;
  }
  return 0;
}
