// The pacer's deadline error on the real clock, shared by the benchmarks
// that print it: each frame runs the caller's work, then waits on the pacer;
// the error is the wake-up time minus the deadline the wait was due at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "framegen/frame_clock.h"
#include "framegen/frame_pacing.h"

struct PacerErrorFigures {
  double p50_us;
  double p99_us;
};

// Runs `frames` paced frames (at least one) of frame_ms after a first wait
// that starts the grid; work(ctx), when given, runs before each wait.
inline PacerErrorFigures measure_pacer_deadline_error(FramePacer *pacer, double frame_ms, int frames,
                                                       void (*work)(void *), void *ctx) {
  if (frames < 1) frames = 1;
  std::vector<double> errors_us;
  errors_us.reserve(static_cast<size_t>(frames));
  const double frequency = static_cast<double>(frame_clock_frequency());
  frame_pacer_wait(pacer, frame_ms);
  for (int i = 0; i < frames; ++i) {
    if (work) work(ctx);
    const uint64_t deadline = pacer->deadline;
    frame_pacer_wait(pacer, frame_ms);
    const uint64_t woke = frame_clock_counter();
    const double err = woke >= deadline ? static_cast<double>(woke - deadline) : -static_cast<double>(deadline - woke);
    errors_us.push_back(err * 1e6 / frequency);
  }
  std::sort(errors_us.begin(), errors_us.end());
  return PacerErrorFigures{errors_us[errors_us.size() / 2], errors_us[(errors_us.size() - 1) * 99 / 100]};
}
