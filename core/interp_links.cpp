// Weak least forms of the safe point, traps and BIOS dispatch entries the
// interpreter calls (see interp_links.h). Each answers "nothing happened":
// no interrupt delivered, no guest vector entered, no nested call run. The
// full forms, where linked, take precedence.
#include "core/interp_links.h"

#include "core/cpu_state.h"
#include "core/interpreter.h"
#include "debug/debug_server.h"

#define KV_WEAK __attribute__((weak))

extern "C" {

KV_WEAK uint64_t g_irq_deliver_count = 0;
KV_WEAK uint32_t g_dirty_safe_resume_pc = 0;
KV_WEAK uint32_t g_cosim_dirty_pump_site = 0;
KV_WEAK uint32_t g_rfe_escape_pending = 0;
KV_WEAK uint32_t g_async_rfe_resume_pc = 0;

KV_WEAK void psx_check_interrupts(CPUState *) {}
KV_WEAK void psx_check_interrupts_at(CPUState *, uint32_t) {}
KV_WEAK int psx_interrupts_checked_at_current_cycle(uint32_t) { return 0; }
KV_WEAK int psx_check_interrupts_delay_slot(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
KV_WEAK int psx_irq_opcode_eligible(uint32_t) { return 1; }
KV_WEAK int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }
KV_WEAK void psx_exception_longjmp(void) { psx_fatal_halt("exception escape without a running handler"); }
KV_WEAK int psx_rfe_mark_escape(void) { return 0; }
KV_WEAK void psx_rfe_escape_check(CPUState *) {}
KV_WEAK uint32_t psx_defer_switch_pending(void) { return 0; }
KV_WEAK int precise_irq_deliverable(void) { return 0; }

// Without the system-call layer a SYSCALL enters the guest exception vector
// as the hardware does.
KV_WEAK uint32_t psx_syscall(CPUState *cpu, uint32_t) {
  interp_exception(cpu, 8, cpu->cop0[8], cpu->pc);
  return 0;
}
KV_WEAK void psx_break(CPUState *, uint32_t, uint32_t) { psx_fatal_halt("BREAK with no guest handler"); }
KV_WEAK int psx_break_enter_guest_vector(CPUState *, uint32_t) { return 0; }
KV_WEAK void psx_bail_record(uint32_t, uint32_t, uint32_t, uint32_t) {}

KV_WEAK uint32_t psx_dispatch_call(CPUState *, uint32_t, uint32_t) { return 0; }

KV_WEAK void debug_server_poll(void) {}
KV_WEAK void psx_publish_note(uint32_t, uint32_t, uint32_t) {}

}  // extern "C"
