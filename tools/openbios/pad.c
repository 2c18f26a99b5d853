/* Open BIOS: controller polling at each vertical blank into the buffers a
 * program gave InitPad. Each buffer receives: status (0 = a pad answered,
 * 0xFF = none), the pad's id byte, then the pad's data bytes as it sent
 * them, as many as the id's low nibble says in halfwords (0: sixteen) and
 * the buffer holds: the two button bytes (bits set for released buttons),
 * and for an analog pad (id 0x73) the sticks rx, ry, lx, ly after them.
 * A port without a pad gets four 0xFF bytes. */
#include "kernel.h"

/* How long the exchange waits for the port. A byte goes out in eight bit
 * times at the rate poll_port sets (JOY_BAUD 0x88: 136 cycles a bit, 1,088
 * cycles or about 32 us a byte), and a pad or a card that takes part in the
 * exchange acknowledges it within about 100 us (3,387 cycles) of its end.
 * One pass of either wait loop is a device register read and five more
 * instructions, at least 8 cycles, so the pass counts below cover those
 * times at the fastest with room to spare: the byte is given 256 passes,
 * the acknowledge 448. A port with nothing in it answers the first byte
 * and then stays silent: it costs the byte and the wait for the
 * acknowledge, under three scanlines, once per poll. */
#define JOY_RX_WAIT_PASSES 256u
#define JOY_ACK_WAIT_PASSES 448u

static u8 *s_buf[2];
static u32 s_size[2];
static u32 s_started;
/* ChangeClearPad: whether the poll at a vertical blank acknowledges that
 * interrupt itself. StartPad sets it, as the console's does; programs that
 * count blanks in their own handlers turn it off again. */
static u32 s_clear_irq;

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
  s_clear_irq = 1;
  I_MASK |= 1u;
  return 1;
}

u32 kv_stop_pad(void) {
  s_started = 0;
  return 1;
}

u32 kv_change_clear_pad(u32 flag) {
  const u32 old = s_clear_irq;
  s_clear_irq = flag;
  return old;
}

/* One byte out and one in. A pad or a card acknowledges every byte but the
 * last of its reply by interrupt 7; the acknowledge is cleared for the next
 * byte. Answers -1 when the byte does not come back or the device does not
 * acknowledge it in time. */
int kv_sio_exchange(u8 out, int expect_ack) {
  JOY_DATA = out;
  u32 n = 0;
  while (!(JOY_STAT & 2u) && ++n < JOY_RX_WAIT_PASSES) {
  }
  if (!(JOY_STAT & 2u)) return -1;
  if (expect_ack) {
    n = 0;
    while (!(I_STAT & 0x80u) && ++n < JOY_ACK_WAIT_PASSES) {
    }
    if (!(I_STAT & 0x80u)) return -1;
  }
  const int b = JOY_DATA;
  if (expect_ack) {
    I_STAT = ~0x80u;
    JOY_CTRL = (u16)(JOY_CTRL | 0x10u);
  }
  return b;
}

/* Status, id and up to sixteen halfwords of data. */
#define PAD_REPLY_MAX 35u

static void poll_port(u32 port) {
  u8 reply[PAD_REPLY_MAX];
  u32 got = 0, want = 5;
  JOY_MODE = 0x000D;
  JOY_BAUD = 0x0088;
  JOY_CTRL = (u16)(0x1003u | (port << 13));
  static const u8 request[3] = {0x01, 0x42, 0x00};
  for (u32 i = 0; i < want; i++) {
    const int b = kv_sio_exchange(i < 3 ? request[i] : 0x00, i + 1 < want);
    if (b < 0) break;
    reply[got++] = (u8)b;
    if (i == 1) {
      const u32 halfwords = (b & 0x0Fu) ? (u32)(b & 0x0Fu) : 16u;
      want = 3 + 2 * halfwords;
    }
  }
  JOY_CTRL = 0;
  u8 *buf = s_buf[port];
  if (!buf || s_size[port] == 0) return;
  if (got == want && reply[2] == 0x5A) {
    buf[0] = 0x00;
    for (u32 i = 1; i < got - 1 && i < s_size[port]; i++) buf[i] = reply[i == 1 ? 1 : i + 1];
  } else {
    for (u32 i = 0; i < 4 && i < s_size[port]; i++) buf[i] = 0xFF;
  }
}

void kv_pad_vblank(void) {
  if (!s_started) return;
  poll_port(0);
  poll_port(1);
  if (s_clear_irq) I_STAT = ~1u;
}
