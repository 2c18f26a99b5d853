#include "framegen/dynres_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kNever = -1e9;
constexpr double kEps = 1e-9;

int clamp_level(int level, int floor, int ceiling) { return std::clamp(level, floor, ceiling); }

// Ceiling to 1..32, floor to 1..ceiling, start to floor..ceiling.
void clamp_bounds(int &floor, int &ceiling, int &start) {
  ceiling = std::clamp(ceiling, 1, kDynLevelMax);
  floor = std::clamp(floor, 1, ceiling);
  start = std::clamp(start, floor, ceiling);
}

void book_init(DynLevelBook &b, double up_block_s, double down_block_s) {
  for (int i = 0; i <= kDynLevelMax; ++i) {
    b.entered_up[i] = kNever;
    b.up_blocked_until[i] = 0.0;
    b.up_block_len[i] = up_block_s;
  }
  b.down_blocked_until = 0.0;
  b.down_block_len = down_block_s;
  b.last_undo = kNever;
}

bool level_ok(int level) { return level >= 0 && level <= kDynLevelMax; }

// Leaving `level` by a down step: a level entered by an up step less than
// relapse_s ago relapsed; its up block starts and doubles up to its cap.
// Returns whether it relapsed. The entry time is forgotten either way.
bool book_leave_down(DynLevelBook &b, int level, double now, double relapse_s, double block_max_s) {
  if (!level_ok(level)) return false;
  bool relapsed = false;
  if (b.entered_up[level] > kNever && now - b.entered_up[level] < relapse_s) {
    b.up_blocked_until[level] = now + b.up_block_len[level];
    b.up_block_len[level] = std::min(2.0 * b.up_block_len[level], block_max_s);
    relapsed = true;
  }
  b.entered_up[level] = kNever;
  return relapsed;
}

// After reset_s at a level entered by an up step, its block length returns
// to the first one and the entry time is forgotten.
void book_up_block_reset(DynLevelBook &b, int level, double now, double reset_s, double block_s) {
  if (!level_ok(level) || !(b.entered_up[level] > kNever)) return;
  if (now - b.entered_up[level] >= reset_s) {
    b.up_block_len[level] = block_s;
    b.entered_up[level] = kNever;
  }
}

// A failed down step blocks down steps: the first block after a quiet
// spell, else the doubled one, capped.
void book_block_down(DynLevelBook &b, double now, double block_s, double block_max_s, double forget_s) {
  const double len = now - b.last_undo > forget_s ? block_s : b.down_block_len;
  b.down_blocked_until = now + len;
  b.down_block_len = std::min(2.0 * len, block_max_s);
  b.last_undo = now;
}

double book_up_blocked_s(const DynLevelBook &b, int level, double now) {
  if (!level_ok(level)) return 0.0;
  return std::max(0.0, b.up_blocked_until[level] - now);
}

double predict(double share, int from, int to, double load) {
  if (from <= 0 || to <= 0) return load;
  const double r = static_cast<double>(to) / static_cast<double>(from);
  return load * (r * r * share + 1.0 - share);
}

// The scaled share fitted from a step's measured effect.
double fit_share(double share, double weight, int before, int after, double load_before, double load) {
  const double r = static_cast<double>(after) / static_cast<double>(before);
  const double denom = r * r - 1.0;
  if (denom == 0.0) return share;
  const double t = std::clamp((load / load_before - 1.0) / denom, 0.1, 0.95);
  return share + (t - share) * weight;
}

void eval_start(DynStepEval &e, int before, int after, bool down, double load_before, double predicted,
                double bp_share) {
  e.pending = 1;
  e.before = before;
  e.after = after;
  e.windows = 0;
  e.was_down = down ? 1 : 0;
  e.load_before = load_before;
  e.predicted = predicted;
  e.bp_share = bp_share;
}

// A down step that removed less than `fraction` of its predicted reduction.
bool eval_fell_short(const DynStepEval &e, double load, double fraction) {
  const double reduction = e.load_before - e.predicted;
  return e.was_down && reduction > 0.0 && e.load_before - load < reduction * fraction;
}

bool is_finite(double v) { return std::isfinite(v); }

// What both controllers start from: zeroed, the parameters (defaults when
// none), clamped bounds, the level book, no step yet, the initial share.
template <typename State, typename Params>
void init_common(State *s, const Params *params, void (*defaults)(Params *), int floor, int ceiling, int start) {
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  if (params)
    s->p = *params;
  else
    defaults(&s->p);
  clamp_bounds(floor, ceiling, start);
  s->floor = floor;
  s->ceiling = ceiling;
  s->level = start;
  book_init(s->book, s->p.up_block_s, s->p.down_block_s);
  s->last_step = s->last_down_step = kNever;
  s->scaled_share = s->p.share_initial;
  s->last_reason = "start";
}

// A level of 0 or less releases; any other is clamped and frozen.
template <typename State>
void force_common(State *s, int level) {
  if (level <= 0) {
    s->forced = 0;
    s->last_reason = "force released";
  } else {
    s->level = s->forced = clamp_level(level, s->floor, s->ceiling);
    s->last_reason = "forced";
  }
}

// ---- Main-thread controller ----

void dr_reason(DynresController *s, const char *why, double now) {
  s->last_reason = why;
  s->last_reason_at = now;
}

void dr_clear_window(DynresController *s) {
  if (s->samples > 0) ++s->n.held_windows;
  s->sum_period = s->sum_busy = s->sum_elapsed = 0.0;
  s->samples = s->late_count = 0;
  s->prev_load = -1.0;
  s->headroom = 0.0;
  s->up_ready = 0;
  s->eval.pending = 0;
}

void dr_step_down(DynresController *s, double now, const char *why) {
  const int from = s->level;
  int target = s->floor;
  for (int i = from - 1; i > s->floor; --i) {
    if (dynres_predict(s, from, i, s->load) <= s->p.down_target_load) {
      target = i;
      break;
    }
  }
  if (book_leave_down(s->book, from, now, s->p.relapse_window_s, s->p.up_block_max_s)) ++s->n.relapses;
  eval_start(s->eval, from, target, true, s->load, dynres_predict(s, from, target, s->load), 0.0);
  s->level = target;
  s->last_step = s->last_down_step = now;
  s->last_step_up = 0;
  s->headroom = 0.0;
  s->up_ready = 0;
  s->prev_load = -1.0;
  ++s->n.downs;
  dr_reason(s, why, now);
}

void dr_step_up(DynresController *s, double now) {
  const int from = s->level;
  eval_start(s->eval, from, from + 1, false, s->load, dynres_predict(s, from, from + 1, s->load), 0.0);
  s->level = from + 1;
  s->book.entered_up[s->level] = now;
  s->last_step = now;
  s->last_step_up = 1;
  s->headroom = 0.0;
  s->up_ready = 0;
  s->prev_load = -1.0;
  ++s->n.ups;
  dr_reason(s, "headroom", now);
}

// ---- Render-thread controller ----

void rt_reason(DynrtController *s, const char *why, double now) {
  s->last_reason = why;
  s->last_reason_at = now;
}

void rt_clear_sums(DynrtController *s) {
  s->sum_period = s->sum_elapsed = s->sum_cost = s->sum_bp = s->sum_fg = 0.0;
  s->samples = s->measured = 0;
}

void rt_clear_window(DynrtController *s) {
  if (s->samples > 0) ++s->n.held_windows;
  rt_clear_sums(s);
  s->headroom = 0.0;
  s->over_count = 0;
  s->eval.pending = 0;
}

void rt_step(DynrtController *s, int to, double now, const char *why) {
  const int from = s->level;
  const bool down = to < from;
  eval_start(s->eval, from, to, down, s->load, dynrt_predict(s, from, to, s->load), s->bp_share);
  if (down) {
    if (book_leave_down(s->book, from, now, s->p.relapse_window_s, s->p.up_block_max_s)) ++s->n.relapses;
    s->last_down_step = now;
    ++s->n.downs;
  } else {
    if (level_ok(to)) s->book.entered_up[to] = now;
    ++s->n.ups;
  }
  s->level = to;
  s->last_step = now;
  s->over_count = 0;
  s->headroom = 0.0;
  rt_reason(s, why, now);
}

}  // namespace

// ---------------------------------------------------------------------------
// Main-thread controller

void dynres_default_params(DynresParams *p) {
  if (!p) return;
  *p = DynresParams{0.5,  1.1,  4.0,  1.0,   0.9,   2,     0.92,  0.8,  2.0,  6,   0.3,   1.0, 30.0,
                    480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

void dynres_init(DynresController *s, const DynresParams *params, int floor, int ceiling, int start) {
  if (!s) return;
  init_common(s, params, dynres_default_params, floor, ceiling, start);
  s->prev_load = -1.0;
  s->step_cost = s->p.step_cost_initial_s;
}

void dynres_hold(DynresController *s, double now, double seconds) {
  if (!s) return;
  s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
  dr_clear_window(s);
}

int dynres_force(DynresController *s, int level) {
  if (!s) return 0;
  if (level > 0) s->undo_target = 0;
  force_common(s, level);
  dr_clear_window(s);
  return s->level;
}

void dynres_note_step_cost(DynresController *s, double seconds) {
  if (!s || !(seconds > 0.0) || !is_finite(seconds)) return;
  s->step_cost += (seconds - s->step_cost) * 0.3;
}

double dynres_predict(const DynresController *s, int from, int to, double load) {
  return predict(s ? s->scaled_share : 0.0, from, to, load);
}

double dynres_up_blocked_s(const DynresController *s, int level, double now) {
  return s ? book_up_blocked_s(s->book, level, now) : 0.0;
}

int dynres_sample(DynresController *s, const DynresSample *x, double now) {
  if (!s) return 0;
  // 1. Frozen, or nothing to measure.
  if (s->forced || !x || x->period_s <= 0.0) return s->level;
  const bool skip = x->skip != 0 || !is_finite(x->period_s) || !is_finite(x->elapsed_s) || !is_finite(x->busy_s);
  // 2. Skipped frames and holds clear the window.
  if (skip || now < s->hold_until) {
    if (!skip && s->samples == 0) return s->level;
    dr_clear_window(s);
    return s->level;
  }
  // 3. A stall.
  if (x->elapsed_s > s->p.gap_factor * x->period_s) {
    dynres_hold(s, now, s->p.gap_hold_s);
    dr_reason(s, "gap", now);
    return s->level;
  }
  const double busy = std::max(x->busy_s, 0.0);
  // 4. The up step waits for a frame whose slack covers the step's cost.
  if (s->up_ready && s->step_cost <= x->period_s - busy && s->level < s->ceiling) {
    dr_step_up(s, now);
    return s->level;
  }
  // 5. Add the sample.
  s->sum_period += x->period_s;
  s->sum_busy += busy;
  s->sum_elapsed += x->elapsed_s;
  ++s->samples;
  if (x->elapsed_s > x->period_s * s->p.late_factor) ++s->late_count;
  // 6-7. Close the window.
  if (s->sum_period < s->p.window_s - kEps) return s->level;
  const double window_period = s->sum_period;
  s->load = s->sum_busy / s->sum_period;
  s->late = s->late_count;
  s->vblank_hz = s->sum_elapsed > 0.0 ? s->samples / s->sum_elapsed : 0.0;
  s->window_valid = 1;
  ++s->n.windows;
  s->sum_period = s->sum_busy = s->sum_elapsed = 0.0;
  s->samples = s->late_count = 0;

  // 8. Judge the step under evaluation.
  bool decide = true;
  if (s->eval.pending) {
    ++s->eval.windows;
    if (s->eval.windows < 2) {
      decide = false;
    } else {
      s->eval.pending = 0;
      if (eval_fell_short(s->eval, s->load, s->p.undo_fraction)) {
        book_block_down(s->book, now, s->p.down_block_s, s->p.down_block_max_s, s->p.undo_forget_s);
        s->undo_target = s->eval.before;
        s->undo_due = now + s->p.undo_delay_s;
        dr_reason(s, "down step did not lower the load (not resolution-bound)", now);
      } else if (s->eval.after != s->eval.before && s->eval.load_before > 0.05) {
        s->scaled_share = fit_share(s->scaled_share, s->p.share_weight, s->eval.before, s->eval.after,
                                    s->eval.load_before, s->load);
      }
    }
  }
  // 9. A scheduled undo.
  if (s->undo_target > 0) {
    if (now >= s->undo_due - kEps) {
      const int target = clamp_level(s->undo_target, s->floor, s->ceiling);
      s->undo_target = 0;
      if (target != s->level) {
        s->level = target;
        ++s->n.undos;
        s->last_step = now;
        s->last_step_up = 1;
        s->prev_load = -1.0;
        s->headroom = 0.0;
        s->up_ready = 0;
        dr_reason(s, "undo", now);
        return s->level;
      }
    } else {
      decide = false;
    }
  }
  // 10. Time at a level forgives its relapses.
  book_up_block_reset(s->book, s->level, now, s->p.up_block_reset_s, s->p.up_block_s);
  // 11. The two-window memory.
  const double prev = s->prev_load;
  s->prev_load = s->load;
  if (!decide) return s->level;

  // 12. Busy.
  const bool busy_late = s->load >= s->p.busy_load && s->late >= s->p.busy_late_frames;
  const bool busy_two = s->load > s->p.busy_load_two_windows && prev > s->p.busy_load_two_windows;
  if (busy_late || busy_two) {
    s->headroom = 0.0;
    s->up_ready = 0;
    if (s->level > s->floor && now >= s->book.down_blocked_until &&
        (now - s->last_down_step >= s->p.down_interval_s || s->late >= s->p.fast_down_late_frames))
      dr_step_down(s, now, s->late < s->p.busy_late_frames ? "busy for two windows" : "busy with late frames");
    return s->level;
  }
  // 13. Not busy: collect headroom.
  if (s->level >= s->ceiling) {
    s->headroom = 0.0;
    s->up_ready = 0;
    return s->level;
  }
  if (s->late == 0 && dynres_predict(s, s->level, s->level + 1, s->load) <= s->p.up_load)
    s->headroom += window_period;
  else
    s->headroom = 0.0;
  const double after = s->last_step_up ? s->p.up_after_up_s : s->p.up_after_down_s;
  s->up_ready = s->headroom >= s->p.up_headroom_s - kEps && now - s->last_step >= after &&
                now >= s->book.up_blocked_until[s->level + 1];
  return s->level;
}

// ---------------------------------------------------------------------------
// Render-thread controller

void dynrt_default_params(DynrtParams *p) {
  if (!p) return;
  *p = DynrtParams{0.25, 0.15, 2,    1.0,  0.05, 0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                   300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8,  0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtController *s, const DynrtParams *params, int floor, int ceiling, int start) {
  if (!s) return;
  init_common(s, params, dynrt_default_params, floor, ceiling, start);
  s->descent_end = -1.0;
  dynrt_arm_descent(s);
}

void dynrt_hold(DynrtController *s, double now, double seconds) {
  if (!s) return;
  s->hold_until = std::max(s->hold_until, now + std::max(seconds, 0.0));
  rt_clear_window(s);
}

int dynrt_force(DynrtController *s, int level) {
  if (!s) return 0;
  force_common(s, level);
  rt_clear_window(s);
  return s->level;
}

double dynrt_predict(const DynrtController *s, int from, int to, double load) {
  return predict(s ? s->scaled_share : 0.0, from, to, load);
}

double dynrt_up_blocked_s(const DynrtController *s, int level, double now) {
  return s ? book_up_blocked_s(s->book, level, now) : 0.0;
}

void dynrt_arm_descent(DynrtController *s) {
  if (!s || !(s->p.descent_s > 0.0)) return;
  s->descent_armed = 1;
  s->descent_end = -1.0;
}

int dynrt_descent_target(const DynrtController *s, int level, double load) {
  if (!s) return level;
  for (int i = level - 1; i > s->floor; --i) {
    const double r = static_cast<double>(i) / static_cast<double>(level);
    if (load * r * r <= s->p.descent_target_load) return i;
  }
  return std::min(s->floor, level);
}

int dynrt_sample(DynrtController *s, const DynrtSample *x, double now) {
  if (!s) return 0;
  // 1. Frozen, nothing to measure, skipped frames and holds.
  if (s->forced || !x || x->period_s <= 0.0) return s->level;
  const bool skip = x->skip != 0 || !is_finite(x->period_s) || !is_finite(x->elapsed_s) || !is_finite(x->cost_s) ||
                    !is_finite(x->backpressure_s) || !is_finite(x->fg_cost_s);
  if (skip || now < s->hold_until) {
    if (!skip && s->samples == 0) return s->level;
    rt_clear_window(s);
    return s->level;
  }
  // 2. A stall that was not the ring's back-pressure.
  if (x->elapsed_s - std::max(x->backpressure_s, 0.0) > s->p.gap_factor * x->period_s) {
    dynrt_hold(s, now, s->p.gap_hold_s);
    rt_reason(s, "gap", now);
    return s->level;
  }
  // 3. Add the sample.
  s->sum_period += x->period_s;
  s->sum_elapsed += x->elapsed_s;
  ++s->samples;
  if (x->frames > 0 && x->cost_s >= 0.0) {
    s->measured += x->frames;
    s->sum_cost += x->cost_s;
    s->sum_fg += std::min(std::max(x->fg_cost_s, 0.0), x->cost_s);
  }
  if (x->backpressure_s > 0.0) s->sum_bp += x->backpressure_s;
  // 4. Close the window.
  if (s->sum_period < s->p.window_s - kEps) return s->level;
  const double sum_period = s->sum_period, sum_elapsed = s->sum_elapsed, sum_cost = s->sum_cost;
  const double sum_bp = s->sum_bp, sum_fg = s->sum_fg;
  const int samples = s->samples, measured = s->measured;
  rt_clear_sums(s);
  ++s->n.windows;
  // 5. Too few measured frames to judge.
  if (measured < 1 || measured < samples * s->p.min_measured_ratio) {
    ++s->thin_windows;
    s->over_count = 0;
    s->headroom = 0.0;
    s->eval.pending = 0;
    return s->level;
  }
  // 6. The window's figures.
  const double T = sum_period / samples;
  const double K = sum_cost / measured;
  const double u = K / T;
  s->load = u;
  s->load_no_fg = (sum_cost - sum_fg) / measured / T;
  s->bp_share = sum_elapsed > 0.0 ? sum_bp / sum_elapsed : 0.0;
  s->guest_hz = sum_elapsed > 0.0 ? samples / sum_elapsed : 0.0;
  const double F = s->bp_share;
  // 7. The armed descent runs for descent_s from its first window.
  if (s->descent_armed && s->descent_end < 0.0) s->descent_end = now + s->p.descent_s;
  if (s->descent_armed && now >= s->descent_end) s->descent_armed = 0;
  // 8. Guest-bound: the guest is slow while the render thread keeps up.
  const double per_sample = sum_elapsed / samples;
  s->guest_bound = F < s->p.guest_bound_bp_max && per_sample > T * s->p.guest_bound_slow &&
                           K < per_sample * s->p.guest_bound_cost
                       ? 1
                       : 0;
  if (s->guest_bound) ++s->guest_bound_windows;
  // 9. Judge the step under evaluation.
  bool decide = true;
  if (s->eval.pending) {
    ++s->eval.windows;
    if (s->eval.windows < 2) {
      decide = false;
    } else {
      s->eval.pending = 0;
      const bool queue_step_worked =
          s->eval.bp_share >= s->p.queue_full_share && F < s->p.guest_bound_bp_max;
      if (eval_fell_short(s->eval, u, s->p.strike_fraction) && !queue_step_worked) {
        s->descent_armed = 0;
        if (s->strike) {
          book_block_down(s->book, now, s->p.down_block_s, s->p.down_block_max_s, s->p.undo_forget_s);
          const int target = clamp_level(std::max(s->strike_level, s->eval.before), s->floor, s->ceiling);
          s->strike = 0;
          if (target != s->level) {
            s->level = target;
            ++s->n.undos;
            s->last_step = now;
          }
          s->over = 0;
          s->over_count = 0;
          s->headroom = 0.0;
          rt_reason(s, "two down steps did not lower the cost: undone, down steps blocked", now);
          return s->level;
        }
        s->strike = 1;
        s->strike_level = s->eval.before;
        s->strike_time = now;
        rt_reason(s, "down step removed less than predicted (one strike)", now);
      } else {
        if (s->eval.was_down) s->strike = 0;
        if (s->eval.after != s->eval.before && s->eval.load_before > 0.05)
          s->scaled_share = fit_share(s->scaled_share, s->p.share_weight, s->eval.before, s->eval.after,
                                      s->eval.load_before, u);
      }
    }
  }
  // 10. Strikes expire; time at a level forgives its relapses.
  if (s->strike && now - s->strike_time > s->p.strike_expiry_s) s->strike = 0;
  book_up_block_reset(s->book, s->level, now, s->p.up_block_reset_s, s->p.up_block_s);
  if (!decide) return s->level;
  // 11-12. Over budget.
  const bool queue_full = F >= s->p.queue_full_share;
  s->over = !s->guest_bound && (u >= 1.0 - s->p.budget_margin || queue_full) ? 1 : 0;
  if (s->over) {
    ++s->over_count;
    s->headroom = 0.0;
    if (s->level <= s->floor) {
      rt_reason(s, "over budget at the floor", now);
      return s->level;
    }
    if (now < s->book.down_blocked_until) return s->level;
    const bool immediate = queue_full || u >= s->p.over_load_now;
    if (!immediate && s->over_count < s->p.over_windows) return s->level;
    const char *why = queue_full  ? "queue full (render thread behind)"
                      : immediate ? "render cost over the interval"
                                  : "render cost over budget";
    int target = s->level - 1;
    if (s->descent_armed && (u >= s->p.over_load_now || s->over_count >= s->p.over_windows)) {
      const int deep = dynrt_descent_target(s, s->level, u);
      if (deep < s->level - 1) {
        ++s->fast_downs;
        target = deep;
        why = "fast descent (predicted from area)";
      }
      s->descending = 1;
    }
    rt_step(s, target, now, why);
    return s->level;
  }
  // 13. Not over: collect headroom.
  s->over_count = 0;
  if (s->descending) {
    s->descent_armed = 0;
    s->descending = 0;
  }
  if (s->guest_bound) rt_reason(s, "guest-bound (no step)", now);
  if (s->level >= s->ceiling) {
    s->headroom = 0.0;
    return s->level;
  }
  if (F < s->p.guest_bound_bp_max && dynrt_predict(s, s->level, s->level + 1, u) <= s->p.up_load)
    s->headroom += sum_period;
  else
    s->headroom = 0.0;
  if (s->headroom >= s->p.up_headroom_s - kEps && now - s->last_step >= s->p.up_interval_s &&
      now >= s->book.up_blocked_until[s->level + 1]) {
    s->descent_armed = 0;
    rt_step(s, s->level + 1, now, "headroom");
  }
  return s->level;
}
