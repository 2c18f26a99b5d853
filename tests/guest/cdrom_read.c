/* Reads 16 sectors through the CD-ROM controller the way a game's loader
 * does, polling the interrupt flag instead of taking the interrupt: Init,
 * Setmode, Setloc, ReadN, and on each INT1 acknowledge, ask for the sector
 * and take it by DMA channel 3 or byte by byte from the data register; then
 * Pause. Reports the CRC-32 of the buffer.
 *
 * The host writes the arguments before the program starts:
 *   0x80001400 LBA to read, 0x80001404 method (0 = DMA, 1 = data register),
 *   0x80001408 mode byte for Setmode.
 * Failure statuses: 1x a first or second answer of the wrong kind (x = step),
 * 3x an INT1 that did not come, 4x a bad sector header in 2340-byte mode. */
#include "cdrom_io.h"
#include "mailbox.h"
#include "guest_crc32.h"

#define DPCR REG32(0x1F8010F0u)
#define D3_MADR REG32(0x1F8010B0u)
#define D3_BCR REG32(0x1F8010B4u)
#define D3_CHCR REG32(0x1F8010B8u)

#define SECTORS 16
static unsigned char buffer[SECTORS * 2340];

int main(void) {
  const unsigned int lba = ARG(0), method = ARG(1), mode = ARG(2);
  const unsigned int size = (mode & 0x20u) ? 2340u : 2048u;
  unsigned char p[3];
  int r;

  if ((r = exchange(0x0A, 0, 0, 1, 0))) return r;
  p[0] = (unsigned char)mode;
  if ((r = exchange(0x0E, p, 1, 0, 1))) return r;
  if ((r = setloc(lba, 2))) return r;
  if ((r = exchange(0x06, 0, 0, 0, 3))) return r;

  DPCR |= 0x8000u;
  for (unsigned int s = 0; s < SECTORS; s++) {
    if (wait_flag() != 1) return 30 + (int)s;
    ack();
    CD_3 = 0x00;
    CD_3 = 0x80;
    unsigned char *dst = buffer + s * size;
    if (method == 0) {
      D3_MADR = (unsigned int)dst;
      D3_BCR = 0x00010000u | (size / 4u);
      D3_CHCR = 0x11000000u;
      while (D3_CHCR & 0x01000000u) {
      }
    } else {
      for (unsigned int i = 0; i < size; i++) dst[i] = CD_2;
    }
    if (size == 2340u) {
      const unsigned int a = lba + s + 150u;
      if (dst[0] != bcd(a / 4500u) || dst[1] != bcd(a / 75u % 60u) || dst[2] != bcd(a % 75u) || dst[3] != 2)
        return 40 + (int)s;
    }
  }
  if ((r = exchange(0x09, 0, 0, 1, 4))) return r;

  kvmb_result(crc32(buffer, SECTORS * size));
  return 0;
}
