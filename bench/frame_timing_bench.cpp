// Presentation timing figures: one uncontended telemetry present, statistics
// over a full interval ring, one schedule begin with four presents, and the
// pacer's wake-up error on the real clock at 60 Hz.
#include <chrono>
#include <cstdio>

#include "bench/bench_pacer.h"
#include "framegen/video_telemetry.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0, long iterations) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(iterations);
}

}  // namespace

int main() {
  video_telemetry_reset_for_tests();
  constexpr long kPresents = 5000000;
  auto t0 = Clock::now();
  for (long i = 0; i < kPresents; ++i) psx_video_telemetry_present_at(1, static_cast<uint64_t>(i) * 16667u);
  std::printf("telemetry present: %.1f ns (target <= 50 ns)\n", ns_since(t0, kPresents));

  constexpr long kStats = 2000;
  VideoCadenceStats stats{};
  double sink = 0;
  t0 = Clock::now();
  for (long i = 0; i < kStats; ++i) sink += psx_video_telemetry_cadence(0, 0, &stats);
  std::printf("statistics over %u intervals: %.1f us (target <= 100 us)\n", stats.swaps,
              ns_since(t0, kStats) / 1000.0);

  constexpr long kBegins = 2000000;
  FrameInterpolationSchedule s{};
  const uint64_t freq = 1000000000ull;
  uint64_t now = 1000000, due = 0;
  float phase = 0;
  t0 = Clock::now();
  for (long i = 0; i < kBegins; ++i) {
    frame_interpolation_schedule_begin(&s, now, freq, 30.0, 120.0);
    for (int k = 0; k < 4; ++k) frame_interpolation_schedule_next(&s, now, &due, &phase);
    now += freq / 30;
  }
  std::printf("schedule begin + 4 next: %.1f ns (target <= 200 ns)\n", ns_since(t0, kBegins));

  // The pacer on the real clock: wake-up error against each deadline.
  constexpr int kFrames = 600;
  FramePacer pacer{};
  const PacerErrorFigures pacing = measure_pacer_deadline_error(&pacer, 1000.0 / 60.0, kFrames, nullptr, nullptr);
  std::printf("pacer wake-up error at 60 Hz over %d frames: p50 %.1f us, p99 %.1f us (target p99 <= 1000 us)\n",
              kFrames, pacing.p50_us, pacing.p99_us);
  video_telemetry_reset_for_tests();
  return sink < 0 ? 1 : 0;
}
