#include "debug/host_span.h"

// --- Host span ring ---
// Tracing is not available yet: no clock is read and no span is kept.

extern "C" uint64_t host_span_begin(void) { return 0; }

extern "C" void host_span_end(uint32_t, uint64_t, uint32_t) {}
