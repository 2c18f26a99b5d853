// Bus and CPU latency model: what a CPU load, a multiply or divide and a GTE
// command cost in guest cycles, and the waits for results not ready yet.
// Loads are timed by a table of access costs plus a load shadow that lets
// later instructions overlap a load's latency; while the cycle-faithful
// GPU/DMA timing model runs, its own cost table applies instead.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/trace_hooks.h"

extern "C" {

// PSX_LOAD_DELAY, -1 until read.
extern int32_t g_psx_load_delay;
// Multiply latency by leading-zero count of the operand.
extern const uint8_t PSX_MULT_TAB24[32];

int psx_load_delay_enabled(void);

// Timed loads. rt is the destination register (32 = none); srcmask has bit r
// set for each register the load instruction reads.
uint32_t psx_cyc_load_word_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask);
uint32_t psx_cyc_load_half_slow(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask);
uint32_t psx_cyc_load_byte(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask);
uint32_t psx_cyc_load_word_timing_only(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask);
uint32_t psx_cyc_lwc2_read(CPUState *cpu, uint32_t addr);

uint32_t psx_mult_latency_s(int32_t value);
uint32_t psx_mult_latency_u(uint32_t value);
void psx_muldiv_set(CPUState *cpu, uint32_t cycles);
void psx_muldiv_stall(CPUState *cpu);

// Test support: forget the cached switches (load delay, MMIO waits, poll proof).
void psx_latency_reset_env_cache_for_tests(void);

}  // extern "C"

namespace psx_latency {

// The one-cycle step, the end of the source registers' shadows and the
// commit of the pending load that open every timed load.
inline void load_prologue(CPUState *cpu, uint32_t rt, uint32_t srcmask) {
  psx_cyc_base(cpu);
  for (uint32_t m = srcmask & ~1u; m; m &= m - 1) cpu->load_shadow[__builtin_ctz(m)] = 0;
  uint32_t slot = cpu->pending_load_reg <= 32 ? cpu->pending_load_reg : 32;
  if (slot == rt) slot = 0;
  cpu->load_shadow[slot] = static_cast<uint8_t>(cpu->pending_load_delay & 0xFF);
  cpu->last_load_reg = static_cast<uint8_t>(slot);
  cpu->shadow_reg = static_cast<uint8_t>(cpu->shadow_reg | (slot & 31));
  cpu->pending_load_reg = 32;
}

// True when a RAM load may skip the slow path; an armed read watch sends
// every load through the bus, which reports it.
inline bool fast_path_ok(uint32_t addr) {
  return addr < 0xC0000000u && !g_dma_cpu_read_wait && !g_ls_mode && (addr & 0x1FFFFFFFu) < 0x00800000u &&
         !g_ds_recording && !g_ram_read_watch_active;
}

// The RAM fast path's timing: 1 for the instruction, then 5 (7 when no load
// was pending) and a shadow of 5.
inline void fast_load_timing(CPUState *cpu, uint32_t rt, uint32_t srcmask) {
  load_prologue(cpu, rt, srcmask);
  uint8_t s = cpu->shadow_reg <= 32 ? cpu->shadow_reg : 32;
  cpu->load_shadow[s] = 0;
  cpu->shadow_reg = 0;
  cpu->pending_load_delay = 5;
  psx_cyc_charge(cpu->last_load_reg == 32 ? 7 : 5);
  cpu->pending_load_reg = static_cast<uint8_t>(rt);
}

inline uint32_t ram_read(uint32_t addr, int width) {
  const uint32_t off = (addr & 0x1FFFFFFFu) & g_psx_ram_mask;
  const uint8_t *p = memory_get_ram_ptr() + off;
  uint32_t v = width == 4 ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                          : (uint32_t(p[0]) | uint32_t(p[1]) << 8);
  return v;
}

}  // namespace psx_latency

// Inline fast word and halfword loads (aligned addresses).
inline uint32_t psx_cyc_load_word(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask) {
  if (!psx_latency::fast_path_ok(addr)) return psx_cyc_load_word_slow(cpu, addr, rt, srcmask);
  if (g_psx_load_delay > 0 || (g_psx_load_delay < 0 && psx_load_delay_enabled()))
    psx_latency::fast_load_timing(cpu, rt, srcmask);
  return psx_latency::ram_read(addr, 4);
}

inline uint32_t psx_cyc_load_half(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t srcmask) {
  if (!psx_latency::fast_path_ok(addr)) return psx_cyc_load_half_slow(cpu, addr, rt, srcmask);
  if (g_psx_load_delay > 0 || (g_psx_load_delay < 0 && psx_load_delay_enabled()))
    psx_latency::fast_load_timing(cpu, rt, srcmask);
  return psx_latency::ram_read(addr, 2);
}
