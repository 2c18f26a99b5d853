/* Reads a marker file through the CD-ROM controller (polling the interrupt
 * flag) and reports its CRC-32. When asked, it first waits for the disc
 * change the host started: the lid-opened error (INT5 with 0x11, 0x08), then
 * Getstat until the shell-open bit has cleared.
 *
 * Arguments at 0x80001400: LBA of the marker, sector count (at most 4),
 * 1 = a disc change is under way.
 * Results: [Getstat polls after the change (only when asked)], CRC-32.
 * Failure statuses: 1x a wrong answer (x = step), 3x a missing INT1,
 * 50 no lid-opened interrupt, 51 its answer is not 0x11 0x08, 52 the
 * shell-open bit never cleared. */
#include "cdrom_io.h"
#include "mailbox.h"
#include "guest_crc32.h"

static unsigned char buffer[4 * 2048];

static int wait_for_the_new_disc(void) {
  if (wait_flag() != 5) return 50;
  const unsigned int s0 = CD_1, s1 = CD_1;
  ack();
  if (s0 != 0x11u || s1 != 0x08u) return 51;
  for (unsigned int polls = 1; polls < 20000u; polls++) {
    /* Between polls, as a game would between frames. */
    for (volatile unsigned int d = 0; d < 5000u; d++) {
    }
    command(0x01, 0, 0);
    const unsigned int f = wait_flag();
    const unsigned int s = CD_1;
    ack();
    if (f == 3 && !(s & 0x10u)) {
      kvmb_result(polls);
      return 0;
    }
  }
  return 52;
}

int main(void) {
  const unsigned int lba = ARG(0), sectors = ARG(1) > 4u ? 4u : ARG(1);
  unsigned char p[1];
  int r;

  if (ARG(2) && (r = wait_for_the_new_disc())) return r;
  if ((r = exchange(0x0A, 0, 0, 1, 0))) return r;
  p[0] = 0x80;
  if ((r = exchange(0x0E, p, 1, 0, 1))) return r;
  if ((r = setloc(lba, 2))) return r;
  if ((r = exchange(0x06, 0, 0, 0, 3))) return r;
  for (unsigned int s = 0; s < sectors; s++) {
    if (wait_flag() != 1) return 30 + (int)s;
    ack();
    CD_3 = 0x00;
    CD_3 = 0x80;
    for (unsigned int i = 0; i < 2048u; i++) buffer[s * 2048u + i] = CD_2;
  }
  if ((r = exchange(0x09, 0, 0, 1, 4))) return r;
  kvmb_result(guest_crc32(buffer, sectors * 2048u));
  return 0;
}
