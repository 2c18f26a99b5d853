// Idle-loop skipping. The detector watches the PCs at which the safe point is
// reached. A loop is confirmed when six visits in a row at one PC show the
// same iteration: same cycle cost, no device register access, at most one
// register counting down by one and at most one memory word counting down by
// one (the latter only at configured counter sites). Then guest time jumps
// forward over the whole iterations that end before the next observable
// event, never more than 1,200,000 cycles at once, and the counter's effect
// is applied; the iteration that reaches the event runs for real.
#include "core/idle_skip.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/services.h"

extern "C" {

int32_t g_idle_skip_enabled = -1;
int32_t g_idle_skip_ext = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

}  // extern "C"

namespace {

constexpr int kMaxIdleSites = 16;
constexpr uint32_t kMaxQuantum = 32768;
constexpr uint64_t kMaxSkip = 1200000;
constexpr uint32_t kMaxInnerEdges = 8;
constexpr int32_t kNoPattern = -2;
constexpr int32_t kNoRegister = -1;

PsxIdleHostWriter s_host_writer = nullptr;
int32_t s_dummy_flag = 0;
const uint32_t s_placeholder = 0;
int32_t *s_track_flag = &s_dummy_flag;
const uint32_t *s_track_addr = &s_placeholder;
const uint32_t *s_track_val = &s_placeholder;
bool s_track_real = false;

uint32_t s_idle_sites[kMaxIdleSites];
int s_idle_site_count = 0;
bool s_idle_audited_only = false;

uint32_t s_idle_pc = 0;
bool s_idle_have_snapshot = false;
uint32_t s_idle_edges = 0;
uint32_t s_idle_iter_edges = 0;
uint32_t s_idle_streak = 0;
uint64_t s_idle_io_count = 0;
uint64_t s_idle_store_count = 0;
uint64_t s_idle_cycle = 0;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi = 0, s_idle_lo = 0;
int64_t s_idle_store_addr = -1;
uint32_t s_idle_store_val = 0;
uint32_t s_idle_quantum = 0;
int32_t s_idle_progress_reg = kNoPattern;
int32_t s_idle_progress_delta = 0;
bool s_idle_mem_progress = false;

void reset_pattern() {
  s_idle_streak = 0;
  s_idle_quantum = 0;
  s_idle_progress_reg = kNoPattern;
  s_idle_progress_delta = 0;
  s_idle_mem_progress = false;
}

void clear_tracking_if_audited() {
  if (s_idle_audited_only) *s_track_flag = 0;
}

void drop_candidate() {
  s_idle_pc = 0;
  s_idle_have_snapshot = false;
  s_idle_edges = 0;
  s_idle_iter_edges = 0;
  reset_pattern();
}

bool is_site(uint32_t pc) {
  for (int i = 0; i < s_idle_site_count; ++i)
    if (s_idle_sites[i] == pc) return true;
  return false;
}

void take_snapshot(const CPUState *cpu) {
  std::memcpy(s_idle_gpr, cpu->gpr, sizeof s_idle_gpr);
  s_idle_hi = cpu->hi;
  s_idle_lo = cpu->lo;
}

void record_visit() {
  s_idle_cycle = psx_get_cycle_count();
  s_idle_store_count = g_guest_store_count;
  s_idle_io_count = g_mmio_access_count;
}

void restart_at(uint32_t pc) {
  s_idle_pc = pc;
  reset_pattern();
  s_idle_have_snapshot = false;
  s_idle_store_addr = -1;
  s_idle_edges = 0;
  record_visit();
}

bool ext_enabled() {
  if (g_idle_skip_ext < 0) g_idle_skip_ext = env_flag_starts_with_one("PSX_IDLE_SKIP_EXT") ? 1 : 0;
  return g_idle_skip_ext > 0;
}

// Steps 7 to 9 at the candidate PC with a snapshot. The store of this
// iteration is (addr, val), addr -1 for none.
void compare_and_skip(CPUState *cpu, int64_t addr, uint32_t val) {
  int changed = 0;
  int reg = 0;
  for (int r = 1; r < 32 && changed < 2; ++r) {
    if (cpu->gpr[r] != s_idle_gpr[r]) {
      ++changed;
      reg = r;
    }
  }
  int32_t progress;
  if (cpu->hi != s_idle_hi || cpu->lo != s_idle_lo || changed > 1) progress = kNoPattern;
  else if (changed == 0) progress = kNoRegister;
  else progress = (s_idle_gpr[reg] - cpu->gpr[reg] == 1u) ? reg : kNoPattern;
  bool mem_progress = false;
  if (addr < 0) {
    if (s_idle_store_addr >= 0) progress = kNoPattern;
  } else {
    const bool ok = s_idle_store_addr == addr && val >= 2 && val + 1 == s_idle_store_val &&
                    (progress < 1 || cpu->gpr[progress] == val);
    if (ok) mem_progress = true;
    else progress = kNoPattern;
  }
  const uint64_t now = psx_get_cycle_count();
  const uint64_t quantum = now - s_idle_cycle;
  bool confirmed = false;
  if (progress == kNoPattern || quantum < 1 || quantum > kMaxQuantum) {
    reset_pattern();
  } else {
    const int32_t delta = progress > 0 ? -1 : 0;
    if (s_idle_quantum == quantum && s_idle_progress_reg == progress && s_idle_progress_delta == delta &&
        s_idle_mem_progress == mem_progress && s_idle_iter_edges == s_idle_edges) {
      confirmed = s_idle_streak >= 3;
      if (s_idle_streak < 999999) ++s_idle_streak;
    } else {
      s_idle_quantum = static_cast<uint32_t>(quantum);
      s_idle_progress_reg = progress;
      s_idle_progress_delta = delta;
      s_idle_mem_progress = mem_progress;
      s_idle_streak = 1;
    }
  }
  s_idle_store_addr = addr;
  s_idle_store_val = val;
  s_idle_iter_edges = s_idle_edges;
  take_snapshot(cpu);
  record_visit();
  s_idle_edges = 0;
  if (!confirmed) return;
  const bool inner = s_idle_iter_edges != 0;
  if (inner && !s_idle_mem_progress) return;

  // The horizon is counted from where the devices were last brought up to;
  // the guest is ahead of them by the lag. Without it, a skip would pass the
  // event by the lag and the loop would see its interrupt that much late.
  uint64_t horizon = psx_idle_cycles_to_next_observable_event();
  const uint64_t lag = psx_get_cycle_count() - psx_devices_synced_cycle();
  if (horizon <= lag) return;
  horizon -= lag;
  const uint64_t q = s_idle_quantum;
  if (horizon <= q) return;
  // Only whole iterations that end before the event: the last one, which
  // reaches it, runs for real, so the devices are brought up to the event at
  // the very instruction the loop would reach it with, and its interrupt is
  // taken at that iteration's own check.
  uint64_t k = (horizon - 1) / q;
  if (s_idle_progress_reg > 0) {
    const uint32_t v = cpu->gpr[s_idle_progress_reg];
    const uint64_t cap = v ? v - 1u : 0u;
    if (k > cap) k = cap;
  }
  if (s_idle_mem_progress) {
    const uint64_t cap = s_idle_store_val < 2 ? 0 : s_idle_store_val - 1u;
    if (k > cap) k = cap;
  }
  if (k == 0 || k * q > kMaxSkip) return;

  if (s_idle_progress_reg > 0) cpu->gpr[s_idle_progress_reg] -= static_cast<uint32_t>(k);
  if (s_idle_mem_progress)
    s_host_writer(static_cast<uint32_t>(s_idle_store_addr), s_idle_store_val - static_cast<uint32_t>(k));
  ++g_idle_skip_count;
  g_idle_skip_cycles += k * q;
  g_idle_skip_last_pc = s_idle_pc;
  g_idle_skip_last_quantum = static_cast<uint32_t>(q);
  psx_advance_cycles(static_cast<uint32_t>(k * q));
  s_idle_streak = 0;
  take_snapshot(cpu);
  if (s_idle_mem_progress) s_idle_store_val -= static_cast<uint32_t>(k);
  else s_idle_store_addr = -1;
  s_idle_have_snapshot = true;
  record_visit();
}

}  // namespace

extern "C" {

int psx_idle_skip_is_enabled(void) {
  if (psx_svc_netplay_active() || psx_svc_selfcheck_enabled()) return 0;
  if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_flag_starts_with_one("PSX_IDLE_SKIP") ? 1 : 0;
  return g_idle_skip_enabled > 0 ? 1 : 0;
}

void psx_idle_skip_apply_config(int idle_skip, int store_counters, const uint32_t *sites, int32_t count) {
  g_idle_skip_enabled = env_flag_starts_with_one_or("PSX_IDLE_SKIP", idle_skip != 0);
  g_idle_skip_ext = env_flag_starts_with_one_or("PSX_IDLE_SKIP_EXT", store_counters != 0);
  psx_idle_skip_set_store_counter_sites(sites, count);
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
}

void psx_idle_skip_set_host_writer(PsxIdleHostWriter writer) { s_host_writer = writer; }

void psx_idle_skip_set_store_tracker(int32_t *flag, uint32_t *last_address, uint32_t *last_value) {
  s_track_real = flag != nullptr;
  s_track_flag = flag ? flag : &s_dummy_flag;
  s_track_addr = last_address ? last_address : &s_placeholder;
  s_track_val = last_value ? last_value : &s_placeholder;
}

void psx_idle_skip_set_store_counter_sites(const uint32_t *sites, int32_t count) {
  if (!sites || count < 0) count = 0;
  if (count > kMaxIdleSites) count = kMaxIdleSites;
  for (int i = 0; i < count; ++i) s_idle_sites[i] = sites[i];
  s_idle_site_count = count;
}

void psx_idle_skip_set_audited_only(int flag) {
  s_idle_audited_only = flag != 0;
  drop_candidate();
  if (s_idle_audited_only) *s_track_flag = 0;
}

void psx_idle_note_check(CPUState *cpu, uint32_t pc) {
  if (g_idle_note_suppress || g_ls_replay_active) return;
  if (psx_svc_netplay_active() || psx_svc_selfcheck_enabled() || !psx_idle_skip_is_enabled()) {
    clear_tracking_if_audited();
    return;
  }
  if (s_idle_audited_only && (s_idle_site_count == 0 || !is_site(pc))) {
    drop_candidate();
    *s_track_flag = 0;
    return;
  }
  if (pc == 0 || in_exception || g_psx_call_bail || g_precise_mode || g_ls_mode != 0) {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snapshot = false;
    s_idle_edges = 0;
    clear_tracking_if_audited();
    return;
  }
  const bool ext = s_track_real && s_host_writer && ext_enabled();
  *s_track_flag = ext ? 1 : 0;
  const bool site_loop = ext && is_site(s_idle_pc ? s_idle_pc : pc);
  const bool io_quiet = g_mmio_access_count == s_idle_io_count;

  if (site_loop && s_idle_pc && pc != s_idle_pc && s_idle_edges < kMaxInnerEdges && io_quiet) {
    ++s_idle_edges;
    return;
  }
  int64_t addr = -1;
  uint32_t val = 0;
  const uint64_t stores = g_guest_store_count - s_idle_store_count;
  if (stores != 0) {
    const uint32_t a = *s_track_addr;
    const bool in_ram = (a & 0x1F800000u) == 0;
    const bool in_scratchpad = ((a & 0x1FFFFFFFu) - 0x1F800000u) < 1024u;
    const bool ok = site_loop && stores == 1 && (a & 3) == 0 && (in_ram || in_scratchpad);
    if (!ok) {
      restart_at(pc);
      return;
    }
    addr = a;
    val = *s_track_val;
  }
  if (pc == s_idle_pc && io_quiet) {
    if (s_idle_have_snapshot) {
      compare_and_skip(cpu, addr, val);
    } else {
      take_snapshot(cpu);
      s_idle_store_addr = addr;
      s_idle_store_val = val;
      s_idle_iter_edges = s_idle_edges;
      reset_pattern();
      s_idle_edges = 0;
      s_idle_have_snapshot = true;
      s_idle_cycle = psx_get_cycle_count();
      s_idle_store_count = g_guest_store_count;
    }
    return;
  }
  restart_at(pc);
}

void psx_idle_skip_resync_after_restore(uint64_t counter) {
  drop_candidate();
  s_idle_cycle = counter;
  clear_tracking_if_audited();
}

}  // extern "C"
