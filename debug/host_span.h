// Host spans: timed sections of host work kept in a diagnostic ring.
#pragma once

#include <cstdint>

extern "C" {
// Start stamp of a span, handed later to host_span_end.
uint64_t host_span_begin(void);
// Closes a span of the given kind that began at start_us; arg is the
// caller's value (for disc sector reads, kind 16, the LBA).
void host_span_end(uint32_t kind, uint64_t start_us, uint32_t arg);
}
