// Dynamic-resolution controllers: two feedback loops that choose the
// internal-resolution level (the OpenGL scale 1..32) from the measured load,
// one sample per host frame.
//
// DynresController runs while the OpenGL work is on the main thread; its
// load is the host's busy time per guest frame period. DynrtController runs
// while the render thread draws; its load is the render thread's cost per
// guest frame plus the share of host time lost waiting on the render ring.
//
// Both are plain records and pure state machines: they never call the
// renderer. The host frame loop owns them, feeds samples, holds them around
// disruptive events and applies the level a sample returns. Times are
// seconds of host time passed in by the caller. A sample whose times are not
// finite numbers counts as skipped.
#pragma once

#include <cstdint>

constexpr int kDynLevelMax = 32;

// Per-level step bookkeeping shared by both controllers.
struct DynLevelBook {
  double entered_up[kDynLevelMax + 1];        // entered by an up step at (-1e9 none)
  double up_blocked_until[kDynLevelMax + 1];  // up steps to the level allowed from
  double up_block_len[kDynLevelMax + 1];      // next up block of the level
  double down_blocked_until;
  double down_block_len;
  double last_undo;
};

// A step being judged over the windows after it.
struct DynStepEval {
  int32_t pending;
  int32_t before, after;
  int32_t windows;
  int32_t was_down;
  double load_before;
  double predicted;
  double bp_share;  // render-thread controller: back-pressure share at the step
};

struct DynCounters {
  uint64_t downs, ups, undos, relapses, windows, held_windows;
};

// ---- Main-thread controller ----

struct DynresParams {
  double window_s;
  double late_factor;
  double gap_factor;
  double gap_hold_s;
  double busy_load;
  int32_t busy_late_frames;
  double busy_load_two_windows;
  double down_target_load;
  double down_interval_s;
  int32_t fast_down_late_frames;
  double undo_fraction;
  double undo_delay_s;
  double down_block_s;
  double down_block_max_s;
  double undo_forget_s;
  double up_load;
  double up_headroom_s;
  double up_after_up_s;
  double up_after_down_s;
  double relapse_window_s;
  double up_block_s;
  double up_block_max_s;
  double up_block_reset_s;
  double share_initial;
  double share_weight;
  double step_cost_initial_s;
};

struct DynresSample {
  double period_s;   // the guest frame period
  double elapsed_s;  // host time since the previous sample
  double busy_s;     // the part of elapsed_s spent on work that scales (negative counts as 0)
  int32_t skip;      // non-zero: a frame that must not be measured
};

struct DynresController {
  DynresParams p;
  int32_t floor, ceiling, level, forced;
  double scaled_share;
  // Window sums.
  double sum_period, sum_busy, sum_elapsed;
  int32_t samples, late_count;
  // The last closed window.
  double load;
  int32_t late;
  double vblank_hz;
  int32_t window_valid;
  double prev_load;
  double hold_until;
  double headroom;
  int32_t up_ready;
  double last_step, last_down_step;
  int32_t last_step_up;
  DynLevelBook book;
  DynStepEval eval;
  int32_t undo_target;
  double undo_due;
  double step_cost;
  DynCounters n;
  const char *last_reason;
  double last_reason_at;
};

void dynres_default_params(DynresParams *params);
void dynres_init(DynresController *state, const DynresParams *params, int floor, int ceiling, int start);
int dynres_sample(DynresController *state, const DynresSample *sample, double now);
void dynres_hold(DynresController *state, double now, double seconds);
int dynres_force(DynresController *state, int level);
void dynres_note_step_cost(DynresController *state, double seconds);
double dynres_predict(const DynresController *state, int from, int to, double load);
double dynres_up_blocked_s(const DynresController *state, int level, double now);

// ---- Render-thread controller ----

struct DynrtParams {
  double window_s;
  double budget_margin;
  int32_t over_windows;
  double over_load_now;
  double queue_full_share;
  double guest_bound_bp_max;
  double guest_bound_slow;
  double guest_bound_cost;
  double up_load;
  double up_headroom_s;
  double up_interval_s;
  double strike_fraction;
  double down_block_s;
  double down_block_max_s;
  double undo_forget_s;
  double strike_expiry_s;
  double relapse_window_s;
  double up_block_s;
  double up_block_max_s;
  double up_block_reset_s;
  double share_initial;
  double share_weight;
  double gap_factor;
  double gap_hold_s;
  double min_measured_ratio;
  double descent_s;
  double descent_target_load;
};

struct DynrtSample {
  double period_s;
  double elapsed_s;
  int32_t frames;         // render-thread frames whose cost completed since the previous sample
  double cost_s;          // their summed cost
  double backpressure_s;  // host time spent waiting on the ring since the previous sample
  int32_t skip;
  double fg_cost_s;  // the part of cost_s spent on generated in-between frames
};

struct DynrtController {
  DynrtParams p;
  int32_t floor, ceiling, level, forced;
  double scaled_share;
  // Window sums.
  double sum_period, sum_elapsed, sum_cost, sum_bp, sum_fg;
  int32_t samples, measured;
  // The last closed window.
  double load, load_no_fg, bp_share, guest_hz;
  int32_t guest_bound, over;
  int32_t over_count;
  double hold_until;
  double headroom;
  double last_step, last_down_step;
  DynLevelBook book;
  DynStepEval eval;
  int32_t strike, strike_level;
  double strike_time;
  int32_t descent_armed;
  double descent_end;  // < 0: not started yet
  int32_t descending;  // a descent step happened while armed
  DynCounters n;
  uint64_t guest_bound_windows, thin_windows, fast_downs;
  const char *last_reason;
  double last_reason_at;
};

void dynrt_default_params(DynrtParams *params);
void dynrt_init(DynrtController *state, const DynrtParams *params, int floor, int ceiling, int start);
int dynrt_sample(DynrtController *state, const DynrtSample *sample, double now);
void dynrt_hold(DynrtController *state, double now, double seconds);
int dynrt_force(DynrtController *state, int level);
double dynrt_predict(const DynrtController *state, int from, int to, double load);
double dynrt_up_blocked_s(const DynrtController *state, int level, double now);
void dynrt_arm_descent(DynrtController *state);
int dynrt_descent_target(const DynrtController *state, int level, double load);
