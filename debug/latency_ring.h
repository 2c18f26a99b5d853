// Latency ring: per host frame, the time from input sampling to the
// picture's hand-over, with its summary and per-frame listing.
#pragma once

#include <cstdint>

extern "C" {
// Opens the entry of the next host frame and stamps its input.
void latency_ring_frame_begin(void);
// Stamps mark 1 (paced), 2 (swap begin) or 3 (swap end) into the newest entry;
// callable from the presenting thread.
void latency_ring_mark(int index);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char *name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char *buffer, int size, int window);
int latency_ring_dump_json(char *buffer, int size, int count);
int dcmp(const void *a, const void *b);
}

// Test support: the counter the ring reads (SDL's performance counter when
// null) and its frequency in ticks per second.
void latency_ring_set_clock_for_tests(uint64_t (*counter)(), uint64_t frequency);
