// Render-pass checkpoint: everything a guest span can change, saved before the
// span and put back after it, the machine-state hash that proves a restore
// complete, and the check that host nesting returned to its saved values.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/gte_projection.h"
#include "core/services.h"

extern "C" {

// Host nesting state: call depths, execution phase and contexts that an abort
// out of guest code can leave unbalanced; the restore puts every item back.
struct RenderPassNesting {
  int32_t call_unit_depth;
  int32_t dma_exec_depth;
  int32_t host_store_depth;
  uint32_t dma_cur_ch, dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
  int32_t dirty_interp_active;
  int32_t exec_phase;
  int32_t precise_mode;
  uint32_t safe_resume_pc;
  uint32_t ld_delay[4];
  int32_t native_depth;
  uint32_t native_in_progress;
  void *flush_hook;
  ModCallContext mod_context;
  uint32_t host_call_depth;
  GteRenderPose pose;
  uint32_t span_lo, span_hi;
};

struct RenderPassCheckpoint {
  int valid;
  CPUState cpu;
  uint32_t ram_size;
  uint8_t scratchpad[1024];
  uint32_t icache_tags[1024];
  uint32_t i_stat, i_mask;
  uint32_t cycles_since_vblank;
  uint16_t timer_values[3];
  uint32_t timer_modes[3];
  uint16_t timer_targets[3];
  uint32_t timer_phases[3];
  uint32_t timer_remainders[3];
  uint32_t dma_size;
  uint64_t store_count, mmio_count;
  uint32_t last_store_pc, current_func;
  int32_t dispatch_depth, call_bail;
  RenderPassNesting nesting;
};

// Saves the checkpoint; with reuse and an unchanged RAM and DMA size only the
// GPU registers and the precision log are taken again. 0 with the reason in
// render_pass_checkpoint_failure() ("checkpoint_ram", "checkpoint_dma",
// "checkpoint_gpu") and the machine untouched.
int render_pass_checkpoint_save(CPUState *cpu, int reuse);
// 1 when the last successful save reused the RAM copy it already held.
int render_pass_checkpoint_reused(void);
void render_pass_checkpoint_restore(CPUState *cpu);
const char *render_pass_checkpoint_failure(void);
// 64-bit FNV-1a over the machine state; the PC is left out.
uint64_t render_pass_state_hash(const CPUState *cpu);
// 1 when the live nesting state equals the checkpoint's.
int render_pass_nesting_balanced(void);
// Names each differing item ("shard stack +1", ...) into the text (at most
// size - 1 characters) joined by ", "; the number of differences.
// saved_defer is the block cycle deferral the freeze saved.
int render_pass_nesting_describe(int32_t saved_defer, char *text, uint32_t size);

}  // extern "C"
