// Lockstep verification of compiled code against the interpreter. While
// compiled code runs, the hooked bus accessors record every guest access in
// one trace; the interpreter then re-executes the same code from a register
// copy with loads answered from the trace and stores compared with it. Three
// users share the trace: block lockstep, function lockstep and the loader's
// shadow comparison (which records and replays through the shadow calls).
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

extern int32_t g_ls_mode;             // 0 off, 1 record, 2 replay
extern int32_t g_ls_suppress_record;
extern int32_t g_ls_replay_active;
// While non-zero no new block is recorded.
extern int32_t g_ls_dirty_observe;
// Non-zero while a block or function lockstep window is set: compiled code
// tests it before calling its leader and function hooks.
extern int32_t g_ls_hooks;

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_shadow_record_unreplayable(void);
// The safe point entered the guest exception vector.
void ls_note_exception_entry(void);
// Raises / lowers (never below 0) the depth during which the recorder takes
// nothing into its recording.
void ls_suppress_begin(void);
void ls_suppress_end(void);

// --- Settings and reports (debug server) ---
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int flag);
// Write the first divergence as JSON into buf (never past size) and answer
// the full length of the text.
int ls_get_diverge_json(char *buf, int size);
int ls_get_func_json(char *buf, int size);

// --- Hooks emitted into compiled code ---
void ls_at_leader(uint32_t block_pc, CPUState *cpu);
void ls_func_enter(uint32_t pc, int enable);
void ls_func_exit(uint32_t pc, CPUState *cpu, int flag);

// --- Shadow comparison of the module loader ---
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t *entries, int *saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t *index, int *kind, uint32_t *pc, uint32_t *address, uint32_t *expected,
                         uint32_t *actual);
void ls_shadow_abort(void);

// Test and benchmark support.
struct LsTraceEntry {
  uint8_t kind;  // 0 read, 1 write
  uint8_t size;
  uint32_t address;
  uint32_t value;
};
uint32_t ls_trace_count(void);
const LsTraceEntry *ls_trace_entries(void);
int ls_trace_overflowed(void);
void ls_reset_for_tests(void);

}  // extern "C"
