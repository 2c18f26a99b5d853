// The safe point's two common exits (interrupts masked by SR, nothing pending)
// taken inline on the interpreter's control-transfer path. They count, poll
// and lower the lockstep suppression exactly as psx_check_interrupts does on
// the same exits; every other case, and every exit that is due to run the
// host polls, is handed to the full check untouched.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/services.h"
#include "core/state_hooks.h"

// Takes a common exit after the cycle batch was committed: true when taken,
// false (nothing changed) when the full check must decide.
inline bool psx_irq_take_fast_exit(const CPUState *cpu) {
  if (in_exception || s_defer_switch_pending || g_psx_savestate_pending || g_psx_rewind_pending ||
      g_psx_selfcheck_pending)
    return false;
  if ((s_fast_maintenance + 1u) % PSX_IRQ_POLL_EVERY == 0) return false;
  const uint32_t sr = cpu->cop0[12];
  uint64_t *path;
  if (i_stat & i_mask) {
    if ((sr & 1) && (sr & 0x400)) return false;
    path = &s_irq_path_fast_sr;
  } else {
    // The idle detector hears about nothing-pending checks: left to the full check.
    if ((cpu->cop0[13] & sr & 0x300u) || s_idle_skip_enabled != 0) return false;
    path = &s_irq_path_fast_none;
  }
  if (psx_svc_netplay_active()) return false;
  ++s_irq_path_entry;
  ++*path;
  ++s_fast_maintenance;
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
  return true;
}

// psx_interrupts_checked_at_current_cycle: a check already ran at this cycle
// for pc (29-bit compare). The PC is compared first; the clock is read only
// when it matches.
inline bool psx_irq_checked_now_inline(uint32_t pc) {
  return ((s_last_interrupt_check_pc ^ pc) & 0x1FFFFFFFu) == 0 && s_last_interrupt_check_cycle == psx_get_cycle_count();
}

// psx_check_interrupts with the common exits inline.
inline void psx_check_interrupts_inline(CPUState *cpu) {
  if (g_psx_guest_time_frozen) return;
  if ((g_psx_cyc_local_acc && *g_psx_cyc_local_acc) || g_psx_cyc_batch || g_psx_cyc_batch_limit) psx_cyc_batch_flush();
  if (!psx_irq_take_fast_exit(cpu)) psx_check_interrupts_flushed(cpu);
}

// psx_check_interrupts_at with the common exits inline.
inline void psx_check_interrupts_at_inline(CPUState *cpu, uint32_t resume_pc) {
  const uint32_t old = s_compiled_interrupt_resume_pc;
  s_compiled_interrupt_resume_pc = resume_pc;
  psx_check_interrupts_inline(cpu);
  s_compiled_interrupt_resume_pc = old;
}
