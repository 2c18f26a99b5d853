// CD-ROM controller: the register ports and timing entry points the core calls.
#pragma once

#include <cstdint>

extern "C" {

uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);
void cdrom_advance(uint32_t cycles);
uint32_t cdrom_cycles_to_irq(uint32_t i_mask);
int cdrom_load_in_progress(void);

// DMA channel 3.
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);
int cdrom_get_setloc_lba(void);

}  // extern "C"
