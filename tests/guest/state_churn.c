/* Keeps devices busy every frame for the whole-machine snapshot tests: a
 * snapshot taken at any frame must carry all of their state.
 * Set up once: the sound unit with a looping square-wave sample uploaded by
 * DMA 4 and reverb on, the CD-ROM drive initialised at double speed (its
 * interrupt masked, the flags polled), and the vertical-blank event.
 * Each frame n, after the blank:
 *   RAM and scratchpad counters advance;
 *   voice n % 4 is keyed on and voice (n + 2) % 4 off;
 *   two sectors from LBA 16 + n % 16 are read with ReadN, each taken by
 *   DMA 3, then the drive is paused;
 *   pad 1 is polled through the controller port;
 *   the MDEC decodes one monochrome block whose DC value follows n, and its
 *   output is read back from the data register.
 *   the frame number and the running hash go to the TTY as "f=%u h=%08x".
 * After 480 frames the program ends the game (exit 0).
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] frames done
 *   results[1] running CRC-32 of the sectors and MDEC output
 * Status: 1 sample upload never finished, 1x a CD-ROM answer of the wrong
 * kind (x = step), 3x an INT1 that did not come, 5 the blank event failed. */
#include "bios_calls.h"
#include "cdrom_io.h"
#include "dma_regs.h"
#include "guest_crc32.h"
#include "mailbox.h"
#include "sio_port.h"
#include "spu_square.h"

KV_BIOS_STUBS;

#define MDEC_DATA REG32(0x1F801820u)
#define MDEC_CTRL REG32(0x1F801824u)
#define SCRATCH ((volatile unsigned int *)0x1F800000u)

#define SAMPLE_ADDRESS 0x1000u
#define SECTORS 2
static unsigned char sectors[SECTORS * 2048];
static unsigned int mdec_out[32];
static unsigned int ram_counter;

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}


static void enter_critical(void) {
  __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory");
}

/* Pad 1 polled through the port, interrupts off meanwhile (the port's
 * acknowledge is polled in I_STAT); the answer joins the hash. */
static unsigned int pad_poll(void) {
  static const unsigned char out[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  unsigned int answer = 0;
  int acked = 0;
  enter_critical();
  const unsigned int mask = I_MASK;
  sio_select(0);
  for (unsigned int i = 0; i < 5; i++) answer = (answer << 8) ^ sio_byte(out[i], &acked) ^ (unsigned int)acked;
  sio_deselect();
  I_MASK = mask;
  exit_critical();
  return answer;
}

static int spu_setup(void) {
  spucnt_wait(0x0000);
  spucnt_wait(0xC080); /* on, unmuted, reverb master */
  SPU(0x180u) = 0x3FFF;
  SPU(0x182u) = 0x3FFF;
  SPU(0x184u) = 0x1000; /* reverb output volume */
  SPU(0x186u) = 0x1000;
  SPU(0x1A2u) = 0xF000; /* reverb work area at the top of sound RAM */
  SPU(0x1ACu) = 0x0004;
  SPU(0x1A6u) = SAMPLE_ADDRESS / 8u;
  spucnt_wait(0xC0A0); /* DMA write */
  dma_enable(4);
  DMA_MADR(4) = (unsigned int)sample;
  DMA_BCR(4) = (1u << 16) | 8u;
  DMA_CHCR(4) = 0x01000201u;
  if (!dma_wait(4)) return 1;
  spucnt_wait(0xC080);
  for (unsigned int v = 0; v < 4; v++) {
    VOICE(v, 0x0u) = 0x2000;
    VOICE(v, 0x2u) = 0x2000;
    VOICE(v, 0x4u) = (unsigned short)(0x0800u + 0x200u * v);
    VOICE(v, 0x6u) = SAMPLE_ADDRESS / 8u;
    VOICE(v, 0x8u) = 0x000F;
    VOICE(v, 0xAu) = 0x0000;
  }
  SPU(0x198u) = 0x000F; /* reverb on voices 0..3 */
  return 0;
}

/* Two sectors from `lba` by DMA 3, then Pause. */
static int cd_burst(unsigned int lba) {
  int r;
  if ((r = setloc(lba, 2))) return r;
  if ((r = exchange(0x06, 0, 0, 0, 3))) return r;
  for (unsigned int s = 0; s < SECTORS; s++) {
    if (wait_flag() != 1) return 30 + (int)s;
    ack();
    CD_3 = 0x00;
    CD_3 = 0x80;
    DMA_MADR(3) = (unsigned int)(sectors + s * 2048u);
    DMA_BCR(3) = 0x00010000u | (2048u / 4u);
    DMA_CHCR(3) = 0x11000000u;
    while (DMA_CHCR(3) & DMA_BUSY) {
    }
  }
  if ((r = exchange(0x09, 0, 0, 1, 4))) return r;
  I_STAT = ~0x4u;
  return 0;
}

/* One 8 x 8 monochrome block with DC value `dc`, read back word by word. */
static void mdec_block(unsigned int dc) {
  MDEC_CTRL = 0x80000000u;                      /* reset */
  MDEC_DATA = 0x28000001u;                      /* decode one word, 8-bit monochrome */
  MDEC_DATA = 0xFE000400u | (dc & 0x3FFu);      /* the block: DC at scale 1, then its end */
  for (unsigned int i = 0; i < 16; i++) mdec_out[i] = MDEC_DATA;
}

int main(void) {
  int r;
  if ((r = spu_setup())) return r;

  I_MASK &= ~0x4u; /* the drive's flags are polled */
  dma_enable(3);
  if ((r = exchange(0x0A, 0, 0, 1, 0))) return r;
  const unsigned char mode = 0x80; /* double speed, 2048-byte sectors */
  if ((r = exchange(0x0E, &mode, 1, 0, 1))) return r;
  I_STAT = ~0x4u;

  const unsigned int ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  if (ev == 0xFFFFFFFFu || bios_enable_event(ev) != 1) return 5;
  bios_start_rcnt(0xF2000003u);
  exit_critical();
  bios_wait_event(ev);

  unsigned int crc = 0;
  KVMB->results[0] = 0;
  KVMB->results[1] = 0;
  KVMB->count = 2;
  kvmb_finish(0);

  for (unsigned int n = 0; n < 480u; n++) {
    bios_wait_event(ev);
    ram_counter += 3;
    SCRATCH[0] += 5;
    SCRATCH[1] = ram_counter ^ SCRATCH[0];
    SPU(0x188u) = (unsigned short)(1u << (n % 4u));       /* key on */
    SPU(0x18Cu) = (unsigned short)(1u << ((n + 2u) % 4u)); /* key off */
    I_MASK &= ~0x4u;
    if ((r = cd_burst(16u + n % 16u))) return r;
    crc = guest_crc32(sectors, sizeof sectors) ^ (crc << 1);
    crc ^= pad_poll();
    mdec_block(n);
    crc ^= guest_crc32((const unsigned char *)mdec_out, 64);
    KVMB->results[0] = n + 1;
    KVMB->results[1] = crc;
    bios_printf("f=%u h=%08x\n", n + 1u, crc);
  }
  bios_exit(0);
}
