// Debug and automation server: the hooks the guest machine calls. The server
// itself (TCP commands, rings, reports) is not built yet; until then these
// hooks record nothing and every probe reports itself unarmed.
#include "debug/debug_server.h"

#include <cstdio>
#include <cstdlib>

extern "C" {

// --- MMIO traces: empty hooks ---

void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}

// --- Hooks handed to BIOS modules (the function trace and the game-start
// latch live in debug/fntrace.cpp) ---
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_log_probe(uint32_t, uint32_t) {}

// --- Write probes: unarmed ---

int32_t g_debug_write_probes_armed = 0;
int32_t g_card_write_probe_byte = -1;

// --- Bound CPU and trace values ---

CPUState *debug_cpu_ptr = nullptr;
uint32_t g_debug_current_func_addr = 0;

// --- Starvation watchdog: empty hooks ---

void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}

// --- Command service: no server is running, so there is nothing to serve ---

void debug_server_wait_if_paused(void) {}
// The GPU timeline lives in debug/gpu_timeline.cpp.

void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState *, uint32_t, uint32_t, uint32_t) {}

// --- Crash trace: no dispatch ring is kept ---

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }

// --- Instruction histogram: the switch and callback live with the
// instruction fetch hook (core/icache.cpp) ---

}  // extern "C"
