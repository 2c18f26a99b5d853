// The safe point: interrupt checks and delivery of interrupts to the guest
// exception handler, run as a nested call under its own escape point.
#pragma once

#include <csetjmp>
#include <cstdint>

struct CPUState;
struct PsxFiber;

extern "C" {

// --- Delivery state ---
extern uint8_t in_exception;
extern int32_t exception_nest_depth;
extern uint64_t post_exception_cooldown_until;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
extern uint32_t g_rfe_escape_pending;
extern uint32_t g_exc_escape_reason;
extern uint32_t g_exception_real_epc;
extern PsxFiber *g_exception_owner_fiber;
extern uint32_t g_pending_exception_longjmp;
extern jmp_buf exception_jmpbuf;
extern uint32_t source_irq_slot[3];
extern uint64_t g_irq_deliver_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_cdrom_deliver_count;
extern uint64_t exception_entries_total;
extern uint64_t exception_reentry_blocks;
extern uint64_t g_psx_bail_anomaly;
// Interrupt deliveries refused while an exception was handled, by reason:
// nesting deeper than one, a pending RFE escape, an escape reason, IEc off.
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
extern uint64_t g_exc_cycles_total;
extern uint64_t g_exc_exits_total;
extern uint64_t g_exc_src_deliveries[12];
extern uint64_t g_exc_src_cycles[12];
extern uint64_t g_irqctx_seq;

enum {
  PSX_IRQ_OUTCOME_NONE = 0,
  PSX_IRQ_OUTCOME_DELIVERED = 0x100,
  PSX_IRQ_OUTCOME_NESTED = 0x201,
  PSX_IRQ_OUTCOME_COOLDOWN = 0x202,
  PSX_IRQ_OUTCOME_IEC = 0x203,
  PSX_IRQ_OUTCOME_NOT_ENABLED = 0x204,
};
// Last outcome code (all ones before the first evaluated check).
uint32_t psx_irq_last_outcome(void);

struct PsxIrqCtxRecord {
  uint64_t seq;
  uint64_t cyc;
  uint32_t frame;
  uint32_t istat;
  uint32_t imask;
  uint32_t sr;
  uint32_t watch_word;
  uint32_t cdrom_dma;
  uint32_t vblank;
  uint32_t dma_depth;
  uint32_t resume_pc;
  uint32_t epc;
  uint32_t exit_pc;
  uint32_t reason;
  uint32_t same_thr;
  uint32_t restored;
  uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
  uint32_t restores;
  uint32_t sp;
  uint32_t pump_site;
  uint64_t exit_cyc;
};
enum { PSX_IRQCTX_RING = 4096 };
// The record of delivery seq (null when the ring was never written or the
// record was overwritten).
const PsxIrqCtxRecord *psx_irqctx_record(uint64_t seq);

// --- Safe-point entries ---
void psx_check_interrupts(CPUState *cpu);
// The check after the frozen-time test and the cycle batch commit (the inline
// common exits in core/irq_fast_exit.h hand over here).
void psx_check_interrupts_flushed(CPUState *cpu);
void psx_check_interrupts_at(CPUState *cpu, uint32_t resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState *cpu, uint32_t resume_pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_check_interrupts_delay_slot(CPUState *cpu, uint32_t slot_pc, uint32_t target, uint32_t taken,
                                    uint32_t slot_insn);
int psx_interrupt_delivery_needed(CPUState *cpu);
int psx_irq_opcode_eligible(uint32_t pc);
int psx_is_dispatchable(uint32_t pc);

// --- State of the common exits (read and counted inline by core/irq_fast_exit.h) ---
enum { PSX_IRQ_POLL_EVERY = 16384 };  // host polls run on every such fast exit
extern uint32_t s_last_interrupt_check_pc;
extern uint64_t s_last_interrupt_check_cycle;  // all ones when none
extern uint32_t s_compiled_interrupt_resume_pc;
extern uint32_t s_defer_switch_pending;
extern uint32_t s_fast_maintenance;
extern uint64_t s_irq_path_entry;
extern uint64_t s_irq_path_fast_sr;
extern uint64_t s_irq_path_fast_none;
extern int s_idle_skip_enabled;  // -1 until first asked, then 0 or 1

// --- Escapes ---
void psx_exception_longjmp(void);
void psx_restore_state_escape(void);
int psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState *cpu);
uint64_t psx_exception_setjmp_epoch(void);
// On the handler's owner fiber: completes an escape that another fiber
// handed over; returns when none is owed.
void psx_exception_complete_owed_escape(void);

// --- Latches and queries ---
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
int psx_get_in_exception(void);
int32_t psx_exception_nest_depth(void);
uint32_t psx_defer_switch_pending(void);
// Source and target TCB of the deferred switch.
void psx_defer_switch_get(uint32_t *from, uint32_t *target);
int psx_interrupt_cooldown_active(void);
int interrupts_source_irq_slot_live(void);
void psx_note_changethread_in_handler_switch(void);
void psx_irq_clear_resume_latches(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

// --- Snapshot support ---
void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
uint32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(uint32_t depth);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);

// --- Reset and diagnostics ---
void interrupts_resync_after_restore(void);
// Resets the whole delivery state at machine boot (called by interrupts_init).
void psx_irq_delivery_reset(void);
void psx_get_freeze_diag(uint64_t *total_checks, uint32_t *dispatches, uint32_t *in_exc,
                         uint64_t *cooldown_left, uint64_t *entries, uint64_t *reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t out[6]);
void psx_interrupt_check_path_diag(uint64_t out[6]);
void interrupts_log_last_vblank_irqctx(const char *label);

// Test support: forget the cached environment switches.
void psx_irq_delivery_reset_env_cache_for_tests(void);
// Test support: how many times the safe point ran the host polls.
uint64_t psx_irq_poll_runs_for_tests(void);

}  // extern "C"
