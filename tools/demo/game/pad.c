/* The pads, read through the kernel's pad service: the kernel polls both
 * ports at every vertical blank into the two buffers given to InitPad.
 * Each buffer holds: status (0x00 = a pad answered), the pad's id byte
 * (0x41 digital, 0x73 analog), the two button bytes (bit clear = held),
 * and for an analog pad the sticks: right x, right y, left x, left y
 * (0x80 = centre). pad_update turns them into g_pad once per frame. */
#include "bios.h"
#include "game.h"

#define PAD_BUFFER_BYTES 34
#define PAD_ID_ANALOG 0x73

PadState g_pad[2];

static volatile uint8_t g_pad_buf[2][PAD_BUFFER_BYTES];

void pad_init(void) {
  bios_init_pad((uint8_t *)g_pad_buf[0], PAD_BUFFER_BYTES, (uint8_t *)g_pad_buf[1], PAD_BUFFER_BYTES);
  bios_start_pad();
  for (int i = 0; i < 2; i++) {
    PadState *p = &g_pad[i];
    p->connected = 0;
    p->id = 0;
    p->held = p->pressed = p->released = 0;
    p->lx = p->ly = p->rx = p->ry = 0;
  }
}

static int8_t centred(uint8_t raw) { return (int8_t)(raw ^ 0x80u); }

static void decode(PadState *p, const uint8_t *b) {
  const uint16_t before = p->held;
  uint16_t held = 0;
  p->connected = b[0] == 0x00;
  p->id = p->connected ? b[1] : 0;
  p->lx = p->ly = p->rx = p->ry = 0;
  if (p->connected) {
    held = (uint16_t)~(b[2] | (b[3] << 8));
    if (p->id == PAD_ID_ANALOG) {
      p->rx = centred(b[4]);
      p->ry = centred(b[5]);
      p->lx = centred(b[6]);
      p->ly = centred(b[7]);
    }
  }
  p->held = held;
  p->pressed = (uint16_t)(held & ~before);
  p->released = (uint16_t)(before & ~held);
}

void pad_update(void) {
  for (int i = 0; i < 2; i++) {
    /* A copy first: the VBlank poll may rewrite the buffer meanwhile. */
    uint8_t b[8];
    for (int k = 0; k < 8; k++) b[k] = g_pad_buf[i][k];
    decode(&g_pad[i], b);
  }
}
