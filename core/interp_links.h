// What the interpreter and its dispatch use of the safe point, the traps and
// the BIOS dispatch. Until those land on this branch, interp_links.cpp gives
// weak least forms (no interrupt is ever delivered, no trap is taken, no
// nested guest call runs); the full forms replace them at link time.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Safe point and interrupt delivery.
extern uint64_t g_irq_deliver_count;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
extern uint32_t g_rfe_escape_pending;
void psx_check_interrupts(CPUState *cpu);
void psx_check_interrupts_at(CPUState *cpu, uint32_t resume_pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_check_interrupts_delay_slot(CPUState *cpu, uint32_t slot_pc, uint32_t target, uint32_t taken,
                                    uint32_t slot_insn);
int psx_irq_opcode_eligible(uint32_t pc);
int psx_is_dispatchable(uint32_t pc);
void psx_exception_longjmp(void);
int psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState *cpu);
uint32_t psx_defer_switch_pending(void);

// Precise slices: whether an interrupt may be delivered at an instruction
// boundary now.
int precise_irq_deliverable(void);

// Traps; the PC at which an asynchronous RFE resumes.
extern uint32_t g_async_rfe_resume_pc;
uint32_t psx_syscall(CPUState *cpu, uint32_t code);
void psx_break(CPUState *cpu, uint32_t code, uint32_t pc);
int psx_break_enter_guest_vector(CPUState *cpu, uint32_t pc);
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);

// Nested guest call through the active BIOS backend.
uint32_t psx_dispatch_call(CPUState *cpu, uint32_t pc, uint32_t return_address);

// Debug server.
void debug_server_poll(void);
void psx_publish_note(uint32_t kind, uint32_t target_pc, uint32_t value);

}  // extern "C"
