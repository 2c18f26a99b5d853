// Mod memory arenas, least form until arenas are built: nothing is ever
// allocated, so no arena byte answers the bus; render-pass stores are dropped
// (a pass never changes live memory).
#include "core/mod_arena.h"

extern "C" {

uint8_t *mod_memory = nullptr;
uint32_t mod_memory_used = 0;
uint8_t *mod_gpu_dma_memory = nullptr;
uint32_t mod_gpu_dma_memory_used = 0;

void render_pass_store(uint32_t, uint32_t, uint32_t) {}

// Packets are identified by their physical address.
uint32_t psx_gpu_packet_key(uint32_t address) { return address & 0x1FFFFFFFu; }

}  // extern "C"
