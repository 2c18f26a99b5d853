// Frame generation's planning tables and governors: how many in-between
// pictures fit in a guest flip, when each is due, and the breaker, cost
// estimator, ceiling and pace tracker that back generation off after
// trouble. Everything here is pure arithmetic on values the render thread
// passes in (times in seconds unless a name says ns), so it runs the same on
// a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>

// Display refreshes in a flip interval T (s) at refresh R (Hz): the smallest
// n in 1..63 with n / (T x R) >= 0.985, 64 when none, 0 for T or R <= 0.
int fg_slots(double T, double R);
// R when T or R <= 0, else fg_slots(T, R) / T.
double fg_plan_hz(double T, double R);
// Step between generated pictures: 1 / R, or T / (n + 1) without a refresh.
double fg_step_s(int n, double T, double R);
// The next due time (ns): due + step while the schedule is on time, else
// re-anchored at now + step.
uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step);
// Phase of the picture due after `elapsed` ns of a flip of `flip` ns; 0
// when the flip is 0 or the phase reaches 0.985.
double fg_clock_phase(double elapsed, double step, double flip);
// Pictures to plan in a flip: bounded by the refreshes in it, the ceiling
// and the time left after the real frame (share x T).
int fg_plan(int ceiling, double T, double plan_hz, double real_cost, double gen_cost, double share);

// The planning arithmetic of one present.
struct FgPlanInputs {
  double T;          // seconds per guest flip
  int slots;         // fg_slots(T, R)
  double plan_hz;    // fg_plan_hz(T, R)
  double real_cost;  // flip_vb x real ema + swap ema
  double budget;     // 0.85 T - real cost - swap ema
};
FgPlanInputs fg_plan_inputs(int flip_vb, double guest_hz, double refresh_hz, double real_ema, double swap_ema);

// Share of a flip left to real rendering while generation runs (0.35..1).
double fg_real_share_of(int flip_vb, double T, double R, double cost, double swap, int slots);

// Hold after a dynamic-resolution step: returns the raised hold deadline
// (ns, never lowered) and sets *reason; kind 1 with reprojection changes
// nothing.
uint64_t fg_hold_apply(uint64_t until, uint64_t now_ns, int kind, double seconds, int reproject,
                       const char** reason);

// Circuit breaker: after a trip generation waits a back-off that doubles
// on repeated trouble.
struct FgBreaker {
  double open_until, backoff, last_until, base, max, window;
  int32_t trips;
  const char* reason;
};
void fg_breaker_init(FgBreaker* b, double base, double max, double window);
// The parameters of a method (0 replay, 1 reprojection).
void fg_breaker_init_for(FgBreaker* b, int method);
void fg_breaker_trip(FgBreaker* b, const char* reason, double now);
// True when generation is allowed.
bool fg_breaker_open(const FgBreaker* b, double now);

// Cost estimator of a generated picture.
struct FgCostModel {
  double ema;
  int32_t samples, cold_skipped, probes, cold, reseed;
  double over_since, probe_at, backoff, base_backoff, max_backoff;
  int32_t cap4x;
};
void fg_cost_init(FgCostModel* m, double base, double max);
void fg_cost_cold(FgCostModel* m, int n);
void fg_cost_add(FgCostModel* m, double sample, double budget);
double fg_cost_estimate(FgCostModel* m, double now, double budget);

// Ceiling on pictures per flip: drops after trouble, climbs one per period.
struct FgCeiling {
  int32_t cur, max;
  double last, period;
};
void fg_ceiling_init(FgCeiling* c, int max, double period);
void fg_ceiling_trip(FgCeiling* c, int n, double now);
int fg_ceiling_get(FgCeiling* c, double now);

// Arrival tracker of guest frames: true when this one is late.
struct FgPace {
  double next;
  int32_t primed;
};
bool fg_pace_note(FgPace* p, double now, double interval, double slack);

// The governors together, with their trip counters.
struct FgGovernors {
  FgBreaker brk;
  int brk_init;  // method + 1 of the breaker's parameters, 0 before first use
  FgCeiling ceil;
  int ceil_init;
  FgCostModel cost;
  int cost_init;
  uint64_t trip_late, trip_bp;
  uint32_t trip_behind;
};
// Creates what is still missing; re-creates the breaker for another method.
void fg_governors_ready(FgGovernors* g, int method);
// A trip: the breaker, the ceiling (with n frames in the sequence) and the
// late ("g...") or back-pressure counter.
void fg_trip(FgGovernors* g, int method, const char* reason, double now, int n);

// Everything the diagnostics object reports.
struct FgJsonView {
  int32_t enabled, active, forced;
  uint64_t generated, real, flips, dups, flushed, not_planned;
  int32_t last_n, slots, flip_vblanks;
  double refresh_hz, real_ms, gen_ms, gen_cpu_ms, gen_gpu_ms, swap_ms, match_ms;
  uint64_t prims, views, pairs, inliers, src_triangles;
  double breaker_s;
  uint64_t trips;
  const char* last_trip;
  double held_s;
  const char* last_hold;
  uint64_t swaps, gen_samples, gen_cold, gen_probes, ignored_late, ignored_bp;
  double real_cpu_ms, real_gpu_ms;
  int32_t ceiling;
  uint64_t trips_late, trips_backed_up, trips_behind;
  uint64_t place_camera, place_object, place_neighbour, place_unchanged, skip_unplaced, rp_older;
  double pz_scale, cam_angle_deg, cam_shift;
  uint64_t clamped, guessed;
  int32_t verdict_ok;
  uint64_t rejected;
  const char* reject_why;
  const char* noplan_why;
  double rp_ms[3];
  uint64_t rp_zn, reprojected, reproject_fallback;
  int32_t reproject;
  uint64_t np[4];
  uint64_t end_ahead, end_bp, end_phase;
};
// Writes the members of the diagnostics object without braces; returns the
// length the whole text needs (as snprintf does).
int fg_json_write(const FgJsonView& v, char* buf, size_t size);
