/* Open BIOS: the memory-card calls. A sector travels over the controller
 * port in one go inside the call (select the card's port, 81h and 'R' or
 * 'W', the sector number, 128 data bytes, their XOR checksum, the card's
 * end byte), with interrupts off so the vertical-blank pad poll, which uses
 * the same port, cannot cut in. The outcome is then delivered as a card
 * event in both card classes, the hardware one (0xF0000011) and the
 * software one (0xF4000001): 0x0004 done, 0x8000 error (a bad answer or
 * arguments the call refused), 0x0100 timeout (no card in the port), 0x2000
 * new card (a card whose flag byte still says it was never written, unless
 * allow_new_card preceded the call). get_card_status answers the last
 * outcome of a port: 0x01 ready, 0x11 timeout, 0x21 error. */
#include "kernel.h"

#define CARD_CLASS_HW 0xF0000011u
#define CARD_CLASS_SW 0xF4000001u
#define CARD_EV_DONE 0x0004u
#define CARD_EV_TIMEOUT 0x0100u
#define CARD_EV_NEW 0x2000u
#define CARD_EV_ERROR 0x8000u

#define CARD_STATUS_READY 0x01u
#define CARD_STATUS_TIMEOUT 0x11u
#define CARD_STATUS_ERROR 0x21u

#define CARD_SECTORS 1024u
#define CARD_DIR_FRAMES 16u
#define CARD_FLAG_NEW 0x08u

enum { XFER_OK, XFER_NEW, XFER_NONE, XFER_BAD };

static u32 s_started;
static u32 s_allow_new;
static u8 s_status[2] = {CARD_STATUS_READY, CARD_STATUS_READY};
static u8 s_frame[128];

static u32 irq_off(void) {
  u32 sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  __asm__ volatile("mtc0 %0, $12\n nop\n nop" ::"r"(sr & ~1u));
  return sr;
}

static void irq_restore(u32 sr) { __asm__ volatile("mtc0 %0, $12\n nop" ::"r"(sr)); }

/* Sends `out` and checks the card's answer against `want` (any answer when
 * `want` is negative); the answer, or -1. */
static int xfer_byte(u8 out, int want, int last) {
  const int b = kv_sio_exchange(out, !last);
  if (b < 0 || (want >= 0 && b != want)) return -1;
  return b;
}

/* One sector read ('R') or written ('W') with the port already selected. */
static int xfer_sector(u8 cmd, u32 sector, u8 *data) {
  const u8 msb = (u8)(sector >> 8), lsb = (u8)sector;
  if (xfer_byte(0x81, -1, 0) < 0) return XFER_NONE;
  const int flag = xfer_byte(cmd, -1, 0);
  if (flag < 0 || xfer_byte(0x00, 0x5A, 0) < 0 || xfer_byte(0x00, 0x5D, 0) < 0) return XFER_BAD;
  if (xfer_byte(msb, -1, 0) < 0 || xfer_byte(lsb, -1, 0) < 0) return XFER_BAD;
  u8 sum = msb ^ lsb;
  if (cmd == 'R') {
    if (xfer_byte(0x00, 0x5C, 0) < 0 || xfer_byte(0x00, 0x5D, 0) < 0 || xfer_byte(0x00, msb, 0) < 0 ||
        xfer_byte(0x00, lsb, 0) < 0)
      return XFER_BAD;
    for (u32 i = 0; i < 128; i++) {
      const int b = xfer_byte(0x00, -1, 0);
      if (b < 0) return XFER_BAD;
      data[i] = (u8)b;
      sum ^= (u8)b;
    }
    if (xfer_byte(0x00, sum, 0) < 0) return XFER_BAD;
  } else {
    for (u32 i = 0; i < 128; i++) {
      if (xfer_byte(data[i], -1, 0) < 0) return XFER_BAD;
      sum ^= data[i];
    }
    if (xfer_byte(sum, -1, 0) < 0 || xfer_byte(0x00, 0x5C, 0) < 0 || xfer_byte(0x00, 0x5D, 0) < 0) return XFER_BAD;
  }
  if (xfer_byte(0x00, 'G', 1) < 0) return XFER_BAD;
  return (cmd == 'R' && (flag & CARD_FLAG_NEW)) ? XFER_NEW : XFER_OK;
}

static int transfer(u32 slot, u8 cmd, u32 sector, u8 *data) {
  const u32 sr = irq_off();
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = (u16)(0x1003u | (slot << 13));
  const int r = xfer_sector(cmd, sector, data);
  JOY_CTRL = 0;
  I_STAT = ~0x80u;
  irq_restore(sr);
  return r;
}

/* Records a port's outcome and delivers its event in both classes. */
static void finish(u32 slot, int result) {
  u32 kind = CARD_EV_DONE;
  u8 status = CARD_STATUS_READY;
  if (result == XFER_NEW && !s_allow_new) kind = CARD_EV_NEW;
  if (result == XFER_NONE) kind = CARD_EV_TIMEOUT, status = CARD_STATUS_TIMEOUT;
  if (result == XFER_BAD) kind = CARD_EV_ERROR, status = CARD_STATUS_ERROR;
  s_allow_new = 0;
  if (slot < 2) s_status[slot] = status;
  kv_deliver_event(CARD_CLASS_HW, kind);
  kv_deliver_event(CARD_CLASS_SW, kind);
}

/* The slot a port argument names (0x00 port 1, 0x10 port 2; no multitap),
 * or 2 when the call cannot serve it. */
static u32 port_slot(u32 port) {
  if (!s_started || (port & ~0x10u)) return 2;
  return port >> 4;
}

/* A call refused before any transfer: 0, with the error event delivered so
 * that a program waiting for the outcome does not wait forever. */
static u32 refuse(u32 slot) {
  finish(slot, XFER_BAD);
  return 0;
}

u32 kv_init_card(u32 pad_enable) {
  s_started = 0;
  s_allow_new = 0;
  s_status[0] = s_status[1] = CARD_STATUS_READY;
  return 1;
}

u32 kv_start_card(void) {
  s_started = 1;
  return 1;
}

u32 kv_stop_card(void) {
  s_started = 0;
  return 1;
}

u32 kv_allow_new_card(void) {
  s_allow_new = 1;
  return 1;
}

u32 kv_read_card_sector(u32 port, u32 sector, u8 *dst) {
  const u32 slot = port_slot(port);
  if (slot > 1 || sector >= CARD_SECTORS || !dst) return refuse(slot);
  finish(slot, transfer(slot, 'R', sector, dst));
  return 1;
}

u32 kv_write_card_sector(u32 port, u32 sector, const u8 *src) {
  const u32 slot = port_slot(port);
  if (slot > 1 || sector >= CARD_SECTORS || !src) return refuse(slot);
  for (u32 i = 0; i < 128; i++) s_frame[i] = src[i];
  finish(slot, transfer(slot, 'W', sector, s_frame));
  return 1;
}

u32 kv_get_card_status(u32 slot) { return slot < 2 ? s_status[slot] : 0; }

/* Transfers end inside the calls: nothing is ever still running. */
u32 kv_wait_card_status(u32 slot) { return kv_get_card_status(slot); }

/* Whether a card answers in the port, from its header frame. */
u32 kv_card_info(u32 port) {
  const u32 slot = port_slot(port);
  if (slot > 1) return refuse(slot);
  int r = transfer(slot, 'R', 0, s_frame);
  if ((r == XFER_OK || r == XFER_NEW) && (s_frame[0] != 'M' || s_frame[1] != 'C')) r = XFER_BAD;
  finish(slot, r);
  return 1;
}

/* Reads the card's directory (header and fifteen block frames) and checks
 * it: a formatted card, every frame's last byte the XOR of the others. */
u32 kv_card_load(u32 port) {
  const u32 slot = port_slot(port);
  if (slot > 1) return refuse(slot);
  int r = XFER_OK;
  for (u32 f = 0; f < CARD_DIR_FRAMES && r == XFER_OK; f++) {
    const int got = transfer(slot, 'R', f, s_frame);
    if (got != XFER_OK && got != XFER_NEW) {
      r = got;
      break;
    }
    u8 x = 0;
    for (u32 i = 0; i < 128; i++) x ^= s_frame[i];
    if (x != 0 || (f == 0 && (s_frame[0] != 'M' || s_frame[1] != 'C'))) r = XFER_BAD;
  }
  finish(slot, r);
  return 1;
}
