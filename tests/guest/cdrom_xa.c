/* Plays an XA-ADPCM file the way a game streams music: Init, Setmode (XA,
 * filter, auto-pause), Setfilter, Setloc, ReadS, then waits, polling the
 * interrupt flag, until the file's end raises INT4. Audio sectors raise no
 * INT1; any that comes is counted and acknowledged.
 *
 * The host writes the arguments before the program starts:
 *   0x80001400 LBA of the file, 0x80001404 file number, 0x80001408 channel,
 *   0x8000140C mode byte for Setmode.
 * Results: the INT4 answer's status byte, then the number of INT1s seen.
 * Failure statuses: 1x a first or second answer of the wrong kind (x = step),
 * 20 no INT4 came. */
#include "cdrom_io.h"
#include "mailbox.h"

int main(void) {
  const unsigned int lba = ARG(0);
  unsigned char p[3];
  int r;

  if ((r = exchange(0x0A, 0, 0, 1, 0))) return r;
  p[0] = (unsigned char)ARG(3);
  if ((r = exchange(0x0E, p, 1, 0, 1))) return r;
  p[0] = (unsigned char)ARG(1);
  p[1] = (unsigned char)ARG(2);
  if ((r = exchange(0x0D, p, 2, 0, 2))) return r;
  if ((r = setloc(lba, 3))) return r;
  if ((r = exchange(0x1B, 0, 0, 0, 4))) return r;

  unsigned int int1 = 0;
  for (;;) {
    const unsigned int f = wait_flag();
    if (f == 0) return 20;
    if (f == 4) break;
    ack();
    if (f == 1) int1++;
  }
  CD_INDEX = 0;
  const unsigned int stat = CD_1;
  ack();
  kvmb_result(stat);
  kvmb_result(int1);
  return 0;
}
