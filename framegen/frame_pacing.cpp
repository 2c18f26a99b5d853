#include "framegen/frame_pacing.h"

#include <algorithm>
#include <cmath>

#include "framegen/frame_clock.h"

namespace {

constexpr uint64_t kResyncPeriods = 12;    // this late or later restarts the pacer's grid
constexpr double kMaxRateHz = 1000.0;
constexpr double kContinuePeriods = 4.0;   // a begin this late after source_next still continues
constexpr uint32_t kMaxPeriod = 4;
constexpr uint32_t kVblankCap = 65535;

// Ticks of one frame, or 0 when the frame time is not a positive finite
// number or its period does not fit 63 bits.
uint64_t pacer_period(double frame_ms, uint64_t frequency) {
  if (!std::isfinite(frame_ms) || frame_ms <= 0.0 || frequency == 0) return 0;
  const double ticks = frame_ms / 1000.0 * static_cast<double>(frequency);
  if (!(ticks < 9223372036854775808.0)) return 0;  // 2^63
  return static_cast<uint64_t>(ticks);
}

double clamp01(double v) {
  if (!(v > 0.0)) return 0.0;  // NaN and non-positive values
  return v > 1.0 ? 1.0 : v;
}

bool rate_refused(uint64_t frequency, double source_hz, double target_hz) {
  if (frequency == 0 || !std::isfinite(source_hz) || !std::isfinite(target_hz)) return true;
  if (source_hz < 1.0 || target_hz > kMaxRateHz || source_hz > kMaxRateHz || source_hz > target_hz) return true;
  const double f = static_cast<double>(frequency);
  return f / source_hz < 1.0 || f / target_hz < 1.0;
}

}  // namespace

extern "C" {

uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  if (now >= deadline || frequency == 0) return 0;
  const uint64_t remaining = std::min(deadline - now, max_ticks);
  // 128-bit product: a long remaining time times 1000 must not wrap.
  const uint64_t ms = static_cast<uint64_t>(static_cast<unsigned __int128>(remaining) * 1000u / frequency);
  return ms >= 2 ? ms - 1 : 0;
}

void frame_pacer_wait(FramePacer *pacer, double frame_ms) {
  if (!pacer) return;
  const uint64_t frequency = frame_clock_frequency();
  const uint64_t period = pacer_period(frame_ms, frequency);
  if (period == 0) {
    // Nothing to hold: forget the grid so the next valid frame time starts
    // a fresh one.
    pacer->deadline = 0;
    return;
  }
  uint64_t now = frame_clock_counter();
  uint64_t base = now;
  const uint64_t deadline = pacer->deadline;
  // "now < deadline + 12 periods", computed without overflow.
  const bool on_grid = deadline != 0 && (now < deadline || (now - deadline) / period < kResyncPeriods);
  if (on_grid) {
    if (now < deadline) frame_clock_wait_until(deadline, frequency, period);
    base = deadline;
  }
  pacer->deadline = base + period;
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s) {
  if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now, uint64_t frequency,
                                       double source_hz, double target_hz) {
  return frame_interpolation_schedule_begin_phase(s, now, frequency, source_hz, target_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, uint64_t now, uint64_t frequency,
                                             double source_hz, double target_hz, double phase_lo,
                                             double phase_hi) {
  if (!s) return 0;
  if (rate_refused(frequency, source_hz, target_hz)) {
    frame_interpolation_schedule_reset(s);
    return 0;
  }
  const double f = static_cast<double>(frequency);
  const double ps = f / source_hz;
  const double pt = f / target_hz;
  const double t = static_cast<double>(now);

  double start;
  if (s->source_next > 0.0 && s->source_next <= t + ps && t <= s->source_next + kContinuePeriods * ps) {
    start = s->source_next;  // frames keep coming on time: next_present stays
  } else {
    start = t;
    s->next_present = t + pt;
  }
  const double end = start + ps;
  s->source_next = end;
  s->interval_start = start;
  s->interval_end = end;
  s->present_period = pt;

  const double lo = clamp01(phase_lo);
  const double hi = clamp01(phase_hi);
  s->phase_lo = lo;
  s->phase_hi = std::max(hi, lo);

  // Catch-up: keep at most one overdue present.
  if (s->next_present + pt <= t) {
    double caught = s->next_present + std::floor((t - s->next_present) / pt) * pt;
    // Rounding may land one period off either way; the result is the latest
    // present time at or before now.
    if (caught > t) caught -= pt;
    if (caught + pt <= t) caught += pt;
    s->next_present = caught;
  }
  return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *due, float *phase) {
  if (!s || !(s->present_period > 0.0) || s->next_present > s->interval_end + 0.5) return 0;
  const double t = s->next_present;
  s->next_present += s->present_period;
  const double e = std::min(s->interval_end, std::max(static_cast<double>(now), t));
  const double length = s->interval_end - s->interval_start;
  const double f = length > 0.0 ? (e - s->interval_start) / length : 1.0;
  if (due) *due = static_cast<uint64_t>(e + 0.5);
  if (phase) *phase = static_cast<float>(s->phase_lo + (s->phase_hi - s->phase_lo) * std::clamp(f, 0.0, 1.0));
  return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, uint64_t now, uint64_t *due, double limit) {
  if (!s || !(s->present_period > 0.0) || !(s->next_present > 0.0)) return 0;
  const double t = static_cast<double>(now);
  while (s->next_present + s->present_period <= t && s->next_present + s->present_period <= limit)
    s->next_present += s->present_period;
  if (s->next_present > t || s->next_present > limit) return 0;
  if (due) *due = static_cast<uint64_t>(s->next_present + 0.5);
  return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s) {
  if (s && s->present_period > 0.0) s->next_present += s->present_period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s) {
  if (!s || !(s->interval_end > 0.0)) return 0;
  return static_cast<uint64_t>(s->interval_end + 0.5);
}

void frame_flip_tracker_reset(FrameFlipTracker *t) {
  if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int32_t changed, int32_t no_previous, int32_t dirty, int32_t x, int32_t y,
                            int32_t last_x, int32_t last_y) {
  return (changed || no_previous || dirty || x != last_x || y != last_y) ? 1 : 0;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker *t, int32_t new_frame, double *phase_lo, double *phase_hi) {
  double lo = 0.0, hi = 1.0;
  uint32_t n = 0;
  if (t) {
    if (t->period == 0) t->period = 1;
    if (new_frame) {
      if (t->flips > 0) t->period = std::min(std::max(t->vblanks, 1u), kMaxPeriod);
      if (t->flips != UINT32_MAX) ++t->flips;
      t->vblanks = 0;
    } else {
      n = t->vblanks;
    }
    const double p = static_cast<double>(t->period);
    lo = std::clamp(static_cast<double>(n) / p, 0.0, 1.0);
    hi = std::clamp(static_cast<double>(n + 1) / p, 0.0, 1.0);
    if (n < kVblankCap) t->vblanks = n + 1;
  }
  if (phase_lo) *phase_lo = lo;
  if (phase_hi) *phase_hi = hi;
  return n;
}

}  // extern "C"
