// Instruction cache model: 4 KiB, direct mapped, 256 lines of four words.
// Misses cost refill cycles, and code rewritten in RAM keeps running from the
// stale cached copy until the guest invalidates the line through an isolated
// cache store. Also owns the per-instruction fetch hook (step boundary and
// instruction histogram callbacks).
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Word slot i = (address >> 2) & 0x3FF; a slot is valid for a fetch address
// exactly when its tag equals it (invalid tags have bit 0 or 1 set).
extern uint32_t g_psx_icache_tv[1024];
extern uint32_t g_psx_icache_data[1024];
extern uint8_t g_psx_icache_held[1024];
// -1 until PSX_ICACHE was read; then 1 on, 0 off.
extern int32_t g_psx_icache_active;

typedef void (*PsxHistogramFn)(uint32_t pc);
extern PsxHistogramFn g_input_instruction_histogram_callback;
extern int32_t g_input_instruction_histogram_active;

// The per-instruction fetch hook: step boundary, histogram sample, cache.
void psx_icache_fetch(CPUState *cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState *cpu, uint32_t pc);
// The cache model alone.
void psx_icache_fetch_miss(CPUState *cpu, uint32_t pc);
// A store made while the CPU has isolated its cache.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);
void psx_icache_isolated_store(uint32_t address, uint32_t cache_ctrl);
int psx_icache_enabled(void);

void psx_icache_reset(void);
void psx_icache_attach_ram(uint8_t *ram, uint32_t size);
void psx_icache_rederive_data(void);

// Lockstep shadow replays run on the contents recorded at their start.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

// Snapshot section: 1024 tags, 1024 data words, 1024 held flags (9216 bytes,
// little-endian); a 4096-byte tags-only section is still read.
uint32_t psx_icache_snapshot_bytes(void);
void psx_icache_snapshot_write(uint8_t *buffer);
int psx_icache_snapshot_validate(const uint8_t *buffer, int length);
int psx_icache_snapshot_read(const uint8_t *buffer, int length);

int psx_cpu_step_boundary_enabled(int force);
void psx_cpu_step_boundary_fn(CPUState *cpu, uint32_t pc);
void input_instruction_histogram_sample(uint32_t pc);

// Test support: forget the cached PSX_ICACHE reading.
void psx_icache_reset_env_cache_for_tests(void);

}  // extern "C"
