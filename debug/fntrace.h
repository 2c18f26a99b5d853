// Function-entry trace: the dispatch hook compiled code calls at every guest
// function dispatch, the arm table, the large entry ring and the game-start
// latch.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// One recorded dispatch: nine words.
struct FnTraceEntry {
  uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};

// Dispatch tail ring (every dispatch, armed or not).
struct DispTailEntry {
  uint64_t cycle;
  uint32_t target, ra, sp;
};

// Stack-domain ring: a record whenever sp moves into another 64 KiB window;
// thread is the guest's current thread control block.
struct SpDomainEntry {
  uint64_t seq, cycle;
  uint32_t prev_sp, sp, target, ra, thread, frame;
};

constexpr uint32_t kFntraceRingSize = 1u << 22;
constexpr uint32_t kDispTailSize = 128;
constexpr uint32_t kSpDomainSize = 512;

extern uint64_t g_fntrace_seq;
extern DispTailEntry g_disp_tail[kDispTailSize];
extern uint64_t g_disp_tail_seq;
extern SpDomainEntry g_spdom_ring[kSpDomainSize];
extern uint64_t g_spdom_seq;
extern int32_t g_insn_log_frozen;
// Instruction-log freeze by address: the interpreted dispatch counts the
// PCs it hands to the module loader (fingerprint log on) that equal the
// non-zero physical address, and freezes the log at hit number nth.
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_nth;
extern uint32_t g_insn_freeze_count;
typedef void (*FntraceGameEntryHook)(void);
extern FntraceGameEntryHook g_fntrace_game_entry_hook;

void fntrace_record(CPUState *cpu, uint32_t target);
void fntrace_arm(int target);
void fntrace_arm_clear(void);
uint32_t fntrace_arm_count(void);
uint32_t fntrace_arm_get(uint32_t index);
void fntrace_arm_from_env(const char *name);
void fntrace_clear(void);
// Tests: PSX_FNTRACE_ALL is read again on the next record.
void fntrace_forget_env_for_tests(void);
// The record with sequence number seq, or null when the ring was never
// allocated (nothing was ever armed).
const FnTraceEntry *fntrace_entry_at(uint64_t seq);
// Non-zero once the ring's storage exists (allocated on the first arm).
int fntrace_ring_allocated(void);

void fntrace_set_game_range(uint32_t entry_pc);
int fntrace_restore_game_started(int flag);
uint32_t fntrace_game_entry_phys(void);

// Snapshot section of the latch: one little-endian u32, 0 or 1. Reading a
// section that says "started" while the latch is clear loads the game's PC
// table first; no other game-entry side effect runs on a restore. A section
// of another length or value is refused and changes nothing.
uint32_t fntrace_snapshot_bytes(void);
void fntrace_snapshot_write(uint8_t *buffer);
int fntrace_snapshot_validate(const uint8_t *buffer, int length);
int fntrace_snapshot_read(const uint8_t *buffer, int length);

// The ordered side effects of marking the game started. Tests swap them for
// recording fakes; null entries are skipped.
struct FntraceGameEntrySteps {
  void (*clear_image_baseline)(void);
  void (*note_game_entry)(void);
  void (*pc_table_game_load)(void);
  void (*cdrom_notice)(void);
  void (*boot_capture)(CPUState *cpu);
};
FntraceGameEntrySteps fntrace_game_entry_steps_set(const FntraceGameEntrySteps &steps);
FntraceGameEntrySteps fntrace_game_entry_steps_default(void);

}  // extern "C"
