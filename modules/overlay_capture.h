// Overlay capture: code that the game loads into RAM at run time (through
// CD-ROM DMA) is recorded so that it can be compiled in the background.
#pragma once

#include <cstdint>

extern "C" {

// Before DMA overwrites [address, address + length) of RAM: preserves the
// executed code pages of the outgoing overlay.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
// After a CD-ROM DMA into RAM: records the block as a possible code overlay.
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t *data);

}  // extern "C"
