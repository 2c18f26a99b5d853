/* The windowed session's sound: uploads a two-block looping square wave to
 * sound RAM by DMA, keys it on voice 0 at pitch 0x1000 (44100 Hz, so one
 * period of 56 samples, 787.5 Hz) with voice and main volumes at 0x3FFF
 * (full scale), prints "tone: on", and then waits on vertical blanks until
 * the host ends the session. Status 1 when the upload DMA never finished. */
#include "bios_calls.h"
#include "dma_regs.h"
#include "spu_square.h"

KV_BIOS_STUBS;

#define SAMPLE_ADDRESS 0x1000u

int main(void) {
  spucnt_wait(0x0000);
  spucnt_wait(0xC000); /* on, unmuted, reverb off */
  SPU(0x180u) = 0x3FFF; /* main volume */
  SPU(0x182u) = 0x3FFF;
  SPU(0x1A2u) = 0xFFFE; /* reverb work area clear of the sample */

  if (!spu_square_upload(0xC000, SAMPLE_ADDRESS)) {
    bios_printf("tone: upload failed\n");
    bios_exit(1);
  }

  VOICE(0, 0x0u) = 0x3FFF;
  VOICE(0, 0x2u) = 0x3FFF;
  VOICE(0, 0x4u) = 0x1000; /* 44100 Hz */
  VOICE(0, 0x6u) = SAMPLE_ADDRESS / 8u;
  VOICE(0, 0x8u) = 0x000F; /* fastest attack, sustain level maximum */
  VOICE(0, 0xAu) = 0x0000;
  SPU(0x188u) = 0x0001; /* key on voice 0 */

  const unsigned ev = bios_open_event(0xF2000003u, 0x0002u, 0x2000u, 0);
  bios_enable_event(ev);
  __asm__ volatile("li $a0, 2\n syscall 0\n" ::: "a0", "v0", "memory"); /* interrupts on */
  bios_printf("tone: on\n");
  for (;;) bios_wait_event(ev);
}
