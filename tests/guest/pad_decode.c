/* The demo title's pad reader (tools/demo/game/pad.c) on the kernel's pad
 * service: after a few vertical blanks, two pad_update calls in a row.
 * Results per port: connected | id << 8 | held << 16 after the first call,
 * pressed | released << 16 after the first and after the second, and the
 * sticks lx, ly, rx, ry (one byte each, low first). */
#include "bios.h"
#include "game.h"
#include "kvlib.h"
#include "mailbox.h"

static void report(int port) {
  const PadState *p = &g_pad[port];
  kvmb_result((unsigned)p->connected | (unsigned)p->id << 8 | (unsigned)p->held << 16);
  kvmb_result((unsigned)p->pressed | (unsigned)p->released << 16);
}

int main(void) {
  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  bios_start_rcnt(0xF2000003u);
  pad_init();
  kv_exit_critical();
  for (int i = 0; i < 3; i++) bios_wait_event(ev);
  pad_update();
  report(0);
  report(1);
  pad_update();
  for (int port = 0; port < 2; port++) {
    const PadState *p = &g_pad[port];
    kvmb_result((unsigned)p->pressed | (unsigned)p->released << 16);
    kvmb_result((unsigned)(uint8_t)p->lx | (unsigned)(uint8_t)p->ly << 8 | (unsigned)(uint8_t)p->rx << 16 |
                (unsigned)(uint8_t)p->ry << 24);
  }
  return 0;
}
