// Precise execution slices and interpreter checkpoints.
//
// The gate (psx_slice_block_impl) runs at every compiled block entry while
// slices are on. A block runs precisely when it may not finish before the
// next device event, an interrupt is deliverable, or (with the cycle-faithful
// timing model) the CPU is held by DMA or the block reads GTE results whose
// timing matters. A precise slice interprets from the block's PC, offers an
// interrupt at every instruction boundary, and hands back to compiled code at
// the first dispatchable PC after a control transfer or an interrupt.
#include "core/precise_slice.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/gte_latency.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "core/memory.h"
#include "core/trace_hooks.h"

extern "C" {

int32_t g_psx_precise_slice = 0;
int32_t g_psx_slice_irq_handoff = 0;
int32_t g_psx_slice_slot_take = 0;
uint64_t g_slice_fired = 0;
uint64_t g_slice_entry_deliverable = 0;
uint32_t g_slice_probe_pc = 0;
uint32_t g_slice_probe_deadline = 0;
uint32_t g_slice_probe_bound = 0;
uint64_t g_slice_probe_cycle = 0;
uint32_t g_slice_last_block = 0;
uint32_t g_slice_last_first_pc = 0;
uint32_t g_slice_last_first_insn = 0;
uint64_t g_slice_last_committed = 0;
uint32_t g_slice_last_istat = 0;
uint32_t g_slice_last_imask = 0;
uint32_t g_slice_last_sr = 0;
uint32_t g_slice_exit_pc = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
uint32_t g_slice_exit_want = 0;
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint64_t g_source_cpu_facts_uncached = 0;

}  // extern "C"

namespace {

constexpr uint32_t kMaxIterations = 200000;
constexpr uint32_t kMaxScan = 0x80000;
constexpr uint32_t kPumpSitePrecise = 7;

enum BoundMode : int { kBoundExact = 0, kBoundNoSteal = 1, kBoundIcache = 2, kBoundNone = 3 };

bool s_settings_read = false;
bool s_always = false;
uint32_t s_margin = 0;
bool s_phase_deadline = false;
int s_bound_mode = kBoundExact;

uint64_t s_declined_in_exception = 0;
uint32_t s_declined_first_pc = 0;
uint64_t s_declined_cooldown = 0;

bool s_checkpoint_resume = false;

uint32_t env_margin() {
  const char *v = std::getenv("PSX_PRECISE_MARGIN");
  if (!v || !*v) return 0;
  errno = 0;
  char *end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  if (errno || end == v || n <= 0) return 0;
  return n > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

void read_settings() {
  if (s_settings_read) return;
  s_settings_read = true;
  s_always = env_flag_starts_with_one("PSX_PRECISE_ALWAYS");
  s_margin = env_margin();
  if (!device_hook::source_gpu_runtime_active()) return;
  const char *deadline = std::getenv("PSX_SLICE_GPU_DEADLINE");
  s_phase_deadline = deadline && std::strcmp(deadline, "phase") == 0;
  const char *bound = std::getenv("PSX_SLICE_BOUND");
  s_bound_mode = !bound                               ? kBoundExact
                 : std::strcmp(bound, "icache") == 0  ? kBoundIcache
                 : std::strcmp(bound, "none") == 0    ? kBoundNone
                 : std::strcmp(bound, "nosteal") == 0 ? kBoundNoSteal
                                                      : kBoundExact;
  g_psx_slice_irq_handoff = env_flag_starts_with_one_or("PSX_SLICE_IRQ_HANDOFF", s_phase_deadline);
  g_psx_slice_slot_take = env_flag_starts_with_one("PSX_SLICE_SLOT_TAKE");
}

uint32_t sat32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

bool is_load(uint32_t w) {
  const uint32_t op = w >> 26;
  return (op >= 0x20 && op <= 0x26) || op == 0x32;
}
bool is_gte_command(uint32_t w) { return (w >> 26) == 0x12 && (w & (1u << 25)); }
bool is_muldiv(uint32_t w) { return (w >> 26) == 0 && (w & 63) >= 0x18 && (w & 63) <= 0x1B; }
bool is_gte_read(uint32_t w) {
  const uint32_t rs = (w >> 21) & 31;
  return (w >> 26) == 0x12 && (rs == 0 || rs == 2) && ((w >> 16) & 31) != 0;
}

// The block lies entirely in the first 2 MiB of physical memory.
bool block_in_first_2mb(uint32_t pc, uint32_t count) {
  return uint64_t(pc & 0x1FFFFFFFu) + uint64_t(count) * 4 <= 0x200000u;
}

uint32_t waits(const CPUState *cpu, uint64_t now) {
  const uint64_t gte = cpu->gte_ready_cycle > now ? cpu->gte_ready_cycle - now : 0;
  const uint64_t muldiv = cpu->muldiv_ready_cycle > now ? cpu->muldiv_ready_cycle - now : 0;
  return sat32(gte + muldiv);
}

uint32_t current_sr() { return memory_get_sr(); }
uint32_t current_cause() {
  const uint32_t *cause = psx_irq_refresh_cause_ip2();
  return cause ? *cause : 0;
}

// One interrupt check at pc from inside the slice; answers where to go on.
uint32_t check_at(CPUState *cpu, uint32_t pc) {
  g_slice_last_committed = psx_get_cycle_count();
  g_slice_last_istat = i_stat;
  g_slice_last_imask = i_mask;
  g_slice_last_sr = cpu->cop0[12];
  cpu->pc = pc;
  const uint32_t saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = pc;
  g_cosim_dirty_pump_site = kPumpSitePrecise;
  psx_check_interrupts(cpu);
  g_dirty_safe_resume_pc = 0;
  g_cosim_dirty_pump_site = saved_site;
  ++g_slice_irq_taken;
  if (cpu->pc == 0) {
    ++g_async_rfe_fire_count;
    return pc;
  }
  return cpu->pc;
}

}  // namespace

extern "C" {

void psx_precise_slice_init_from_env(void) {
  g_psx_precise_slice = env_flag_starts_with_one("PSX_PRECISE_SLICE") ? 1 : 0;
}

int precise_irq_deliverable(void) {
  psx_cyc_batch_flush();
  const uint32_t sr = current_sr();
  const uint32_t cause = current_cause();
  if (!((sr & cause & 0x300u) || (i_stat & i_mask))) return 0;
  const bool deliverable = (sr & 1u) && ((sr & 0x400u) || (sr & cause & 0x300u));
  if (in_exception) {
    if (deliverable && !s_declined_in_exception++) s_declined_first_pc = g_dirty_safe_resume_pc;
    return 0;
  }
  if (psx_interrupt_cooldown_active()) {
    if (deliverable) ++s_declined_cooldown;
    return 0;
  }
  return deliverable ? 1 : 0;
}

int psx_precise_irq_before_public(CPUState *, uint32_t pc) {
  return precise_irq_deliverable() && psx_irq_opcode_eligible(pc) &&
                 ((pc & 0x1FF80000u) != 0x1FC00000u || psx_is_dispatchable(pc))
             ? 1
             : 0;
}

void source_cpu_block_facts(uint32_t pc, uint32_t count, SourceCpuBlockFacts *facts) {
  *facts = SourceCpuBlockFacts{};
  ++g_source_cpu_facts_uncached;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = fetch_word(pc + 4 * i);
    if (is_load(w)) ++facts->loads;
    if (is_gte_command(w)) facts->extra_cycles += psx_gte_cmd_latency(w);
    if (is_muldiv(w)) facts->extra_cycles += 37;
    if (is_gte_read(w)) facts->gte_value_delay = 1;
  }
}

uint32_t source_cpu_block_bound_facts(const CPUState *cpu, uint32_t pc, uint32_t count, uint32_t load_cost,
                                      const SourceCpuBlockFacts *facts) {
  const uint64_t now = psx_get_cycle_count();
  uint64_t bound = cpu->gte_ready_cycle <= now ? count : cpu->gte_ready_cycle - now + count;
  if (cpu->muldiv_ready_cycle > now) bound += cpu->muldiv_ready_cycle - now;
  bound += uint64_t(load_cost) * facts->loads + facts->extra_cycles;
  if (count > 1024 || pc > 0x9FFFFFFFu || g_psx_icache_active < 0) {
    bound += 7ull * count;
  } else if (g_psx_icache_active) {
    const uint32_t first = pc & ~15u, last = (pc + 4 * (count ? count - 1 : 0)) & ~15u;
    for (uint32_t line = first; count && line <= last; line += 16)
      if (g_psx_icache_tv[(line >> 2) & 0x3FFu] != line) bound += 7;
  }
  return sat32(bound);
}

uint32_t source_cpu_block_bound_ex(const CPUState *cpu, uint32_t pc, uint32_t count, uint32_t deadline,
                                   uint32_t load_cost) {
  const uint64_t wait = waits(cpu, psx_get_cycle_count());
  const uint64_t quick = wait + uint64_t(count) * (uint64_t(load_cost) + 88);
  if (quick < deadline) return static_cast<uint32_t>(quick);
  if (count > kMaxScan || !block_in_first_2mb(pc, count)) return 0xFFFFFFFFu;
  uint64_t bound = wait + 8ull * count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = fetch_word(pc + 4 * i);
    if (is_load(w)) bound += load_cost;
    if (is_gte_command(w)) bound += psx_gte_cmd_latency(w);
    if (is_muldiv(w)) bound += 37;
  }
  return sat32(bound);
}

int source_cpu_block_gte_value_delay(uint32_t pc, uint32_t count) {
  if (count > kMaxScan || !block_in_first_2mb(pc, count)) return 1;
  for (uint32_t i = 0; i < count; ++i)
    if (is_gte_read(fetch_word(pc + 4 * i))) return 1;
  return 0;
}

int psx_slice_block_impl(CPUState *cpu, uint32_t pc, uint32_t count, int force) {
  if (!g_psx_precise_slice || g_precise_mode || in_exception) return 0;
  read_settings();
  if (!force && !s_always && !device_hook::source_gpu_runtime_active()) {
    // The common case: the block ends before the next device service point,
    // which no device event precedes, and no interrupt is even pending.
    if (g_psx_cyc_batch || g_psx_cyc_batch_limit || (g_psx_cyc_local_acc && *g_psx_cyc_local_acc))
      psx_cyc_batch_flush();
    const uint64_t now = psx_cycle_count;
    const uint32_t bound = sat32(uint64_t(count) + s_margin);
    const bool quiet = !(cpu->cop0[12] & cpu->cop0[13] & 0x300u) && !(i_stat & i_mask);
    if (quiet && psx_next_service_cycle > now && bound < psx_next_service_cycle - now) {
      g_slice_probe_pc = pc;
      g_slice_probe_deadline = sat32(psx_next_service_cycle - now);
      g_slice_probe_bound = bound;
      g_slice_probe_cycle = now;
      return 0;
    }
  }
  uint32_t deadline, bound;
  bool halted = false, gte_delay = false;
  if (device_hook::source_gpu_runtime_active()) {
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    const uint32_t d = cycles_to_next_event();
    const uint32_t g = s_phase_deadline ? device_hook::source_gpu_runtime_cycles_to_slice_deadline()
                                        : device_hook::source_gpu_runtime_cycles_to_event();
    deadline = d < g ? d : g;
    halted = device_hook::dma_cpu_source_halted() != 0;
    const bool gte_usable = (cpu->cop0[12] >> 30) & 1u;
    if (!force && (pc & 0x1FE00000u) == 0) {
      const uint32_t load_cost = (halted || device_hook::dma_source_transfer_active()) ? 240 : 40;
      if (s_bound_mode == kBoundIcache) {
        SourceCpuBlockFacts facts;
        source_cpu_block_facts(pc, count, &facts);
        bound = source_cpu_block_bound_facts(cpu, pc, count, load_cost, &facts);
        if (gte_usable) gte_delay = facts.gte_value_delay != 0;
      } else {
        bound = s_bound_mode == kBoundNone ? 0
                                           : source_cpu_block_bound_ex(cpu, pc, count, deadline,
                                                                       s_bound_mode == kBoundExact ? 240 : load_cost);
        if (gte_usable) gte_delay = source_cpu_block_gte_value_delay(pc, count) != 0;
      }
    } else {
      bound = count;
    }
  } else {
    // The devices' event distances count from the cycle they were last
    // advanced to; the counter may be ahead of it.
    const uint32_t d = cycles_to_next_event();
    const uint64_t lag = psx_get_cycle_count() - psx_devices_synced_cycle();
    deadline = lag >= d ? 0 : static_cast<uint32_t>(d - lag);
    bound = count;
  }
  bound = sat32(uint64_t(bound) + s_margin);
  g_slice_probe_pc = pc;
  g_slice_probe_deadline = deadline;
  g_slice_probe_bound = bound;
  g_slice_probe_cycle = psx_get_cycle_count();
  const bool deliverable = precise_irq_deliverable() != 0;
  if (!(force || s_always || halted || deliverable || bound >= deadline || gte_delay)) return 0;
  if (deliverable) ++g_slice_entry_deliverable;
  ++g_slice_fired;
  g_slice_last_block = pc;
  cpu->pc = pc;
  psx_run_precise(cpu);
  return 1;
}

void psx_run_precise(CPUState *cpu) {
  const int32_t saved_precise = g_precise_mode, saved_interp = g_dirty_interp_active, saved_phase = g_exec_phase;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  uint32_t pc = cpu->pc;
  const uint32_t first_pc = pc;
  g_slice_last_first_pc = pc;
  g_slice_last_first_insn = fetch_word(pc);
  g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = 0;
  g_slice_exit_want = g_slice_exit_dispatchable = 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(pc) ? 1 : 0;

  if (s_checkpoint_resume) {
    s_checkpoint_resume = false;
    const PsxInterpCheckpoint cp = s_checkpoint;
    s_checkpoint = PsxInterpCheckpoint{};
    if (cp.in_slot) {
      const uint64_t before = g_slice_irq_taken;
      const int interrupted = exec_delay_slot(cpu, pc, cp.slot_target, cp.slot_taken);
      if (interrupted && g_slice_irq_taken != before && cpu->pc) pc = cpu->pc;
      else pc = cp.slot_taken ? cp.slot_target : pc + 4;
      cpu->pc = pc;
    }
  }

  uint32_t reason = 0;
  uint32_t iter = 0;
  bool taken = false;
  for (; iter < kMaxIterations && !reason; ++iter) {
    if (!taken && precise_irq_deliverable()) {
      pc = check_at(cpu, pc);
      taken = true;
      if (cpu->load_delay_reg == 0 && psx_is_dispatchable(pc)) reason = 1;
      continue;
    }
    g_unsupported_seen = 0;
    cpu->pc = pc;
    uint32_t next = 0;
    const int transferred = exec_one(cpu, pc, &next);
    ++g_dirty_ram_insns_run;
    if (transferred) next = cpu->pc;
    if (g_unsupported_seen) {
      pc = next;
      reason = 2;
      break;
    }
    bool interrupted = false;
    if (!taken && precise_irq_deliverable()) {
      const uint32_t at = next;
      next = check_at(cpu, at);
      taken = true;
      interrupted = true;
    }
    cpu->pc = next;
    pc = next;
    if (g_psx_call_bail) {
      reason = 3;
      break;
    }
    const bool straight = !transferred && !interrupted;
    if ((!taken && straight) || cpu->load_delay_reg != 0 || !psx_is_dispatchable(pc)) continue;
    reason = 1;
  }
  if (!reason) reason = 4;
  cpu->pc = pc;
  g_slice_exit_pc = pc;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = iter;
  g_slice_exit_want = reason == 1 ? 1 : 0;
  g_slice_exit_dispatchable = psx_is_dispatchable(pc) ? 1 : 0;
  g_slice_exit_dirty = dirty_ram_is_dirty(pc) ? 1 : 0;
  psx_publish_note(9, pc, first_pc);
  g_precise_mode = saved_precise;
  g_dirty_interp_active = saved_interp;
  g_exec_phase = saved_phase;
}

void psx_slice_diag_write(const char *directory) {
  if (!directory) return;
  char path[4096];
  const int n = std::snprintf(path, sizeof path, "%s/slice-diag.json", directory);
  if (n < 0 || n >= int(sizeof path)) return;
  std::FILE *f = std::fopen(path, "w");
  if (!f) return;
  std::fprintf(
      f,
      "{\n  \"schema\": \"psx-slice-diag-v2\",\n"
      "  \"scope\": \"composed counters; legacy phase/deadline histograms not collected\",\n"
      "  \"precise_slice_enabled\": %u,\n  \"slices_fired\": %llu,\n  \"slice_irqs\": %llu,\n"
      "  \"interpreted_instructions\": %llu,\n"
      "  \"last_gate\": {\n    \"pc\": %u,\n    \"deadline\": %u,\n    \"bound\": %u,\n    \"cycle\": %llu\n  },\n"
      "  \"last_exit\": {\n    \"pc\": %u,\n    \"reason\": %u,\n    \"iterations\": %u\n  },\n"
      "  \"block_facts_cache\": {\n    \"hits\": 0,\n    \"fills\": 0,\n    \"uncached\": %llu\n  }\n}\n",
      unsigned(g_psx_precise_slice ? 1 : 0), static_cast<unsigned long long>(g_slice_fired),
      static_cast<unsigned long long>(g_slice_irq_taken), static_cast<unsigned long long>(g_dirty_ram_insns_run),
      g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound,
      static_cast<unsigned long long>(g_slice_probe_cycle), g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
      static_cast<unsigned long long>(g_source_cpu_facts_uncached));
  std::fclose(f);
}

// -- The interpreter checkpoint ---------------------------------------------

void dirty_ram_checkpoint_enter(uint32_t pc, uint32_t in_slot, uint32_t branch_next, uint32_t taken) {
  s_checkpoint = PsxInterpCheckpoint{1, pc, static_cast<uint8_t>(in_slot ? 1 : 0), branch_next,
                                     static_cast<uint8_t>(taken ? 1 : 0)};
}

void dirty_ram_checkpoint_leave(void) { s_checkpoint = PsxInterpCheckpoint{}; }

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) { return s_checkpoint.active ? s_checkpoint.pc : pc; }

void dirty_ram_checkpoint_write(uint8_t *buffer) {
  if (!buffer) return;
  const bool active = s_checkpoint.active != 0;
  uint32_t w[9] = {active ? 1u : 0u,
                   active ? s_checkpoint.pc : 0u,
                   active ? s_checkpoint.in_slot : 0u,
                   active ? s_checkpoint.slot_target : 0u,
                   active ? s_checkpoint.slot_taken : 0u,
                   0,
                   0,
                   0,
                   0};
  if (!device_hook::source_gpu_runtime_active()) dirty_ram_ld_delay_save(w + 5);
  for (int i = 0; i < 9; ++i) le_bytes::put32(buffer + 4 * i, w[i]);
}

int dirty_ram_checkpoint_validate(const uint8_t *buffer, uint32_t length) {
  if (!buffer || length != 36) return 0;
  uint32_t w[9];
  for (int i = 0; i < 9; ++i) w[i] = le_bytes::get32(buffer + 4 * i);
  if (w[0] > 1 || w[2] > 1 || w[4] > 1) return 0;
  if ((w[1] & 3) || (w[3] & 3)) return 0;
  if (!w[0] && (w[1] || w[2] || w[3] || w[4])) return 0;
  if (device_hook::source_gpu_runtime_active()) {
    if (w[5] || w[6] || w[7] || w[8]) return 0;
  } else {
    if (w[8] > 1 || w[7] > 1 || w[5] >= 32) return 0;
    if (w[7] && !w[8]) return 0;
  }
  return 1;
}

int dirty_ram_checkpoint_read(const uint8_t *buffer, uint32_t length) {
  if (!dirty_ram_checkpoint_validate(buffer, length)) return 0;
  uint32_t w[9];
  for (int i = 0; i < 9; ++i) w[i] = le_bytes::get32(buffer + 4 * i);
  if (!device_hook::source_gpu_runtime_active()) dirty_ram_ld_delay_restore(w + 5);
  s_checkpoint = PsxInterpCheckpoint{static_cast<uint8_t>(w[0]), w[1], static_cast<uint8_t>(w[2]), w[3],
                                     static_cast<uint8_t>(w[4])};
  s_checkpoint_resume = w[0] != 0;
  return 1;
}

int dirty_ram_checkpoint_resume_pending(void) { return s_checkpoint_resume ? 1 : 0; }

void dirty_ram_checkpoint_resume(CPUState *cpu) {
  if (s_checkpoint_resume) psx_run_precise(cpu);
}

void psx_precise_slice_reset_for_tests(void) {
  s_settings_read = false;
  s_always = false;
  s_margin = 0;
  s_phase_deadline = false;
  s_bound_mode = kBoundExact;
  s_checkpoint_resume = false;
  g_slice_fired = g_slice_entry_deliverable = 0;
  g_slice_exit_reason = 0;
}

}  // extern "C"
