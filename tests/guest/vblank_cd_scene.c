/* A scene drawn every frame through a DMA 2 ordering table while the drive
 * streams sectors that DMA channel 3 takes, with the program's own entry in
 * the kernel's interrupt chain counting the vertical blanks it handles.
 * The drive is driven without its interrupt line (the program polls its
 * flags once a frame, never waiting for an answer): Setloc to sector 16,
 * ReadN, eight sectors taken by DMA, Pause, and again.
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] vertical blanks the chain entry handled (it counts them itself)
 *   results[1] frames the program drew (ordering tables the GPU took)
 *   results[2] sectors taken by DMA 3
 *   results[3] read runs the drive refused (INT5) */
#include "bios_calls.h"
#include "cdrom_io.h"
#include "mailbox.h"

KV_BIOS_STUBS;

#include "scene_frame.h"

#define I_STAT (*(volatile unsigned int *)0x1F801070u)
#define I_MASK (*(volatile unsigned int *)0x1F801074u)
#define GP1 (*(volatile unsigned int *)0x1F801814u)

#define OT_LEN 8
#define RUN_SECTORS 8u

static unsigned int ot[OT_LEN];
static unsigned int clear[4];
static unsigned int rect[4];
static unsigned int sector[512];

static unsigned int on_interrupt(void) {
  if (I_STAT & I_MASK & 1u) KVMB->results[0] = KVMB->results[0] + 1u;
  return 0;
}

static struct kv_int_chain_entry chain_entry = {0, 0, (void *)on_interrupt, 0};

static void draw_frame(unsigned int n) {
  ot_clear(ot, OT_LEN);
  clear[1] = 0x02400000u;
  clear[2] = 0x00000000u;
  clear[3] = (240u << 16) | 320u;
  ot_hang(ot, clear, 3, OT_LEN - 1);
  rect[1] = 0x6000FFFFu;
  rect[2] = (100u << 16) | (16u + 8u * (n % 32u));
  rect[3] = (24u << 16) | 32u;
  ot_hang(ot, rect, 3, 1);
  ot_send(ot, OT_LEN);
}

enum { CD_IDLE, CD_SETLOC, CD_READ_ACK, CD_READING, CD_PAUSE_ACK, CD_PAUSE_DONE };

static unsigned int cd_state = CD_IDLE;
static unsigned int cd_run;

/* One look at the drive: at most one answer taken, never a wait. */
static void cd_poll(void) {
  if (cd_state == CD_IDLE) {
    const unsigned int abs = 16u + 150u;
    unsigned char p[3];
    p[0] = bcd(abs / 4500u);
    p[1] = bcd(abs / 75u % 60u);
    p[2] = bcd(abs % 75u);
    command(0x02, p, 3);
    cd_state = CD_SETLOC;
    return;
  }
  CD_INDEX = 1;
  const unsigned int flag = CD_3 & 7u;
  if (!flag) return;
  if (flag == 5) {
    ack();
    KVMB->results[3] = KVMB->results[3] + 1u;
    cd_state = CD_IDLE;
    return;
  }
  switch (cd_state) {
    case CD_SETLOC:
      ack();
      if (flag == 3) {
        command(0x06, 0, 0);
        cd_state = CD_READ_ACK;
      }
      return;
    case CD_READ_ACK:
      ack();
      if (flag == 3) {
        cd_run = 0;
        cd_state = CD_READING;
      }
      return;
    case CD_READING:
      if (flag != 1) {
        ack();
        return;
      }
      ack();
      CD_3 = 0x00;
      CD_3 = 0x80;
      DMA_MADR(3) = (unsigned int)sector;
      DMA_BCR(3) = 0x00010000u | 512u;
      DMA_CHCR(3) = 0x11000000u;
      while (DMA_CHCR(3) & DMA_BUSY) {
      }
      KVMB->results[2] = KVMB->results[2] + 1u;
      if (++cd_run >= RUN_SECTORS) {
        command(0x09, 0, 0);
        cd_state = CD_PAUSE_ACK;
      }
      return;
    case CD_PAUSE_ACK:
      ack();
      if (flag == 3) cd_state = CD_PAUSE_DONE;
      return;
    default:
      ack();
      if (flag == 2) cd_state = CD_IDLE;
      return;
  }
}

int main(void) {
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x03000000u;
  scene_draw_setup();
  DMA_DPCR |= 0x8000u;
  KVMB->results[0] = 0;
  KVMB->results[1] = 0;
  KVMB->results[2] = 0;
  KVMB->results[3] = 0;
  KVMB->count = 4;
  if (bios_enq_int_rp(0, &chain_entry) != 1) return 3;

  unsigned int ev;
  const int refused = scene_vblank_start(&ev);
  if (refused) return refused;
  kvmb_finish(0);

  for (unsigned int n = 1;; n++) {
    bios_wait_event(ev);
    draw_frame(n);
    KVMB->results[1] = n;
    cd_poll();
  }
}
