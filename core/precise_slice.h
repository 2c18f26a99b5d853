// Precise execution slices and interpreter checkpoints. When slices are on,
// compiled code asks at each block entry whether the block may run natively;
// a block an event falls into runs instead in the interpreter, one
// instruction at a time, with an interrupt offered at every boundary.
#pragma once

#include <cstdint>

extern "C" {

struct CPUState;

// Slices on (PSX_PRECISE_SLICE at start-up).
extern int32_t g_psx_precise_slice;
// Read by the timing model's compiled-code interrupt hand-off.
extern int32_t g_psx_slice_irq_handoff;
extern int32_t g_psx_slice_slot_take;

// Slice diagnostics.
extern uint64_t g_slice_fired;
extern uint64_t g_slice_entry_deliverable;
extern uint32_t g_slice_probe_pc;
extern uint32_t g_slice_probe_deadline;
extern uint32_t g_slice_probe_bound;
extern uint64_t g_slice_probe_cycle;
extern uint32_t g_slice_last_block;
extern uint32_t g_slice_last_first_pc;
extern uint32_t g_slice_last_first_insn;
extern uint64_t g_slice_last_committed;
extern uint32_t g_slice_last_istat;
extern uint32_t g_slice_last_imask;
extern uint32_t g_slice_last_sr;
extern uint32_t g_slice_exit_pc;
extern uint32_t g_slice_exit_reason;  // 1 back to compiled code, 2 refused word, 3 bail, 4 iteration limit
extern uint32_t g_slice_exit_iter;
extern uint32_t g_slice_exit_want;
extern uint32_t g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty;
extern uint64_t g_source_cpu_facts_uncached;

// Facts of a block's words that its time depends on.
struct SourceCpuBlockFacts {
  uint32_t loads;
  uint32_t extra_cycles;
  uint32_t gte_value_delay;
};

void psx_precise_slice_init_from_env(void);
// 1 when the block at pc ran precisely (the PC field says where to go on),
// 0 when compiled code may run it.
int psx_slice_block_impl(CPUState *cpu, uint32_t pc, uint32_t count, int force);
void psx_run_precise(CPUState *cpu);
// Non-zero while an interrupt may be delivered precisely now.
int precise_irq_deliverable(void);
int psx_precise_irq_before_public(CPUState *cpu, uint32_t pc);

void source_cpu_block_facts(uint32_t pc, uint32_t count, SourceCpuBlockFacts *facts);
uint32_t source_cpu_block_bound_facts(const CPUState *cpu, uint32_t pc, uint32_t count, uint32_t load_cost,
                                      const SourceCpuBlockFacts *facts);
uint32_t source_cpu_block_bound_ex(const CPUState *cpu, uint32_t pc, uint32_t count, uint32_t deadline,
                                   uint32_t load_cost);
int source_cpu_block_gte_value_delay(uint32_t pc, uint32_t count);

// Writes "slice-diag.json" into the directory; failures stay silent.
void psx_slice_diag_write(const char *directory);

// The interpreter checkpoint and its 36-byte snapshot section.
void dirty_ram_checkpoint_enter(uint32_t pc, uint32_t in_slot, uint32_t branch_next, uint32_t taken);
void dirty_ram_checkpoint_leave(void);
uint32_t dirty_ram_checkpoint_pc(uint32_t pc);
void dirty_ram_checkpoint_write(uint8_t *buffer);
int dirty_ram_checkpoint_validate(const uint8_t *buffer, uint32_t length);
int dirty_ram_checkpoint_read(const uint8_t *buffer, uint32_t length);
int dirty_ram_checkpoint_resume_pending(void);
void dirty_ram_checkpoint_resume(CPUState *cpu);

// Test support: the once-read settings are read again at the next query.
void psx_precise_slice_reset_for_tests(void);

}  // extern "C"
