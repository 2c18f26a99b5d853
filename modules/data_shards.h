// Data shards: memoised guest functions. Compiled code of an instrumented
// function calls psx_datashard_enter at its entry and psx_datashard_ret at
// its returns. The first call records every RAM and scratchpad byte the
// function reads (with its value before the function touched it) and every
// byte it writes; later calls with the same key and arguments whose inputs
// still hold the recorded bytes are replayed instead of run.
#pragma once

#include <cstdint>

struct CPUState;

// The recording switch the bus tests, g_ds_recording, is kept in the core
// (core/module_hooks.h).
#include "core/module_hooks.h"

extern "C" {

// Mirror of the switch for compiled code's one flag test at an instrumented
// function's entry.
extern int32_t g_ds_enabled;
void ds_note_read(uint32_t address, uint32_t size);
void ds_note_write(uint32_t address, uint32_t size);
void ds_note_dma_write(void);
// Starts the shard layer on the module cache root and game id (shard files
// go to <root>/<game id>/datashards when that folder exists).
void ds_init(const char *cache_root, const char *game_id);
// A guest thread switch made by the system-call path.
void ds_note_thread_switch(void);
// Exported for compiled code: poisons the recording like an I/O access.
void ds_note_mmio(void);

// 1 = replayed (return from the function at once; the PC holds the return
// address), 0 = run the function.
int psx_datashard_enter(CPUState *cpu, uint32_t key);
void psx_datashard_ret(CPUState *cpu);

void ds_set_enabled(int on);
int ds_enabled(void);
// The statistics as JSON members without braces; never writes past size and
// answers the full length.
int ds_stats_json(char *buf, int size);

struct DsStats {
  uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail;
  uint32_t shards;
  uint64_t bytes_replayed, cyc_credited;
  uint32_t last_key, last_poison_key;
  uint32_t poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};
void ds_get_stats(DsStats *out);

// Shard data kept in memory at most (read and write bytes of every shard);
// past it a new recording is poisoned ("budget") at its first access.
extern uint64_t g_ds_data_limit;

// Test support: forgets the statistics and the switch (shards stay allocated
// but unreachable).
void ds_reset_for_tests(void);

}  // extern "C"
