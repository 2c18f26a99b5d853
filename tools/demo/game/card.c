/* The game's save on the memory card in port 1, made the way console saves
 * are: a directory frame naming the save "BASLUS-90010KVDEMO" (North
 * America, the disc's product code, the game's own name), and in its block
 * the title frame ("SC", one static icon, one block, the title in
 * Shift-JIS, the icon's 16 colours), the icon (16x16, 4 bits a pixel,
 * generated) and the game's data frame. The first save of a session finds
 * the save's block (its own directory entry, else the first free one) and
 * writes the title and icon frames, then the directory frame; every save
 * writes the data frame. All through the BIOS's sector calls, waiting for
 * each call's card event. */
#include "bios.h"
#include "card.h"
#include "game.h"

KV_BIOS_CARD_STUBS;

#define SAVE_PORT CARD_PORT(0)
#define SAVE_NAME "BASLUS-90010KVDEMO"
#define SAVE_TITLE "KELVANTOR DEMO"
#define SAVE_ICON_FRAME 1u
#define SAVE_DATA_FRAME 2u

static const unsigned s_kinds[4] = {CARD_EV_DONE, CARD_EV_ERROR, CARD_EV_TIMEOUT, CARD_EV_NEW};
static unsigned s_events[4];
static int s_ready;  /* card calls started, events opened */
static int s_block;  /* the save's block once known, 0 before */
static int s_header; /* title, icon and directory frames written */
static uint8_t s_frame[CARD_SECTOR_BYTES];

static void card_start(void) {
  if (s_ready) return;
  bios_init_card(1);
  bios_start_card();
  for (int i = 0; i < 4; i++) {
    s_events[i] = bios_open_event(CARD_CLASS_SW, s_kinds[i], CARD_EV_MODE_MARK, 0);
    if (s_events[i] != 0xFFFFFFFFu) bios_enable_event(s_events[i]);
  }
  s_ready = 1;
}

/* The kind of card event a call ended with. Events that could not be
 * opened fall back on the port's status. */
static unsigned card_wait(void) {
  if (s_events[0] == 0xFFFFFFFFu || s_events[1] == 0xFFFFFFFFu || s_events[2] == 0xFFFFFFFFu ||
      s_events[3] == 0xFFFFFFFFu) {
    const unsigned st = bios_wait_card_status(0);
    return st == CARD_STATUS_READY ? CARD_EV_DONE : CARD_EV_ERROR;
  }
  for (;;)
    for (int i = 0; i < 4; i++)
      if (bios_test_event(s_events[i])) return s_kinds[i];
}

/* Events still marked from earlier calls are taken off first. */
static void card_clear_events(void) {
  for (int i = 0; i < 4; i++)
    if (s_events[i] != 0xFFFFFFFFu) bios_test_event(s_events[i]);
}

static int read_frame(unsigned sector, void *dst) {
  card_clear_events();
  bios_allow_new_card();
  if (!bios_read_card_sector(SAVE_PORT, sector, dst)) return -1;
  const unsigned kind = card_wait();
  return kind == CARD_EV_DONE || kind == CARD_EV_NEW ? 0 : -1;
}

static int write_frame(unsigned sector, const void *src) {
  card_clear_events();
  if (!bios_write_card_sector(SAVE_PORT, sector, src)) return -1;
  return card_wait() == CARD_EV_DONE ? 0 : -1;
}

static void put_name(uint8_t *at) {
  const char *n = SAVE_NAME;
  for (int i = 0; n[i]; i++) at[i] = (uint8_t)n[i];
}

static int is_our_entry(const uint8_t *f) {
  const char *n = SAVE_NAME;
  if (f[0] != CARD_DIR_IN_USE_FIRST) return 0;
  int i = 0;
  for (; n[i]; i++)
    if (f[CARD_DIR_NAME + i] != (uint8_t)n[i]) return 0;
  return f[CARD_DIR_NAME + i] == 0;
}

/* The save's block: its directory entry, else (when `create`) the first
 * free one. 0 when there is none or the card does not answer. */
static int find_block(int create) {
  if (s_block) return s_block;
  int free_block = 0;
  for (int b = 1; b <= CARD_BLOCKS; b++) {
    if (read_frame((unsigned)b, s_frame)) return 0;
    if (is_our_entry(s_frame)) {
      s_block = b;
      return b;
    }
    if (!free_block && s_frame[0] == CARD_DIR_FREE) free_block = b;
  }
  if (!create || !free_block) return 0;
  s_block = free_block;
  s_header = 0;
  return free_block;
}

static void seal(uint8_t *f) {
  uint8_t x = 0;
  for (int i = 0; i < CARD_SECTOR_BYTES - 1; i++) x ^= f[i];
  f[CARD_SECTOR_BYTES - 1] = x;
}

static void clear_frame(void) {
  for (int i = 0; i < CARD_SECTOR_BYTES; i++) s_frame[i] = 0;
}

/* Title frame: "SC", icon flag 0x11 (one frame), one block, the title in
 * full-width Shift-JIS, the icon's colours at 0x60 (15-bit, 0 clear). */
static void make_title_frame(void) {
  clear_frame();
  s_frame[0] = 'S';
  s_frame[1] = 'C';
  s_frame[2] = 0x11;
  s_frame[3] = 1;
  const char *t = SAVE_TITLE;
  for (int i = 0; t[i] && i < 32; i++) {
    const char c = t[i];
    unsigned code = 0x8140; /* full-width space */
    if (c >= 'A' && c <= 'Z') code = 0x8260u + (unsigned)(c - 'A');
    if (c >= '0' && c <= '9') code = 0x824Fu + (unsigned)(c - '0');
    s_frame[4 + 2 * i] = (uint8_t)(code >> 8);
    s_frame[5 + 2 * i] = (uint8_t)code;
  }
  /* Colours 1..15: deep blue through purple to the player's orange. */
  for (int i = 1; i < 16; i++) {
    const unsigned r = (unsigned)(2 * i + 1), g = (unsigned)(i * 9 / 15 + 1), b = (unsigned)(24 - i * 3 / 2);
    const unsigned bgr = r | g << 5 | b << 10;
    s_frame[0x60 + 2 * i] = (uint8_t)bgr;
    s_frame[0x61 + 2 * i] = (uint8_t)(bgr >> 8);
  }
}

/* The icon: rings around the centre, brightest outside, with a clear
 * corner so the shape reads as a disc. */
static void make_icon_frame(void) {
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x += 2) {
      uint8_t px[2];
      for (int k = 0; k < 2; k++) {
        const int dx = 2 * (x + k) - 15, dy = 2 * y - 15;
        const int r2 = dx * dx + dy * dy; /* 2..450 */
        px[k] = r2 > 256 ? 0 : (uint8_t)(1 + r2 * 14 / 256);
      }
      s_frame[y * 8 + x / 2] = (uint8_t)(px[0] | px[1] << 4);
    }
  }
}

static int write_header(int block) {
  const unsigned base = (unsigned)block * CARD_BLOCK_SECTORS;
  make_title_frame();
  if (write_frame(base, s_frame)) return -1;
  make_icon_frame();
  if (write_frame(base + SAVE_ICON_FRAME, s_frame)) return -1;
  /* The directory frame last: it names a save that is complete. */
  clear_frame();
  s_frame[0] = CARD_DIR_IN_USE_FIRST;
  s_frame[4] = (uint8_t)CARD_BLOCK_BYTES;
  s_frame[5] = (uint8_t)(CARD_BLOCK_BYTES >> 8);
  s_frame[8] = s_frame[9] = 0xFF;
  put_name(s_frame + CARD_DIR_NAME);
  seal(s_frame);
  return write_frame((unsigned)block, s_frame);
}

int card_save(const void *block, int len) {
  if (!block || len <= 0 || len > CARD_SECTOR_BYTES) return -1;
  card_start();
  const int b = find_block(1);
  if (!b) return -1;
  if (!s_header) {
    if (write_header(b)) return -1;
    s_header = 1;
  }
  clear_frame();
  for (int i = 0; i < len; i++) s_frame[i] = ((const uint8_t *)block)[i];
  return write_frame((unsigned)b * CARD_BLOCK_SECTORS + SAVE_DATA_FRAME, s_frame);
}

int card_load(void *block, int len) {
  if (!block || len <= 0 || len > CARD_SECTOR_BYTES) return -1;
  card_start();
  const int b = find_block(0);
  if (!b) return -1;
  if (read_frame((unsigned)b * CARD_BLOCK_SECTORS + SAVE_DATA_FRAME, s_frame)) return -1;
  for (int i = 0; i < len; i++) ((uint8_t *)block)[i] = s_frame[i];
  return 0;
}
