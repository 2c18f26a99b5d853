#include "framegen/fg_schedule.h"

#include <algorithm>

namespace {

constexpr uint64_t kRecentNs = 500000000;  // a generated picture under 0.5 s old

bool recent(const FgSchedule* s, uint64_t now) {
  return s->last_gen_ns != 0 && now >= s->last_gen_ns && now - s->last_gen_ns < kRecentNs;
}

double secs(uint64_t ns) { return double(ns) * 1e-9; }

int trip_n(const FgSchedule* s, const FgRecorder* r) { return r->pending ? r->n : s->last_n; }

}  // namespace

FgPlanInputs fg_present_governors(FgSchedule* s, FgGovernors* g, const FgRecorder* r, const FgPresentIn& in) {
  const bool was_recent = recent(s, in.now_ns);
  const double now = secs(in.now_ns);
  if (in.late) {
    if (!was_recent || (in.method == 1 && in.last_gen_cpu_ms < 3.0))
      s->ignored_late += 1;
    else
      fg_trip(g, in.method, "guest late", now, trip_n(s, r));
  }
  const double G = in.guest_hz > 1 ? in.guest_hz : 59.94;
  const double limit = 0.25 * double(in.flip_vb) / G;
  if (in.wait_s > limit) {
    if (was_recent)
      fg_trip(g, in.method, "queue backed up", now, trip_n(s, r));
    else
      s->ignored_bp += 1;
  } else if (in.wait_s > 0) {
    s->ignored_bp += 1;
  }
  fg_governors_ready(g, in.method);
  if (was_recent && in.behind) {
    g->trip_behind += 1;
    fg_ceiling_trip(&g->ceil, trip_n(s, r), now);
  }
  const FgPlanInputs plan = fg_plan_inputs(in.flip_vb, in.guest_hz, in.refresh_hz, in.real_ema, in.swap_ema);
  s->last_slots = plan.slots;
  return plan;
}

int fg_present_count(FgSchedule* s, FgGovernors* g, const FgPresentIn& in, const FgPlanInputs& plan) {
  int n = 0;
  const double now = secs(in.now_ns);
  const bool held = in.now_ns < in.hold_until_ns;
  const bool open = fg_breaker_open(&g->brk, now);
  if (in.force) {
    n = std::max(plan.slots - 1, 1);
  } else if (!held && !in.behind && open) {
    g->cost.cap4x = in.method;
    const double est = fg_cost_estimate(&g->cost, now, plan.budget);
    const double gen_cost = est > 0 ? est + in.swap_ema : 0.0;
    n = fg_plan(fg_ceiling_get(&g->ceil, now), plan.T, plan.plan_hz, plan.real_cost, gen_cost, 0.85);
  }
  if (n == 0) {
    s->skipped_plan += 1;
    if (!open)
      s->np_brk += 1;
    else if (in.behind)
      s->np_stale += 1;
    else if (held)
      s->np_held += 1;
    else
      s->np_room += 1;
  }
  s->last_n = n;
  return n;
}

void fg_sequence_start(FgSchedule* s, FgRecorder* r, int n, uint64_t now_ns, const FgPlanInputs& plan,
                       double refresh_hz, uint64_t bp_events) {
  r->pa = r->older;
  r->pb = r->newer;
  r->n = n;
  r->k = 1;
  s->t0 = now_ns;
  s->flip_ns = uint64_t(plan.T * 1e9);
  s->step_ns = uint64_t(fg_step_s(n, plan.T, refresh_hz) * 1e9);
  if (s->due < s->t0 || s->due > s->t0 + s->step_ns) s->due = s->t0;
  r->pending = 1;
  s->bp_seen = bp_events;
}

FgTickAction fg_tick_step(FgSchedule* s, FgGovernors* g, FgRecorder* r, int force, uint64_t now, uint64_t ahead,
                          uint64_t bp_events, double* phase, uint64_t* next) {
  *next = 0;
  if (!r->pending) return FgTickAction::kIdle;
  if (!force && (ahead >= 1 || bp_events != s->bp_seen)) {
    if (ahead >= 2 && bp_events == s->bp_seen && recent(s, now)) {
      g->trip_behind += 1;
      if (g->ceil_init) fg_ceiling_trip(&g->ceil, trip_n(s, r), secs(now));
    }
    if (r->k <= r->n) {
      if (bp_events != s->bp_seen)
        s->end_bp += 1;
      else
        s->end_ahead += 1;
      r->flushed += 1;
    }
    s->bp_seen = bp_events;
    r->pending = 0;
    return FgTickAction::kPresentReal;
  }
  if (now < s->due) {
    *next = s->due;
    return FgTickAction::kWait;
  }
  if (r->k > r->n) {
    r->pending = 0;
    return FgTickAction::kPresentReal;
  }
  const double p = fg_clock_phase(double(now - s->t0), double(s->step_ns), double(s->flip_ns));
  if (p <= 0) {
    r->flushed += 1;
    s->end_phase += 1;
    r->pending = 0;
    return FgTickAction::kPresentReal;
  }
  *phase = p;
  return FgTickAction::kGenerate;
}

uint64_t fg_tick_done(FgSchedule* s, FgRecorder* r, uint64_t now, bool shown) {
  if (shown) {
    s->generated += 1;
    s->last_gen_ns = now ? now : 1;
  }
  r->k += 1;
  s->due = fg_next_due(s->due, now, s->step_ns);
  return s->due;
}

double fg_gen_sample(FgGovernors* g, FgGenTiming* t, int method, uint64_t gpu_ns, uint64_t cpu_ns, double budget) {
  const uint64_t ns = std::max(gpu_ns, cpu_ns);
  fg_governors_ready(g, method);
  g->cost.cap4x = method;
  const double sample = secs(ns);
  fg_cost_add(&g->cost, sample, budget);
  t->measured += 1;
  t->cost_ns += ns;
  t->gpu_ms = double(gpu_ns) * 1e-6;
  t->cpu_ms = double(cpu_ns) * 1e-6;
  return sample;
}
