/* Run-time overlay program: finds OVL.BIN in the disc's root directory, reads
 * it by CD-ROM DMA to 0x800A0000 (above the title's overlay floor), then on
 * every vertical blank calls the function at its start with 5 and prints the
 * result (5 * 3 + 7). Interrupts stay off; the blank is polled in I_STAT.
 * Failure: prints "ovl error %d" and spins (1x a CD-ROM step, 50 no file). */
#include "bios_calls.h"
#include "cdrom_io.h"

KV_BIOS_STUBS;

#define I_STAT REG32(0x1F801070u)
#define DPCR REG32(0x1F8010F0u)
#define D3_MADR REG32(0x1F8010B0u)
#define D3_BCR REG32(0x1F8010B4u)
#define D3_CHCR REG32(0x1F8010B8u)
#define OVERLAY ((unsigned char *)0x800A0000u)

#define TRAMPOLINE ((volatile unsigned int *)0x8000FF00u)

static unsigned int call_overlay(unsigned int arg) {
  register unsigned int a0 __asm__("a0") = arg;
  register unsigned int t0 __asm__("t0") = (unsigned int)OVERLAY;
  register unsigned int v0 __asm__("v0");
  __asm__ volatile("lui $t1, 0x8001\n addiu $t1, $t1, -0x100\n jalr $t1\n nop\n"
                   : "=r"(v0), "+r"(a0), "+r"(t0)
                   :
                   : "at", "v1", "a1", "a2", "a3", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "ra",
                     "hi", "lo", "memory");
  return v0;
}

static unsigned char sector[2048];

static unsigned int le32(const unsigned char *p) {
  return (unsigned int)p[0] | ((unsigned int)p[1] << 8) | ((unsigned int)p[2] << 16) | ((unsigned int)p[3] << 24);
}

/* Reads count 2048-byte sectors from lba into dst by DMA channel 3. */
static int read_sectors(unsigned int lba, unsigned int count, unsigned char *dst) {
  int r;
  if ((r = setloc(lba, 2))) return r;
  if ((r = exchange(0x06, 0, 0, 0, 3))) return r;
  DPCR |= 0x8000u;
  for (unsigned int s = 0; s < count; s++) {
    if (wait_flag() != 1) return 30;
    ack();
    CD_3 = 0x00;
    CD_3 = 0x80;
    D3_MADR = (unsigned int)(dst + s * 2048u);
    D3_BCR = 0x00010000u | 512u;
    D3_CHCR = 0x11000000u;
    while (D3_CHCR & 0x01000000u) {
    }
  }
  return exchange(0x09, 0, 0, 1, 4);
}

static int load_overlay(void) {
  unsigned char mode = 0;
  int r;
  if ((r = exchange(0x0A, 0, 0, 1, 0))) return r;
  if ((r = exchange(0x0E, &mode, 1, 0, 1))) return r;
  if ((r = read_sectors(16, 1, sector))) return r;
  const unsigned int root = le32(sector + 156 + 2);
  if ((r = read_sectors(root, 1, sector))) return r;
  for (unsigned int at = 0; at < 2048u && sector[at];) {
    const unsigned char *rec = sector + at;
    const unsigned char *name = rec + 33;
    if (rec[32] >= 7 && name[0] == 'O' && name[1] == 'V' && name[2] == 'L' && name[3] == '.' && name[4] == 'B' &&
        name[5] == 'I' && name[6] == 'N') {
      const unsigned int size = le32(rec + 10);
      return read_sectors(le32(rec + 2), (size + 2047u) / 2048u, OVERLAY);
    }
    at += rec[0];
  }
  return 50;
}

int main(void) {
  __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts off */
  const int r = load_overlay();
  if (r) {
    bios_printf("ovl error %d\n", r);
    for (;;) {
    }
  }
  /* The call goes through a two-word trampoline in the first 64 KiB ("jr t0"),
   * so the overlay is entered through dispatch, as a call from compiled code
   * would enter it. */
  TRAMPOLINE[0] = 0x01000008u; /* jr t0 */
  TRAMPOLINE[1] = 0x00000000u; /* nop */
  bios_flush_cache();
  for (;;) {
    I_STAT = ~1u;
    while (!(I_STAT & 1u)) {
    }
    bios_printf("ovl %u\n", call_overlay(5));
  }
}
