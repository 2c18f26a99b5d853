/* Keeps every device busy every frame for the whole-machine snapshot tests:
 * a snapshot taken at any frame must carry all of their state.
 * Set up once: the sound unit with a looping square-wave sample uploaded by
 * DMA 4 and reverb on, the CD-ROM drive initialised at double speed (its
 * interrupt masked, the flags polled), root counter 2 on the system clock,
 * and the vertical-blank event.
 * Each frame n, after the blank:
 *   RAM and scratchpad counters advance;
 *   voice n % 4 is keyed on and voice (n + 2) % 4 off, and 64 bytes of sound
 *   RAM are read back by DMA 4;
 *   a 16 x 4 tile that follows n is copied into VRAM and read back through
 *   GPUREAD;
 *   root counter 2 counts to a target that follows n, and its reached flag
 *   is read (and cleared by the read);
 *   the CD-ROM burst moves on without waiting: SetLoc and ReadN from LBA
 *   16 + k % 16, two sectors taken by DMA 3 as they come (Pause sent before
 *   the second one's INT1 is acknowledged), and Pause's second answer ends
 *   burst k; a burst spans frames;
 *   pad 1 is polled through the controller port; on even frames sector
 *   n / 2 % 64 of memory card 1 is read through it, on odd frames sector
 *   64 + n / 2 % 8 is written with bytes that follow n (never read back:
 *   card contents are the player's files, not part of a snapshot);
 *   the MDEC decodes one monochrome block whose DC value follows n, and its
 *   output is read back from the data register.
 * Mailbox (finished once set up, then kept up to date):
 *   results[0] frames done
 *   results[1] running hash of the frames: every answer above, and how far
 *              the CD-ROM burst got in each frame
 *   results[2] card sectors read whole (command acknowledged, the sector
 *              echoed, the end mark)
 *   results[3] card sectors written whole (acknowledged, end mark)
 *   results[4] CD-ROM bursts done
 *   results[5] hash of what does not depend on timing: the frames' tile,
 *              sound RAM, counter, card, pad and MDEC answers
 *   results[6] CRC-32 chain of the bursts' sectors
 * TTY: "f=%u h=%08x" every 30 frames (h: results[5], which a load that
 * shortens the drive's delays leaves alone), "p=%u %04x" when pad 1's
 * buttons change; after FRAMES (480) frames the program ends through _exit with
 * code 0.
 * Status: 1 sample upload never finished, 1x a CD-ROM answer of the wrong
 * kind (x = step), 3x an INT1 that did not come, 5 the blank event failed,
 * 6 a DMA transfer never finished. */
#include "bios_calls.h"
#include "cdrom_io.h"
#include "dma_regs.h"
#include "gpu_display.h"
#include "guest_crc32.h"
#include "mailbox.h"
#include "sio_port.h"
#include "spu_square.h"

KV_BIOS_STUBS;

#define MDEC_DATA REG32(0x1F801820u)
#define MDEC_CTRL REG32(0x1F801824u)
#define T2_VALUE REG32(0x1F801120u)
#define T2_MODE REG32(0x1F801124u)
#define T2_TARGET REG32(0x1F801128u)
#define SCRATCH ((volatile unsigned int *)0x1F800000u)

#define SAMPLE_ADDRESS 0x1000u
#define SECTORS 2
#ifndef FRAMES
#define FRAMES 480u
#endif
static unsigned char sectors[SECTORS * 2048];
static unsigned int mdec_out[32];
static unsigned int spu_back[16];
static unsigned int ram_counter;
static unsigned int card_reads;
static unsigned int card_writes;

static void exit_critical(void) {
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory");
}

static void enter_critical(void) {
  __asm__ volatile("li $a0, 1\n syscall 0\n" ::: "a0", "v0", "memory");
}

/* Once the mailbox is finished, a failure is its status and the exit code. */
static void fail(int status) {
  KVMB->status = (unsigned int)status;
  bios_exit(status);
}

static unsigned int mix(unsigned int h, unsigned int v) { return (h * 33u) ^ v; }

/* n bytes through port 1 (pad or card), interrupts off meanwhile (the
 * port's acknowledge is polled in I_STAT); every answer byte and each
 * acknowledge joins the returned hash. */
static unsigned int port_exchange(const unsigned char *out, unsigned char *in, unsigned int n) {
  unsigned int answer = 0;
  int acked = 0;
  enter_critical();
  const unsigned int mask = I_MASK;
  sio_select(0);
  for (unsigned int i = 0; i < n; i++) {
    in[i] = sio_byte(out[i], &acked);
    answer = mix(answer, in[i] ^ (unsigned int)acked);
  }
  sio_deselect();
  I_MASK = mask;
  exit_critical();
  return answer;
}

/* Pad 1 polled; its buttons land in *buttons. */
static unsigned int pad_poll(unsigned int *buttons) {
  static const unsigned char out[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  unsigned char in[5];
  const unsigned int answer = port_exchange(out, in, 5);
  *buttons = (unsigned int)in[3] | (unsigned int)in[4] << 8;
  return answer;
}

/* A card command for `sector` at the start of `out`, zeros after it. */
static void card_head(unsigned char *out, unsigned char command, unsigned int sector, unsigned int n) {
  for (unsigned int i = 0; i < n; i++) out[i] = 0;
  out[0] = 0x81;
  out[1] = command;
  out[4] = (unsigned char)(sector >> 8);
  out[5] = (unsigned char)sector;
}

/* Memory card 1, sector `sector` read the way the card driver does it. */
static unsigned int card_read(unsigned int sector) {
  unsigned char out[140], in[140];
  card_head(out, 0x52, sector, 140);
  const unsigned int answer = port_exchange(out, in, 140);
  /* The card's command acknowledges, the sector it echoes and the end mark. */
  if (in[2] == 0x5A && in[3] == 0x5D && in[6] == 0x5C && in[7] == 0x5D && in[8] == (unsigned char)(sector >> 8) &&
      in[9] == (unsigned char)sector && in[139] == 0x47)
    card_reads++;
  return answer;
}

/* Memory card 1, sector `sector` written with bytes that follow `seed`;
 * the sector's acknowledges and end mark count as a whole write. */
static unsigned int card_write(unsigned int sector, unsigned int seed) {
  unsigned char out[138], in[138];
  card_head(out, 0x57, sector, 138);
  unsigned char sum = out[4] ^ out[5];
  for (unsigned int i = 0; i < 128; i++) {
    out[6 + i] = (unsigned char)(seed * 7u + i);
    sum ^= out[6 + i];
  }
  out[134] = sum;
  const unsigned int answer = port_exchange(out, in, 138);
  if (in[2] == 0x5A && in[3] == 0x5D && in[135] == 0x5C && in[136] == 0x5D && in[137] == 0x47) card_writes++;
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
  if (!spu_square_upload(0xC080, SAMPLE_ADDRESS)) return 1;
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

/* 64 bytes of sound RAM from the sample's address, by DMA 4. */
static int spu_read_back(void) {
  spucnt_wait(0xC0B0); /* DMA read */
  SPU(0x1A6u) = SAMPLE_ADDRESS / 8u;
  DMA_MADR(4) = (unsigned int)spu_back;
  DMA_BCR(4) = (1u << 16) | 16u;
  DMA_CHCR(4) = 0x01000200u;
  const int ok = dma_wait(4);
  spucnt_wait(0xC080);
  return ok;
}

/* A 16 x 4 tile that follows n, copied into VRAM and read back. */
static unsigned int vram_tile(unsigned int n) {
  const unsigned int x = (n % 16u) * 16u, y = 300u + (n / 16u) % 8u * 4u;
  unsigned int h = 0;
  while (!(GPUSTAT & 0x04000000u)) {
  }
  GP0 = 0xA0000000u;
  GP0 = xy((int)x, (int)y);
  GP0 = (4u << 16) | 16u;
  for (unsigned int i = 0; i < 32; i++) GP0 = (n * 0x00010001u) ^ (i * 0x08420842u);
  while (!(GPUSTAT & 0x04000000u)) {
  }
  GP0 = 0xC0000000u;
  GP0 = xy((int)x, (int)y);
  GP0 = (4u << 16) | 16u;
  while (!(GPUSTAT & 0x08000000u)) {
  }
  for (unsigned int i = 0; i < 32; i++) h = mix(h, GPUREAD);
  return h;
}

/* Counter 2 on the system clock, reset at a target that follows n: once the
 * target passed, the mode shows the reached flag, and reading the mode
 * clears it. */
static unsigned int counter_target(unsigned int n) {
  T2_TARGET = 0x100u + (n % 64u) * 16u;
  T2_MODE = 0x0008u; /* reset at target, system clock */
  unsigned int spins = 0;
  unsigned int mode;
  while (!((mode = T2_MODE) & 0x0800u) && spins < 100000u) ++spins;
  const unsigned int again = T2_MODE;
  return ((mode >> 11) & 1u) | ((again >> 10) & 2u) | (spins < 100000u ? 4u : 0u);
}

/* One 8 x 8 monochrome block with DC value `dc`, read back word by word. */
static void mdec_block(unsigned int dc) {
  MDEC_CTRL = 0x80000000u;                 /* reset */
  MDEC_DATA = 0x28000001u;                 /* decode one word, 8-bit monochrome */
  MDEC_DATA = 0xFE000400u | (dc & 0x3FFu); /* the block: DC at scale 1, then its end */
  for (unsigned int i = 0; i < 16; i++) mdec_out[i] = MDEC_DATA;
}

/* The CD-ROM burst, moved on without waiting for the drive. */
static unsigned int cd_state;  /* 0 start, 1 taking sectors, 2 pausing */
static unsigned int cd_taken;
static unsigned int cd_bursts;
static unsigned int cd_crc;

static unsigned int cd_flag(void) {
  CD_INDEX = 1;
  return CD_3 & 7u;
}

/* Waits for the first answer of a command while sectors may still come in;
 * a sector's INT1 met here is acknowledged and its data left unread. */
static int cd_first_answer(int step) {
  for (;;) {
    const unsigned int f = wait_flag();
    if (f == 3) break;
    if (f != 1) return 10 + step;
    ack();
  }
  ack();
  return 0;
}

static int cd_step(void) {
  int r;
  if (cd_state == 0) {
    if ((r = setloc(16u + cd_bursts % 16u, 2))) return r;
    command(0x06, 0, 0);
    if ((r = cd_first_answer(3))) return r;
    cd_taken = 0;
    cd_state = 1;
  }
  if (cd_state == 1) {
    while (cd_taken < SECTORS && cd_flag() == 1) {
      if (cd_taken == SECTORS - 1) {
        /* The last sector of the burst: Pause goes out before its INT1 is
         * acknowledged, and the answer waits behind it a while. */
        command(0x09, 0, 0);
        for (volatile unsigned int spin = 0; spin < 200u; spin++) {
        }
      }
      ack();
      CD_3 = 0x00;
      CD_3 = 0x80;
      DMA_MADR(3) = (unsigned int)(sectors + cd_taken * 2048u);
      DMA_BCR(3) = 0x00010000u | (2048u / 4u);
      DMA_CHCR(3) = 0x11000000u;
      if (!dma_wait(3)) return 6;
      cd_taken++;
    }
    if (cd_taken < SECTORS) return 0;
    cd_crc = guest_crc32(sectors, sizeof sectors) ^ (cd_crc << 1);
    if ((r = cd_first_answer(4))) return r;
    cd_state = 2;
  }
  if (cd_state == 2) {
    const unsigned int f = cd_flag();
    if (f == 1) {
      ack(); /* a sector that came before the pause took hold */
    } else if (f == 2) {
      ack();
      cd_bursts++;
      cd_state = 0;
    } else if (f) {
      return 15;
    }
  }
  return 0;
}

int main(void) {
  int r;
  gpu_display_320x240();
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

  unsigned int h = 0, fixed = 0, buttons = 0xFFFFFFFFu;
  KVMB->count = 7;
  for (unsigned int i = 0; i < 7; i++) KVMB->results[i] = 0;
  kvmb_finish(0);

  for (unsigned int n = 0; n < FRAMES; n++) {
    bios_wait_event(ev);
    ram_counter += 3;
    SCRATCH[0] += 5;
    SCRATCH[1] = ram_counter ^ SCRATCH[0];
    SPU(0x188u) = (unsigned short)(1u << (n % 4u));       /* key on */
    SPU(0x18Cu) = (unsigned short)(1u << ((n + 2u) % 4u)); /* key off */
    if (!spu_read_back()) fail(6);
    unsigned int f = guest_crc32((const unsigned char *)spu_back, sizeof spu_back);
    f = mix(f, vram_tile(n));
    f = mix(f, counter_target(n));
    I_MASK &= ~0x4u;
    if ((r = cd_step())) fail(r);
    unsigned int pad = 0;
    f = mix(f, pad_poll(&pad));
    f = mix(f, n & 1u ? card_write(64u + n / 2u % 8u, n) : card_read(n / 2u % 64u));
    mdec_block(n);
    f = mix(f, guest_crc32((const unsigned char *)mdec_out, 64));
    fixed = mix(fixed, f);
    h = mix(h, f ^ (cd_bursts << 8) ^ (cd_state << 4) ^ cd_taken);
    if (pad != buttons) {
      buttons = pad;
      bios_printf("p=%u %04x\n", n, pad);
    }
    KVMB->results[0] = n + 1;
    KVMB->results[1] = h;
    KVMB->results[2] = card_reads;
    KVMB->results[3] = card_writes;
    KVMB->results[4] = cd_bursts;
    KVMB->results[5] = fixed;
    KVMB->results[6] = cd_crc;
    if ((n + 1) % 30u == 0) bios_printf("f=%u h=%08x\n", n + 1, fixed);
  }
  bios_exit(0);
}
