// Render-pass planning, generation slots, the cost model of one pass and the
// shedding of stereo pairs.
#include "framegen/render_pass_plan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/interrupts.h"

extern "C" {

namespace {

constexpr uint32_t kMaxPlanned = 16;
constexpr uint32_t kMaxWalk = 64;

uint32_t to_q16(double phase) {
  const double q = std::floor(phase * 65536.0 + 0.5);
  return static_cast<uint32_t>(std::clamp(q, 1.0, 65535.0));
}

int select_impl(const uint32_t *p, uint32_t count, double x, uint32_t *lo, uint32_t *hi, float *fraction) {
  if (!p || count == 0) return 0;
  uint32_t a = 0, b = 0;
  float c = 0.0f;
  const double v = x * 65536.0;
  if (v > double(p[0])) {
    a = b = count - 1;  // beyond the last phase
    for (uint32_t i = 0; i + 1 < count; ++i) {
      if (v < double(p[i + 1])) {
        const double span = double(p[i + 1]) - double(p[i]);
        const double f = span > 0.0 ? (v - double(p[i])) / span : 0.0;
        if (f <= 1.0 / 256.0) {
          a = b = i;
        } else if (f >= 255.0 / 256.0) {
          a = b = i + 1;
        } else {
          a = i;
          b = i + 1;
          c = static_cast<float>(f);
        }
        break;
      }
    }
  }
  if (lo) *lo = a;
  if (hi) *hi = b;
  if (fraction) *fraction = c;
  return 1;
}

}  // namespace

uint32_t render_pass_plan_phases(const RenderPassPlanInput *in, uint32_t *phases_q16, uint32_t *wanted) {
  if (wanted) *wanted = 0;
  if (!in || !phases_q16 || in->max_passes == 0) return 0;
  const double len = in->window_length, period = in->present_period;
  if (!std::isfinite(len) || len <= 0.0 || !std::isfinite(period) || period <= 0.0) return 0;
  if (!std::isfinite(in->next_present) || !std::isfinite(in->window_start)) return 0;
  const double start = in->window_start, end = start + len;
  double t = in->next_present;
  if (t <= start) t += (std::floor((start - t) / period) + 1.0) * period;
  if (!(t < end)) return 0;

  double kept[kMaxWalk];
  uint32_t n_kept = 0;
  for (uint32_t walked = 0; t < end && walked < kMaxWalk; ++walked, t += period) {
    const double phase = (t - start) / len;
    if (phase >= 1.0) break;
    if (phase < 1.0 / 64.0) continue;
    kept[n_kept++] = phase;
  }
  if (wanted) *wanted = n_kept;
  if (n_kept == 0) return 0;
  uint32_t n = std::min({n_kept, in->max_passes, kMaxPlanned});
  if (in->budget >= 0.0) {
    if (in->cost > 0.0) {
      const double fit = std::floor(in->budget / in->cost);
      n = fit < double(n) ? static_cast<uint32_t>(std::max(fit, 0.0)) : n;
    } else {
      n = in->budget > 0.0 ? std::min(n, 1u) : 0u;
    }
  }
  if (n == 0) return 0;
  if (n == n_kept) {
    for (uint32_t i = 0; i < n; ++i) phases_q16[i] = to_q16(kept[i]);
    return n;
  }
  uint32_t written = 0;
  int64_t previous = -1;
  for (uint32_t s = 0; s < n; ++s) {
    uint32_t idx = static_cast<uint32_t>(std::floor((s + 0.5) * double(n_kept) / double(n)));
    if (idx >= n_kept) idx = n_kept - 1;
    if (int64_t(idx) == previous) continue;
    previous = idx;
    phases_q16[written++] = to_q16(kept[idx]);
  }
  return written;
}

int render_pass_select(const uint32_t *phases_q16, uint32_t count, double x, uint32_t *lo, uint32_t *hi,
                       float *fraction) {
  return select_impl(phases_q16, count, x, lo, hi, fraction);
}

int render_pass_gen_select(const uint32_t *phases_q16, uint32_t count, double x, uint32_t *lo, uint32_t *hi,
                           float *fraction) {
  if (!(x <= 4.0)) return 0;
  return select_impl(phases_q16, count, x, lo, hi, fraction);
}

int render_pass_gen_select_mode(const uint32_t *phases_q16, uint32_t count, double x, int hold, uint32_t *lo,
                                uint32_t *hi, float *fraction) {
  uint32_t a = 0, b = 0;
  float c = 0.0f;
  if (!render_pass_gen_select(phases_q16, count, x, &a, &b, &c)) return 0;
  if (hold) {
    b = a;
    c = 0.0f;
  }
  if (lo) *lo = a;
  if (hi) *hi = b;
  if (fraction) *fraction = c;
  return 1;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t *orders, uint32_t count) {
  if (!orders) return -1;
  count = std::min(count, 32u);
  int best = -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (!(mask & (1u << i))) continue;
    if (best < 0 || orders[i] < orders[best]) best = static_cast<int>(i);
  }
  return best;
}

int render_pass_generation_write(int current, uint32_t valid_mask, const uint64_t *orders, uint32_t count) {
  count = std::min(count, 32u);
  for (uint32_t i = 0; i < count; ++i)
    if (static_cast<int>(i) != current && !(valid_mask & (1u << i))) return static_cast<int>(i);
  uint32_t others = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u);
  if (current >= 0 && current < 32) others &= ~(1u << current);
  return render_pass_generation_oldest(others, orders, count);
}

int render_pass_gen_flip_matches(int flip_shown, int gx, int gy, int gwide, int gw, int gh, int fx, int fy, int fwide,
                                 int fw, int fh) {
  if (gw != fw || gh != fh || (gwide != 0) != (fwide != 0)) return 0;
  const bool same = gx == fx && gy == fy;
  return (flip_shown ? !same : same) ? 1 : 0;
}

double render_pass_ema(double old_value, double sample) {
  if (!std::isfinite(sample) || sample < 0.0) return old_value;
  if (old_value <= 0.0) return sample;
  return old_value * 0.75 + sample * 0.25;
}

void render_pass_cost_add(RenderPassCost *cost, int allocations, double sample) {
  if (!cost || !std::isfinite(sample) || sample < 0.0) return;
  if (allocations && cost->alloc_skips < 8) {
    ++cost->alloc_skips;
    return;
  }
  cost->alloc_skips = 0;
  cost->plans_since_sample = 0;
  if (cost->samples < 3) {
    cost->warm[cost->samples++] = sample;
    if (cost->samples < 3) return;
    double w[3] = {cost->warm[0], cost->warm[1], cost->warm[2]};
    std::sort(w, w + 3);
    cost->estimate = w[1];
    if (cost->estimate_before_rewarm > 0.0) {
      const uint32_t interval = cost->rewarm_interval ? cost->rewarm_interval : 30;
      cost->rewarm_interval =
          cost->estimate > 0.75 * cost->estimate_before_rewarm ? std::min(interval * 2u, 960u) : 30u;
      cost->estimate_before_rewarm = 0.0;
    }
    return;
  }
  cost->estimate = cost->estimate > 0.0 ? 0.75 * cost->estimate + 0.25 * sample : sample;
}

double render_pass_cost_estimate(const RenderPassCost *cost) {
  return cost && cost->samples >= 3 ? cost->estimate : 0.0;
}

int render_pass_cost_note_plan(RenderPassCost *cost) {
  if (!cost || cost->samples < 3) return 0;
  const uint32_t interval = cost->rewarm_interval ? cost->rewarm_interval : 30;
  if (++cost->plans_since_sample < interval) return 0;
  cost->estimate_before_rewarm = cost->estimate;
  cost->samples = 0;
  cost->plans_since_sample = 0;
  cost->alloc_skips = 0;
  return 1;
}

double render_pass_budget(double spare, double last_pass_ticks, double window, double share) {
  if (!(window > 0.0) || !(share > 0.0)) return 0.0;
  return std::min(window, (std::max(spare, 0.0) + std::max(last_pass_ticks, 0.0)) * std::min(share, 1.0));
}

namespace {
int s_budget_percent = -1;
}

uint32_t render_pass_budget_percent(void) {
  if (s_budget_percent < 0) {
    s_budget_percent = 80;
    if (const char *v = std::getenv("PSX_RENDER_PASS_BUDGET"); v && *v) {
      char *end = nullptr;
      errno = 0;
      const long p = std::strtol(v, &end, 10);
      if (errno == 0 && end && *end == '\0' && p >= 5 && p <= 100) s_budget_percent = static_cast<int>(p);
    }
  }
  return static_cast<uint32_t>(s_budget_percent);
}

void render_pass_budget_percent_reset(void) { s_budget_percent = -1; }

uint32_t render_pass_picture_cap(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  const uint64_t per = uint64_t(w) * uint64_t(h) * 12u;
  return static_cast<uint32_t>(std::min<uint64_t>(268435456u / per, 17u));
}

void stereo_shed_policy_init(StereoShedPolicy *p) {
  if (!p) return;
  *p = StereoShedPolicy{};
  p->enabled = 1;
  p->probe_ms = 250.0;
  p->max_streak = 8;
  p->hysteresis = 0.9;
}

void stereo_shed_policy_configure_from_env(StereoShedPolicy *p) {
  if (!p) return;
  p->enabled = env_flag_set_not_zero_or("PSX_STEREO_SHED", p->enabled);
  if (const char *v = std::getenv("PSX_STEREO_SHED_PROBE_MS")) {
    const double ms = std::strtod(v, nullptr);
    p->probe_ms = !(ms >= 10.0) ? 10.0 : std::min(ms, 5000.0);
  }
  if (const char *v = std::getenv("PSX_STEREO_SHED_MAX_STREAK")) {
    const unsigned long n = std::strtoul(v, nullptr, 0);
    p->max_streak = n > 240 ? 240u : n < 2 ? 1u : static_cast<uint32_t>(n);
  }
  if (const char *v = std::getenv("PSX_STEREO_SHED_HYSTERESIS")) {
    const double h = std::strtod(v, nullptr);
    p->hysteresis = !(h >= 0.5) ? 0.5 : std::min(h, 1.0);
  }
}

void stereo_shed_policy_set_budget(StereoShedPolicy *p, double budget_ms) {
  if (p) p->budget_ms = budget_ms > 0.0 ? budget_ms : 0.0;
}

void stereo_shed_policy_reset(StereoShedPolicy *p) {
  if (!p) return;
  p->mark_ms = 0;
  p->samples = 0;
  p->avg_ms = 0.0;
  p->shedding = 0;
  p->probe = 0;
  p->streak = 0;
}

int stereo_shed_policy_should_shed(StereoShedPolicy *p, uint64_t now_ms) {
  if (!p || !p->enabled) return 0;
  if (p->avg_ms > p->budget_ms) {
    if (!p->shedding) {
      p->shedding = 1;
      p->streak = 0;
      p->mark_ms = now_ms;
    }
  } else if (p->avg_ms < p->budget_ms * p->hysteresis) {
    p->shedding = 0;
    p->streak = 0;
    return 0;
  } else if (!p->shedding) {
    return 0;
  }
  const double since = now_ms >= p->mark_ms ? double(now_ms - p->mark_ms) : 0.0;
  if (p->streak < p->max_streak && since < p->probe_ms) {
    ++p->streak;
    ++p->total_sheds;
    return 1;
  }
  p->probe = 1;
  p->streak = 0;
  p->mark_ms = now_ms;
  return 0;
}

void stereo_shed_policy_note_pair(StereoShedPolicy *p, uint64_t now_ms, int published, double pair_ms) {
  if (!p) return;
  if (p->probe) {
    p->probe = 0;
    p->avg_ms = pair_ms;
    if (pair_ms <= p->budget_ms) {
      p->shedding = 0;
      p->streak = 0;
    }
  } else {
    p->avg_ms = p->samples == 0 ? pair_ms : p->avg_ms * 0.9 + pair_ms * 0.1;
  }
  ++p->samples;
  if (published) {
    p->last_pair_ms = now_ms;
    p->has_pair = 1;
  }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy *p) { return p ? p->streak : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy *p, uint64_t now_ms) {
  if (!p || !p->shedding || now_ms < p->mark_ms) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(now_ms - p->mark_ms, 0xFFFFFFFFu));
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy *p) { return p ? p->avg_ms : 0.0; }

uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy *p, uint64_t now_ms) {
  if (!p || !p->has_pair || now_ms < p->last_pair_ms) return 0;
  return now_ms - p->last_pair_ms;
}

namespace {
double s_env_pair_budget = -1.0;  // < 0 until read; 0 when unset or out of range
double s_plugin_pair_budget = 0.0;
int s_baseline_enabled = -1;
}  // namespace

double shed_budget_ms(uint32_t period, int32_t *source) {
  if (s_env_pair_budget < 0.0) {
    s_env_pair_budget = 0.0;
    if (const char *v = std::getenv("PSX_STEREO_SHED_BUDGET_MS"); v && *v) {
      const double ms = std::strtod(v, nullptr);
      if (ms > 0.0 && ms < 1000.0) s_env_pair_budget = ms;
    }
  }
  if (s_env_pair_budget > 0.0) {
    if (source) *source = 2;
    return s_env_pair_budget;
  }
  if (s_plugin_pair_budget > 0.0) {
    if (source) *source = 1;
    return s_plugin_pair_budget;
  }
  if (source) *source = 0;
  return double(g_psx_vblank_cycles) * double(period) / 33868.8 * 0.8;
}

void shed_budget_env_forget(void) { s_env_pair_budget = -1.0; }

void shed_budget_set_plugin_ms(double ms) { s_plugin_pair_budget = ms > 0.0 && std::isfinite(ms) ? ms : 0.0; }

int baseline_reuse_enabled(void) {
  if (s_baseline_enabled < 0) {
    s_baseline_enabled = env_flag_unless_starts_zero("PSX_STEREO_BASELINE") ? 1 : 0;
  }
  return s_baseline_enabled;
}

void baseline_reuse_forget(void) { s_baseline_enabled = -1; }
void baseline_reuse_force_off(void) { s_baseline_enabled = 0; }

int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now, uint64_t vblank_cycles) {
  return now >= pair_cycle && now - pair_cycle <= 24u * vblank_cycles ? 1 : 0;
}

}  // extern "C"
