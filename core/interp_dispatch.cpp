// Interpreted dispatch: acceptance of a PC, the PC table and execution
// evidence, the entry poll, the block loop with its interrupt pump sites and
// instruction guard, the call and return contract of interpreted calls, the
// guest-span runner and the parked load-delay slot.
#include "core/interp_dispatch.h"

#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/core_util.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/irq_fast_exit.h"
#include "core/kernel_bless.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/precise_slice.h"
#include "core/services.h"
#include "core/trace_hooks.h"
#include "core/traps.h"
#include "debug/interp_report.h"

extern "C" {

uint32_t g_dirty_ram_exec_page_bitmap[64] = {};
uint32_t *g_dirty_ram_exec_pc_bitmap = nullptr;
uint32_t *g_dirty_ram_dispatch_pc_bitmap = nullptr;
uint32_t *g_dirty_ram_dispatch_seg_bitmap[3] = {nullptr, nullptr, nullptr};

int32_t g_dirty_interp_active = 0;
int32_t g_exec_phase = 0;
int32_t g_psx_dispatch_depth = 0;
int32_t g_psx_call_bail = 0;
int32_t g_precise_mode = 0;
uint64_t g_sentinel_reach_traps = 0;
uint64_t g_async_rfe_fire_count = 0;

PcStatEntry *g_dirty_ram_pc_table = nullptr;
PsxPcZeroLatch g_pczero_latched = {};
PsxDirtyBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
PsxDirtyFlowLog g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;
PsxDirtyInsnLog g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;
uint32_t g_insn_gate_lo = 0;
uint32_t g_insn_gate_hi = 0;
uint64_t g_async_rfe_set_count = 0;
PsxCallretEntry g_callret_ring[PSX_CALLRET_RING] = {};
uint32_t g_callret_lo = 0;
uint32_t g_callret_hi = 0;
uint64_t g_callret_seq = 0;
uint32_t g_dirty_interp_chain_target = 0;
uint32_t g_nl_exit_code = 0;

uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint64_t g_pczero_count = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;

uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char *g_dirty_ram_last_unsupported_reason = nullptr;

}  // extern "C"

namespace {

constexpr uint32_t kExceptionSentinel = 0x80000048u;
constexpr uint32_t kGuardInsns = 1000000;
constexpr uint64_t kPumpGap = 4096;

uint32_t s_span_lo = 0;
uint32_t s_span_hi = 0;
struct SpanFailure {
  uint32_t kind, pc, start, end, ra, last_pc, insns, pad;
};
SpanFailure s_span_failure = {};

InterpPreloadSummary s_pc_table_preload = {};

uint32_t s_ld_pend_armed = 0;
uint32_t s_ld_pend_age = 0;
uint32_t s_ld_pend_rt = 0;
uint32_t s_ld_pend_val = 0;

uint64_t s_last_dirty_irq_pump_insns = 0;
uint32_t s_entry_poll_counter = 0;
int s_recursion_limit = -1;
int s_entry_poll = -1;
bool s_recursion_halted = false;

int recursion_limit() {
  if (s_recursion_limit < 0) {
    int n = static_cast<int>(env_long_prefix_or("PSX_RECURSION_LIMIT", 256));
    s_recursion_limit = n < 33 ? 32 : n;
  }
  return s_recursion_limit;
}

bool entry_poll_on() {
  if (s_entry_poll < 0) {
    s_entry_poll = env_flag_unless_starts_zero("PSX_DIRTY_ENTRY_POLL") ? 1 : 0;
  }
  return s_entry_poll != 0;
}

inline uint32_t phys_of(uint32_t pc) { return pc & 0x1FFFFFFFu; }
inline bool in_span(uint32_t pc) {
  const uint32_t p = phys_of(pc);
  return s_span_hi && p >= s_span_lo && p < s_span_hi;
}

uint32_t *alloc_plane() { return static_cast<uint32_t *>(std::calloc(PSX_EVIDENCE_WORDS, sizeof(uint32_t))); }

// The PC table entry of a PC (taken when free); null when every probe of the
// bounded sequence is held by other PCs.
PcStatEntry *pc_table_entry(uint32_t pc) {
  if (!g_dirty_ram_pc_table) {
    g_dirty_ram_pc_table = static_cast<PcStatEntry *>(std::calloc(PSX_PC_TABLE_ENTRIES, sizeof(PcStatEntry)));
    if (!g_dirty_ram_pc_table) return nullptr;
  }
  const uint32_t key = phys_of(pc) ? phys_of(pc) : 0xFFFFFFFFu;
  uint32_t h = pc * 227761u;
  for (int pair = 0; pair < 64; ++pair, h += 2) {
    for (uint32_t k = 0; k < 2; ++k) {
      PcStatEntry &e = g_dirty_ram_pc_table[(h + k) & (PSX_PC_TABLE_ENTRIES - 1)];
      if (e.pc == key) return &e;
      if (e.pc == 0) {
        e.pc = key;
        return &e;
      }
    }
  }
  return nullptr;
}

void mark_dispatched(uint32_t pc) {
  const uint32_t p = phys_of(pc);
  if ((pc & 3) || p >= 0x00800000u) return;
  psx_interp_evidence_alloc();
  const uint32_t word = p >> 2;
  const uint32_t b = 1u << (word & 31);
  if (g_dirty_ram_dispatch_pc_bitmap) g_dirty_ram_dispatch_pc_bitmap[word >> 5] |= b;
  const uint32_t seg = pc >> 29;
  const int plane = seg == 0 ? 0 : seg == 4 ? 1 : seg == 5 ? 2 : -1;
  if (plane >= 0 && g_dirty_ram_dispatch_seg_bitmap[plane]) g_dirty_ram_dispatch_seg_bitmap[plane][word >> 5] |= b;
}

// One interrupt check made from here with the given resume PC and site.
// Returns 0 to go on at the resume PC, 1 when an interrupt redirected
// (the PC field holds the new PC), 2 when a call bail is pending.
int pump_check(CPUState *cpu, uint32_t resume, uint32_t site) {
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  cpu->pc = resume;
  // Frozen guest time and the common exits with no cycle batch to commit read
  // none of the resume state: it is published (and put back) only for the
  // full check.
  const bool quiet = g_psx_guest_time_frozen ||
                     (!((g_psx_cyc_local_acc && *g_psx_cyc_local_acc) || g_psx_cyc_batch || g_psx_cyc_batch_limit) &&
                      psx_irq_take_fast_exit(cpu));
  if (!quiet) [[unlikely]] {
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts_at_inline(cpu, resume);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
  }
  if (g_psx_call_bail) return 2;
  if (cpu->pc == 0) {
    cpu->pc = resume;
    ++g_async_rfe_fire_count;
  }
  return same29(cpu->pc, resume) ? 0 : 1;
}

// As pump_check, but nothing when a check already ran at this cycle for pc.
int pump_check_once(CPUState *cpu, uint32_t resume, uint32_t site) {
  if (psx_irq_checked_now_inline(resume)) {
    cpu->pc = resume;
    return 0;
  }
  return pump_check(cpu, resume, site);
}

void note_last_unsupported(uint32_t entry, const CPUState *cpu, uint32_t insns, uint32_t pc, uint32_t insn,
                           const char *reason) {
  g_dirty_ram_last_unsupported_entry = entry;
  g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
  g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
  g_dirty_ram_last_unsupported_insns = insns;
  g_dirty_ram_last_unsupported_pc = pc;
  g_dirty_ram_last_unsupported_insn = insn;
  g_dirty_ram_last_unsupported_reason = reason;
}

struct BlockRun {
  CPUState *cpu;
  uint32_t entry_pc;
  uint32_t ra;
  bool span;
  bool follow;
  PcStatEntry *entry;
};

enum class BlockEnd { Ended, Exit, Refused };

void end_block(BlockRun &b, uint32_t i) {
  ++g_dirty_ram_blocks_run;
  if (b.entry) b.entry->insns += i + 1;
  g_dirty_interp_chain_target = b.cpu->pc;
}

// The block loop: interprets from the entry PC until control leaves
// interpretable code.
BlockEnd run_block(BlockRun &b) {
  CPUState *cpu = b.cpu;
  uint32_t cur = b.entry_pc;
  bool page_dirty = dirty_ram_is_dirty(cur);
  interp_timing_refresh();
  uint32_t i = 0;
  for (;;) {
    uint32_t w = 0, n = 0;
    const uint64_t aborts = g_dirty_ram_aborts;
    int res = interp_block_step(cpu, cur, &w, &n);
    if (g_dirty_ram_aborts != aborts) {
      if (i == 0) return BlockEnd::Refused;
      ++g_dirty_ram_unsupported_midblock;
      note_last_unsupported(b.entry_pc, cpu, i, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
      cpu->pc = 0;
      return BlockEnd::Exit;
    }
    ++g_dirty_ram_insns_run;
    if ((w & 0xFFE0F000u) == 0x40806000u && (cpu->cop0[12] & 1) && (cpu->cop0[12] & cpu->cop0[13] & 0x300u)) {
      const uint32_t resume = res ? cpu->pc : (n ? n : cur + 4);
      const uint32_t saved = g_dirty_safe_resume_pc;
      cpu->pc = resume;
      g_dirty_safe_resume_pc = resume;
      dirty_ram_ld_delay_flush(cpu);
      psx_check_interrupts(cpu);
      g_dirty_safe_resume_pc = saved;
      if (cpu->pc == 0) cpu->pc = resume;
      if (!same29(cpu->pc, resume)) res = 1;
    }
    uint32_t next;
    if (res) {
      if (g_psx_call_bail) break;
      if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
      const uint32_t t = cpu->pc;
      if (t) {
        const int c = pump_check_once(cpu, t, 1);
        if (c) break;
        if (psx_defer_switch_pending() && !psx_get_in_exception()) break;
      }
      next = cpu->pc;
      if (next == 0 || (b.ra && next == b.ra) || b.span || !b.follow) break;
      if (ram_offset(next) < 0x10000u || !dirty_ram_is_dirty(next)) break;
      if (module_hook::is_candidate(next) && module_hook::dispatch(cpu, next)) {
        ++g_dirty_ram_native_handoffs;
        end_block(b, i);
        return BlockEnd::Exit;
      }
      if ((g_psx_mod_function_entry_hooks && psx_svc_mod_function_entry(cpu, next)) ||
          psx_svc_mod_try_function_replacement(cpu, next)) {
        ++g_dirty_ram_native_handoffs;
        break;
      }
      page_dirty = true;
    } else {
      next = n;
      if (b.ra && next == b.ra) {
        const int c = pump_check_once(cpu, next, 2);
        if (c == 0) cpu->pc = next;
        break;
      }
      if (!s_ld_pend_armed && phys_of(next) < 0x10000u && psx_kernel_patch_range_ends_at(next) &&
          psx_kernel_bless_dispatchable(next)) {
        cpu->pc = next;  // back to native kernel code where a patched stretch ends
        ++g_dirty_ram_native_handoffs;
        break;
      }
      const bool same_page = ((next ^ cur) & ~0xFFFu) == 0;
      if (!(same_page && page_dirty)) {
        if (!dirty_ram_is_dirty(next)) {
          cpu->pc = next;
          psx_publish_note(10, next, b.entry_pc);
          pump_check_once(cpu, next, 3);
          break;
        }
        page_dirty = true;
      }
    }
    cur = next;
    ++i;
    if ((i & 0xFFF) == 0xFFF) debug_server_poll();
    if (i >= kGuardInsns) {
      note_last_unsupported(b.entry_pc, cpu, i, cur, fetch_word(cur), "instruction guard");
      ++g_dirty_ram_guard_yields;
      cpu->pc = cur;
      if (b.entry) b.entry->insns += kGuardInsns;
      g_dirty_interp_chain_target = cur;
      if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= kPumpGap) {
        dirty_ram_ld_delay_flush(cpu);
        pump_check(cpu, cur, 4);
      }
      return BlockEnd::Exit;
    }
  }
  end_block(b, i);
  return BlockEnd::Ended;
}

// Step 7: offers the PC to the module loader; with the fingerprint log on, a
// candidate's native run is logged with the registers before and after.
bool native_attempt(CPUState *cpu, uint32_t pc) {
  if (module_hook::fp_enabled()) {
    const uint32_t off = ram_offset(pc);
    if ((off < 0x10000u || off >= g_overlay_region_floor || dirty_ram_is_dirty(pc)) && module_hook::is_candidate(pc)) {
      uint32_t before[34];
      module_hook::regs_snap(before, cpu);
      if (g_insn_freeze_addr && (pc & 0x1FFFFFFFu) == g_insn_freeze_addr && ++g_insn_freeze_count == g_insn_freeze_nth)
        g_insn_log_frozen = 1;
      if (!module_hook::dispatch(cpu, pc)) return false;
      module_hook::fp_log(pc, before, cpu, 1);
      return true;
    }
  }
  return module_hook::dispatch(cpu, pc) != 0;
}

// Steps 1 to 12 of a dispatch after the bookkeeping flags are set: false when
// the PC is refused (nothing ran); true when it was handled one way or
// another, the common exit following.
bool dispatch_entry(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  if (pc == kExceptionSentinel) {
    ++g_sentinel_reach_dirty;
    const bool in_exc = psx_get_in_exception() != 0;
    if (!in_exc) ++g_sentinel_reach_traps;
    cpu->pc = 0;
    if (in_exc) psx_exception_longjmp();
    if (g_async_rfe_resume_pc) {
      ++g_async_rfe_fire_count;
      cpu->pc = g_async_rfe_resume_pc;
    }
  } else {
    const bool span = in_span(pc);
    if (!span && native_attempt(cpu, pc)) return true;
    const uint32_t off = ram_offset(pc);
    const bool dirty = dirty_ram_is_dirty(pc) != 0;
    if (!span && !dirty) {
      if (interp_fetch_bus_error(cpu, pc)) return true;  // on at the exception vector
      if (off >= g_psx_ram_size) return false;
      if (off < g_overlay_region_floor && !(off >= 0x10000u && off < g_text_image_lo)) return false;
      if (!dirty_ram_word_looks_decodable(fetch_word(pc))) return false;
      dirty_ram_mark_executable_range(off, 4);
    }
    g_unsupported_seen = 0;
    BlockRun b{cpu, pc, return_address, span, off >= 0x10000u, nullptr};
    if (!span) {
      if (off < 0x10000u || off >= g_overlay_region_floor || dirty) ++g_dirty_window_dispatches;
      if ((g_psx_mod_function_entry_hooks && psx_svc_mod_function_entry(cpu, pc)) ||
          psx_svc_mod_try_function_replacement(cpu, pc))
        return true;
      b.entry = pc_table_entry(pc);
      if (b.entry) {
        ++b.entry->hits;
        if (pc != g_dirty_interp_chain_target) {
          ++b.entry->entries;
          int32_t valid = 0;
          b.entry->unit_crc = module_hook::resident_crc_at(pc, &valid);
          b.entry->unit_valid = static_cast<uint8_t>(valid);
          b.entry->last_caller_ra = return_address;
        }
      }
      mark_dispatched(pc);
    }
    g_dirty_interp_chain_target = 0;

    bool run = true;
    if (entry_poll_on()) {
      const uint32_t sr = cpu->cop0[12];
      const bool in_exc = psx_get_in_exception() != 0;
      bool now = ((i_stat & i_mask) && (sr & 1) && (sr & 0x400u) && !in_exc) || (psx_defer_switch_pending() && !in_exc);
      if (!now) now = (++s_entry_poll_counter & 63) == 0;
      if (now && pump_check(cpu, pc, 0) != 0) {
        ++g_dirty_ram_blocks_run;
        g_dirty_interp_chain_target = cpu->pc;
        run = false;
      }
    }
    if (run && run_block(b) == BlockEnd::Refused) return false;
  }
  return true;
}

}  // namespace

extern "C" {

void psx_interp_evidence_alloc(void) {
  if (!g_dirty_ram_exec_pc_bitmap) g_dirty_ram_exec_pc_bitmap = alloc_plane();
  if (!g_dirty_ram_dispatch_pc_bitmap) g_dirty_ram_dispatch_pc_bitmap = alloc_plane();
  for (auto &plane : g_dirty_ram_dispatch_seg_bitmap)
    if (!plane) plane = alloc_plane();
}

void psx_interp_poll_reset(void) { dirty_ram_irq_ambient_resync_after_restore(); }

int dirty_ram_word_looks_decodable(uint32_t w) {
  if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
  const uint32_t op = w >> 26;
  if (op > 0x3A) return 0;
  if (op == 0x00) {
    const uint32_t fn = w & 63;
    return (fn == 0x00 || (fn >= 0x02 && fn <= 0x04) || (fn >= 0x06 && fn <= 0x09) || fn == 0x0C || fn == 0x0D ||
            (fn >= 0x10 && fn <= 0x13) || (fn >= 0x18 && fn <= 0x1B) || (fn >= 0x20 && fn <= 0x27) || fn == 0x2A ||
            fn == 0x2B)
               ? 1
               : 0;
  }
  if (op == 0x01) {
    const uint32_t rt = (w >> 16) & 31;
    return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 0;
  }
  return ((op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
          op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A)
             ? 1
             : 0;
}

int is_local_dirty_target(uint32_t pc) { return ram_offset(pc) > 0xFFFFu && dirty_ram_is_dirty(pc) ? 1 : 0; }

int dirty_ram_dispatch(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  if (g_psx_dispatch_depth > recursion_limit() && !s_recursion_halted) {
    s_recursion_halted = true;
    psx_fatal_halt(
        "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block cycle for "
        "the recursing PC)");
  }
  fntrace_maybe_mark_game_started(cpu, pc);
  const int32_t saved_active = g_dirty_interp_active;
  const int32_t saved_phase = g_exec_phase;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  auto leave = [&](int result) {
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return result;
  };

  if (!dispatch_entry(cpu, pc, return_address)) return leave(0);

  if (cpu->pc == 0 && !g_pczero_count++)
    g_pczero_latched = PsxPcZeroLatch{1,
                                      pc,
                                      cpu->gpr[31],
                                      static_cast<uint32_t>(psx_get_in_exception()),
                                      g_async_rfe_resume_pc,
                                      g_dirty_safe_resume_pc};
  const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
  if (gap >= kPumpGap) {
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    ++g_dirty_pump_count;
    const uint32_t resume = cpu->pc;
    pump_check(cpu, resume, 6);
    if (cpu->pc == 0) cpu->pc = resume;
  }
  return leave(1);
}

int psx_call_contract(CPUState *cpu, uint32_t return_address, uint32_t saved_sp) {
  if (!g_psx_call_bail) {
    if (cpu->gpr[29] == saved_sp && cpu->gpr[31] == return_address) return 1;
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(return_address, saved_sp, cpu->gpr[31], cpu->gpr[29]);
    cpu->pc = cpu->gpr[31];
    return 0;
  }
  if (cpu->pc == return_address && cpu->gpr[29] == saved_sp) {
    g_psx_call_bail = 0;
    ++g_psx_bail_resolved;
    cpu->pc = 0;
    return 1;
  }
  return 0;
}

int dirty_ram_finish_call_return(CPUState *cpu, uint32_t return_address, uint32_t *next_pc) {
  const uint32_t remembered = cpu->pc;
  const int c = pump_check_once(cpu, return_address, 5);
  if (c) return 1;
  cpu->pc = remembered;
  *next_pc = return_address;
  return 0;
}

int dispatch_nonlocal_call(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t *next_pc) {
  cpu->pc = 0;
  const int32_t saved_phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, return_address);
  g_exec_phase = saved_phase;
  if (g_psx_call_bail) {
    g_nl_exit_code = 11;
    return 1;
  }
  if (cpu->pc != 0) {
    g_nl_exit_code = 12;
    return 1;
  }
  g_nl_exit_code = 13;
  if (pump_check_once(cpu, return_address, 5)) return 1;
  cpu->pc = 0;
  *next_pc = return_address;
  return 0;
}

int callret_armed(void) { return g_callret_lo < g_callret_hi ? 1 : 0; }

int callret_begin(CPUState *cpu, uint32_t site_pc, uint32_t target) {
  if (!callret_armed() || site_pc < g_callret_lo || site_pc >= g_callret_hi) return -1;
  const int slot = static_cast<int>(g_callret_seq++ & (PSX_CALLRET_RING - 1));
  PsxCallretEntry &e = g_callret_ring[slot];
  e = PsxCallretEntry{};
  e.cycle = psx_get_cycle_count();
  e.frame = s_frame_count;
  e.site_pc = site_pc;
  e.target = target;
  e.sp = cpu->gpr[29];
  e.ra = cpu->gpr[31];
  e.r16 = cpu->gpr[16];
  e.r19 = cpu->gpr[19];
  e.blocks = g_dirty_ram_blocks_run;
  e.exception_entries = exception_entries_total;
  return slot;
}

void callret_end(int slot, CPUState *cpu, uint32_t code) {
  if (slot < 0 || slot >= PSX_CALLRET_RING) return;
  PsxCallretEntry &e = g_callret_ring[slot];
  e.code = code;
  e.pc_field = cpu->pc;
  e.ret_ra = cpu->gpr[31];
  e.ret_sp = cpu->gpr[29];
  e.ret_r16 = cpu->gpr[16];
  e.ret_r19 = cpu->gpr[19];
  e.ret_r2 = cpu->gpr[2];
  e.bail = static_cast<uint32_t>(g_psx_call_bail);
  e.rfe_pending = g_rfe_escape_pending;
  e.escape_reason = g_exc_escape_reason;
  e.in_exception = static_cast<uint32_t>(psx_get_in_exception());
  e.blocks_delta = g_dirty_ram_blocks_run - e.blocks;
  e.exception_entries_delta = exception_entries_total - e.exception_entries;
  e.func = g_debug_current_func_addr;
}

namespace {

// The call handling proper; answers the step result and the result code.
int handle_call(CPUState *cpu, uint32_t call_pc, uint32_t target, uint32_t rd, int is_jal, uint32_t *next_pc,
                uint32_t *code) {
  const uint32_t r = call_pc + 8;
  const uint32_t saved_sp = cpu->gpr[29];
  if (g_ls_replay_active || g_precise_mode || in_span(call_pc)) {
    *code = 1;
    cpu->pc = target;
    return 1;
  }
  if (rd != 31) {
    *code = 14;
    cpu->pc = target;
    return 1;
  }
  uint32_t base;  // code of the path taken: 6 override, 10 native
  bool overridden = false;
  if (g_psx_func_override_hook) {
    cpu->pc = 0;
    overridden = g_psx_func_override_hook(cpu, target & 0x1FFFFFFCu) != 0;
  }
  if (overridden) {
    base = 6;
    if (g_psx_call_bail || cpu->pc) {
      *code = 6;
      return 1;
    }
  } else {
    cpu->pc = 0;
    // A call compiled code takes over still passes the game-start latch
    // (the BIOS calls the title's entry).
    fntrace_maybe_mark_game_started(cpu, target);
    if (!module_hook::call_native(cpu, target)) {
      if (is_local_dirty_target(target) && (!is_jal || dirty_ram_word_looks_decodable(fetch_word(target)))) {
        *code = 14;
        cpu->pc = target;
        return 1;
      }
      const int res = dispatch_nonlocal_call(cpu, target, r, next_pc);
      *code = g_nl_exit_code == 13 && res ? 269 : g_nl_exit_code;
      return res;
    }
    base = 10;
    if (g_psx_call_bail || cpu->pc) {
      *code = g_psx_call_bail ? 7 : 8;
      return 1;
    }
  }
  if (!psx_call_contract(cpu, r, saved_sp)) {
    *code = base == 6 ? 6 : 9;
    return 1;
  }
  const int res = dirty_ram_finish_call_return(cpu, r, next_pc);
  *code = res ? base + 256 : base;
  return res;
}

}  // namespace

int interp_call(CPUState *cpu, uint32_t call_pc, uint32_t target, uint32_t rd, int is_jal, uint32_t *next_pc) {
  const int slot = is_jal ? -1 : callret_begin(cpu, call_pc, target);
  uint32_t code = 0;
  const int res = handle_call(cpu, call_pc, target, rd, is_jal, next_pc, &code);
  callret_end(slot, cpu, code);
  return res;
}

int dirty_ram_run_span(CPUState *cpu, uint32_t start, uint32_t end, uint32_t budget) {
  const uint32_t lo = phys_of(start), hi = phys_of(end);
  auto fail = [&](uint32_t kind, uint32_t f, uint32_t h, uint64_t insns, bool clear) {
    s_span_failure = SpanFailure{kind, f, start, end, h, cpu ? cpu->pc : 0, static_cast<uint32_t>(insns), 0};
    if (clear) s_span_lo = s_span_hi = 0;
    return 0;
  };
  if (!cpu || s_span_hi || ((start ^ end) & 0xE0000000u) || lo > hi || ((start | end) & 3))
    return fail(6, start, cpu ? cpu->gpr[31] : 0, 0, false);
  cpu->pc = start;
  if (lo == hi) return 1;
  s_span_lo = lo;
  s_span_hi = hi;
  const uint64_t insns0 = g_dirty_ram_insns_run;
  for (;;) {
    const uint32_t f = cpu->pc, h = cpu->gpr[31];
    const uint64_t ran = g_dirty_ram_insns_run - insns0;
    if (f == 0) return fail(1, f, h, ran, true);
    if (g_psx_call_bail) return fail(3, f, h, ran, true);
    if (phys_of(f) == hi) break;
    if (in_span(f)) {
      if (ran > budget) return fail(4, f, h, ran, true);
      if (!dirty_ram_dispatch(cpu, f, end)) return fail(5, f, h, ran, true);
      continue;
    }
    const bool called_out = in_span(h - 8) && (phys_of(h) == hi || in_span(h));
    const uint32_t op = fetch_word(h - 8);
    const bool is_call = (op >> 26) == 0x03 || ((op >> 26) == 0 && (op & 63) == 0x09);
    if (!called_out || !is_call) return fail(2, f, h, ran, true);
    cpu->pc = 0;
    psx_dispatch_call(cpu, f, h);
    if (g_psx_call_bail) return fail(3, f, h, ran, true);
    if (cpu->pc != 0 && cpu->pc != h) return fail(7, f, h, ran, true);
    cpu->pc = h;
  }
  s_span_lo = s_span_hi = 0;
  return 1;
}

void dirty_ram_span_get(uint32_t *lo, uint32_t *hi) {
  if (lo) *lo = s_span_lo;
  if (hi) *hi = s_span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
  s_span_lo = lo;
  s_span_hi = hi;
}

void dirty_ram_span_last_failure(void *out32) {
  if (out32) std::memcpy(out32, &s_span_failure, 32);
}

uint32_t dirty_ram_ld_delay_flush(CPUState *cpu) {
  uint32_t last = 0;
  if (cpu->load_delay_reg) {
    last = cpu->load_delay_reg & 31;
    cpu->gpr[last] = cpu->load_delay_value;
    cpu->load_delay_reg = 0;
    cpu->load_delay_age = 0;
  }
  if (s_ld_pend_armed) {
    s_ld_pend_armed = 0;
    if (s_ld_pend_rt) {
      last = s_ld_pend_rt & 31;
      cpu->gpr[last] = s_ld_pend_val;
    }
  }
  cpu->gpr[0] = 0;
  return last;
}

void dirty_ram_ld_delay_discard(void) { s_ld_pend_armed = 0; }

void dirty_ram_ld_delay_save(uint32_t out[4]) {
  if (!out) return;
  out[0] = s_ld_pend_rt;
  out[1] = s_ld_pend_val;
  out[2] = s_ld_pend_age;
  out[3] = s_ld_pend_armed;
}

void dirty_ram_ld_delay_restore(const uint32_t in[4]) {
  if (!in) return;
  s_ld_pend_rt = in[0] & 31;
  s_ld_pend_val = in[1];
  s_ld_pend_age = in[2];
  s_ld_pend_armed = in[3] ? 1 : 0;
}

void dirty_ram_ld_delay_arm(uint32_t reg, uint32_t value, uint32_t age) {
  const uint32_t rec[4] = {reg, value, age, 1};
  dirty_ram_ld_delay_restore(rec);
}

void dirty_ram_pc_table_game_load(void) {
  const uint64_t counters[5] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
  uint64_t miss[22];
  module_hook::miss_counts(miss, miss + 11);
  psx_interp_preload_counters(&s_pc_table_preload, counters, miss);
  psx_interp_preload_close(g_dirty_ram_pc_table, g_dirty_ram_pc_table ? PSX_PC_TABLE_ENTRIES : 0, 0x10000u,
                           g_text_image_lo, g_overlay_region_floor, s_frame_count, &s_pc_table_preload);
}

void dirty_ram_pc_table_preload(void *out) {
  if (out) std::memcpy(out, &s_pc_table_preload, sizeof s_pc_table_preload);
}

void dirty_ram_irq_ambient_resync_after_restore(void) {
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  s_entry_poll_counter = 0;
}

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_dispatch_reset_for_tests(void) {
  if (g_dirty_ram_pc_table) std::memset(g_dirty_ram_pc_table, 0, PSX_PC_TABLE_ENTRIES * sizeof(PcStatEntry));
  g_dirty_interp_chain_target = 0;
  g_nl_exit_code = 0;
  g_dirty_ram_blocks_run = g_dirty_ram_native_handoffs = g_dirty_ram_guard_yields = 0;
  g_dirty_window_dispatches = g_dirty_ram_unsupported_midblock = g_sentinel_reach_dirty = 0;
  g_pczero_count = g_dirty_pump_count = g_dirty_pump_max_gap_insns = 0;
  g_psx_bail_first = g_psx_bail_resolved = 0;
  g_sentinel_reach_traps = g_async_rfe_fire_count = 0;
  g_pczero_latched = PsxPcZeroLatch{};
  s_pc_table_preload = InterpPreloadSummary{};
  g_callret_lo = g_callret_hi = 0;
  g_callret_seq = 0;
  g_psx_call_bail = 0;
  g_psx_dispatch_depth = 0;
  g_precise_mode = 0;
  const CPUState blank{};
  note_last_unsupported(0, &blank, 0, 0, 0, nullptr);
  s_span_lo = s_span_hi = 0;
  s_span_failure = SpanFailure{};
  s_ld_pend_armed = s_ld_pend_age = s_ld_pend_rt = s_ld_pend_val = 0;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  s_entry_poll_counter = 0;
  s_recursion_limit = -1;
  s_entry_poll = -1;
  s_recursion_halted = false;
}

}  // extern "C"
