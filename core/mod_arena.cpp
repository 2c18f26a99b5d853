// Mod memory arenas, least form until arenas are built: nothing is ever
// allocated, so no arena byte answers the bus; render-pass stores are dropped
// (a pass never changes live memory).
#include "core/mod_arena.h"

#include "core/memory.h"

extern "C" {

uint8_t *mod_memory = nullptr;
uint32_t mod_memory_used = 0;
uint8_t *mod_gpu_dma_memory = nullptr;
uint32_t mod_gpu_dma_memory_used = 0;

void render_pass_store(uint32_t, uint32_t, uint32_t) {}

// Packets are identified by their physical address.
uint32_t psx_gpu_packet_key(uint32_t address) { return address & 0x1FFFFFFFu; }

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
  if (length == 0 || ((address >> 23) & 0x3Fu) != 1 || mod_gpu_dma_memory_used > 0x800000u) return 0;
  const uint32_t offset = address & 0x7FFFFFu;
  return uint64_t(offset) + length <= mod_gpu_dma_memory_used ? 1 : 0;
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
  if ((address & 0x800000u) && mod_gpu_dma_memory_used <= 0x800000u) {
    const uint32_t offset = (address & 0xFFFFFCu) - 0x800000u;
    if (uint64_t(offset) + 4 <= mod_gpu_dma_memory_used) return address & 0xFFFFFCu;
  }
  return address & g_psx_ram_mask & 0x7FFFFCu;
}

}  // extern "C"
