// Instruction cache model.
#pragma once

#include <cstdint>

extern "C" {

void psx_icache_attach_ram(uint8_t *ram, uint32_t size);
// A store made while the CPU has isolated its cache.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

}  // extern "C"
