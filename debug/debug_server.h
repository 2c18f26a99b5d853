// Debug and automation server hooks that the guest machine calls.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Fatal halt: records the reason and ends the program; never returns.
// Tests install a hook (which must not return, e.g. it throws) to catch it.
typedef void (*PsxFatalHaltHook)(const char *message);
[[noreturn]] void psx_fatal_halt(const char *message);
PsxFatalHaltHook psx_fatal_halt_set_hook(PsxFatalHaltHook hook);

// --- MMIO traces (empty hooks) ---
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, int width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, int width);

// --- RAM read watch ---
extern int32_t g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value);

// --- Game-start latch ---
int fntrace_is_game_started(void);
void fntrace_mark_game_started(void);
void fntrace_reset_game_started(void);

// --- Write probes ---
// Non-zero while the parity trace or the memory-card byte probe is armed; the
// bus calls the two probes below only then.
extern int32_t g_debug_write_probes_armed;
void parity_trace_note_write(uint32_t offset, uint32_t size, uint32_t pc);
void card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size);

// --- Bound CPU and trace values ---
extern CPUState *debug_cpu_ptr;
extern uint32_t g_debug_current_func_addr;

// --- Starvation watchdog (empty hooks) ---
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

// --- Event and device trace rings ---
void event_ring_record(uint32_t kind, uint64_t value);
void event_ring_record_aux(uint32_t kind, uint32_t tag, uint64_t value);
void device_trace_note(uint32_t kind, uint32_t value);
// GPU timeline ring; returns the number of notes made.
uint64_t gpu_timeline_note(uint32_t kind, uint32_t a, uint32_t b);

}  // extern "C"
