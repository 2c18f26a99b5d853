// Presentation timing shared by the host loop, temporal blending and render
// passes: the wall-clock frame pacer, the interpolation schedule of one
// guest-frame interval, and the flip tracker that learns how many VBlanks a
// guest frame lasts. Times are performance-counter ticks (frame_clock.h).
// Nothing here allocates or locks; every record belongs to its caller.
#pragma once

#include <cstdint>

extern "C" {

struct FramePacer {
  uint64_t deadline;  // next deadline in ticks; 0 = not started
};

struct FrameInterpolationSchedule {
  double source_next;     // end of the current source interval
  double next_present;    // time of the next present
  double interval_start;
  double interval_end;
  double present_period;  // ticks between presents; 0 = inactive
  double phase_lo;        // blend phase at the interval start (0..1)
  double phase_hi;        // blend phase at the interval end (phase_lo..1)
};

struct FrameFlipTracker {
  uint32_t vblanks;  // VBlanks since the last new frame
  uint32_t period;   // VBlanks a guest frame lasts, 1..4
  uint32_t flips;    // new frames seen (saturating)
};

// Whole milliseconds a waiter may sleep before the deadline, keeping one
// millisecond for the final approach.
uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);

// Holds a fixed frame period: waits for the pacer's deadline and moves it on
// by one period. A frame late by fewer than 12 periods keeps the grid (the
// next frames catch up); a later one, or the first call, restarts it at now.
void frame_pacer_wait(FramePacer *pacer, double frame_ms);

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now, uint64_t frequency,
                                       double source_hz, double target_hz);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, uint64_t now, uint64_t frequency,
                                             double source_hz, double target_hz, double phase_lo,
                                             double phase_hi);
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *due, float *phase);
int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, uint64_t now, uint64_t *due, double limit);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s);

void frame_flip_tracker_reset(FrameFlipTracker *t);
int frame_flip_is_new_frame(int32_t changed, int32_t no_previous, int32_t dirty, int32_t x, int32_t y,
                            int32_t last_x, int32_t last_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker *t, int32_t new_frame, double *phase_lo, double *phase_hi);

}  // extern "C"
