// CD-ROM controller, least form until the controller is built: the ports read
// as 0, stores are ignored, no interrupt is ever scheduled and no load runs.
#include "cdrom/cdrom.h"

extern "C" {

uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
int cdrom_load_in_progress(void) { return 0; }

// No sector is ever loaded: no DMA data, a sector counts 2,048 bytes, no
// Setloc target.
int cdrom_dma_ready(void) { return 0; }
uint32_t cdrom_dma_read(void) { return 0; }
uint32_t cdrom_dma_sector_word_count(void) { return 512; }
int cdrom_get_setloc_lba(void) { return -1; }

}  // extern "C"
