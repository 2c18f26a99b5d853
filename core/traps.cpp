// System calls, BREAK and other traps, jumps to targets without a known
// function (following the small jump stubs games and the BIOS use), the
// fatal reports, and the bail ledger and return-address tripwire latches.
//
// The thread-change call leaves by long jumps and fiber switches: plain
// C-style code with no object that has a destructor.
#include "core/traps.h"

#include <cstdarg>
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
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/module_hooks.h"
#include "core/scheduler.h"
#include "core/trace_hooks.h"

extern "C" {

uint32_t g_pc0_reason = 0;
uint32_t g_async_rfe_resume_pc = 0;
uint32_t g_sentinel_reach_async = 0;

}  // extern "C"

namespace {

// Switches, read once (-1 = unread).
int s_syscall_guest_exc = -1;
int s_crit_guest_exc = -1;
int s_fail_fast = -1;
long s_fiber_stack_kb = -1;

uint32_t s_break_guest_count = 0;
uint32_t s_break_guest_first_pc = 0;
uint32_t s_break_guest_first_code = 0;

struct BailSlot {
  uint32_t site_ra;
  uint32_t wild_pc;
  uint32_t site_sp;
  uint32_t guest_sp;
  uint64_t count;
  uint32_t frame;
  uint8_t used;
};
const uint32_t kBailSlots = 1024;
BailSlot *s_bail_ledger = nullptr;  // allocated on first use
uint32_t s_bail_unique = 0;
bool s_bail_first_latched = false;
uint32_t g_bail_first_site_ra = 0, g_bail_first_wild_pc = 0, g_bail_first_site_sp = 0, g_bail_first_guest_sp = 0,
         g_bail_first_frame = 0, g_bail_first_in_exc = 0;

uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_pc = 0, g_ra_tw_prev_ra = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;

int s_unaligned_reports = 0;

bool crit_section_guest_exc() {
  if (s_crit_guest_exc < 0) s_crit_guest_exc = env_is("PSX_CRITICAL_SECTION_MODEL", "exception") ? 1 : 0;
  return s_crit_guest_exc != 0;
}

bool fail_fast_on() {
  if (s_fail_fast < 0) {
    s_fail_fast = env_flag_unless_starts_zero("PSX_FAIL_FAST_UNKNOWN_DISPATCH") ? 1 : 0;
  }
  return s_fail_fast != 0;
}

size_t fiber_stack_bytes() {
  if (s_fiber_stack_kb < 0) {
    long kb = env_long_prefix_or("PSX_FIBER_STACK_KB", 1024);
    if (kb < 257) kb = 256;
    s_fiber_stack_kb = kb;
  }
  return static_cast<size_t>(s_fiber_stack_kb) * 1024u;
}

inline uint32_t peek(uint32_t address) {
  uint32_t w = 0;
  if (!psx_peek_word(address, &w)) return 0;
  return w;
}

inline void push_sr(CPUState *cpu) {
  uint32_t &sr = cpu->cop0[12];
  sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
}

inline uint32_t exception_cause_mask() { return device_hook::source_gpu_runtime_active() ? 0xFF00u : 0x7FFFFF83u; }

[[noreturn]] void crashf(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  trap_crash(text);
}

inline void saturating_inc(uint32_t &c) {
  if (c != 0xFFFFFFFFu) ++c;
}

// Return from exception into the kernel's current thread. A current TCB
// outside the kernel's table is not read as one: the call then returns to EPC
// as it does without a current thread.
void change_thread_tail(CPUState *cpu) {
  uint32_t cur = psx_sched_current_tcb(cpu);
  uint32_t &sr = cpu->cop0[12];
  if (cur != 0 && psx_tcb_valid(cpu, cur)) {
    for (uint32_t i = 1; i < 32; ++i) cpu->gpr[i] = bus_read(cpu, cur + 8 + 4 * i);
    cpu->hi = bus_read(cpu, cur + 0x8C);
    cpu->lo = bus_read(cpu, cur + 0x90);
    uint32_t saved = bus_read(cpu, cur + 0x94);
    sr = (saved & ~0x3Fu) | ((saved >> 2) & 0xFu);
    cpu->pc = bus_read(cpu, cur + 0x88);
    if (psx_get_in_exception()) {
      g_exc_escape_reason = 2;
      g_rfe_escape_pending = 0;
      psx_exception_longjmp();
    }
    return;
  }
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  cpu->pc = cpu->cop0[14];
}

void change_thread_in_handler(CPUState *cpu, uint32_t cur, uint32_t target) {
  if (target == cur) {
    saturating_inc(s_ct_handler_same_thread);
  } else if (!psx_tcb_valid(cpu, cur) || !psx_tcb_valid(cpu, target) || !psx_hle_scheduler_enabled() ||
             psx_exception_nest_depth() != 1) {
    saturating_inc(s_ct_handler_not_taken);
  } else {
    if (module_hook::shadow_native_thread_switch_bail()) return;  // the SYSCALL runs again
    if (s_ct_handler_switches == 0) {
      s_ct_handler_first_epc = cpu->cop0[14];
      s_ct_handler_first_target = target;
      s_ct_handler_first_frame = static_cast<uint32_t>(s_frame_count);
    }
    saturating_inc(s_ct_handler_switches);
    psx_save_context_to_tcb(cpu, cur, cpu->pc + 4);
    uint32_t slot_cause = (cpu->cop0[13] & 0xFFFFFF83u) | 0x20u;
    if (cpu->write_word) {
      cpu->write_word(cur + 0x98, slot_cause);
      cpu->write_word(cur + 16, 1);
    } else {
      psx_write_word(cur + 0x98, slot_cause);
      psx_write_word(cur + 16, 1);
    }
    psx_sched_set_current_tcb(cpu, target);
    psx_note_changethread_in_handler_switch();
    debug_server_log_thread_event(34, cpu, cur, target, cpu->pc);
  }
  change_thread_tail(cpu);
}

void change_thread_hle(CPUState *cpu, uint32_t cur, uint32_t target) {
  debug_server_log_thread_event(3, cpu, cur, target, 0);
  if (!psx_tcb_valid(cpu, cur) || !psx_tcb_valid(cpu, target)) {
    debug_server_log_thread_event(4, cpu, cur, target, cpu->pc);
    change_thread_tail(cpu);
    return;
  }
  if (target == cur) {
    debug_server_log_thread_event(5, cpu, target, target, cpu->gpr[31]);
    cpu->pc = 0;
    return;
  }
  if (psx_tcb_state(cpu, target) != PSX_TCB_IN_USE) {
    debug_server_log_thread_event(7, cpu, cur, target, cpu->pc);
    change_thread_tail(cpu);
    return;
  }
  if (module_hook::shadow_native_thread_switch_bail()) return;
  uint32_t st = psx_tcb_state(cpu, cur);
  if (st == PSX_TCB_IN_USE || st == PSX_TCB_FREE) psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
  psx_sched_set_current_tcb(cpu, target);
  g_sched_return_tcb = cur;
  psx_sched_escape_ring_note(1, cur, target, 0, cpu);
  debug_server_log_thread_event(8, cpu, cur, target, cpu->pc);
  if (parity_trace_is_armed())
    parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, traps_parity_rw, cpu);
  psx_scheduler_escape(PSX_SCHED_ESC_SWITCH, target, 0);
}

void change_thread_fibers(CPUState *cpu, uint32_t cur, uint32_t target) {
  module_hook::ds_note_thread_switch();
  debug_server_log_thread_event(3, cpu, cur, target, 0);
  if (!psx_tcb_valid(cpu, cur)) {
    debug_server_log_thread_event(4, cpu, cur, target, cpu->pc);
    change_thread_tail(cpu);
    return;
  }
  if (target == cur) {
    debug_server_log_thread_event(5, cpu, target, target, cpu->gpr[31]);
    g_pc0_reason = 1;
    cpu->pc = 0;
    return;
  }
  if (module_hook::shadow_native_thread_switch_bail()) return;
  PsxFiber *self = psx_fiber_convert_thread();
  if (!self) trap_crash("psx_fiber_convert_thread failed");
  if (!psx_fiber_main()) psx_fiber_set_main(self);

  PsxHostThread *me = psx_find_host_thread(cur);
  if (!me) me = psx_alloc_host_thread();
  me->tcb = cur;
  me->fiber = self;
  me->cpu = cpu;
  me->active = 1;
  me->owned = self != psx_fiber_main() ? 1 : 0;
  me->restart = 0;

  bool reload = false;
  uint32_t st = psx_tcb_state(cpu, cur);
  if (st == PSX_TCB_IN_USE) {
    psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
    reload = true;
  } else {
    if (st == PSX_TCB_FREE) {
      psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
      me->restart = 1;
    }
    debug_server_log_thread_event(6, cpu, cur, target, st);
  }

  if (!psx_tcb_valid(cpu, target) || psx_tcb_state(cpu, target) != PSX_TCB_IN_USE) {
    debug_server_log_thread_event(7, cpu, cur, target, cpu->pc);
    change_thread_tail(cpu);
    return;
  }
  PsxHostThread *other = psx_find_host_thread(target);
  if (!other) other = psx_alloc_host_thread();
  if (!other->fiber || other->restart) {
    if (other->fiber && other->owned && other->fiber != psx_fiber_current()) psx_fiber_destroy(other->fiber);
    other->fiber = nullptr;
    other->tcb = target;
    other->cpu = cpu;
    other->owned = 1;
    other->restart = 0;
    other->fiber = psx_fiber_create(fiber_stack_bytes(), psx_thread_fiber_entry, other);
    if (!other->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
  }
  other->return_fiber = self;
  other->return_tcb = cur;
  psx_sched_set_current_tcb(cpu, target);
  psx_restore_context_from_tcb(cpu, target);
  debug_server_log_thread_event(8, cpu, cur, target, cpu->pc);
  psx_fiber_switch(other->fiber);

  // This thread runs again.
  if (reload && psx_tcb_valid(cpu, cur)) {
    psx_sched_set_current_tcb(cpu, cur);
    psx_restore_context_from_tcb(cpu, cur);
  }
  psx_exception_complete_owed_escape();
  debug_server_log_thread_event(9, cpu, target, cur, 0);
  g_pc0_reason = 2;
  cpu->pc = 0;
}

bool is_lui(uint32_t w) { return (w >> 26) == 0x0F; }
bool is_ori_or_addiu_same(uint32_t w, uint32_t r) {
  uint32_t op = w >> 26;
  return (op == 13 || op == 9) && ((w >> 21) & 31) == r && ((w >> 16) & 31) == r;
}
bool is_jr(uint32_t w, uint32_t r) { return (w & 0xFC1FFFFFu) == 8 && ((w >> 21) & 31) == r; }
uint32_t lui_pair_value(uint32_t w0, uint32_t w1) {
  uint32_t hi = (w0 & 0xFFFF) << 16;
  return (w1 >> 26) == 13 ? (hi | (w1 & 0xFFFF)) : hi + sext16(w1);
}

// Follows a known jump stub at target; true with the PC set when one matched.
bool follow_stub(CPUState *cpu, uint32_t target) {
  uint32_t w0 = peek(target), w1 = peek(target + 4), w2 = peek(target + 8);
  if ((w0 >> 26) == 2) {
    cpu->pc = (target & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFFu);
    return true;
  }
  if ((w0 & 0xFC1FFFFFu) == 8) {
    cpu->pc = cpu->gpr[(w0 >> 21) & 31];
    return true;
  }
  if (is_lui(w0)) {
    uint32_t r = (w0 >> 16) & 31;
    if (is_ori_or_addiu_same(w1, r)) {
      uint32_t u = lui_pair_value(w0, w1);
      if (is_jr(w2, r)) {
        cpu->pc = u;
        return true;
      }
      uint32_t x = (w2 >> 11) & 31, y = (w2 >> 16) & 31;
      bool sll2 = (w2 & 0xFC00003Fu) == 0 && ((w2 >> 6) & 31) == 2;
      uint32_t w3 = peek(target + 12), w4 = peek(target + 16), w5 = peek(target + 20);
      bool add = (w3 >> 26) == 0 && ((w3 & 0x3F) == 0x21 || (w3 & 0x3F) == 0x20) && ((w3 >> 11) & 31) == r &&
                 ((w3 >> 21) & 31) == r && ((w3 >> 16) & 31) == x;
      bool lw = (w4 >> 26) == 0x23 && ((w4 >> 21) & 31) == r && ((w4 >> 16) & 31) == r;
      if (w5 == 0) w5 = peek(target + 24);
      if (sll2 && add && lw && is_jr(w5, r)) {
        cpu->pc = peek(u + 4 * cpu->gpr[y]);
        return true;
      }
    }
  }
  if ((w0 >> 26) == 9 && ((w0 >> 21) & 31) == 0) {
    uint32_t r = (w0 >> 16) & 31;
    if (is_jr(w1, r)) {
      if ((w2 >> 26) == 9 && ((w2 >> 21) & 31) == 0) {
        uint32_t r2 = (w2 >> 16) & 31;
        if (r2) cpu->gpr[r2] = sext16(w2);
      }
      cpu->pc = sext16(w0);
      return true;
    }
  }
  return false;
}

// Appends printf-style text to a bounded report buffer.
void report_add(char *buf, size_t cap, size_t *len, const char *fmt, ...) {
  if (*len >= cap - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf + *len, cap - *len, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  *len += static_cast<size_t>(n);
  if (*len > cap - 1) *len = cap - 1;
}

void ram_scan(char *buf, size_t cap, size_t *len, uint32_t value) {
  report_add(buf, cap, len, "\n  RAM scan for 0x%08X:\n", value);
  const uint8_t *ram = memory_get_ram_ptr();
  uint32_t bytes = memory_get_ram_bytes();
  int found = 0;
  for (uint32_t off = 0; ram && off + 4 <= bytes && found < 16; off += 4) {
    uint32_t w;
    std::memcpy(&w, ram + off, 4);
    if (w == value) {
      report_add(buf, cap, len, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u | off, w);
      ++found;
    }
  }
  if (!found) report_add(buf, cap, len, "    (not found in live PSX RAM)\n");
}

[[noreturn]] void misaligned_dispatch(CPUState *cpu, uint32_t target, uint32_t physical) {
  static char report[16384];
  size_t len = 0;
  const size_t cap = sizeof report;
  report[0] = 0;
  report_add(report, cap, &len,
             "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
             "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
             "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
             "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
             target, target & ~3u, physical, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4], cpu->gpr[5],
             cpu->gpr[6], cpu->gpr[7], cpu->cop0[14], cpu->cop0[12], cpu->cop0[13]);
  uint64_t seq = crash_trace_dispatch_seq_get();
  int n = seq < 32 ? static_cast<int>(seq) : 32;
  report_add(report, cap, &len, "\n  dispatch_tail (last %d of %llu):\n", n, static_cast<unsigned long long>(seq));
  for (int i = 0; i < n; ++i)
    report_add(report, cap, &len, "    [%3d] 0x%08X\n", i,
               crash_trace_dispatch_ring_get(static_cast<uint32_t>(seq - static_cast<uint64_t>(n) + i)));
  ram_scan(report, cap, &len, target);
  ram_scan(report, cap, &len, target & ~3u);
  std::fputs(report, stderr);
  std::fflush(stderr);
  trap_crash(report);
}

}  // namespace

extern "C" {

void trap_crash(const char *message) {
  psx_write_crash_file(message);
  psx_fatal_halt(message);
}

void psx_load_value_commit(CPUState *cpu) {
  if (cpu->load_delay_reg != 0 && cpu->load_delay_reg < 32) cpu->gpr[cpu->load_delay_reg] = cpu->load_delay_value;
  cpu->load_delay_reg = 0;
  cpu->load_delay_age = 0;
  cpu->gpr[0] = 0;
}

int psx_guest_syscalls_active(void) {
  if (s_syscall_guest_exc < 0) s_syscall_guest_exc = env_is("PSX_SYSCALL_MODEL", "guest-exception") ? 1 : 0;
  return s_syscall_guest_exc;
}

uint32_t psx_syscall(CPUState *cpu, uint32_t) {
  psx_load_value_commit(cpu);
  uint32_t f = cpu->gpr[4];
  uint32_t &sr = cpu->cop0[12];
  uint32_t &cause = cpu->cop0[13];
  if (psx_guest_syscalls_active() || ((f == 1 || f == 2) && crit_section_guest_exc())) {
    if (psx_get_in_exception()) {
      std::fprintf(stderr, "Guest syscall exception model: nested synchronous IRQ entry unsupported at %08X\n",
                   cpu->pc);
      std::exit(1);
    }
    bool bev = (sr & (1u << 22)) != 0;
    cpu->cop0[14] = cpu->pc;
    cause = (cause & exception_cause_mask()) | 0x20u;
    push_sr(cpu);
    cpu->pc = bev ? 0xBFC00180u : 0x80000080u;
    return 1;
  }
  switch (f) {
    case 1:
      cpu->gpr[2] = sr & 1;
      sr &= ~1u;
      g_pc0_reason = 3;
      cpu->pc = 0;
      return 0;
    case 2:
      sr |= 0x401u;
      g_pc0_reason = 3;
      cpu->pc = 0;
      return 0;
    case 3: {
      uint32_t cur = psx_sched_current_tcb(cpu);
      uint32_t target = cpu->gpr[5];
      bool in_handler = psx_get_in_exception() != 0;
      debug_server_log_thread_event(in_handler ? 24 : 20, cpu, cur, target, cpu->pc);
      if (in_handler) change_thread_in_handler(cpu, cur, target);
      else if (psx_hle_scheduler_enabled()) change_thread_hle(cpu, cur, target);
      else change_thread_fibers(cpu, cur, target);
      return cpu->pc ? 1 : 0;
    }
    default: {
      if (bus_read(cpu, 0x80000080u) == 0) crashf("SYSCALL %u with no handler @ PC=0x%08X", f, cpu->pc);
      bool bev = (sr & (1u << 22)) != 0;
      cpu->cop0[14] = cpu->pc;
      cause = (cause & 0xFFFFFF83u) | 0x20u;
      push_sr(cpu);
      psx_dispatch(cpu, bev ? 0xBFC00180u : 0x80000080u);
      return cpu->pc ? 1 : 0;
    }
  }
}

void psx_break(CPUState *cpu, uint32_t code, uint32_t pc) {
  psx_load_value_commit(cpu);
  crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

void psx_game_break(CPUState *cpu, uint32_t code, uint32_t pc, uint32_t no_vector) {
  psx_cyc_batch_flush();
  if (!no_vector && psx_break_enter_guest_vector(cpu, pc)) return;
  psx_load_value_commit(cpu);
  crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

int psx_break_enter_guest_vector(CPUState *cpu, uint32_t pc) {
  psx_load_value_commit(cpu);
  if (psx_get_in_exception() || (cpu->cop0[12] & (1u << 22))) return 0;
  uint32_t w0 = bus_read(cpu, 0x80000080u), w1 = bus_read(cpu, 0x80000084u), w2 = bus_read(cpu, 0x80000088u);
  if (w0 < 0x3C000000u || w0 > 0x3FFFFFFFu) return 0;
  uint32_t r = (w0 >> 16) & 31;
  if (!is_ori_or_addiu_same(w1, r) || !is_jr(w2, r)) return 0;
  uint32_t address = lui_pair_value(w0, w1);
  uint32_t region = address & 0x1FFF0000u;
  if (region < 0x00010000u || region > 0x001F0000u) return 0;
  cpu->cop0[14] = pc;
  cpu->cop0[13] = (cpu->cop0[13] & exception_cause_mask()) | 0x24u;
  push_sr(cpu);
  cpu->pc = 0x80000080u;
  if (s_break_guest_count == 0) {
    s_break_guest_first_pc = pc;
    s_break_guest_first_code = (peek(pc) >> 6) & 0xFFFFFu;
  }
  saturating_inc(s_break_guest_count);
  return 1;
}

uint32_t psx_break_guest_vector_stats(uint32_t out[3]) {
  if (out) {
    out[0] = s_break_guest_count;
    out[1] = s_break_guest_first_pc;
    out[2] = s_break_guest_first_code;
  }
  return s_break_guest_first_code;
}

void psx_arith_overflow(CPUState *cpu) { crashf("OVERFLOW @ PC=0x%08X", cpu->pc); }

void psx_unaligned_access(CPUState *cpu, uint32_t addr, uint32_t pc) {
  if (s_unaligned_reports >= 3) return;
  char text[1024];
  size_t len = 0;
  ++s_unaligned_reports;
  report_add(text, sizeof text, &len,
             "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
             "  Callback table at 0x800DFEE0:",
             addr, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], s_unaligned_reports);
  for (int i = 0; i < 11; ++i)
    report_add(text, sizeof text, &len, " [%d]=0x%08X", i, bus_read(cpu, 0x800DFEE0u + 4u * i));
  report_add(text, sizeof text, &len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", bus_read(cpu, 0x800DFF0Cu),
             cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
  trap_crash(text);
}

void psx_unknown_dispatch(CPUState *cpu, uint32_t target, uint32_t physical) {
  bool sentinel = target == PSX_EXC_SENTINEL;
  if (sentinel) {
    if (psx_get_in_exception()) {
      cpu->pc = 0;
      psx_exception_longjmp();
    }
    ++g_sentinel_reach_traps;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    if (g_async_rfe_resume_pc) {
      ++g_async_rfe_fire_count;
      cpu->pc = g_async_rfe_resume_pc;
      return;
    }
  } else if (target == 0) {
    g_pc0_reason = 4;
    cpu->pc = 0;
    return;
  }
  if (physical == 0xE10u) {
    cpu->pc = 0;
    return;
  }
  // A jump into the scratchpad or the I/O window is no missing code: the
  // fetch there raises the bus error the guest's handler takes.
  if (interp_fetch_bus_error(cpu, target)) return;
  if (target & 3) misaligned_dispatch(cpu, target, physical);
  if (follow_stub(cpu, target)) return;
  psx_unknown_dispatch_record(target, physical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
  if (!fail_fast_on()) {
    g_pc0_reason = 4;
    cpu->pc = 0;
    return;
  }
  psx_crash_trace_dump("fail_fast_unknown_dispatch");
  crashf(
      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
      "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
      "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
      target, physical, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
}

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
  if (!s_bail_first_latched) {
    s_bail_first_latched = true;
    g_bail_first_site_ra = site_ra;
    g_bail_first_wild_pc = wild_pc;
    g_bail_first_site_sp = site_sp;
    g_bail_first_guest_sp = guest_sp;
    g_bail_first_frame = static_cast<uint32_t>(s_frame_count);
    g_bail_first_in_exc = psx_get_in_exception() ? 1 : 0;
  }
  if (!s_bail_ledger) {
    s_bail_ledger = static_cast<BailSlot *>(std::calloc(kBailSlots, sizeof(BailSlot)));
    if (!s_bail_ledger) return;
  }
  uint32_t h = (site_ra * 433u) ^ (wild_pc * 567u);
  for (uint32_t i = 0; i < 16; ++i) {
    BailSlot &s = s_bail_ledger[(h + i) % kBailSlots];
    if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
      ++s.count;
      return;
    }
    if (!s.used) {
      s.used = 1;
      s.site_ra = site_ra;
      s.wild_pc = wild_pc;
      s.site_sp = site_sp;
      s.guest_sp = guest_sp;
      s.count = 1;
      s.frame = static_cast<uint32_t>(s_frame_count);
      ++s_bail_unique;
      return;
    }
  }
  ++s_bail_ledger[h % kBailSlots].count;
}

void psx_bail_ledger_top(uint32_t *out_ra, uint32_t *out_wild_pc, uint32_t *out_site_sp, uint32_t *out_guest_sp,
                         uint64_t *out_count, uint32_t *out_unique) {
  const BailSlot *best = nullptr;
  for (uint32_t i = 0; s_bail_ledger && i < kBailSlots; ++i) {
    const BailSlot &s = s_bail_ledger[i];
    if (s.used && (!best || s.count > best->count)) best = &s;
  }
  if (out_ra) *out_ra = best ? best->site_ra : 0;
  if (out_wild_pc) *out_wild_pc = best ? best->wild_pc : 0;
  if (out_site_sp) *out_site_sp = best ? best->site_sp : 0;
  if (out_guest_sp) *out_guest_sp = best ? best->guest_sp : 0;
  if (out_count) *out_count = best ? best->count : 0;
  if (out_unique) *out_unique = s_bail_unique;
}

void psx_ra_tripwire(CPUState *cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  if (g_ra_tw_latched || cpu->gpr[31] != 1 || prev_ra == 1) return;
  g_ra_tw_latched = 1;
  g_ra_tw_site = site;
  g_ra_tw_pc = pc;
  g_ra_tw_prev_ra = prev_ra;
  g_ra_tw_frame = static_cast<uint32_t>(s_frame_count);
  g_ra_tw_in_exc = psx_get_in_exception() ? 1 : 0;
  g_ra_tw_sp = cpu->gpr[29];
}

int psx_ra_tripwire_latched(uint32_t out[6]) {
  if (out) {
    out[0] = g_ra_tw_site;
    out[1] = g_ra_tw_pc;
    out[2] = g_ra_tw_prev_ra;
    out[3] = g_ra_tw_frame;
    out[4] = g_ra_tw_in_exc;
    out[5] = g_ra_tw_sp;
  }
  return static_cast<int>(g_ra_tw_latched);
}

// The parity trace's reader: a recorder reads guest memory without side
// effects, never through the bus.
uint32_t traps_parity_rw(CPUState *, uint32_t addr) { return psx_peek_word_untraced(addr); }

void psx_traps_reset_for_tests(void) {
  s_syscall_guest_exc = s_crit_guest_exc = s_fail_fast = -1;
  s_fiber_stack_kb = -1;
  s_break_guest_count = s_break_guest_first_pc = s_break_guest_first_code = 0;
  if (s_bail_ledger) std::memset(s_bail_ledger, 0, kBailSlots * sizeof(BailSlot));
  s_bail_unique = 0;
  s_bail_first_latched = false;
  g_ra_tw_latched = 0;
  s_unaligned_reports = 0;
  g_pc0_reason = 0;
  g_async_rfe_resume_pc = 0;
  g_sentinel_reach_async = 0;
}

}  // extern "C"
