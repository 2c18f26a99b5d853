/* The demo title's card_save and card_load (tools/demo/game/card.c) on the
 * open BIOS with the card in port 1.
 * Mailbox: load before any save, save of 128 bytes, load of them and the
 * bytes that differ, a second save of 100 bytes, load of 128 and the bytes
 * that differ from those 100 and zeros after, then a save of 129 bytes and
 * a load of 0 (both refused). */
#include "bios_calls.h"
#include "game.h"
#include "mailbox.h"

KV_BIOS_STUBS;

static unsigned char a[128], b[128], in[128];

static unsigned differ(const unsigned char *want, int n) {
  unsigned d = 0;
  for (int i = 0; i < 128; i++) d += in[i] != (i < n ? want[i] : 0);
  return d;
}

int main(void) {
  for (int i = 0; i < 128; i++) {
    a[i] = (unsigned char)(i * 7 + 1);
    b[i] = (unsigned char)(0xA5 ^ i);
  }
  kvmb_result((unsigned)card_load(in, 128));
  kvmb_result((unsigned)card_save(a, 128));
  kvmb_result((unsigned)card_load(in, 128));
  kvmb_result(differ(a, 128));
  kvmb_result((unsigned)card_save(b, 100));
  kvmb_result((unsigned)card_load(in, 128));
  kvmb_result(differ(b, 100));
  kvmb_result((unsigned)card_save(a, 129));
  kvmb_result((unsigned)card_load(in, 0));
  return 0;
}
