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

// One entry of the PC statistics table (open addressing keyed by physical PC).
struct PcStatEntry {
  uint32_t pc;          // physical PC, 0 = free
  uint64_t hits;        // dispatches of the PC
  uint64_t insns;       // instructions credited to its blocks
  uint64_t entries;     // resident checks (dispatches that did not continue a chain)
  uint32_t unit_crc;    // resident CRC at the last check
  uint8_t unit_valid;   // its flag
  uint32_t last_caller_ra;
};
enum { PSX_PC_TABLE_ENTRIES = 0x40000 };
// Null until the first dispatch.
extern PcStatEntry *g_dirty_ram_pc_table;

// Closes the interpreter's preload summary at game start (and after a state
// load): the counters, the loader's miss reasons and the PC table's per-place
// totals; the table's counts start again from 0.
void dirty_ram_pc_table_game_load(void);
// Copies the 296-byte preload summary to out (null is ignored).
void dirty_ram_pc_table_preload(void *out);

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

// The first dispatch that ended with the PC field 0.
struct PsxPcZeroLatch {
  uint32_t latched;
  uint32_t pc;
  uint32_t ra;
  uint32_t in_exception;
  uint32_t async_rfe_pc;
  uint32_t safe_resume_pc;
};
extern PsxPcZeroLatch g_pczero_latched;

// One-record logs that compiled code fills (the runtime itself writes none):
// each holds only its latest record, its count says how many were ever made.
struct PsxDirtyBlockLog {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
struct PsxDirtyFlowLog {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct PsxDirtyInsnLog {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1,
      current_tcb, task_ptr, task_mode, task_submode, frame;
  uint8_t transferred;
};
extern PsxDirtyBlockLog g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
extern PsxDirtyFlowLog g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern PsxDirtyInsnLog g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
// Address window of the instruction log, for compiled code.
extern uint32_t g_insn_gate_lo;
extern uint32_t g_insn_gate_hi;
// Times an asynchronous return-from-exception resume PC was set (compiled
// code counts them).
extern uint64_t g_async_rfe_set_count;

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

// Call/return watch ring: interpreted JALR calls whose call site lies in
// [g_callret_lo, g_callret_hi) (set by the debug server's watch command).
struct PsxCallretEntry {
  // At the call.
  uint64_t cycle;
  uint64_t frame;
  uint32_t site_pc, target, sp, ra, r16, r19;
  uint64_t blocks, exception_entries;
  // At the return.
  uint32_t code;  // result code of the call handling
  uint32_t pc_field, ret_ra, ret_sp, ret_r16, ret_r19, ret_r2;
  uint32_t bail, rfe_pending, escape_reason, in_exception;
  uint64_t blocks_delta, exception_entries_delta;
  uint32_t func;
};
enum { PSX_CALLRET_RING = 64 };
extern PsxCallretEntry g_callret_ring[PSX_CALLRET_RING];
extern uint32_t g_callret_lo;
extern uint32_t g_callret_hi;
extern uint64_t g_callret_seq;
// The slot of a new record, or -1 when the window is empty or the call site
// lies outside it.
int callret_begin(CPUState *cpu, uint32_t site_pc, uint32_t target);
// Fills the return half of a record (nothing for -1).
void callret_end(int slot, CPUState *cpu, uint32_t code);
int callret_armed(void);

// Test support: clears the counters, the PC table, the chain and the span.
void dirty_ram_dispatch_reset_for_tests(void);

}  // extern "C"
