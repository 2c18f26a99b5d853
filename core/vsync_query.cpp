// VSync-query shortcut. The routine's R4 = -1 path is performed step by step
// as compiled code performs it: the same cycle charges and load shadows, the
// same instruction-cache line fetches, the same stores and safe points. The
// two device registers it reads are charged but not read (their values only
// feed registers the routine restores), so the call touches no device.
#include "core/vsync_query.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/device_ops.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/latency.h"

namespace {

constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1Value = 0x1F801110u;
constexpr uint32_t kMaxSites = 48;
constexpr uint32_t kMaxJump = 1200000;
constexpr uint32_t R2 = 2, R3 = 3, R4 = 4, R16 = 16, R17 = 17, R29 = 29, R31 = 31;

struct Config {
  uint32_t func, counter, gpustat_ptr, timer1_ptr, timer1_cache;
};
Config s_config{};
int32_t s_query_enabled = 1, s_horizon = 1, s_extra_horizon = 1, s_horizon_any = 0;

struct SiteList {
  uint32_t pcs[kMaxSites];
  uint32_t n = 0;
  bool has(uint32_t pc) const {
    for (uint32_t i = 0; i < n; ++i)
      if (pcs[i] == pc) return true;
    return false;
  }
  void add(uint32_t pc) {
    if (pc == 0 || n >= kMaxSites || has(pc)) return;
    pcs[n++] = pc;
  }
};
SiteList s_sites, s_extra_sites;

struct Stats {
  uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout, horizon_hits, horizon_cycles,
      extra_hits, extra_cycles;
};
Stats s_query_stats{};

constexpr uint32_t reg_bit(uint32_t r) { return 1u << r; }

// One instruction step: a running load shadow absorbs it, else one batched
// cycle; the named registers' shadows end; the pending load commits.
void step(CPUState *cpu, uint32_t regs) {
  psx_cyc_base(cpu);
  for (uint32_t m = regs & ~1u; m; m &= m - 1) cpu->load_shadow[__builtin_ctz(m)] = 0;
  const uint8_t e = cpu->pending_load_reg <= 32 ? cpu->pending_load_reg : 32;
  cpu->load_shadow[e] = static_cast<uint8_t>(cpu->pending_load_delay & 0xFF);
  cpu->last_load_reg = e;
  cpu->shadow_reg = static_cast<uint8_t>(cpu->shadow_reg | (e & 31));
  cpu->pending_load_reg = 32;
}

void load(CPUState *cpu, uint32_t rt, uint32_t address, uint32_t base) {
  cpu->gpr[rt] = psx_cyc_load_word(cpu, address, rt, reg_bit(base));
}

void guest_store(CPUState *cpu, uint32_t pc, uint32_t address, uint32_t value) {
  g_debug_last_store_pc = pc;
  cpu->write_word(address, value);
}

void safe_point(CPUState *cpu, uint32_t pc) { psx_check_interrupts_at(cpu, pc); }

// Jumps guest time to the next device event while a disc load runs, for
// callers the lists (or horizon-any) admit.
void horizon_jump(uint32_t caller_ra) {
  const bool horizon_site = s_sites.has(caller_ra);
  const bool extra_site = !horizon_site && s_extra_sites.n != 0 && s_extra_sites.has(caller_ra);
  if (!s_horizon || !device_hook::cdrom_load_in_progress()) return;
  if (!(s_horizon_any || horizon_site || (extra_site && s_extra_horizon))) return;
  uint32_t h = cycles_to_next_event();
  if (h <= 64) {
    const uint32_t cd = g_psx_devices->cdrom_cycles_to_irq_from(0xFFFFFFFFu, psx_get_cycle_count());
    if (cd >= 65 && cd <= 0xFFFFFFFEu) h = cd;
  }
  if (h < 65 || h > kMaxJump) return;
  psx_advance_cycles(h);
  if (extra_site) {
    ++s_query_stats.extra_hits;
    s_query_stats.extra_cycles += h;
  } else {
    ++s_query_stats.horizon_hits;
    s_query_stats.horizon_cycles += h;
  }
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  s_config = Config{func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr};
}

int psx_vsync_query_hle_try(CPUState *cpu, uint32_t pc) {
  if (s_config.func == 0 || pc != s_config.func) return 0;
  return psx_vsync_query_hle_enter(cpu, pc, s_config.counter, s_config.gpustat_ptr, s_config.timer1_ptr,
                                   s_config.timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState *cpu, uint32_t pc, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
  ++s_query_stats.calls;
  if (!s_query_enabled || cpu->gpr[R4] != 0xFFFFFFFFu) {
    ++s_query_stats.fallback_mode;
    return 0;
  }
  if (g_precise_mode) {
    ++s_query_stats.fallback_diagnostic;
    return 0;
  }
  if (cpu->read_word(gpustat_ptr_addr) != kGpuStat || cpu->read_word(timer1_ptr_addr) != kTimer1Value) {
    ++s_query_stats.fallback_layout;
    return 0;
  }
  ++s_query_stats.handled;
  horizon_jump(cpu->gpr[R31]);

  const uint32_t F = pc;
  uint32_t *r = cpu->gpr;
  psx_icache_fetch(cpu, F);
  step(cpu, reg_bit(R2));
  r[R2] = 0x80090000u;
  load(cpu, R2, gpustat_ptr_addr, R2);
  step(cpu, reg_bit(R3));
  r[R3] = 0x80090000u;
  load(cpu, R3, timer1_ptr_addr, R3);
  psx_icache_fetch(cpu, F + 0x10);
  step(cpu, reg_bit(R29));
  r[R29] -= 32;
  step(cpu, reg_bit(R29) | reg_bit(R31));
  guest_store(cpu, F + 0x14, r[R29] + 24, r[R31]);
  step(cpu, reg_bit(R17) | reg_bit(R29));
  guest_store(cpu, F + 0x18, r[R29] + 20, r[R17]);
  step(cpu, reg_bit(R16) | reg_bit(R29));
  guest_store(cpu, F + 0x1C, r[R29] + 16, r[R16]);
  psx_icache_fetch(cpu, F + 0x20);
  psx_cyc_load_word_timing_only(cpu, kGpuStat, R16, reg_bit(R2));
  r[R16] = 0;
  psx_cyc_load_word_timing_only(cpu, kTimer1Value, R2, reg_bit(R3));
  r[R2] = 0;
  step(cpu, reg_bit(R3));
  r[R3] = 0x80090000u;
  load(cpu, R3, timer1_cache_addr, R3);
  psx_icache_fetch(cpu, F + 0x30);
  step(cpu, 0);
  step(cpu, reg_bit(R2) | reg_bit(R3));
  r[R2] = r[R2] - r[R3];
  step(cpu, reg_bit(R4));
  step(cpu, reg_bit(R2) | reg_bit(R17));
  r[R17] = r[R2] & 0xFFFFu;
  safe_point(cpu, F + 0x40);
  psx_icache_fetch(cpu, F + 0x40);
  step(cpu, reg_bit(R2));
  r[R2] = 0x80090000u;
  load(cpu, R2, counter_addr, R2);
  step(cpu, 0);
  step(cpu, 0);
  safe_point(cpu, F + 0x130);
  psx_icache_fetch(cpu, F + 0x130);
  load(cpu, R31, r[R29] + 24, R29);
  load(cpu, R17, r[R29] + 20, R29);
  load(cpu, R16, r[R29] + 16, R29);
  step(cpu, reg_bit(R29));
  r[R29] += 32;
  psx_icache_fetch(cpu, F + 0x140);
  step(cpu, reg_bit(R31));
  step(cpu, 0);
  safe_point(cpu, r[R31]);
  cpu->pc = r[R31];
  return 1;
}

void psx_vsync_query_hle_set_enabled(int flag) { s_query_enabled = flag != 0; }
void psx_vsync_query_hle_set_horizon_enabled(int flag) { s_horizon = flag != 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag) { s_extra_horizon = flag != 0; }
void psx_vsync_query_hle_set_horizon_any(int flag) { s_horizon_any = flag != 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address) { s_sites.add(return_address); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address) { s_extra_sites.add(return_address); }

int psx_vsync_query_hle_stats_json(char *buffer, size_t size) {
  return std::snprintf(
      buffer, size,
      "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
      "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
      "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
      "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
      s_query_enabled, s_horizon, s_extra_horizon, s_horizon_any, static_cast<unsigned long long>(s_query_stats.calls),
      static_cast<unsigned long long>(s_query_stats.handled),
      static_cast<unsigned long long>(s_query_stats.fallback_mode),
      static_cast<unsigned long long>(s_query_stats.fallback_diagnostic),
      static_cast<unsigned long long>(s_query_stats.fallback_layout), s_sites.n,
      static_cast<unsigned long long>(s_query_stats.horizon_hits),
      static_cast<unsigned long long>(s_query_stats.horizon_cycles), s_extra_sites.n,
      static_cast<unsigned long long>(s_query_stats.extra_hits),
      static_cast<unsigned long long>(s_query_stats.extra_cycles));
}

void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles) {
  if (hits) *hits = s_query_stats.horizon_hits + s_query_stats.extra_hits;
  if (cycles) *cycles = s_query_stats.horizon_cycles + s_query_stats.extra_cycles;
}

void psx_vsync_query_hle_reset_for_tests(void) {
  s_config = Config{};
  s_query_enabled = s_horizon = s_extra_horizon = 1;
  s_horizon_any = 0;
  s_sites.n = s_extra_sites.n = 0;
  s_query_stats = Stats{};
}

}  // extern "C"
