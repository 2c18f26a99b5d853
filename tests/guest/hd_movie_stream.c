/* HD movie frames' guest program: a 24-bit 320 x 240 display at (0, 0)
 * showing a synthetic movie while the CD-ROM streams a data file with ReadS,
 * the way a game streams a movie. With interrupts off it prints
 * "hd movie: waiting", spins until the host has written the file's LBA into
 * hd_movie_lba, then Init, Setmode (single speed), Setloc, ReadS, and on
 * every INT1 acknowledges the sector; at the file's sectors 0, 8, 16, ...
 * it draws movie frame 0, 1, 2, ... (HD_MOVIE_FRAMES in all, then prints
 * "hd movie: done" and keeps acknowledging sectors).
 *
 * Frame k is a grid of 10 x 6 grey blocks (32 x 40 pixels each); block
 * (bx, by) has level hd_movie_level(k, bx, by) in every byte, drawn by
 * GP0(02h) fills whose 15-bit colour repeats that byte. The tests compute
 * the same levels. Exit codes: 1x a wrong first or second answer (x = step),
 * 20 no interrupt came, 21 an interrupt other than INT1 while streaming. */
#include "bios_calls.h"
#include "cdrom_io.h"
#include "hd_movie_levels.h"

KV_BIOS_STUBS;

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)

volatile unsigned int hd_movie_lba = 0;

/* The fill colour whose 15-bit VRAM word has `v` (below 128) in both bytes. */
static unsigned int grey_fill(unsigned int v) {
  const unsigned int r5 = v & 31u, g5 = (v >> 5) | ((v & 3u) << 3), b5 = (v >> 2) & 31u;
  return (b5 << 19) | (g5 << 11) | (r5 << 3);
}

static void draw_frame(unsigned int k) {
  for (unsigned int by = 0; by < HD_MOVIE_ROWS; ++by)
    for (unsigned int bx = 0; bx < HD_MOVIE_COLS; ++bx) {
      GP0 = 0x02000000u | grey_fill(hd_movie_level(k, bx, by));
      GP0 = ((by * 40u) << 16) | (bx * 48u);
      GP0 = (40u << 16) | 48u;
    }
}

int main(void) {
  __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts off */
  GP1 = 0x00000000u;  /* reset */
  GP1 = 0x05000000u;  /* display from (0, 0) */
  GP1 = 0x08000011u;  /* 320 x 240, NTSC, 24-bit */
  GP1 = 0x03000000u;  /* display on */
  bios_printf("hd movie: waiting\n");
  while (hd_movie_lba == 0) {
  }
  unsigned char p[1];
  int r;
  if ((r = exchange(0x0A, 0, 0, 1, 0))) return r;
  p[0] = 0x00;
  if ((r = exchange(0x0E, p, 1, 0, 1))) return r;
  if ((r = setloc(hd_movie_lba, 2))) return r;
  if ((r = exchange(0x1B, 0, 0, 0, 3))) return r;
  for (unsigned int s = 0;; ++s) {
    const unsigned int f = wait_flag();
    if (f == 0) return 20;
    ack();
    if (f != 1) return 21;
    if (s % 8u == 0 && s / 8u < HD_MOVIE_FRAMES) draw_frame(s / 8u);
    if (s == 8u * HD_MOVIE_FRAMES) bios_printf("hd movie: done\n");
  }
  return 0;
}
