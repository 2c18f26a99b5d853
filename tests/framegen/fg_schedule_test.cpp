// Frame generation's scheduling on explicit clock values: planning at a
// present, the ticks of a sequence and the ways it ends early.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framegen/fg_schedule.h"

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kStart = 100000 * kMs;  // 100 s into the session

struct Sched {
  FgSchedule s;
  FgGovernors g{};
  FgRecorder r;
  FgPresentIn in{};
  Sched(double refresh) {
    in.now_ns = kStart;
    in.flip_vb = 2;
    in.guest_hz = 59.94;
    in.refresh_hz = refresh;
    in.real_ema = 0.002;
    in.swap_ema = 0.0005;
  }
  ~Sched() { fg_recorder_free(&r); }
  // Plans at in.now_ns and starts the sequence when there is one.
  int present() {
    const FgPlanInputs plan = fg_present_governors(&s, &g, &r, in);
    const int n = fg_present_count(&s, &g, in, plan);
    if (n > 0) fg_sequence_start(&s, &r, n, in.now_ns, plan, in.refresh_hz, 0);
    return n;
  }
  // Runs the ticks of the sequence with nothing ahead; returns the phases
  // of the pictures drawn.
  std::vector<double> run(uint64_t ahead = 0) {
    std::vector<double> phases;
    uint64_t now = in.now_ns;
    for (int guard = 0; guard < 100; ++guard) {
      double phase = 0;
      uint64_t next = 0;
      const FgTickAction a = fg_tick_step(&s, &g, &r, in.force, now, ahead, 0, &phase, &next);
      if (a == FgTickAction::kGenerate) {
        phases.push_back(phase);
        next = fg_tick_done(&s, &r, now, true);
      }
      if (a == FgTickAction::kPresentReal || a == FgTickAction::kIdle) break;
      now = next;
    }
    return phases;
  }
};

TEST(FgSchedulePlan, HalfwayPictureAt60HzAndThreeAt120Hz) {
  Sched a(60);
  EXPECT_EQ(a.present(), 1) << "no estimate yet: one picture when a third of the budget is left";
  EXPECT_EQ(a.s.last_slots, 2);
  const std::vector<double> pa = a.run();
  ASSERT_EQ(pa.size(), 1u);
  EXPECT_NEAR(pa[0], 0.5, 0.001);
  EXPECT_EQ(a.r.pending, 0);
  EXPECT_EQ(a.s.generated, 1u);

  Sched b(120);
  b.in.force = 1;
  EXPECT_EQ(b.present(), 3);
  const std::vector<double> pb = b.run();
  ASSERT_EQ(pb.size(), 3u);
  EXPECT_NEAR(pb[0], 0.25, 0.001);
  EXPECT_NEAR(pb[1], 0.5, 0.001);
  EXPECT_NEAR(pb[2], 0.75, 0.001);
  EXPECT_EQ(b.r.flushed, 0u);

  Sched c(120);
  fg_governors_ready(&c.g, 0);
  fg_cost_add(&c.g.cost, 0.004, 1.0);
  EXPECT_EQ(c.present(), 3) << "measured cost fits three";
  Sched d(120);
  fg_governors_ready(&d.g, 0);
  fg_cost_add(&d.g.cost, 0.010, 1.0);
  EXPECT_EQ(d.present(), 2) << "measured cost fits two";
}

// The estimator fed with pictures' measured costs on the ring clock, at
// 120 Hz (budget about 23.4 ms after a real frame of 4.5 ms): the first two
// samples of a new generation surface only count, a sample is the larger
// of its GPU and CPU parts, the plan follows the average, an average over
// the budget stops planning until a probe 2 s later allows one picture,
// and a cheap sample then re-seeds the average.
TEST(FgScheduleTiming, MeasuredPicturesDrivePlanning) {
  struct Row {
    const char* name;
    uint64_t advance_ms;             // ring clock moved on before the present
    std::vector<double> gpu_ms, cpu_ms;  // pictures read back at this present
    int want_n;
    uint64_t FgSchedule::*reason;  // no-plan counter that grows, or null
  };
  const Row rows[] = {
      {"no picture measured yet", 0, {}, {}, 1, nullptr},
      {"a new surface's first two are ignored", 40, {3, 3}, {1, 1}, 1, nullptr},
      {"CPU part larger: 7 ms fits three", 40, {4}, {7}, 3, nullptr},
      {"30 ms pictures push the average over the budget", 40, {30, 30, 30, 30, 30, 30}, {1, 1, 1, 1, 1, 1}, 0,
       &FgSchedule::np_room},
      {"still over budget 1 s later", 1000, {}, {}, 0, &FgSchedule::np_room},
      {"2 s over budget: a probe allows one", 1001, {}, {}, 1, nullptr},
      {"the probe's 5 ms re-seeds the average", 40, {5}, {2}, 3, nullptr},
  };
  Sched x(120);
  fg_governors_ready(&x.g, 0);
  fg_cost_cold(&x.g.cost, 2);  // as a newly made generation surface does
  FgGenTiming t;
  uint64_t pictures = 0, total_ns = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    x.in.now_ns += row.advance_ms * kMs;
    const FgPlanInputs plan = fg_plan_inputs(2, 59.94, 120, x.in.real_ema, x.in.swap_ema);
    for (size_t k = 0; k < row.gpu_ms.size(); ++k) {
      const uint64_t gpu = uint64_t(row.gpu_ms[k] * 1e6), cpu = uint64_t(row.cpu_ms[k] * 1e6);
      EXPECT_DOUBLE_EQ(fg_gen_sample(&x.g, &t, 0, gpu, cpu, plan.budget), double(std::max(gpu, cpu)) * 1e-9);
      ++pictures;
      total_ns += std::max(gpu, cpu);
      EXPECT_DOUBLE_EQ(t.gpu_ms, row.gpu_ms[k]);
      EXPECT_DOUBLE_EQ(t.cpu_ms, row.cpu_ms[k]);
    }
    EXPECT_EQ(t.measured, pictures) << "every read-back picture counts for dynamic resolution";
    EXPECT_EQ(t.cost_ns, total_ns);
    const uint64_t before = row.reason ? x.s.*row.reason : 0;
    EXPECT_EQ(x.present(), row.want_n);
    if (row.reason) {
      EXPECT_EQ(x.s.*row.reason, before + 1);
    }
    x.r.pending = 0;
  }
  EXPECT_EQ(x.g.cost.cold_skipped, 2);
  EXPECT_EQ(x.g.cost.samples, 8);
  EXPECT_EQ(x.g.cost.probes, 1);
  EXPECT_NEAR(x.g.cost.ema, 0.005, 1e-12);
  EXPECT_EQ(x.g.cost.cap4x, 0);

  // Reprojection caps a sample at four times the average.
  Sched y(120);
  FgGenTiming ty;
  fg_gen_sample(&y.g, &ty, 1, 2000000, 0, 1.0);
  fg_gen_sample(&y.g, &ty, 1, 100000000, 0, 1.0);
  EXPECT_EQ(y.g.cost.cap4x, 1);
  EXPECT_NEAR(y.g.cost.ema, 0.8 * 0.002 + 0.2 * 0.008, 1e-12);
  EXPECT_EQ(ty.cost_ns, 102000000u) << "the totals keep the whole sample";
}

TEST(FgSchedulePlan, NoPlanReasons) {
  struct Row {
    const char* name;
    void (*setup)(Sched&);
    uint64_t FgSchedule::*counter;
  };
  const Row rows[] = {
      {"held", [](Sched& x) { x.in.hold_until_ns = x.in.now_ns + kMs; }, &FgSchedule::np_held},
      {"behind", [](Sched& x) { x.in.behind = 1; }, &FgSchedule::np_stale},
      {"no room", [](Sched& x) { x.in.real_ema = 0.012; }, &FgSchedule::np_room},
      {"breaker closed",
       [](Sched& x) { fg_trip(&x.g, 0, "guest late", double(x.in.now_ns) * 1e-9, 1); },
       &FgSchedule::np_brk},
  };
  for (const Row& row : rows) {
    Sched x(60);
    row.setup(x);
    EXPECT_EQ(x.present(), 0) << row.name;
    EXPECT_EQ(x.s.skipped_plan, 1u) << row.name;
    EXPECT_EQ(x.s.*row.counter, 1u) << row.name;
    EXPECT_EQ(x.s.np_brk + x.s.np_stale + x.s.np_held + x.s.np_room, 1u) << row.name;
    EXPECT_EQ(x.r.pending, 0) << row.name;
  }
  Sched f(60);
  f.in.force = 1;
  f.in.behind = 1;
  f.in.hold_until_ns = f.in.now_ns + kMs;
  EXPECT_EQ(f.present(), 1) << "forced plans ignore holds and lateness";
}

TEST(FgSchedulePlan, LateFramesAndBackPressureTripOnlyAfterRecentPictures) {
  Sched x(60);
  x.in.late = 1;
  x.in.wait_s = 1.0;
  x.present();
  EXPECT_EQ(x.s.ignored_late, 1u) << "nothing generated yet";
  EXPECT_EQ(x.s.ignored_bp, 1u);
  EXPECT_EQ(x.g.brk.trips, 0);
  x.run();
  ASSERT_EQ(x.s.generated, 1u);
  // The next present, 33 ms later: both now trip.
  x.in.now_ns += 33 * kMs;
  x.present();
  EXPECT_EQ(x.g.trip_late, 1u);
  EXPECT_EQ(x.g.trip_bp, 1u);
  EXPECT_EQ(x.s.np_brk, 1u) << "the breaker is closed";
  // A short wait is only counted.
  x.in.late = 0;
  x.in.wait_s = 0.001;
  x.in.now_ns += 33 * kMs;
  x.present();
  EXPECT_EQ(x.s.ignored_bp, 2u);
  // Reprojection ignores a late frame after a cheap picture.
  Sched y(60);
  y.in.method = 1;
  y.present();
  y.run();
  y.in.now_ns += 33 * kMs;
  y.in.late = 1;
  y.in.last_gen_cpu_ms = 2.0;
  y.present();
  EXPECT_EQ(y.g.trip_late, 0u);
  EXPECT_EQ(y.s.ignored_late, 1u);
}

TEST(FgScheduleTicks, RunningAheadEndsTheSequenceAndLowersTheCeiling) {
  // At 60 Hz: one picture per flip; the render thread falls two frames
  // behind right after it.
  Sched x(60);
  ASSERT_EQ(x.present(), 1);
  x.run();
  x.in.now_ns += 33 * kMs;
  ASSERT_EQ(x.present(), 1);
  double phase;
  uint64_t next;
  EXPECT_EQ(fg_tick_step(&x.s, &x.g, &x.r, 0, x.in.now_ns, 2, 0, &phase, &next), FgTickAction::kPresentReal);
  EXPECT_EQ(x.g.trip_behind, 1u) << "counted where the diagnostics read it";
  EXPECT_EQ(x.s.end_ahead, 1u) << "the planned picture was not shown";
  EXPECT_EQ(x.r.flushed, 1u);
  const double t = double(x.in.now_ns) * 1e-9;
  EXPECT_EQ(fg_ceiling_get(&x.g.ceil, t), 1);
  EXPECT_EQ(fg_ceiling_get(&x.g.ceil, t + 1.9), 1);
  EXPECT_EQ(fg_ceiling_get(&x.g.ceil, t + 2.0), 2) << "climbs back one per 2 s";
  EXPECT_EQ(fg_ceiling_get(&x.g.ceil, t + 4.0), 3);

  // At 120 Hz a new back-pressure event ends the sequence after the first
  // of three pictures.
  Sched y(120);
  fg_governors_ready(&y.g, 0);
  fg_cost_add(&y.g.cost, 0.004, 1.0);
  ASSERT_EQ(y.present(), 3);
  ASSERT_EQ(fg_tick_step(&y.s, &y.g, &y.r, 0, y.in.now_ns, 0, 0, &phase, &next), FgTickAction::kGenerate);
  next = fg_tick_done(&y.s, &y.r, y.in.now_ns, true);
  EXPECT_EQ(fg_tick_step(&y.s, &y.g, &y.r, 0, next, 0, 1, &phase, &next), FgTickAction::kPresentReal);
  EXPECT_EQ(y.s.end_bp, 1u);
  EXPECT_EQ(y.s.end_ahead, 0u);
  EXPECT_EQ(y.s.bp_seen, 1u);

  // Forced generation ignores both.
  Sched z(60);
  z.in.force = 1;
  ASSERT_EQ(z.present(), 1);
  EXPECT_EQ(fg_tick_step(&z.s, &z.g, &z.r, 1, z.in.now_ns, 2, 5, &phase, &next), FgTickAction::kGenerate);
}

TEST(FgScheduleTicks, WaitsLateTicksAndPhaseEnd) {
  Sched x(120);
  x.in.force = 1;
  ASSERT_EQ(x.present(), 3);
  double phase = 0;
  uint64_t next = 0;
  ASSERT_EQ(fg_tick_step(&x.s, &x.g, &x.r, 1, x.in.now_ns, 0, 0, &phase, &next), FgTickAction::kGenerate);
  const uint64_t due = fg_tick_done(&x.s, &x.r, x.in.now_ns, true);
  EXPECT_EQ(due, x.in.now_ns + x.s.step_ns);
  EXPECT_EQ(fg_tick_step(&x.s, &x.g, &x.r, 1, due - 1, 0, 0, &phase, &next), FgTickAction::kWait);
  EXPECT_EQ(next, due);
  // A tick far past its due time: the picture would be too close to the
  // real one, so the sequence ends.
  EXPECT_EQ(fg_tick_step(&x.s, &x.g, &x.r, 1, x.in.now_ns + 30 * kMs, 0, 0, &phase, &next),
            FgTickAction::kPresentReal);
  EXPECT_EQ(x.s.end_phase, 1u);
  EXPECT_EQ(x.r.flushed, 1u);
  EXPECT_EQ(fg_tick_step(&x.s, &x.g, &x.r, 1, x.in.now_ns + 31 * kMs, 0, 0, &phase, &next), FgTickAction::kIdle);
  // A failed attempt still advances.
  Sched y(60);
  ASSERT_EQ(y.present(), 1);
  ASSERT_EQ(fg_tick_step(&y.s, &y.g, &y.r, 0, y.in.now_ns, 0, 0, &phase, &next), FgTickAction::kGenerate);
  next = fg_tick_done(&y.s, &y.r, y.in.now_ns, false);
  EXPECT_EQ(y.s.generated, 0u);
  EXPECT_EQ(fg_tick_step(&y.s, &y.g, &y.r, 0, next, 0, 0, &phase, &next), FgTickAction::kPresentReal);
  EXPECT_EQ(y.r.flushed, 0u);
}

}  // namespace
