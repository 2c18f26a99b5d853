// Mod memory arenas beside guest RAM, their snapshot section, and the
// render-pass store path with its page journal.
#pragma once

#include <cstdint>

extern "C" {

// 1 MiB arena at physical 0x1F000000, 8 MiB GPU-DMA arena at 0x00800000.
// Only the used part of each answers bus accesses. The memory is allocated
// by the first allocation.
extern uint8_t *mod_memory;
extern uint32_t mod_memory_used;
extern uint8_t *mod_gpu_dma_memory;
extern uint32_t mod_gpu_dma_memory_used;

// Pages journalled in the current render pass, and the stores a pass
// dropped, by the store filter's reason (0-5).
extern uint32_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

// Allocation: guest address of len zeroed bytes aligned to align (0 counts
// as 1; a power of two up to 4096), or 0 when refused.
uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align);

// True when [offset, offset + length) of the GPU-DMA arena addressed by
// address lies inside its used part.
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
// Where a GPU DMA linked-list word is read: inside the used GPU-DMA arena the
// 24-bit form (AND 0xFFFFFC), anything else masked into main RAM.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
// True when a linked-list link ends the chain: any link with bit 23 set
// (0xFFFFFF, 0x800000, ...) except one into the used GPU-DMA arena.
int psx_gpu_dma_link_ends(uint32_t link);
// Identity key of a display-list packet.
uint32_t psx_gpu_packet_key(uint32_t address);

// Empty both arenas (refused with 0 during a render pass).
int psx_mod_memory_begin_session(int reset);
int psx_mod_memory_reset_session(void);

// Snapshot section (present only while an arena is in use).
uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t *buffer);
int psx_mod_memory_snapshot_validate(const uint8_t *buffer, uint32_t length);
int psx_mod_memory_snapshot_read(const uint8_t *buffer, uint32_t length);

// Render passes: every guest store of a pass comes here.
void render_pass_store(uint32_t address, uint32_t value, uint32_t size);
int rp_mod_journal(uint8_t *base, uint32_t bit_base, uint32_t offset, uint32_t length);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);

}  // extern "C"
