/* Plays a square wave on voice 0 for one second of guest time.
 * The two-block looping ADPCM sample is uploaded to sound RAM 0x1000 by
 * DMA channel 4; voice 0 gets pitch, ADSR and volumes and is keyed on; root
 * counter 2 (system clock / 8) then times one second while I_STAT is polled
 * for interrupt 9, each one acknowledged through the SPU control register.
 * Arguments at 0x80001400: IRQ address (sound RAM byte address), pitch.
 * 0x80001408 is set to 1 just before the key on and to 2 once the second has
 * passed, for the host to mark those instants in the output.
 * Mailbox: interrupts seen, counter ticks of the first one (0xFFFFFFFF when
 * none), counter ticks timed, SPUSTAT after the upload.
 * Status: 0, or 1 when the upload DMA never finished. */
#include "dma_regs.h"
#include "spu_square.h"
#include "mailbox.h"

#define ARGS ((volatile unsigned int*)0x80001400u)
#define I_STAT (*(volatile unsigned int*)0x1F801070u)
#define T2_COUNT (*(volatile unsigned int*)0x1F801120u)
#define T2_MODE (*(volatile unsigned int*)0x1F801124u)

/* Counter ticks at each interrupt seen. */
#define IRQ_LOG ((volatile unsigned int*)0x80180000u)
#define IRQ_LOG_MAX 1024u

#define SAMPLE_ADDRESS 0x1000u
#define ONE_SECOND_TICKS (33868800u / 8u)

int main(void) {
  const unsigned int irq_address = ARGS[0], pitch = ARGS[1];

  spucnt_wait(0x0000);
  spucnt_wait(0xC000); /* on, unmuted */
  SPU(0x180u) = 0x3FFF; /* main volume */
  SPU(0x182u) = 0x3FFF;
  /* Reverb work area at the very top of sound RAM, clear of the sample (the
   * reverb unit walks its area, and its accesses match the IRQ address too). */
  SPU(0x1A2u) = 0xFFFE;

  /* Upload by DMA write. */
  SPU(0x1ACu) = 0x0004;
  SPU(0x1A6u) = SAMPLE_ADDRESS / 8u;
  spucnt_wait(0xC020);
  dma_enable(4);
  DMA_MADR(4) = (unsigned int)sample;
  DMA_BCR(4) = (1u << 16) | 8u; /* one block of eight words */
  DMA_CHCR(4) = 0x01000201u;    /* from RAM, block mode, start */
  if (!dma_wait(4)) return 1;
  const unsigned int stat_after_upload = SPUSTAT;
  spucnt_wait(0xC000);

  /* Voice 0. */
  VOICE(0, 0x0u) = 0x3FFF;
  VOICE(0, 0x2u) = 0x3FFF;
  VOICE(0, 0x4u) = (unsigned short)pitch;
  VOICE(0, 0x6u) = SAMPLE_ADDRESS / 8u;
  VOICE(0, 0x8u) = 0x000F; /* fastest attack, sustain level maximum */
  VOICE(0, 0xAu) = 0x0000;

  SPU(0x1A4u) = (unsigned short)(irq_address / 8u);
  spucnt_wait(0xC040); /* interrupt on the address */
  I_STAT = ~0x200u;

  T2_MODE = 0x0200; /* system clock / 8, free running */
  ARGS[2] = 1;          /* the host's mark: keying on */
  SPU(0x188u) = 0x0001; /* key on voice 0 */
  unsigned int last = T2_COUNT & 0xFFFFu, elapsed = 0, irqs = 0, first = 0xFFFFFFFFu;
  while (elapsed < ONE_SECOND_TICKS) {
    const unsigned int now = T2_COUNT & 0xFFFFu;
    elapsed += (now - last) & 0xFFFFu;
    last = now;
    if (I_STAT & 0x200u) {
      if (!irqs) first = elapsed;
      if (irqs < IRQ_LOG_MAX) IRQ_LOG[irqs] = elapsed;
      ++irqs;
      spucnt_wait(0xC000); /* acknowledge, then arm again */
      I_STAT = ~0x200u;
      spucnt_wait(0xC040);
    }
  }
  ARGS[2] = 2; /* the host's mark: one second later */
  kvmb_result(irqs);
  kvmb_result(first);
  kvmb_result(elapsed);
  kvmb_result(stat_after_upload);
  return 0;
}
