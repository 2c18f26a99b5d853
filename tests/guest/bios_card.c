/* The BIOS memory-card calls on the card in port 1 (port 2 empty): the
 * outcome of each call as its return value, the card events it left marked
 * and the port status.
 * Mailbox, per step: the call's answer, then the events marked (bits 0-3
 * the software class's done, error, timeout, new card; bits 4-7 the same in
 * the hardware class), then what the step reports besides:
 *   0 read before StartCard                      status of port 1
 *   1 card info on the fresh card                status of port 1
 *   2 allow_new_card, card info                  WaitEvent on the software
 *                                                event its status names
 *   3 write sector 0x123                         status of port 1
 *   4 read it back                               data bytes that differ
 *   5 read sector 1024                           status of port 1
 *   6 read in port 2                             wait_card_status of port 2
 *   7 read in a multitap slot (port 0x01)        status of port 1
 *   8 card load (directory check)                status of port 1
 *   9 read after StopCard                        status of port 1
 * Steps 2 and 6 report their events after the extra word's call. */
#include "bios_calls.h"
#include "card.h"
#include "mailbox.h"

KV_BIOS_STUBS;
KV_BIOS_CARD_STUBS;

#define SECTOR 0x123u

static const unsigned kinds[4] = {CARD_EV_DONE, CARD_EV_ERROR, CARD_EV_TIMEOUT, CARD_EV_NEW};
static unsigned ev[8];
static unsigned char out[128], in[128];

/* Which card events are marked; taking them off. */
static unsigned marked(void) {
  unsigned m = 0;
  for (int i = 0; i < 8; i++)
    if (bios_test_event(ev[i])) m |= 1u << i;
  return m;
}

static void step(unsigned answer, unsigned extra) {
  kvmb_result(answer);
  kvmb_result(marked());
  kvmb_result(extra);
}

int main(void) {
  for (int i = 0; i < 8; i++) {
    ev[i] = bios_open_event(i < 4 ? CARD_CLASS_SW : CARD_CLASS_HW, kinds[i & 3], CARD_EV_MODE_MARK, 0);
    bios_enable_event(ev[i]);
  }
  for (unsigned i = 0; i < 128; i++) out[i] = (unsigned char)((i * 29u + 0x5Au) ^ 0x33u);
  bios_init_card(1);

  step(bios_read_card_sector(0x00, 5, in), bios_get_card_status(0));
  bios_start_card();
  step(bios_card_info(0x00), bios_get_card_status(0));
  bios_allow_new_card();
  const unsigned info = bios_card_info(0x00);
  const unsigned st = bios_get_card_status(0);
  step(info, bios_wait_event(ev[st == CARD_STATUS_READY ? 0 : st == CARD_STATUS_TIMEOUT ? 2 : 1]));
  step(bios_write_card_sector(0x00, SECTOR, out), bios_get_card_status(0));
  const unsigned got = bios_read_card_sector(0x00, SECTOR, in);
  unsigned differ = 0;
  for (int i = 0; i < 128; i++) differ += in[i] != out[i];
  step(got, differ);
  step(bios_read_card_sector(0x00, CARD_SECTORS, in), bios_get_card_status(0));
  const unsigned absent = bios_read_card_sector(0x10, 0, in);
  step(absent, bios_wait_card_status(1));
  step(bios_read_card_sector(0x01, 0, in), bios_get_card_status(0));
  step(bios_card_load(0x00), bios_get_card_status(0));
  bios_stop_card();
  step(bios_read_card_sector(0x00, 0, in), bios_get_card_status(0));
  return 0;
}
