// Latency ring: per host frame, the time from input sampling to the
// picture's hand-over, with its summary and per-frame listing. The marks the
// host frame and the presenters make (latency_ring_frame_begin,
// latency_ring_mark, latency_ring_set_backend) are declared in
// core/trace_hooks.h.
#pragma once

#include <cstdint>

#include "core/trace_hooks.h"

extern "C" {
void latency_ring_restamp_input(void);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char *buffer, int size, int window);
int latency_ring_dump_json(char *buffer, int size, int count);
int dcmp(const void *a, const void *b);
}

// Test support: the counter the ring reads (SDL's performance counter when
// null) and its frequency in ticks per second.
void latency_ring_set_clock_for_tests(uint64_t (*counter)(), uint64_t frequency);
