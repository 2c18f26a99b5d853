// The clock seam of presentation timing: the performance counter, its
// frequency, the deadline wait and the microsecond clock of the video
// telemetry. Production reads SDL's counter, waits with psx_host_wait_until
// and takes microseconds from a monotonic steady clock; tests install a
// virtual clock so that pacing, blending and the host loop never sleep.
#pragma once

#include <cstdint>

struct FrameClock {
  uint64_t (*counter)(void *ctx);
  uint64_t (*frequency)(void *ctx);
  // Waits until the deadline or for at most max_ticks; answers the ticks
  // waited (the contract of psx_host_wait_until).
  uint64_t (*wait_until)(void *ctx, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
  uint64_t (*micros)(void *ctx);
  void *ctx;
};

// Installs a clock (every member must be set); null restores production.
void frame_clock_install(const FrameClock *clock);

uint64_t frame_clock_counter();
uint64_t frame_clock_frequency();
uint64_t frame_clock_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
uint64_t frame_clock_micros();
