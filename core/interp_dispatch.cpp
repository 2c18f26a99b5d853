// Interpreted dispatch: the evidence planes. The dispatch itself is not built
// yet; the planes are allocated on first use.
#include "core/interp_dispatch.h"

#include <cstdlib>

extern "C" {

uint32_t g_dirty_ram_exec_page_bitmap[64] = {};
uint32_t *g_dirty_ram_exec_pc_bitmap = nullptr;
uint32_t *g_dirty_ram_dispatch_pc_bitmap = nullptr;
uint32_t *g_dirty_ram_dispatch_seg_bitmap[3] = {nullptr, nullptr, nullptr};

static uint32_t *alloc_plane() {
  return static_cast<uint32_t *>(std::calloc(PSX_EVIDENCE_WORDS, sizeof(uint32_t)));
}

void psx_interp_evidence_alloc(void) {
  if (!g_dirty_ram_exec_pc_bitmap) g_dirty_ram_exec_pc_bitmap = alloc_plane();
  if (!g_dirty_ram_dispatch_pc_bitmap) g_dirty_ram_dispatch_pc_bitmap = alloc_plane();
  for (auto &plane : g_dirty_ram_dispatch_seg_bitmap)
    if (!plane) plane = alloc_plane();
}

void psx_interp_poll_reset(void) {}

// --- Dispatch bookkeeping ---
int32_t g_dirty_interp_active = 0;
int32_t g_exec_phase = 0;
int32_t g_psx_dispatch_depth = 0;
int32_t g_psx_call_bail = 0;
int32_t g_precise_mode = 0;
uint64_t g_sentinel_reach_traps = 0;
uint64_t g_async_rfe_fire_count = 0;

}  // extern "C"
