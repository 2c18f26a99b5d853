/* The bars demo program: greets on the TTY and shows eight colour bars
 * with an orange square on top. The d-pad of pad 1 moves the square two
 * pixels a frame, and holding Cross sounds a 787.5 Hz square-wave tone on
 * voice 0 ("tone on" / "tone off" on the TTY). The running count of
 * vertical blanks is printed every 60 of them. Built with DEMO_REPORTS=n it
 * stops after n reports and exits through the BIOS, which ends the game. */
#include "bios_calls.h"
#include "spu_square.h"

KV_BIOS_STUBS;

#ifndef DEMO_REPORTS
#define DEMO_REPORTS 0 /* 0: run until the host stops the machine */
#endif

#define GP0 (*(volatile unsigned int *)0x1F801810u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)
#define SAMPLE_ADDRESS 0x1000u
#define SQUARE 32u

/* Pad buttons, pressed as 0 bits. */
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_CROSS 0x4000u

/* White, yellow, cyan, green, magenta, red, blue, black as GP0 colours
 * (0xBBGGRR). */
static const unsigned int kBars[8] = {0xFFFFFFu, 0x00FFFFu, 0xFFFF00u, 0x00FF00u,
                                      0xFF00FFu, 0x0000FFu, 0xFF0000u, 0x000000u};
static const unsigned int kSquare = 0x0080FFu;

static volatile unsigned char pad1[34], pad2[34];

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

static void fill(unsigned int colour, unsigned int x, unsigned int y, unsigned int w, unsigned int h) {
  GP0 = 0x02000000u | colour; /* fill a VRAM rectangle */
  GP0 = (y << 16) | x;
  GP0 = (h << 16) | w;
}

/* The bars, then the square at (x, y). */
static void draw(unsigned int x, unsigned int y) {
  for (unsigned int i = 0; i < 8; i++) fill(kBars[i], i * 40u, 0, 40u, 240u);
  fill(kSquare, x, y, SQUARE, SQUARE);
}

/* The square wave in sound RAM and voice 0 set to play it (not keyed). */
static void sound_setup(void) {
  spucnt_wait(0x0000);
  spucnt_wait(0xC000);  /* on, unmuted, reverb off */
  SPU(0x180u) = 0x3FFF; /* main volume */
  SPU(0x182u) = 0x3FFF;
  SPU(0x1A2u) = 0xFFFE; /* reverb work area clear of the sample */
  if (!spu_square_upload(0xC000, SAMPLE_ADDRESS)) bios_printf("demo: sound upload failed\n");
  VOICE(0, 0x0u) = 0x3FFF;
  VOICE(0, 0x2u) = 0x3FFF;
  VOICE(0, 0x4u) = 0x1000; /* 44100 Hz: one 56-sample period is 787.5 Hz */
  VOICE(0, 0x6u) = SAMPLE_ADDRESS / 8u;
  VOICE(0, 0x8u) = 0x000F; /* fastest attack, sustain level maximum */
  VOICE(0, 0xAu) = 0x0000;
}

static unsigned int step(unsigned int at, int less, int more, unsigned int limit) {
  if (less && at >= 2u) at -= 2u;
  if (more && at + 2u <= limit) at += 2u;
  return at;
}

int main(void) {
  bios_printf("Hello from the Kelvantor demo disc\n");
  sound_setup();
  GP1 = 0x00000000u; /* reset */
  GP1 = 0x08000001u; /* 320 x 240, NTSC, 15-bit */
  GP1 = 0x03000000u; /* display on */
  unsigned int x = (320u - SQUARE) / 2u, y = (240u - SQUARE) / 2u;
  draw(x, y);

  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_start_rcnt(0xF2000003u);
  bios_init_pad((unsigned char *)pad1, sizeof(pad1), (unsigned char *)pad2, sizeof(pad2));
  bios_start_pad();
  exit_critical();
  unsigned vblanks = 0, reports = 0;
  int tone = 0;
  for (;;) {
    bios_wait_event(ev);
    const unsigned int held = pad1[0] == 0 ? ~(pad1[2] | (unsigned int)pad1[3] << 8) & 0xFFFFu : 0;
    const unsigned int nx = step(x, (held & PAD_LEFT) != 0, (held & PAD_RIGHT) != 0, 320u - SQUARE);
    const unsigned int ny = step(y, (held & PAD_UP) != 0, (held & PAD_DOWN) != 0, 240u - SQUARE);
    if (nx != x || ny != y) {
      x = nx;
      y = ny;
      draw(x, y);
    }
    const int cross = (held & PAD_CROSS) != 0;
    if (cross != tone) {
      tone = cross;
      SPU(tone ? 0x188u : 0x18Cu) = 0x0001; /* key voice 0 on or off */
      bios_printf(tone ? "tone on\n" : "tone off\n");
    }
    if (++vblanks % 60 == 0) {
      bios_printf("vblanks %u\n", vblanks);
      if (DEMO_REPORTS && ++reports >= DEMO_REPORTS) break;
    }
  }
  bios_printf("demo finished\n");
  bios_exit(0); /* ends the game: the kernel halts the machine */
}
