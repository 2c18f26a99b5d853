// Interpreted dispatch of code without a module: where guest control lands
// when no compiled function covers a PC. Decides whether the PC may be
// interpreted, keeps per-PC statistics and execution evidence, offers
// interrupts, and runs interpreted blocks until control leaves interpretable
// code, returns to the caller or hands over to native code.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Pages holding interpreted code with evidence bits (element = physical
// address >> 17, bit = (PC >> 12) & 31).
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
// One bit per RAM word of the 8 MiB window (65536 elements). Null until first
// use; see psx_interp_evidence_alloc.
extern uint32_t *g_dirty_ram_exec_pc_bitmap;
extern uint32_t *g_dirty_ram_dispatch_pc_bitmap;
// Planes for KUSEG, KSEG0 and KSEG1 PCs.
extern uint32_t *g_dirty_ram_dispatch_seg_bitmap[3];

enum { PSX_EVIDENCE_WORDS = 65536 };

// Allocates the per-word planes on first use.
void psx_interp_evidence_alloc(void);
// Resets the interpreter's poll bookkeeping after a state restore.
void psx_interp_poll_reset(void);

// --- Dispatch bookkeeping that escapes save and restore ---
extern int32_t g_dirty_interp_active;   // 1 while interpreted dispatch runs
extern int32_t g_exec_phase;            // 0 other, 1 interpreter, 2 compiled, 3 nested call, 4 GPU
extern int32_t g_psx_dispatch_depth;    // nested dispatches in progress
extern int32_t g_psx_call_bail;         // a call broke its contract; unwind to the dispatcher
extern int32_t g_precise_mode;          // 1 while a precise slice runs
extern uint64_t g_sentinel_reach_traps; // jumps to the exception sentinel seen by the trap path
extern uint64_t g_async_rfe_fire_count; // such jumps resumed at an asynchronous RFE PC

// One entry of the PC table (open addressing keyed by physical PC).
struct PsxPcTableEntry {
  uint32_t pc;  // 0 = empty
  uint32_t last_ra;
  uint64_t dispatches;
  uint64_t insns;
  uint64_t resident_checks;
};
enum { PSX_PC_TABLE_ENTRIES = 0x40000 };
// Null until the first dispatch.
extern PsxPcTableEntry *g_dirty_ram_pc_table;

extern uint32_t g_dirty_interp_chain_target;
extern uint32_t g_nl_exit_code;

// Counters.
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_pczero_count;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;

// The last block that ended on a refused word or at the instruction guard.
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern const char *g_dirty_ram_last_unsupported_reason;

// 1 = handled (the PC field says where execution goes on, 0 = normal return
// to the caller), 0 = refused (nothing ran).
int dirty_ram_dispatch(CPUState *cpu, uint32_t pc, uint32_t return_address);

// Runs guest code from start until the PC reaches end; 1 on success, 0 on
// failure (the reason in the span failure record).
int dirty_ram_run_span(CPUState *cpu, uint32_t start, uint32_t end, uint32_t budget);
void dirty_ram_span_get(uint32_t *lo, uint32_t *hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
// Failure record: kind, PC where it stopped, start, end, RA, last PC field,
// instructions run (u32 each; 32-byte buffer).
void dirty_ram_span_last_failure(void *out32);

// The parked load-delay slot (armed only by a restored checkpoint).
uint32_t dirty_ram_ld_delay_flush(CPUState *cpu);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_save(uint32_t out[4]);
void dirty_ram_ld_delay_restore(const uint32_t in[4]);
void dirty_ram_ld_delay_arm(uint32_t reg, uint32_t value, uint32_t age);

void dirty_ram_irq_ambient_resync_after_restore(void);
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);

// Call and return contract of interpreted JAL/JALR.
int psx_call_contract(CPUState *cpu, uint32_t return_address, uint32_t saved_sp);
int dirty_ram_finish_call_return(CPUState *cpu, uint32_t return_address, uint32_t *next_pc);
int dispatch_nonlocal_call(CPUState *cpu, uint32_t target, uint32_t return_address, uint32_t *next_pc);
int is_local_dirty_target(uint32_t pc);
int dirty_ram_word_looks_decodable(uint32_t word);
// Completes an interpreted call after its delay slot ran; the step result.
int interp_call(CPUState *cpu, uint32_t call_pc, uint32_t target, uint32_t rd, int is_jal, uint32_t *next_pc);

// Test support: clears the counters, the PC table, the chain and the span.
void dirty_ram_dispatch_reset_for_tests(void);

}  // extern "C"
