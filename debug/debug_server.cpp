// Debug and automation server: the hooks the guest machine calls. The flags
// and probes the machine tests, and the hooks that record nothing yet, live
// with the machine (core/trace_hooks.cpp); the bodies that need the server are
// handed to it through g_psx_trace_hooks (debug/machine_trace_hooks.cpp).
#include "debug/debug_server.h"

extern "C" {

// --- Command service: no server is running, so there is nothing to serve ---

void debug_server_wait_if_paused(void) {}

// The GPU timeline lives in debug/gpu_timeline.cpp.

// --- Instruction histogram: the switch and callback live with the
// instruction fetch hook (core/icache.cpp) ---

}  // extern "C"
