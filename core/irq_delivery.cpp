// The safe point. Compiled code, the interpreter and the scheduler call
// psx_check_interrupts between guest instructions; only here are host services
// polled, deferred thread switches made and interrupts delivered. A delivery
// runs the guest exception handler to completion as a nested call under the
// escape point exception_jmpbuf, then decides whether the interrupted code
// continues with its registers restored.
//
// The delivery path is crossed by long jumps: it is plain C-style code with no
// object that has a destructor.
#include "core/irq_delivery.h"
#include "core/interrupt_snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/core_util.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/env.h"
#include "core/fibers.h"
#include "core/frame_counter.h"
#include "core/idle_skip.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/irq_fast_exit.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "core/trace_hooks.h"
#include "core/traps.h"

extern "C" {

uint8_t in_exception = 0;
int32_t exception_nest_depth = 0;
uint64_t post_exception_cooldown_until = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
uint32_t g_rfe_escape_pending = 0;
uint32_t g_exc_escape_reason = 0;
uint32_t g_exception_real_epc = 0;
PsxFiber *g_exception_owner_fiber = nullptr;
uint32_t g_pending_exception_longjmp = 0;
jmp_buf exception_jmpbuf;
uint32_t source_irq_slot[3] = {0, 0, 0};
uint64_t g_irq_deliver_count = 0;
uint64_t g_vblank_deliver_count = 0;
uint64_t g_cdrom_deliver_count = 0;
uint64_t exception_entries_total = 0;
uint64_t exception_reentry_blocks = 0;
uint64_t g_psx_bail_anomaly = 0;
uint64_t g_exc_cycles_total = 0;
uint64_t g_exc_exits_total = 0;
uint64_t g_exc_src_deliveries[12] = {};
uint64_t g_exc_src_cycles[12] = {};
uint64_t g_irqctx_seq = 0;

// State shared with the inline common exits (core/irq_fast_exit.h).
uint32_t s_last_interrupt_check_pc = 0;
uint64_t s_last_interrupt_check_cycle = ~0ull;
uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t s_defer_switch_pending = 0;
uint32_t s_fast_maintenance = 0;
uint64_t s_irq_path_entry = 0, s_irq_path_fast_sr = 0, s_irq_path_fast_none = 0;
int s_idle_skip_enabled = -1;

uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
}  // extern "C"

namespace {

const uint32_t kSentinel = PSX_EXC_SENTINEL;
const uint32_t kPollEvery = PSX_IRQ_POLL_EVERY;

uint32_t s_snapshot_host_call_depth = 0;
uint32_t s_defer_switch_from = 0;
uint32_t s_defer_switch_target = 0;
uint8_t s_changethread_in_handler_switch = 0;
uint64_t g_exc_setjmp_epoch = 0;
uint64_t total_checks = 0;
uint32_t s_last_outcome = 0xFFFF;
uint32_t s_last_full_check_istat = 0;
CPUState *s_handler_cpu = nullptr;

uint64_t s_irq_path_eval = 0;
uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;

PsxIrqCtxRecord *g_irqctx_ring = nullptr;  // allocated on first delivery

// Environment switches, read once (-1 = unread).
int s_env_clear_resume_latch = -1;
int s_env_same_thread_mode = -2;  // -2 = unread
int s_env_defer_switch = -1;

const uint8_t kPumpSiteSafe[7] = {0, 1, 1, 1, 1, 0, 1};

inline uint32_t resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }

int clear_resume_latch_on() {
  if (s_env_clear_resume_latch < 0) {
    s_env_clear_resume_latch = static_cast<int>(env_long_prefix_or("PSX_EXC_CLEAR_RESUME_LATCH", 1));
  }
  return s_env_clear_resume_latch;
}

int same_thread_mode() {
  if (s_env_same_thread_mode == -2) {
    const char *v = std::getenv("PSX_SAME_THREAD_RESTORE");
    int m = -1;
    if (v && *v) {
      char *end = nullptr;
      long x = std::strtol(v, &end, 10);
      if (end && *end == 0 && x >= -1 && x <= 3) m = static_cast<int>(x);
    }
    s_env_same_thread_mode = m;
  }
  int m = s_env_same_thread_mode;
  if (m == -1) m = (psx_svc_netplay_active() || psx_svc_selfcheck_enabled()) ? 3 : 1;
  return m;
}

bool defer_switch_on() {
  if (s_env_defer_switch < 0) {
    s_env_defer_switch = env_flag_unless_starts_zero("PSX_DEFER_SWITCH") ? 1 : 0;
  }
  return s_env_defer_switch != 0;
}

bool idle_skip_enabled() {
  if (s_idle_skip_enabled < 0) s_idle_skip_enabled = psx_idle_skip_is_enabled() ? 1 : 0;
  return s_idle_skip_enabled != 0;
}

void set_outcome(uint32_t code) {
  if ((code & 0x200) && code != s_last_outcome) event_ring_record(2, 1);
  s_last_outcome = code;
}

// Lowers the lockstep record suppression raised by a full check.
inline void lower_suppression() {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

void finish(bool permit_flush) {
  if (permit_flush && !s_defer_switch_pending) device_hook::gpu_vblank_flush_present();
  lower_suppression();
}

uint64_t s_poll_runs = 0;  // for tests: how often the host polls ran

void run_polls(CPUState *cpu, uint32_t pc) {
  ++s_poll_runs;
  state_hook::savestate_poll(cpu, pc);
  psx_svc_netplay_poll_snap(cpu, pc);
  psx_svc_selfcheck_poll(cpu, pc);
  state_hook::rewind_poll(cpu, pc);
}

void latch_check(uint32_t pc) {
  s_last_interrupt_check_pc = pc;
  s_last_interrupt_check_cycle = psx_get_cycle_count();
}

bool valid_epc(uint32_t pc) {
  if (pc == 0 || (pc & 3) != 0 || !psx_is_dispatchable(pc)) return false;
  uint32_t phys = pc & 0x1FFFFFFFu;
  return phys < memory_get_ram_bytes() || (phys >= 0x1FC00000u && phys < 0x1FC80000u);
}

PsxIrqCtxRecord *ring_record(uint64_t seq) {
  if (!g_irqctx_ring) {
    g_irqctx_ring = static_cast<PsxIrqCtxRecord *>(std::calloc(PSX_IRQCTX_RING, sizeof(PsxIrqCtxRecord)));
    if (!g_irqctx_ring) return nullptr;
  }
  return &g_irqctx_ring[seq % PSX_IRQCTX_RING];
}

// A scratch record used when the ring could not be allocated.
PsxIrqCtxRecord s_scratch_record;

// Leaves the running handler with code (1 escape, 2 state restored).
void exception_escape(uint32_t code, uint32_t restore_kind) {
  uint32_t pc = s_handler_cpu ? s_handler_cpu->pc : 0;
  debug_server_log_restore_event(restore_kind, pc, code);
  module_hook::shadow_escape_fixup(g_exc_setjmp_epoch);
  PsxFiber *owner = g_exception_owner_fiber;
  if (owner && psx_fiber_current() != owner) {
    g_pending_exception_longjmp = code;
    psx_fiber_switch(owner);
    trap_crash("exception escape: handler fiber resumed a fiber that handed its escape over");
  }
  longjmp(exception_jmpbuf, static_cast<int>(code));
}

// Runs the handler under the escape point. Returns how it ended: 0 normal
// return, 1 escape, other codes end it as well.
__attribute__((noinline)) int run_handler(CPUState *cpu, uint32_t vector, PsxIrqCtxRecord *rec,
                                          const ModCallContext *mod_ctx, uint32_t host_calls) {
  volatile uint32_t target = vector;
  // An escape abandons the frames the handler ran, and with them the flush
  // of their module's pending cycles; compiled code below this point (the
  // code the interrupt was taken in) goes on, with its flush.
  const PsxOverlayFlushFn flush_below = g_overlay_flush_pending_cycles;
  int code = setjmp(exception_jmpbuf);
  if (code != 0) g_overlay_flush_pending_cycles = flush_below;
  if (code == 2) {
    psx_svc_mod_context_restore(mod_ctx);
    s_snapshot_host_call_depth = host_calls;
    ++rec->restores;
    g_psx_dispatch_depth = 0;
    debug_server_log_restore_event(3, cpu->pc, 2);
    target = cpu->pc;
  } else if (code == 1) {
    psx_svc_mod_context_restore(mod_ctx);
    s_snapshot_host_call_depth = host_calls;
    g_psx_dispatch_depth = 0;
    debug_server_log_restore_event(4, cpu->pc, 1);
    return 1;
  } else if (code != 0) {
    return code;
  }
  psx_dispatch(cpu, target);
  return 0;
}

// Steps 17 to 37 of a check: deliver the interrupt and leave the handler.
void deliver(CPUState *cpu, uint32_t pending, bool permit_flush) {
  uint32_t &sr = cpu->cop0[12];
  uint32_t &cause = cpu->cop0[13];

  // Target PC.
  uint32_t target = 0;
  bool slot_live = source_irq_slot[0] != 0;
  if (slot_live) target = source_irq_slot[0];
  else if (resume_pc()) target = resume_pc();
  else if (g_sched_top_level_resume) target = cpu->pc;
  if (target && !psx_irq_opcode_eligible(target)) {
    finish(permit_flush);
    return;
  }
  uint32_t ce_bits = 0;
  if (device_hook::source_gpu_runtime_active() && target && (target & 3) == 0 && !slot_live) {
    uint32_t word = 0;
    if (memory_peek_instruction_word(target, &word)) ce_bits = (word << 2) & 0x30000000u;
  }

  // Delivery bookkeeping.
  set_outcome(PSX_IRQ_OUTCOME_DELIVERED);
  uint32_t rpc = resume_pc();
  event_ring_record_aux(1, 0, rpc);
  ++g_irq_deliver_count;
  if (pending & 1) ++g_vblank_deliver_count;
  if (pending & 4) ++g_cdrom_deliver_count;
  uint64_t seq = g_irqctx_seq++;
  PsxIrqCtxRecord *rec = ring_record(seq);
  if (!rec) rec = &s_scratch_record;
  std::memset(rec, 0, sizeof *rec);
  uint64_t entry_cycle = psx_get_cycle_count();
  rec->seq = seq;
  rec->cyc = entry_cycle;
  rec->frame = static_cast<uint32_t>(s_frame_count);
  rec->istat = i_stat;
  rec->imask = i_mask;
  rec->sr = sr;
  rec->watch_word = bus_read(cpu, 0x80079D44u);
  rec->cdrom_dma = device_hook::dma_cdrom_transfer_active() ? 1 : 0;
  rec->vblank = i_stat & i_mask & 1;
  rec->dma_depth = static_cast<uint32_t>(g_dma_exec_depth);
  ls_note_exception_entry();
  ++exception_nest_depth;
  uint8_t prev_in_exception = in_exception;
  ++exception_entries_total;
  in_exception = 1;
  uint32_t entry_istat = i_stat;
  uint32_t entry_pending = i_stat & i_mask;

  // CP0 entry.
  cause &= 0xFF00u;
  if (slot_live) {
    cause |= source_irq_slot[2];
    cpu->cop0[6] = source_irq_slot[1];
    source_irq_slot[0] = source_irq_slot[1] = source_irq_slot[2] = 0;
  } else if (device_hook::source_gpu_runtime_active()) {
    cause |= ce_bits;
  }
  psx_irq_refresh_cause_ip2();
  uint32_t sr_before = sr;
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
  g_rfe_escape_pending = 0;

  // EPC.
  uint32_t epc;
  if (rpc) epc = valid_epc(rpc) ? rpc : kSentinel;
  else if (g_sched_top_level_resume && valid_epc(cpu->pc)) epc = cpu->pc;
  else epc = kSentinel;
  if (epc == kSentinel) psx_host_write_word(kSentinel, 0);
  cpu->cop0[14] = epc;
  g_exception_real_epc = epc;
  g_exc_escape_reason = epc == kSentinel ? 3 : 0;
  rec->resume_pc = rpc;
  rec->epc = epc;
  rec->sp = cpu->gpr[29];
  rec->pump_site = g_cosim_dirty_pump_site;

  psx_load_value_commit(cpu);

  uint32_t saved_gpr[32];
  std::memcpy(saved_gpr, cpu->gpr, sizeof saved_gpr);
  uint32_t saved_hi = cpu->hi, saved_lo = cpu->lo;
  uint32_t tcb_before = psx_sched_current_tcb(cpu);

  // Vector.
  uint32_t vector;
  if (sr_before & (1u << 22)) {
    vector = 0xBFC00180u;
  } else {
    uint32_t w0 = bus_read(cpu, 0x80000080u);
    uint32_t w1 = bus_read(cpu, 0x80000084u);
    vector = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFF)));
    uint32_t rt = (w1 >> 16) & 0x1F;
    if (rt) cpu->gpr[rt] = vector;
  }

  // Save and replace the handler context.
  PsxFiber *saved_owner = g_exception_owner_fiber;
  g_exception_owner_fiber = psx_fiber_current();
  uint32_t saved_pending_lj = g_pending_exception_longjmp;
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    g_psx_call_bail = 0;
    ++g_psx_bail_anomaly;
  }
  int32_t saved_interp = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  uint32_t entry_safe_pc = g_dirty_safe_resume_pc;
  bool clear_latch = clear_resume_latch_on() != 0;
  uint32_t saved_safe_pc = 0;
  if (clear_latch) {
    saved_safe_pc = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = 0;
  }
  int32_t saved_phase = g_exec_phase;
  g_exec_phase = 3;
  int32_t saved_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  jmp_buf saved_jmpbuf;
  std::memcpy(saved_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
  ModCallContext mod_ctx;
  psx_svc_mod_context_save(&mod_ctx);
  uint32_t host_calls = s_snapshot_host_call_depth;
  ++g_exc_setjmp_epoch;
  CPUState *saved_handler_cpu = s_handler_cpu;
  s_handler_cpu = cpu;

  run_handler(cpu, vector, rec, &mod_ctx, host_calls);

  // Restore what was replaced.
  s_handler_cpu = saved_handler_cpu;
  g_exception_owner_fiber = saved_owner;
  g_pending_exception_longjmp = saved_pending_lj;
  g_dirty_interp_active = saved_interp;
  std::memcpy(exception_jmpbuf, saved_jmpbuf, sizeof(jmp_buf));
  if (clear_latch) g_dirty_safe_resume_pc = saved_safe_pc;
  g_exec_phase = saved_phase;
  g_psx_dispatch_depth = saved_depth;

  // Same-thread restore decision.
  uint32_t reason = g_exc_escape_reason;
  uint32_t real_epc = g_exception_real_epc;
  int mode = same_thread_mode();
  uint32_t tcb_after = psx_sched_current_tcb(cpu);
  bool same_tcb = tcb_before != 0 && tcb_before == tcb_after;
  bool same_thr = false;
  bool mode1_hit = reason != 3 && real_epc != 0 && same29(real_epc, cpu->pc);
  switch (mode) {
    case 1: same_thr = mode1_hit; break;
    case 2: same_thr = mode1_hit && same_tcb; break;
    case 3: same_thr = (reason == 1 || reason == 2) && same_tcb; break;
    default: same_thr = false; break;
  }
  if (same_tcb && real_epc == kSentinel && (reason == 1 || reason == 2)) {
    same_thr = true;
    if (g_sched_top_level_resume) {
      if (s_compiled_interrupt_resume_pc) cpu->pc = s_compiled_interrupt_resume_pc;
      else if (s_last_interrupt_check_pc) cpu->pc = s_last_interrupt_check_pc;
    } else {
      cpu->pc = 0;
    }
  }

  // RFE resume decision.
  bool rfe_resume = false;
  if (!prev_in_exception && entry_safe_pc == 0 && same_tcb && (reason == 1 || reason == 2) && epc != kSentinel &&
      cpu->pc != 0 && !same29(cpu->pc, epc) && psx_scheduler_can_resume_at(cpu->pc)) {
    uint32_t saved_epc_word = 0;
    if (psx_peek_word(tcb_after + 0x88, &saved_epc_word) && same29(saved_epc_word, cpu->pc)) {
      uint32_t at_epc = 0;
      bool gte_step =
          same29(cpu->pc, epc + 4) && psx_peek_word(epc, &at_epc) && at_epc >= 0x4A000000u && at_epc <= 0x4BFFFFFFu;
      if (!gte_step) {
        rfe_resume = true;
        same_thr = false;
      }
    }
  }

  bool restored = same_thr || reason == 3;
  uint64_t exit_cycle = psx_get_cycle_count();
  rec->exit_pc = cpu->pc;
  rec->reason = reason;
  rec->same_thr = same_thr ? 1 : 0;
  rec->restored = restored ? 1 : 0;
  rec->v0_exit = cpu->gpr[2];
  rec->v0_saved = saved_gpr[2];
  rec->v1_exit = cpu->gpr[3];
  rec->v1_saved = saved_gpr[3];
  rec->ra_exit = cpu->gpr[31];
  rec->ra_saved = saved_gpr[31];
  rec->exit_cyc = exit_cycle;
  uint64_t spent = exit_cycle - entry_cycle;
  g_exc_cycles_total += spent;
  ++g_exc_exits_total;
  uint32_t lines = entry_pending & 0x7FFu;
  if (!lines) {
    ++g_exc_src_deliveries[11];
    g_exc_src_cycles[11] += spent;
  }
  for (int l = 0; l < 11; ++l) {
    if (lines & (1u << l)) {
      ++g_exc_src_deliveries[l];
      g_exc_src_cycles[l] += spent;
    }
  }

  // Register restore.
  if (restored) {
    bool k_rule = same_thr && !prev_in_exception && same_tcb && reason == 1 && mode == 1 && epc != kSentinel &&
                  epc != 0 && cpu->pc == epc && real_epc == epc;
    uint32_t k0 = cpu->gpr[26], k1 = cpu->gpr[27];
    std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
    cpu->hi = saved_hi;
    cpu->lo = saved_lo;
    if (k_rule || interrupts_raster_model_active()) cpu->gpr[26] = k0;
    if (k_rule) cpu->gpr[27] = k1;
  }

  // Leave the handler.
  bool ct_note = s_changethread_in_handler_switch != 0;
  s_changethread_in_handler_switch = 0;
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 0;
  if (!(sr & 1)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
  in_exception = prev_in_exception;
  if (exception_nest_depth > 0) --exception_nest_depth;

  // Cooldown.
  uint64_t now = psx_get_cycle_count();
  if (entry_pending && i_stat == entry_istat) post_exception_cooldown_until = now + 8192;
  else if ((entry_pending & 0x80) || ((entry_istat & ~i_stat) & 0x80)) post_exception_cooldown_until = 0;
  else post_exception_cooldown_until = now + 128;

  lower_suppression();

  if (rfe_resume) {
    if (module_hook::shadow_native_thread_switch_bail()) {
      finish(permit_flush);
      return;
    }
    psx_cyc_batch_flush();
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_rfe_resume(cpu, cpu->pc, epc);
  }

  if (prev_in_exception) {
    finish(permit_flush);
    return;
  }

  // Thread switch made by the handler.
  if (tcb_before && tcb_after && tcb_before != tcb_after && psx_hle_scheduler_enabled() &&
      (psx_tcb_state(cpu, tcb_after) == PSX_TCB_IN_USE || ct_note)) {
    if (module_hook::shadow_native_thread_switch_bail()) {
      finish(permit_flush);
      return;
    }
    bool defer = defer_switch_on() && !ct_note && real_epc != 0 && (real_epc & 3) == 0 &&
                 psx_is_dispatchable(real_epc) && (real_epc & 0x1FFF0000u) != 0 &&
                 (g_call_unit_depth != 0 || g_psx_dispatch_depth != 0);
    if (defer) {
      std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
      cpu->hi = saved_hi;
      cpu->lo = saved_lo;
      sr = sr_before;
      cpu->pc = real_epc;
      psx_sched_set_current_tcb(cpu, tcb_before);
      s_defer_switch_from = tcb_before;
      s_defer_switch_target = tcb_after;
      s_defer_switch_pending = 1;
      s_compiled_interrupt_resume_pc = 0;
      debug_server_log_thread_event(31, cpu, tcb_before, tcb_after, cpu->pc);
      finish(permit_flush);
      return;
    }
    debug_server_log_thread_event(30, cpu, tcb_before, tcb_after, cpu->pc);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_escape(PSX_SCHED_ESC_SWITCH, tcb_after, 0);
  }
  finish(permit_flush);
}

void clear_defer() {
  s_defer_switch_pending = 0;
  s_defer_switch_from = 0;
  s_defer_switch_target = 0;
}

// Step 12. Returns false when the check must finish now.
bool try_deferred_switch(CPUState *cpu) {
  if (!psx_hle_scheduler_enabled()) {
    ++dispatch_count;
    return true;
  }
  uint32_t from = s_defer_switch_from, to = s_defer_switch_target;
  // A TCB outside the kernel's table is never written as one: such a switch
  // is cancelled like one whose source is no longer current.
  if (from == 0 || to == 0 || psx_sched_current_tcb(cpu) != from || !psx_tcb_valid(cpu, from) ||
      !psx_tcb_valid(cpu, to)) {
    clear_defer();
    debug_server_log_thread_event(33, cpu, from, to, s_last_interrupt_check_pc);
    return true;
  }
  uint32_t pc = s_last_interrupt_check_pc;
  if (g_cosim_dirty_pump_site || pc == 0 || (pc & 3) || !psx_is_dispatchable(pc)) return true;
  if (module_hook::shadow_native_thread_switch_bail()) return false;
  clear_defer();
  psx_save_context_to_tcb(cpu, from, pc);
  psx_sched_set_current_tcb(cpu, to);
  debug_server_log_thread_event(32, cpu, from, to, pc);
  g_dirty_interp_active = 0;
  s_compiled_interrupt_resume_pc = 0;
  psx_scheduler_escape(PSX_SCHED_ESC_SWITCH, to, 0);
}

void poll_counter_tick(CPUState *cpu, uint32_t pc) {
  if (s_fast_maintenance % kPollEvery == 0 || g_psx_savestate_pending || g_psx_rewind_pending ||
      g_psx_selfcheck_pending) {
    run_polls(cpu, pc);
    debug_server_poll();
  }
}

}  // namespace

extern "C" {

void psx_check_interrupts(CPUState *cpu) {
  if (g_psx_guest_time_frozen) return;
  psx_cyc_batch_flush();
  psx_check_interrupts_flushed(cpu);
}

void psx_check_interrupts_flushed(CPUState *cpu) {
  bool permit_flush = false;
  if (psx_svc_netplay_active()) {
    if (resume_pc()) s_last_interrupt_check_pc = resume_pc();
    if (!in_exception && !s_defer_switch_pending) {
      device_hook::gpu_vblank_flush_present();
      permit_flush = !g_psx_guest_time_frozen && psx_interrupt_delivery_needed(cpu);
    }
  }

  uint32_t pending = i_stat & i_mask;
  uint32_t &sr = cpu->cop0[12];
  uint32_t swi = cpu->cop0[13] & sr & 0x300u;

  if (psx_svc_netplay_active() && !in_exception &&
      (s_last_interrupt_check_pc == 0x8006CD54u || s_last_interrupt_check_pc == 0x800768C8u) && pending == 1) {
    finish(permit_flush);
    return;
  }
  if (!in_exception && g_psx_savestate_pending) state_hook::savestate_poll(cpu, resume_pc());
  if (!in_exception && g_psx_rewind_pending) state_hook::rewind_poll(cpu, resume_pc());
  ++s_irq_path_entry;

  if (!in_exception && !s_defer_switch_pending && pending && !((sr & 1) && (sr & 0x400))) {
    ++s_irq_path_fast_sr;
    ++s_fast_maintenance;
    poll_counter_tick(cpu, s_compiled_interrupt_resume_pc);
    finish(permit_flush);
    return;
  }
  if (!in_exception && !pending && !swi && !s_defer_switch_pending) {
    if (idle_skip_enabled()) {
      latch_check(resume_pc());
      psx_idle_note_check(cpu, s_last_interrupt_check_pc);
    }
    ++s_irq_path_fast_none;
    ++s_fast_maintenance;
    poll_counter_tick(cpu, s_compiled_interrupt_resume_pc);
    finish(permit_flush);
    return;
  }
  if (in_exception && !(sr & 1)) {
    finish(permit_flush);
    return;
  }

  bool full = in_exception || s_defer_switch_pending || !pending;
  latch_check(resume_pc());
  ++g_ls_suppress_record;
  ++total_checks;
  if (!full) {
    if (total_checks % kPollEvery == 0 || g_psx_savestate_pending || g_psx_rewind_pending || g_psx_selfcheck_pending) {
      run_polls(cpu, s_last_interrupt_check_pc);
      debug_server_poll();
    }
  } else {
    if (total_checks % kPollEvery == 0) debug_server_poll();
    interrupts_service_scheduled_events();
    pending = i_stat & i_mask;
    if (!pending && idle_skip_enabled()) psx_idle_note_check(cpu, s_last_interrupt_check_pc);
    if (!in_exception) run_polls(cpu, s_last_interrupt_check_pc);
    if (s_defer_switch_pending && !in_exception) {
      if (!try_deferred_switch(cpu)) {
        finish(permit_flush);
        return;
      }
    } else if (!in_exception) {
      ++dispatch_count;
    }
    if (i_stat != s_last_full_check_istat) {
      event_ring_record(4, 0);
      s_last_full_check_istat = i_stat;
    }
    swi = cpu->cop0[13] & sr & 0x300u;
  }
  ++s_irq_path_eval;
  if (!pending && !swi) {
    set_outcome(PSX_IRQ_OUTCOME_NONE);
    finish(permit_flush);
    return;
  }
  if (in_exception) {
    bool blocked = false;
    if (exception_nest_depth >= 2) {
      ++g_nestgate_depth;
      blocked = true;
    } else if (g_rfe_escape_pending) {
      ++g_nestgate_rfepend;
      blocked = true;
    } else if (g_exc_escape_reason) {
      ++g_nestgate_escreason;
      blocked = true;
    } else if (!(sr & 1)) {
      ++g_nestgate_iec;
      blocked = true;
    }
    if (blocked) {
      ++exception_reentry_blocks;
      set_outcome(PSX_IRQ_OUTCOME_NESTED);
      finish(permit_flush);
      return;
    }
  }
  if (post_exception_cooldown_until) {
    if (psx_get_cycle_count() < post_exception_cooldown_until) {
      set_outcome(PSX_IRQ_OUTCOME_COOLDOWN);
      finish(permit_flush);
      return;
    }
    post_exception_cooldown_until = 0;
  }
  if (!(sr & 1)) {
    set_outcome(PSX_IRQ_OUTCOME_IEC);
    finish(permit_flush);
    return;
  }
  if (!((sr & 0x400) && pending) && !swi) {
    set_outcome(PSX_IRQ_OUTCOME_NOT_ENABLED);
    finish(permit_flush);
    return;
  }
  deliver(cpu, pending, permit_flush);
}

void psx_check_interrupts_at(CPUState *cpu, uint32_t pc) {
  uint32_t old = s_compiled_interrupt_resume_pc;
  s_compiled_interrupt_resume_pc = pc;
  psx_check_interrupts(cpu);
  s_compiled_interrupt_resume_pc = old;
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) { return psx_irq_checked_now_inline(pc) ? 1 : 0; }

void psx_check_interrupts_dispatch_entry(CPUState *cpu, uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(cpu, pc);
}

int psx_check_interrupts_delay_slot(CPUState *cpu, uint32_t slot_pc, uint32_t target, uint32_t taken,
                                    uint32_t slot_insn) {
  if (device_hook::source_gpu_runtime_active() && (slot_insn & 0xFC000000u) == 0x48000000u) return 0;
  uint32_t saved_safe = g_dirty_safe_resume_pc;
  uint64_t delivered_before = g_irq_deliver_count;
  source_irq_slot[0] = slot_pc;
  source_irq_slot[1] = target;
  source_irq_slot[2] = 0x80000000u | (taken ? 0x40000000u : 0) | ((slot_insn & 0x0C000000u) << 2);
  uint32_t resume = slot_pc - 4;
  g_dirty_safe_resume_pc = resume;
  cpu->pc = resume;
  psx_publish_note(3, resume, slot_pc);
  psx_check_interrupts_at(cpu, resume);
  g_dirty_safe_resume_pc = saved_safe;
  source_irq_slot[0] = 0;
  int delivered = g_irq_deliver_count != delivered_before ? 1 : 0;
  if (delivered && cpu->pc == 0) cpu->pc = resume;
  return delivered;
}

int psx_interrupt_delivery_needed(CPUState *cpu) {
  if (g_psx_guest_time_frozen) return 0;
  if (s_defer_switch_pending) {
    ++s_need_defer;
    return 1;
  }
  if ((i_stat & i_mask) == 0) {
    ++s_skip_none;
    return 0;
  }
  uint32_t sr = cpu->cop0[12];
  if (!((sr & 1) && (sr & 0x400))) {
    ++s_skip_sr;
    return 0;
  }
  if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
    ++s_skip_cooldown;
    return 0;
  }
  if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
    ++s_skip_nested;
    return 0;
  }
  ++s_need_irq;
  return 1;
}

int psx_irq_opcode_eligible(uint32_t pc) {
  if (!device_hook::source_gpu_runtime_active()) return 1;
  uint32_t word = 0;
  if (memory_peek_instruction_word(pc, &word) && word >= 0x48000000u && word <= 0x4BFFFFFFu) return 0;
  return 1;
}

int psx_is_dispatchable(uint32_t pc) { return (pc != 0 && pc != kSentinel) ? 1 : 0; }

void psx_exception_longjmp(void) {
  if (!in_exception) trap_crash("exception escape outside a guest exception handler");
  exception_escape(1, 2);
}

void psx_restore_state_escape(void) {
  if (!in_exception) return;
  exception_escape(2, 1);
}

int psx_rfe_mark_escape(void) {
  g_rfe_escape_pending = 1;
  if (in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
  return in_exception;
}

void psx_rfe_escape_check(CPUState *cpu) {
  if (!g_rfe_escape_pending) return;
  if (!in_exception) {
    g_rfe_escape_pending = 0;
    if (!(g_psx_dispatch_depth > 1 || g_call_unit_depth != 0)) return;
    if (!psx_scheduler_can_resume_at(cpu->pc)) return;
    uint32_t cell = 0, tcb = 0, saved_epc = 0;
    if (!psx_peek_word(0x108, &cell) || cell == 0 || !psx_peek_word(cell, &tcb) || tcb == 0) return;
    if (!psx_peek_word(tcb + 0x88, &saved_epc) || !same29(saved_epc, cpu->pc)) return;
    if (module_hook::shadow_native_thread_switch_bail()) return;
    psx_cyc_batch_flush();
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_rfe_resume(cpu, cpu->pc, 0);
  }
  if (cpu->pc == kSentinel || psx_fiber_current() != g_exception_owner_fiber) return;
  g_rfe_escape_pending = 0;
  if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
  module_hook::shadow_escape_fixup(g_exc_setjmp_epoch);
  longjmp(exception_jmpbuf, 1);
}

uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }

void psx_exception_complete_owed_escape(void) {
  uint32_t code = g_pending_exception_longjmp;
  if (!code || !in_exception || psx_fiber_current() != g_exception_owner_fiber) return;
  g_pending_exception_longjmp = 0;
  module_hook::shadow_escape_fixup(g_exc_setjmp_epoch);
  longjmp(exception_jmpbuf, static_cast<int>(code));
}

uint32_t psx_last_irq_check_pc(void) { return s_last_interrupt_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle(void) { return s_last_interrupt_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }
int psx_get_in_exception(void) { return in_exception; }
int32_t psx_exception_nest_depth(void) { return exception_nest_depth; }
uint32_t psx_defer_switch_pending(void) { return s_defer_switch_pending; }
void psx_defer_switch_get(uint32_t *from, uint32_t *target) {
  if (from) *from = s_defer_switch_from;
  if (target) *target = s_defer_switch_target;
}
void psx_defer_switch_set(uint32_t pending, uint32_t from, uint32_t target) {
  s_defer_switch_pending = pending ? 1 : 0;
  s_defer_switch_from = from;
  s_defer_switch_target = target;
}
int psx_interrupt_cooldown_active(void) {
  return (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) ? 1 : 0;
}
int interrupts_source_irq_slot_live(void) {
  return (source_irq_slot[0] | source_irq_slot[1] | source_irq_slot[2]) ? 1 : 0;
}
void psx_note_changethread_in_handler_switch(void) { s_changethread_in_handler_switch = 1; }
uint32_t psx_irq_last_outcome(void) { return s_last_outcome; }

void psx_irq_clear_resume_latches(void) {
  s_compiled_interrupt_resume_pc = 0;
  s_last_interrupt_check_pc = 0;
  s_last_interrupt_check_cycle = ~0ull;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  if (pc == 0 || (pc & 3)) return;
  s_compiled_interrupt_resume_pc = pc;
  s_last_interrupt_check_pc = pc;
}

void psx_snapshot_host_call_begin(void) { ++s_snapshot_host_call_depth; }
void psx_snapshot_host_call_end(void) {
  if (s_snapshot_host_call_depth > 0) --s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { s_snapshot_host_call_depth = depth; }
uint32_t psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
  if (psx_svc_mod_function_entry_active() || s_snapshot_host_call_depth) return 0;
  uint32_t site = g_cosim_dirty_pump_site;
  if (site == 0) return 1;
  if (in_exception || g_call_unit_depth != 0 || g_psx_dispatch_depth > 1) return 0;
  if (pc == 0 || (pc & 3) || g_dirty_safe_resume_pc == 0 || !same29(g_dirty_safe_resume_pc, pc)) return 0;
  return (site < 7 && kPumpSiteSafe[site]) ? 1 : 0;
}

int psx_irq_resume_context_snapshot_safe(void) {
  return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}

namespace {

// Leaves no exception in progress: nesting, deferred switch, pending escapes,
// resume latches and the check counters all back at rest.
void clear_exception_state() {
  post_exception_cooldown_until = 0;
  in_exception = 0;
  exception_nest_depth = 0;
  s_changethread_in_handler_switch = 0;
  clear_defer();
  g_pending_exception_longjmp = 0;
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 0;
  g_exception_real_epc = 0;
  psx_irq_clear_resume_latches();
  s_fast_maintenance = 0;
  total_checks = 0;
  g_dirty_safe_resume_pc = 0;
  g_cosim_dirty_pump_site = 0;
}

}  // namespace

void interrupts_resync_after_restore(void) {
  clear_exception_state();
  dispatch_count = 0;
  g_ls_suppress_record = 0;
  s_last_full_check_istat = i_stat;
  interrupts_take_sio_progress_marks();
  device_hook::gpu_vblank_clear_deferred_present();
}

void psx_irq_delivery_reset(void) {
  clear_exception_state();
  g_exception_owner_fiber = nullptr;
  source_irq_slot[0] = source_irq_slot[1] = source_irq_slot[2] = 0;
  s_snapshot_host_call_depth = 0;
  s_last_outcome = 0xFFFF;
  s_last_full_check_istat = 0;
  s_handler_cpu = nullptr;
  g_psx_dispatch_depth = 0;
  g_irq_deliver_count = g_vblank_deliver_count = g_cdrom_deliver_count = 0;
  exception_entries_total = exception_reentry_blocks = g_psx_bail_anomaly = 0;
  g_exc_cycles_total = g_exc_exits_total = 0;
  std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
  std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
  s_irq_path_entry = s_irq_path_fast_sr = s_irq_path_fast_none = s_irq_path_eval = 0;
  g_nestgate_depth = g_nestgate_rfepend = g_nestgate_escreason = g_nestgate_iec = 0;
  s_need_defer = s_need_irq = s_skip_none = s_skip_sr = s_skip_cooldown = s_skip_nested = 0;
  g_irqctx_seq = 0;
}

void psx_get_freeze_diag(uint64_t *checks, uint32_t *dispatches, uint32_t *in_exc, uint64_t *cooldown_left,
                         uint64_t *entries, uint64_t *reentry_blocks) {
  uint64_t now = psx_get_cycle_count();
  if (checks) *checks = total_checks;
  if (dispatches) *dispatches = dispatch_count;
  if (in_exc) *in_exc = in_exception;
  if (cooldown_left) *cooldown_left = (post_exception_cooldown_until > now) ? post_exception_cooldown_until - now : 0;
  if (entries) *entries = exception_entries_total;
  if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t out[6]) {
  if (!out) return;
  out[0] = s_need_defer;
  out[1] = s_need_irq;
  out[2] = s_skip_none;
  out[3] = s_skip_sr;
  out[4] = s_skip_cooldown;
  out[5] = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t out[6]) {
  if (!out) return;
  out[0] = s_irq_path_entry;
  out[1] = s_irq_path_fast_sr;
  out[2] = s_irq_path_fast_none;
  out[3] = total_checks;
  out[4] = s_irq_path_eval;
  out[5] = g_irq_deliver_count;
}

const PsxIrqCtxRecord *psx_irqctx_record(uint64_t seq) {
  if (!g_irqctx_ring || seq >= g_irqctx_seq || g_irqctx_seq - seq > PSX_IRQCTX_RING) return nullptr;
  return &g_irqctx_ring[seq % PSX_IRQCTX_RING];
}

void interrupts_log_last_vblank_irqctx(const char *label) {
  if (!g_irqctx_ring) return;
  const uint64_t ring = PSX_IRQCTX_RING;
  uint64_t n = g_irqctx_seq < ring ? g_irqctx_seq : ring;
  for (uint64_t i = 0; i < n; ++i) {
    const PsxIrqCtxRecord &r = g_irqctx_ring[(g_irqctx_seq - 1 - i) % PSX_IRQCTX_RING];
    if (!r.vblank) continue;
    std::fprintf(stderr,
                 "kelvantor: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u "
                 "exit_pc=%08x epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 label ? label : "?", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cyc),
                 r.restored, r.same_thr, r.reason, r.exit_pc, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
    std::fflush(stderr);
    return;
  }
}

uint64_t psx_irq_poll_runs_for_tests(void) { return s_poll_runs; }

void psx_irq_delivery_reset_env_cache_for_tests(void) {
  s_env_clear_resume_latch = -1;
  s_env_same_thread_mode = -2;
  s_env_defer_switch = -1;
  s_idle_skip_enabled = -1;
}

}  // extern "C"
