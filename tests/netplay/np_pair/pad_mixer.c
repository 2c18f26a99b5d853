/* Two players mixed into one machine state, for two-machine match runs.
 * Every vertical blank the program reads both controller ports through the
 * serial port itself (the BIOS pad driver stays off), folds both players'
 * button words into a hash in RAM, moves one square per player by its
 * pad's directions, keys an SPU voice per player while its face buttons are
 * down and reads one CD sector (polled, the drive's interrupt masked) every
 * 20 frames, folding the sector into the hash too. Nothing depends on the
 * host's clock, so two machines fed the same pads stay equal.
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] vertical blanks waited for
 *   results[1] the hash
 *   results[2] port 1's buttons, results[3] port 2's (pressed = 0 bits;
 *              0xFFFF when nothing answered)
 *   results[4] CD sectors read
 * TTY: "f=%u h=%08x" every 30 frames (the frame and the hash).
 * Built with PAD_MIXER_CARD_WRITES (pad_mixer_card), a player's Cross press
 * also writes one sector of the memory card in that player's port (sector
 * 0x3C0 + 16 x player + its presses modulo 16, in the card's last block;
 * bytes from the frame and the player), folds the card's end byte into the hash and prints
 * "card p=%u s=%02x e=%02x". */
#include "bios_calls.h"
#include "cdrom_io.h"
#include "guest_crc32.h"
#include "mailbox.h"
#include "sio_port.h"
#include "polled_io.h"

KV_BIOS_STUBS;

#include "scene_frame.h"
#include "spu_square.h"

#define GP1 (*(volatile unsigned int *)0x1F801814u)

#define OT_LEN 8
#define PLAYERS 2u
#define SQUARE_WAVE_ADDR 0x1000u

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int square[PLAYERS][4];
static unsigned int pos_x[PLAYERS] = {64u, 224u};
static unsigned int pos_y[PLAYERS] = {112u, 112u};
static unsigned int keyed[PLAYERS];
static unsigned int hash = 0x811C9DC5u;
static unsigned char sector[2048];
static unsigned int sectors_read;

/* FNV-1a over one word, byte by byte. */
static void fold(unsigned int word) {
  for (unsigned int i = 0; i < 4; i++) {
    hash ^= (word >> (8u * i)) & 0xFFu;
    hash *= 0x01000193u;
  }
}

/* Directions (pressed = 0): up 0x10, right 0x20, down 0x40, left 0x80.
 * The square stays on the 320 x 240 screen. */
static void move(unsigned int p, unsigned int buttons) {
  if (!(buttons & 0x10u) && pos_y[p] > 4u) pos_y[p] -= 4u;
  if (!(buttons & 0x40u) && pos_y[p] < 240u - 20u) pos_y[p] += 4u;
  if (!(buttons & 0x80u) && pos_x[p] > 4u) pos_x[p] -= 4u;
  if (!(buttons & 0x20u) && pos_x[p] < 320u - 20u) pos_x[p] += 4u;
}

/* Voice p sounds while any face button (0xF000) of its pad is down. */
static void voice(unsigned int p, unsigned int buttons) {
  const unsigned int down = (buttons & 0xF000u) != 0xF000u;
  if (down && !keyed[p]) {
    VOICE(p, 0x4) = (unsigned short)(0x0800u + 0x200u * p + ((buttons >> 12) & 0xFu) * 0x40u);
    SPU(0x188u) = (unsigned short)(1u << p); /* key on */
  } else if (!down && keyed[p]) {
    SPU(0x18Cu) = (unsigned short)(1u << p); /* key off */
  }
  keyed[p] = down;
}

#ifdef PAD_MIXER_CARD_WRITES
static unsigned int cross_down[PLAYERS];
static unsigned int card_writes[PLAYERS];

/* One sector written to the card in `port` the way the BIOS card driver
 * does it, interrupts off meanwhile; the card's end byte ('G' when it took
 * the sector, 0xFF when nothing answered). */
static unsigned int card_write_sector(int port, unsigned int sector, unsigned int seed) {
  const unsigned char msb = (unsigned char)(sector >> 8), lsb = (unsigned char)sector;
  const unsigned char head[6] = {0x81, 0x57, 0x00, 0x00, msb, lsb};
  unsigned char sum = (unsigned char)(msb ^ lsb), end = 0xFFu;
  int acked = 0;
  polled_enter_critical();
  const unsigned int mask = I_MASK;
  sio_select(port);
  int ok = 1;
  for (int i = 0; i < 6 && ok; ++i) {
    sio_byte(head[i], &acked);
    ok = acked;
  }
  for (int i = 0; i < 128 && ok; ++i) {
    const unsigned char b = (unsigned char)(seed * 7u + (unsigned int)i * 13u);
    sum ^= b;
    sio_byte(b, &acked);
    ok = acked;
  }
  if (ok) {
    sio_byte(sum, &acked);
    sio_byte(0x00, &acked);
    sio_byte(0x00, &acked);
    end = sio_byte(0x00, &acked);
  }
  sio_deselect();
  I_MASK = mask;
  polled_exit_critical();
  return end;
}

/* Cross (0x4000, pressed = 0) going down writes a sector. */
static void card_on_cross(unsigned int p, unsigned int buttons, unsigned int n) {
  const unsigned int down = buttons != 0xFFFFu && !(buttons & 0x4000u);
  if (down && !cross_down[p]) {
    const unsigned int sector = 0x3C0u + 16u * p + card_writes[p] % 16u;
    const unsigned int end = card_write_sector((int)p, sector, n * 2u + p);
    card_writes[p]++;
    fold(sector << 8 | end);
    bios_printf("card p=%u s=%02x e=%02x\n", p, sector, end);
  }
  cross_down[p] = down;
}
#endif

static void draw_frame(unsigned int n) {
  static const unsigned int colour[PLAYERS] = {0x0000FFFFu, 0x00FF40FFu};
  ot_clear(ot, OT_LEN);
  clear[1] = 0x02000000u | (n & 0x1Fu) << 16; /* fill, dark blue pulse */
  clear[2] = 0x00000000u;
  clear[3] = (240u << 16) | 320u;
  ot_hang(ot, clear, 3, OT_LEN - 1);
  for (unsigned int p = 0; p < PLAYERS; p++) {
    square[p][1] = 0x60000000u | colour[p];
    square[p][2] = (pos_y[p] << 16) | pos_x[p];
    square[p][3] = (16u << 16) | 16u;
    ot_hang(ot, square[p], 3, 1 + p);
  }
  ot_send(ot, OT_LEN);
}

static int spu_setup(void) {
  SPU(0x180u) = 0x3FFFu; /* main volume */
  SPU(0x182u) = 0x3FFFu;
  if (!spu_square_upload(0xC000u, SQUARE_WAVE_ADDR)) return 40;
  for (unsigned int p = 0; p < PLAYERS; p++) {
    VOICE(p, 0x0) = 0x1000u; /* volume left, right */
    VOICE(p, 0x2) = 0x1000u;
    VOICE(p, 0x4) = 0x0800u;                      /* pitch */
    VOICE(p, 0x6) = (unsigned short)(SQUARE_WAVE_ADDR / 8u); /* start */
    VOICE(p, 0x8) = 0x80FFu;                      /* ADSR: quick attack, full sustain */
    VOICE(p, 0xA) = 0x1FC0u;
  }
  return 0;
}

int main(void) {
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x03000000u;
  scene_draw_setup();
  const int spu = spu_setup();
  if (spu) return spu;

  const int cd = cd_polled_setup();
  if (cd) return cd;

  unsigned int ev;
  const int refused = scene_vblank_start(&ev);
  if (refused) return refused;

  for (unsigned int i = 0; i < 5; ++i) KVMB->results[i] = 0;
  KVMB->count = 5;
  kvmb_finish(0);

  for (unsigned int n = 1;; n++) {
    bios_wait_event(ev);
    unsigned int buttons[PLAYERS];
    for (unsigned int p = 0; p < PLAYERS; p++) {
      buttons[p] = pad_poll_port((int)p);
      fold(buttons[p] | p << 16);
      move(p, buttons[p]);
      voice(p, buttons[p]);
#ifdef PAD_MIXER_CARD_WRITES
      card_on_cross(p, buttons[p], n);
#endif
      fold(pos_x[p] << 16 | pos_y[p]);
    }
    if (n % 20u == 10u && cd_read_sector(16u + (n / 20u) % 8u, sector) == 0) {
      sectors_read++;
      fold(guest_crc32(sector, sizeof sector));
    }
    draw_frame(n);
    if (n % 30u == 0) bios_printf("f=%u h=%08x\n", n, hash);
    KVMB->results[1] = hash;
    KVMB->results[2] = buttons[0];
    KVMB->results[3] = buttons[1];
    KVMB->results[4] = sectors_read;
    KVMB->results[0] = n;
  }
}
