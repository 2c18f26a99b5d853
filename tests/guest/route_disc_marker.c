/* Rereads a marker file every 10 frames, for disc changes made by the host
 * while the program runs: the file's first sector (at MARKER_LBA 21, the first
 * file of the disc) is read through the CD-ROM controller, polling its
 * interrupt flag, and its first line is printed as "m=%u %s" (frame, text)
 * whenever it differs from the last one printed. A read that meets the open
 * lid, a changed disc or any other answer than a plain read's is dropped and
 * tried again 10 frames later. After FRAMES frames the program ends through
 * _exit with code 0.
 * Status: 5 the blank event failed. */
#include "bios_calls.h"
#include "cdrom_io.h"
#include "gpu_display.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#define I_MASK REG32(0x1F801074u)
#define MARKER_LBA 21u
#ifndef FRAMES
#define FRAMES 400u
#endif

static unsigned char sector[2048];
static char shown[33];

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

/* Acknowledges every flagged interrupt and empties the answer FIFO. */
static void drain(void) {
  for (unsigned int i = 0; i < 8u; i++) {
    CD_INDEX = 1;
    if (!(CD_3 & 7u)) break;
    ack();
    for (unsigned int n = 0; n < 16u && (CD_INDEX & 0x20u); n++) (void)CD_1;
  }
}

/* A command whose first answer must be INT3; its status byte in *status. */
static int first_answer(unsigned int cmd, const unsigned char *params, unsigned int n, unsigned int *status) {
  command(cmd, params, n);
  const unsigned int f = wait_flag();
  *status = CD_1;
  ack();
  return f == 3;
}

/* The marker sector into `sector`; 1 when it came whole. */
static int read_marker(void) {
  unsigned int status;
  const unsigned char mode = 0x00; /* single speed, 2048-byte sectors */
  drain();
  if (!first_answer(0x01, 0, 0, &status) || (status & 0x10u)) return 0; /* lid open, or just closed */
  if (!first_answer(0x0E, &mode, 1, &status)) return 0;
  const unsigned int abs = MARKER_LBA + 150u;
  const unsigned char loc[3] = {bcd(abs / 4500u), bcd(abs / 75u % 60u), bcd(abs % 75u)};
  if (!first_answer(0x02, loc, 3, &status)) return 0;
  if (!first_answer(0x06, 0, 0, &status)) return 0;
  int ok = 0;
  if (wait_flag() == 1) {
    ack();
    CD_3 = 0x00;
    CD_3 = 0x80;
    for (unsigned int i = 0; i < 2048u; i++) sector[i] = CD_2;
    ok = 1;
  }
  drain();
  command(0x09, 0, 0); /* Pause: its two answers, past sectors that came before it took hold */
  for (unsigned int answers = 0, tries = 0; answers < 2u && tries < 8u; tries++) {
    const unsigned int f = wait_flag();
    ack();
    if (f == 2 || f == 3) answers++;
    else if (f != 1) break;
  }
  drain();
  return ok;
}

/* Prints the sector's first line when it differs from the last shown. */
static void show(unsigned int n) {
  char text[33];
  unsigned int len = 0;
  while (len < 32u && sector[len] && sector[len] != '\n') {
    text[len] = (char)sector[len];
    len++;
  }
  text[len] = 0;
  int same = 1;
  for (unsigned int i = 0; i <= len; i++)
    if (text[i] != shown[i]) same = 0;
  if (same) return;
  for (unsigned int i = 0; i <= len; i++) shown[i] = text[i];
  bios_printf("m=%u %s\n", n, text);
}

int main(void) {
  gpu_display_320x240();
  I_MASK &= ~0x4u; /* the drive's flags are polled */
  drain();
  const unsigned int ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  if (ev == 0xFFFFFFFFu || bios_enable_event(ev) != 1) return 5;
  bios_start_rcnt(0xF2000003u);
  exit_critical();
  KVMB->count = 1;
  KVMB->results[0] = 0;
  kvmb_finish(0);
  for (unsigned int n = 0; n < FRAMES; n++) {
    bios_wait_event(ev);
    I_MASK &= ~0x4u;
    if (n % 10u == 0 && read_marker()) show(n);
    KVMB->results[0] = n + 1;
  }
  bios_exit(0);
}
