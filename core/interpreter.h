// R3000A interpreter: runs guest MIPS code one instruction at a time on the
// one CPUState, with the load-delay and branch-delay slots, COP0 and the GTE
// as coprocessor 2, per-instruction cycle charging and the execution
// evidence that overlay capture reads.
//
// Step result of every entry point: 0 = straight line (the next PC is in the
// out-parameter), 1 = control left the straight line or the step stopped (the
// next PC is the CPUState PC field).
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// PC of the store being executed, set before each store.
extern uint32_t g_debug_last_store_pc;

// Refused-instruction record (the caller clears the seen flag before a block).
extern uint8_t g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char *g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

// Counters.
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_slice_irq_taken;
extern uint64_t g_interp_irq_offers_taken;
extern uint64_t g_interp_irq_offers_declined;
extern uint32_t g_interp_irq_first_declined_pc;

// The delay-slot instruction being executed (active only while it runs).
struct PsxCop0Slot {
  uint32_t pc;
  uint8_t active;
};
extern PsxCop0Slot cop0_slot;

// Where the per-instruction boundary hook was called from.
struct PsxInterpCheckpoint {
  uint8_t active;
  uint32_t pc;
  uint8_t in_slot;
  uint32_t slot_target;
  uint8_t slot_taken;
};
extern PsxInterpCheckpoint s_checkpoint;
extern int32_t g_interp_boundary_in_progress;

// 1 while a precise slice runs; the interpreter then offers no interrupts.
extern int32_t g_precise_mode;
// Resume PC of an interrupt check made between interpreted instructions.
extern uint32_t g_dirty_safe_resume_pc;

// The RAM word at a guest address (RAM mirror folded below 8 MiB).
uint32_t fetch_word(uint32_t address);
// fetch_word, or the held word of the instruction cache model while the
// cycle-faithful timing model runs.
uint32_t interp_fetch(uint32_t pc);
// interp_fetch with the timing model known to run.
uint32_t interp_fetch_held(uint32_t pc);
// fetch_word of an address outside main RAM.
uint32_t interp_fetch_outside_ram(uint32_t address);

int exec_one(CPUState *cpu, uint32_t pc, uint32_t *next_pc);
int exec_one_fetched_context(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc, int in_slot,
                             uint32_t branch_next, int taken);
int exec_one_fetched_inner(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc, uint32_t fetched_word);
// One step of the interpreted block loop: fetch (the word goes to *word)
// and exec_one_fetched_context outside a delay slot, with the timing-model
// state read by the last interp_timing_refresh (once per block).
int interp_block_step(CPUState *cpu, uint32_t pc, uint32_t *word, uint32_t *next_pc);
// interp_block_step of a word the caller fetched with interp_fetch_word,
// while the timing model is off (then that is the word the step fetches).
int interp_block_step_word(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t *next_pc);
// Reads whether the timing model runs (for the block steps that follow);
// answers 1 when it does.
int interp_timing_refresh(void);
int exec_delay_slot(CPUState *cpu, uint32_t slot_pc, uint32_t branch_next, int taken);
void interp_cyc_step(CPUState *cpu, uint32_t dep_mask, uint32_t dest);
// Raises guest exception `code` at epc (BadVaddr = bad_address, left alone
// for the bus errors 6 and 7) and sets the PC field to the vector.
void interp_exception(CPUState *cpu, uint32_t code, uint32_t bad_address, uint32_t epc);
// An instruction fetch at pc from the scratchpad or the I/O window raises
// the instruction bus error (exception 6) there: answers 1 when it did,
// with the PC field at the exception vector, else 0.
int interp_fetch_bus_error(CPUState *cpu, uint32_t pc);
// Ends the run for the word the interpreter refused last (the
// unsupported-instruction record): a log line, then the fatal halt.
[[noreturn]] void interp_refusal_halt(void);

// 1 (the default): steps with the timing model and every optional hook off
// skip the hook tests (register-only ALU words and compare branches take a
// shorter step still); 0 sends every step through the full step, for the
// tests that prove the two equal.
extern int32_t g_interp_fast_steps;

// Test support: clears the counters and the refused-instruction record.
void interp_reset_for_tests(void);

}  // extern "C"

#include "core/memory.h"

// Inline form of fetch_word for the interpreter's own loops.
__attribute__((always_inline)) inline uint32_t interp_fetch_word(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys >= 0x00800000u) return interp_fetch_outside_ram(address);
  static const uint8_t *const ram = memory_get_ram_ptr();
  const uint8_t *p = ram + ((phys & g_psx_ram_mask) & ~3u);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}