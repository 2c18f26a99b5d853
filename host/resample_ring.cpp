#include "host/resample_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr double kFilterCutoff = 0.92;
constexpr double kFadeSeconds = 0.003;
constexpr double kRingHeadroomMs = 40.0;

double fill_frames(const RabState *s) {
  return std::max(0.0, static_cast<double>(s->write_pos) - s->read_pos);
}

void build_filter(RabState *s) {
  const RabConfig &c = s->config;
  const int h = s->half_taps;
  const double fc = c.output_rate < c.input_rate ? kFilterCutoff * c.output_rate / c.input_rate : kFilterCutoff;
  for (int p = 0; p < c.phases; ++p) {
    float *row = s->filter + static_cast<size_t>(p) * c.taps;
    double sum = 0.0;
    for (int k = 0; k < c.taps; ++k) {
      const double t = (k - h + 1) - static_cast<double>(p) / c.phases;
      const double x = t / h;
      const double w =
          std::fabs(x) >= 1.0 ? 0.0 : 0.42 - 0.5 * std::cos(M_PI * (x + 1.0)) + 0.08 * std::cos(2.0 * M_PI * (x + 1.0));
      const double arg = t * fc;
      const double sinc = std::fabs(arg) < 1e-9 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
      const double v = w * sinc * fc;
      row[k] = static_cast<float>(v);
      sum += v;
    }
    if (sum > 1e-12) {
      const float norm = static_cast<float>(1.0 / sum);
      for (int k = 0; k < c.taps; ++k) row[k] *= norm;
    }
  }
}

void run_controller(RabState *s, int32_t frames) {
  const RabConfig &c = s->config;
  const double fill_ms = rab_fill_ms(s);
  s->stats.fill_ms = fill_ms;
  if (!s->primed && fill_ms >= c.target_ms) s->primed = 1;
  const double dt_ms = std::clamp(frames * 1000.0 / c.output_rate, 0.1, 100.0);
  const double dt_s = dt_ms / 1000.0;
  double e = (fill_ms - c.target_ms) / c.target_ms;
  if (fill_ms > c.target_ms - c.deadband_ms && fill_ms < c.target_ms + c.deadband_ms) e = 0.0;
  s->smoothed_error += (e - s->smoothed_error) * dt_ms / (c.smoothing_ms + dt_ms);
  double u = c.kp * s->smoothed_error + s->integrator;
  const double m = c.max_correction;
  if ((u >= -m && u <= m) || (u > m && s->smoothed_error < 0.0) || (u < -m && s->smoothed_error > 0.0))
    s->integrator = std::clamp(s->integrator + s->smoothed_error * c.ki * dt_s, -m, m);
  u = std::clamp(u, -m, m);
  const double slew = c.max_slew_pct_per_s / 100.0 * dt_s;
  s->correction += std::clamp(u - s->correction, -slew, slew);
  s->step = (1.0 + s->correction) * c.input_rate / c.output_rate;
  s->stats.correction = s->correction;
}

int16_t to_int16(double v) {
  const double scaled = std::clamp(v * 32768.0, -32768.0, 32767.0);
  return static_cast<int16_t>(std::nearbyint(scaled));  // ties to even (default rounding mode)
}

}  // namespace

extern "C" {

void rab_config_defaults(RabConfig *c) {
  if (!c) return;
  *c = RabConfig{2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
}

int rab_init(RabState *s, const RabConfig *c) {
  if (!s || !c) return 1;
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->config = *c;
  if (c->channels != 1 && c->channels != 2) return 2;
  if (c->taps < 4 || (c->taps & 1)) return 3;
  if (c->phases < 16) return 4;
  if (!(c->input_rate > 0.0) || !(c->output_rate > 0.0)) return 5;
  s->half_taps = c->taps / 2;
  s->filter = new (std::nothrow) float[static_cast<size_t>(c->phases) * c->taps];
  if (!s->filter) return 6;
  const double span_ms = std::max(c->target_ms + kRingHeadroomMs, c->max_ms);
  s->ring_frames = static_cast<int64_t>(span_ms * c->input_rate / 1000.0) + c->taps + 2;
  s->ring = new (std::nothrow) float[static_cast<size_t>(s->ring_frames) * c->channels]();
  if (!s->ring) {
    delete[] s->filter;
    s->filter = nullptr;
    return 7;
  }
  build_filter(s);
  s->write_pos = 0;
  s->read_pos = s->half_taps - 1;
  s->step = c->input_rate / c->output_rate;
  return 0;
}

void rab_free(RabState *s) {
  if (!s) return;
  delete[] s->filter;
  delete[] s->ring;
  s->filter = nullptr;
  s->ring = nullptr;
}

void rab_push(RabState *s, const int16_t *frames, int32_t count) {
  if (!s || !s->ring || !frames || count <= 0) return;
  const int ch = s->config.channels;
  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<double>(s->write_pos) - s->read_pos >= static_cast<double>(s->ring_frames - 1)) {
      s->read_pos += 1.0;
      ++s->stats.overrun_frames;
    }
    float *slot = s->ring + static_cast<size_t>(s->write_pos % static_cast<uint64_t>(s->ring_frames)) * ch;
    for (int c = 0; c < ch; ++c) slot[c] = static_cast<float>(frames[i * ch + c]) * (1.0f / 32768.0f);
    ++s->write_pos;
  }
  s->stats.frames_pushed += static_cast<uint64_t>(count);
}

void rab_pull(RabState *s, int16_t *out, int32_t frames) {
  if (!s || !out || frames <= 0) return;
  const int ch = s->config.channels;
  if (!s->ring || !s->filter) {
    std::memset(out, 0, static_cast<size_t>(frames) * ch * sizeof(int16_t));
    return;
  }
  run_controller(s, frames);
  const RabConfig &c = s->config;
  const double fade_step = 1.0 / (c.output_rate * kFadeSeconds);
  const uint64_t ring_frames = static_cast<uint64_t>(s->ring_frames);
  for (int32_t i = 0; i < frames; ++i) {
    const double base_d = std::floor(s->read_pos);
    const int64_t base = static_cast<int64_t>(base_d);
    const double frac = s->read_pos - base_d;
    const bool available = s->primed && base + s->half_taps < static_cast<int64_t>(s->write_pos);
    float y[2] = {s->last_sample[0], s->last_sample[1]};
    double target_gain = 0.0;
    if (available) {
      const int phase = std::min(static_cast<int>(frac * c.phases), c.phases - 1);
      const float *row = s->filter + static_cast<size_t>(phase) * c.taps;
      const int64_t first = base - s->half_taps + 1;
      for (int k = 0; k < ch; ++k) y[k] = 0.0f;
      for (int t = 0; t < c.taps; ++t) {
        const float *frame = s->ring + ((static_cast<uint64_t>(first + t)) % ring_frames) * ch;
        for (int k = 0; k < ch; ++k) y[k] += row[t] * frame[k];
      }
      for (int k = 0; k < ch; ++k) s->last_sample[k] = y[k];
      s->read_pos += s->step;
      target_gain = 1.0;
    } else if (s->primed) {
      ++s->stats.underrun_frames;
    }
    if (s->gain < target_gain)
      s->gain = std::min(target_gain, s->gain + fade_step);
    else if (s->gain > target_gain)
      s->gain = std::max(target_gain, s->gain - fade_step);
    for (int k = 0; k < ch; ++k) out[i * ch + k] = to_int16(static_cast<double>(y[k]) * s->gain);
  }
  s->stats.frames_pulled += static_cast<uint64_t>(frames);
}

double rab_fill_ms(const RabState *s) {
  if (!s || !(s->config.input_rate > 0.0)) return 0.0;
  return fill_frames(s) * 1000.0 / s->config.input_rate;
}

void rab_resume_after_sink(RabState *s) {
  if (!s) return;
  if (rab_fill_ms(s) < s->config.target_ms) s->primed = 0;
  s->smoothed_error = s->correction = s->integrator = 0.0;
  s->step = s->config.input_rate / s->config.output_rate;
}

void rab_get_stats(const RabState *s, RabStats *out) {
  if (s && out) *out = s->stats;
}

}  // extern "C"
