// The frame-trace records of stereo and local pairs: one record per pair
// attempt, opened when the attempt is counted and committed on every path
// that ends it. The eye stages (begin, guest run, end, restore) and each
// eye's guest cycles are added by the transaction of that eye.
#pragma once

#include <cstdint>

extern "C" {

// Opens the attempt's record: the guest frame and cycle, the attempt number
// and stage 0, the wall time since the previous pair began.
void stereo_trace_begin(uint64_t attempt);
// A shed attempt: its number and the streak's length in sheds and
// milliseconds.
void stereo_trace_shed(uint64_t attempt, uint32_t streak, uint32_t streak_ms);
// The eye transaction's stages (milliseconds) and guest cycles; eye 0 or 1.
// `reused` marks an eye that started from the previous eye's checkpoint.
void stereo_trace_eye(int eye, double begin_ms, double guest_ms, double end_ms, double restore_ms,
                      uint64_t guest_cycles, int reused);
// A capture-only pair (source tag 2): the time its eyes ran and the
// read-back took.
void stereo_trace_capture(double eyes_ms, double readback_ms);
// Ends the record: the result, the pair's total time (stage 1) and commit.
// `failure` null or empty for none; eye_failed -1 for none.
void stereo_trace_end(int published, uint64_t pair_id, int eye_failed, const char *failure, double total_ms);
// A new session: no pair has begun yet.
void stereo_trace_reset(void);

}  // extern "C"
