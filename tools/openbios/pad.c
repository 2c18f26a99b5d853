/* Open BIOS: controller polling at each vertical blank into the buffers a
 * program gave InitPad. Each buffer receives: status (0 = a pad answered,
 * 0xFF = none), the pad's id byte, then the two button bytes (bits set for
 * released buttons). */
#include "kernel.h"

#define JOY_DATA REG8(0x1F801040u)
#define JOY_STAT REG32(0x1F801044u)
#define JOY_MODE REG16(0x1F801048u)
#define JOY_CTRL REG16(0x1F80104Au)
#define JOY_BAUD REG16(0x1F80104Eu)

#define JOY_POLL_LIMIT 2000u

static u8 *s_buf[2];
static u32 s_size[2];
static u32 s_started;

u32 kv_init_pad(u8 *buf1, u32 size1, u8 *buf2, u32 size2) {
  s_buf[0] = buf1;
  s_size[0] = buf1 ? size1 : 0;
  s_buf[1] = buf2;
  s_size[1] = buf2 ? size2 : 0;
  for (u32 p = 0; p < 2; p++)
    if (s_buf[p]) kv_memset(s_buf[p], 0xFF, s_size[p]);
  return 2;
}

u32 kv_start_pad(void) {
  s_started = 1;
  I_MASK |= 1u;
  return 1;
}

u32 kv_stop_pad(void) {
  s_started = 0;
  return 1;
}

/* One byte out and one in. A pad acknowledges every byte but the last of
 * its reply by interrupt 7; the acknowledge is cleared for the next byte.
 * Answers -1 when the pad stays silent. */
static int exchange(u8 out, int expect_ack) {
  JOY_DATA = out;
  u32 n = 0;
  if (expect_ack) {
    while (!(I_STAT & 0x80u) && ++n < JOY_POLL_LIMIT) {
    }
  } else {
    while (!(JOY_STAT & 2u) && ++n < JOY_POLL_LIMIT) {
    }
  }
  if (n >= JOY_POLL_LIMIT || !(JOY_STAT & 2u)) return -1;
  const int b = JOY_DATA;
  if (expect_ack) {
    I_STAT = ~0x80u;
    JOY_CTRL = (u16)(JOY_CTRL | 0x10u);
  }
  return b;
}

static void poll_port(u32 port) {
  u8 reply[5];
  u32 got = 0;
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = (u16)(0x1003u | (port << 13));
  static const u8 request[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  for (u32 i = 0; i < 5; i++) {
    const int b = exchange(request[i], i < 4);
    if (b < 0) break;
    reply[got++] = (u8)b;
  }
  JOY_CTRL = 0;
  u8 *buf = s_buf[port];
  if (!buf || s_size[port] == 0) return;
  u8 out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (got == 5 && reply[2] == 0x5A) {
    out[0] = 0x00;
    out[1] = reply[1];
    out[2] = reply[3];
    out[3] = reply[4];
  }
  for (u32 i = 0; i < 4 && i < s_size[port]; i++) buf[i] = out[i];
}

void kv_pad_vblank(void) {
  if (!s_started) return;
  poll_port(0);
  poll_port(1);
}
