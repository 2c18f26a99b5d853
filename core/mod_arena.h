// Mod memory arenas beside guest RAM and the render-pass store filter.
#pragma once

#include <cstdint>

extern "C" {

// 1 MiB arena at physical 0x1F000000, 8 MiB GPU-DMA arena at 0x00800000.
// Only the used part of each answers bus accesses.
extern uint8_t *mod_memory;
extern uint32_t mod_memory_used;
extern uint8_t *mod_gpu_dma_memory;
extern uint32_t mod_gpu_dma_memory_used;

void render_pass_store(uint32_t address, uint32_t value, uint32_t size);
uint32_t psx_gpu_packet_key(uint32_t address);
// True when [offset, offset + length) of the GPU-DMA arena addressed by
// address (bits 23-28 equal 1) lies inside its used part.
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
// Where a GPU DMA linked-list word is read: inside the used GPU-DMA arena the
// address stays (AND 0xFFFFFC), anything else is masked into main RAM.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);

}  // extern "C"
