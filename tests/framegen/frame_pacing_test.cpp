// The frame pacer, the interpolation schedule and the flip tracker, on a
// virtual clock (nothing sleeps).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "framegen/frame_pacing.h"
#include "framegen_test_util.h"
#include "support/virtual_frame_clock.h"

namespace {

constexpr uint64_t kMicroFreq = 1000000;  // one tick per microsecond
using framegen_test::kInf;
using framegen_test::kNan;

TEST(FramePacingSleep, MillisecondsLeftForTheFinalApproach) {
  struct Row {
    const char *name;
    uint64_t now, deadline, frequency, max_ticks, want;
  };
  const Row rows[] = {
      {"2.5 ms left", 1000, 3500, kMicroFreq, 100000, 1},
      {"1.9 ms left", 1000, 2900, kMicroFreq, 100000, 0},
      {"past deadline", 5000, 4000, kMicroFreq, 100000, 0},
      {"deadline now", 4000, 4000, kMicroFreq, 100000, 0},
      {"frequency 0", 0, 100000, 0, 100000, 0},
      {"10 ms left", 0, 10000, kMicroFreq, 100000, 9},
      {"capped by max ticks", 0, 10000, kMicroFreq, 3000, 2},
      {"huge remaining does not wrap", 0, UINT64_MAX, 1000000000ull, UINT64_MAX, UINT64_MAX / 1000000ull - 1},
  };
  for (const Row &r : rows)
    EXPECT_EQ(frame_pacing_sleep_ms(r.now, r.deadline, r.frequency, r.max_ticks), r.want) << r.name;
}

TEST(FramePacer, GridWaitsAndResynchronisation) {
  constexpr double kFrameMs = 16.667;
  constexpr uint64_t kFreq = 1000000000ull;
  constexpr uint64_t kPeriod = 16667000;  // 16.667 ms in ns ticks
  constexpr uint64_t kDeadline = 500000000;
  using Wait = VirtualFrameClock::Wait;
  struct Row {
    const char *name;
    uint64_t deadline;  // pacer state before the call
    uint64_t now;
    double frame_ms;
    uint64_t want_deadline;
    std::vector<Wait> want_waits;
    uint64_t want_now;  // the clock after the call
  };
  const std::vector<Row> rows = {
      {"first call starts the grid at now", 0, 7000, kFrameMs, 7000 + kPeriod, {}, 7000},
      {"early call waits for the deadline", kDeadline, kDeadline - kPeriod / 2, kFrameMs, kDeadline + kPeriod,
       {{kDeadline, kFreq, kPeriod}}, kDeadline},
      {"on time keeps the grid", kDeadline, kDeadline, kFrameMs, kDeadline + kPeriod, {}, kDeadline},
      {"11 periods late keeps the grid without waiting", kDeadline, kDeadline + 11 * kPeriod, kFrameMs,
       kDeadline + kPeriod, {}, kDeadline + 11 * kPeriod},
      {"12 periods late restarts", kDeadline, kDeadline + 12 * kPeriod, kFrameMs, kDeadline + 13 * kPeriod, {},
       kDeadline + 12 * kPeriod},
      {"20 periods late restarts at now + one period", kDeadline, kDeadline + 20 * kPeriod, kFrameMs,
       kDeadline + 21 * kPeriod, {}, kDeadline + 20 * kPeriod},
      {"zero frame time forgets the grid", kDeadline, kDeadline - 10, 0.0, 0, {}, kDeadline - 10},
      {"negative frame time", kDeadline, kDeadline - 10, -16.0, 0, {}, kDeadline - 10},
      {"NaN frame time", kDeadline, kDeadline - 10, kNan, 0, {}, kDeadline - 10},
      {"infinite frame time", kDeadline, kDeadline - 10, kInf, 0, {}, kDeadline - 10},
      {"period beyond 63 bits", kDeadline, kDeadline - 10, 1e13, 0, {}, kDeadline - 10},
  };
  for (const Row &r : rows) {
    VirtualFrameClock clock(kFreq, r.now);
    FramePacer pacer{r.deadline};
    frame_pacer_wait(&pacer, r.frame_ms);
    EXPECT_EQ(pacer.deadline, r.want_deadline) << r.name;
    EXPECT_EQ(clock.waits(), r.want_waits) << r.name;
    EXPECT_EQ(clock.now(), r.want_now) << r.name;
  }
}

TEST(FramePacer, LateFramesAreCaughtUpByTheFollowingOnes) {
  VirtualFrameClock clock(1000000000ull, 1000);
  FramePacer pacer{};
  frame_pacer_wait(&pacer, 10.0);  // grid starts: deadline = 1000 + 10 ms
  const uint64_t first = pacer.deadline;
  clock.advance_ms(35.0);  // the frame ran 2.5 periods late
  for (int i = 0; i < 3; ++i) frame_pacer_wait(&pacer, 10.0);
  EXPECT_TRUE(clock.waits().empty()) << "late frames must not sleep";
  frame_pacer_wait(&pacer, 10.0);  // back on schedule: the fourth waits
  ASSERT_EQ(clock.waits().size(), 1u);
  EXPECT_EQ(clock.waits()[0].deadline, first + 30000000ull);
  EXPECT_EQ(pacer.deadline, first + 40000000ull);
  frame_pacer_wait(nullptr, 10.0);  // a null pacer is ignored
}

struct Present {
  uint64_t due;
  float phase;
};

std::vector<Present> drain(FrameInterpolationSchedule *s, uint64_t now) {
  std::vector<Present> out;
  uint64_t due = 0;
  float phase = -1;
  while (out.size() < 64 && frame_interpolation_schedule_next(s, now, &due, &phase)) out.push_back({due, phase});
  return out;
}

TEST(FrameInterpolationSchedule, FreshIntervalsHandOutPresentsAndPhases) {
  struct Row {
    const char *name;
    double source_hz, target_hz;
    std::vector<double> phases;
  };
  const Row rows[] = {
      {"60 on 60", 60.0, 60.0, {1.0}},
      {"30 on 120", 30.0, 120.0, {0.25, 0.5, 0.75, 1.0}},
      {"30 on 60", 30.0, 60.0, {0.5, 1.0}},
      {"50 on 60 (one present inside the 20 ms interval)", 50.0, 60.0, {50.0 / 60.0}},
  };
  constexpr uint64_t kStart = 5000000;
  for (const Row &r : rows) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, kStart, kMicroFreq, r.source_hz, r.target_hz), 1) << r.name;
    const double pt = kMicroFreq / r.target_hz;
    const std::vector<Present> got = drain(&s, kStart);
    ASSERT_EQ(got.size(), r.phases.size()) << r.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i].phase, static_cast<float>(r.phases[i])) << r.name << " #" << i;
      EXPECT_EQ(got[i].due, static_cast<uint64_t>(kStart + pt * (i + 1) + 0.5)) << r.name << " #" << i;
    }
    EXPECT_EQ(frame_interpolation_schedule_next(&s, kStart, nullptr, nullptr), 0) << r.name << ": after the last";
    EXPECT_EQ(frame_interpolation_schedule_end(&s), static_cast<uint64_t>(kStart + kMicroFreq / r.source_hz + 0.5));
  }
}

TEST(FrameInterpolationSchedule, RefusedBeginsResetAndAnswerZero) {
  struct Row {
    const char *name;
    uint64_t frequency;
    double source_hz, target_hz;
  };
  const Row rows[] = {
      {"source 1001 Hz", kMicroFreq, 1001.0, 1001.0},
      {"target above 1000 Hz", kMicroFreq, 60.0, 1001.0},
      {"source above target", kMicroFreq, 60.0, 30.0},
      {"frequency 0", 0, 60.0, 60.0},
      {"NaN source", kMicroFreq, kNan, 60.0},
      {"NaN target", kMicroFreq, 60.0, kNan},
      {"infinite target", kMicroFreq, 60.0, kInf},
      {"source below 1 Hz", kMicroFreq, 0.5, 60.0},
      {"present period below one tick", 100, 60.0, 120.0},
      {"source period below one tick", 50, 60.0, 60.0},
  };
  for (const Row &r : rows) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kMicroFreq, 30.0, 120.0), 1);
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 2000, r.frequency, r.source_hz, r.target_hz), 0) << r.name;
    EXPECT_EQ(s.source_next, 0.0) << r.name;
    EXPECT_EQ(s.next_present, 0.0) << r.name;
    EXPECT_EQ(s.interval_end, 0.0) << r.name;
    EXPECT_EQ(s.present_period, 0.0) << r.name;
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 2000, nullptr, nullptr), 0) << r.name;
    uint64_t due = 0;
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 1u << 30, &due, 1e30), 0) << r.name;
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u) << r.name;
  }
  EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1000, kMicroFreq, 60.0, 60.0), 0);
  EXPECT_EQ(frame_interpolation_schedule_next(nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(frame_interpolation_schedule_due(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
  frame_interpolation_schedule_consume(nullptr);
  frame_interpolation_schedule_reset(nullptr);
}

TEST(FrameInterpolationSchedule, ContinueRestartAndCatchUp) {
  // 30 Hz source on 120 Hz target, microsecond ticks.
  const double ps = kMicroFreq / 30.0, pt = kMicroFreq / 120.0;
  constexpr uint64_t kStart = 1000000;

  FrameInterpolationSchedule s{};
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, kStart, kMicroFreq, 30.0, 120.0), 1);
  ASSERT_EQ(drain(&s, kStart).size(), 4u);
  const double kept = s.next_present;  // one period past the interval end

  // On time: the next interval starts where the last ended; next_present is kept.
  const uint64_t on_time = static_cast<uint64_t>(kStart + ps);
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, on_time, kMicroFreq, 30.0, 120.0), 1);
  EXPECT_DOUBLE_EQ(s.interval_start, kStart + ps);
  EXPECT_DOUBLE_EQ(s.interval_end, kStart + 2 * ps);
  EXPECT_DOUBLE_EQ(s.next_present, kept);
  EXPECT_EQ(drain(&s, on_time).size(), 4u);

  // Early by up to one source period still continues.
  FrameInterpolationSchedule early = s;
  const uint64_t early_now = static_cast<uint64_t>(s.source_next - ps + 1);
  ASSERT_EQ(frame_interpolation_schedule_begin(&early, early_now, kMicroFreq, 30.0, 120.0), 1);
  EXPECT_DOUBLE_EQ(early.interval_start, s.source_next);

  // More than four periods after source_next: restart at now.
  FrameInterpolationSchedule late = s;
  const uint64_t late_now = static_cast<uint64_t>(s.source_next + 4 * ps + 2);
  ASSERT_EQ(frame_interpolation_schedule_begin(&late, late_now, kMicroFreq, 30.0, 120.0), 1);
  EXPECT_DOUBLE_EQ(late.interval_start, static_cast<double>(late_now));
  EXPECT_DOUBLE_EQ(late.next_present, late_now + pt);

  // A late begin that still continues: catch-up leaves exactly one overdue
  // present.
  auto begin_late = [&](double periods_late) {
    FrameInterpolationSchedule late_s = s;
    const uint64_t now = static_cast<uint64_t>(s.source_next + periods_late * ps);
    EXPECT_EQ(frame_interpolation_schedule_begin(&late_s, now, kMicroFreq, 30.0, 120.0), 1);
    EXPECT_DOUBLE_EQ(late_s.interval_start, s.source_next) << periods_late;
    EXPECT_LE(late_s.next_present, static_cast<double>(now)) << periods_late;
    EXPECT_GT(late_s.next_present + pt, static_cast<double>(now)) << periods_late;
    return std::make_pair(late_s, now);
  };

  // Late inside the interval: the overdue present is due at once with the
  // phase of now, then comes the one at the interval end.
  auto [inside, inside_now] = begin_late(0.9);
  const std::vector<Present> got = drain(&inside, inside_now);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].due, inside_now);
  EXPECT_NEAR(got[0].phase, (inside_now - s.source_next) / ps, 1e-6);
  EXPECT_EQ(got[1].due, static_cast<uint64_t>(inside.interval_end + 0.5));
  EXPECT_FLOAT_EQ(got[1].phase, 1.0f);

  // Three periods after source_next still continues; the one overdue
  // present lies past the interval end, so next has nothing while due
  // answers it once.
  auto [behind, behind_now] = begin_late(3.0);
  uint64_t due = 0;
  ASSERT_EQ(frame_interpolation_schedule_due(&behind, behind_now, &due, 1e30), 1);
  EXPECT_LE(due, behind_now);
  frame_interpolation_schedule_consume(&behind);
  EXPECT_EQ(frame_interpolation_schedule_due(&behind, behind_now, &due, 1e30), 0);
}

TEST(FrameInterpolationSchedule, DueDropsStalePresentsAndHonoursTheLimit) {
  FrameInterpolationSchedule s{};
  ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kMicroFreq, 30.0, 120.0), 1);
  const double pt = kMicroFreq / 120.0;
  uint64_t due = 0;
  // Before the first present time: nothing due.
  EXPECT_EQ(frame_interpolation_schedule_due(&s, 1000, &due, 1e30), 0);
  // Three periods later: the first two presents are stale and dropped.
  const uint64_t now = static_cast<uint64_t>(1000 + 3 * pt + 10);
  ASSERT_EQ(frame_interpolation_schedule_due(&s, now, &due, 1e30), 1);
  EXPECT_EQ(due, static_cast<uint64_t>(1000 + 3 * pt + 0.5));
  frame_interpolation_schedule_consume(&s);
  EXPECT_DOUBLE_EQ(s.next_present, 1000 + 4 * pt);
  EXPECT_EQ(frame_interpolation_schedule_due(&s, now, &due, 1e30), 0);

  // A limit before the next present holds it back; the limit also bounds
  // how far stale presents are dropped.
  FrameInterpolationSchedule t{};
  ASSERT_EQ(frame_interpolation_schedule_begin(&t, 1000, kMicroFreq, 30.0, 120.0), 1);
  EXPECT_EQ(frame_interpolation_schedule_due(&t, now, &due, 1000 + pt - 1), 0);
  ASSERT_EQ(frame_interpolation_schedule_due(&t, now, &due, 1000 + 2.5 * pt), 1);
  EXPECT_EQ(due, static_cast<uint64_t>(1000 + 2 * pt + 0.5));
  // An inactive schedule is never due.
  FrameInterpolationSchedule idle{};
  EXPECT_EQ(frame_interpolation_schedule_due(&idle, now, &due, 1e30), 0);
  frame_interpolation_schedule_consume(&idle);
  EXPECT_EQ(idle.next_present, 0.0);
}

TEST(FrameInterpolationSchedule, EndRoundsHalfUp) {
  struct Row {
    double end;
    uint64_t want;
  };
  const Row rows[] = {{2.5, 3}, {2.49, 2}, {7.0, 7}, {0.0, 0}, {-3.0, 0}};
  for (const Row &r : rows) {
    FrameInterpolationSchedule s{};
    s.interval_end = r.end;
    EXPECT_EQ(frame_interpolation_schedule_end(&s), r.want) << r.end;
  }
}

TEST(FrameInterpolationSchedule, PhasesAreClamped) {
  struct Row {
    double lo, hi, want_lo, want_hi;
  };
  const Row rows[] = {
      {0.25, 0.75, 0.25, 0.75}, {-0.5, 0.5, 0.0, 0.5}, {kNan, 0.5, 0.0, 0.5}, {0.2, kNan, 0.2, 0.2},
      {0.6, 0.3, 0.6, 0.6},     {2.0, 3.0, 1.0, 1.0},  {0.0, -1.0, 0.0, 0.0},
  };
  for (const Row &r : rows) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 100, kMicroFreq, 60.0, 60.0, r.lo, r.hi), 1);
    EXPECT_EQ(s.phase_lo, r.want_lo) << r.lo << "," << r.hi;
    EXPECT_EQ(s.phase_hi, r.want_hi) << r.lo << "," << r.hi;
    float phase = -1;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 100, nullptr, &phase), 1);
    EXPECT_FLOAT_EQ(phase, static_cast<float>(r.want_hi)) << "a present at the interval end has phase_hi";
  }
}

struct FlipStep {
  int new_frame;
  uint32_t n;
  double lo, hi;
  uint32_t period;
};

void run_flips(const char *name, const std::vector<FlipStep> &steps) {
  FrameFlipTracker t;
  frame_flip_tracker_reset(&t);
  for (size_t i = 0; i < steps.size(); ++i) {
    const FlipStep &s = steps[i];
    double lo = -1, hi = -1;
    EXPECT_EQ(frame_flip_tracker_vblank(&t, s.new_frame, &lo, &hi), s.n) << name << " #" << i;
    EXPECT_DOUBLE_EQ(lo, s.lo) << name << " #" << i;
    EXPECT_DOUBLE_EQ(hi, s.hi) << name << " #" << i;
    EXPECT_EQ(t.period, s.period) << name << " #" << i;
  }
}

TEST(FrameFlipTracker, LearnsTheFramePeriod) {
  run_flips("new/old alternating", {{1, 0, 0, 1, 1},
                                    {0, 1, 1, 1, 1},
                                    {1, 0, 0, 0.5, 2},
                                    {0, 1, 0.5, 1, 2},
                                    {1, 0, 0, 0.5, 2},
                                    {0, 1, 0.5, 1, 2}});
  run_flips("new every VBlank", {{1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {1, 0, 0, 1, 1}});
  std::vector<FlipStep> six;
  six.push_back({1, 0, 0, 1, 1});
  for (uint32_t n = 1; n < 6; ++n) six.push_back({0, n, 1, 1, 1});
  six.push_back({1, 0, 0, 0.25, 4});
  const double q[] = {0.25, 0.5, 0.75, 1.0, 1.0, 1.0};
  for (uint32_t n = 1; n < 6; ++n) six.push_back({0, n, q[n - 1], q[n], 4});
  run_flips("6-VBlank frames", six);
  run_flips("the first new frame sets no period",
            {{0, 0, 0, 1, 1}, {0, 1, 1, 1, 1}, {0, 2, 1, 1, 1}, {1, 0, 0, 1, 1}, {0, 1, 1, 1, 1}, {1, 0, 0, 0.5, 2}});
}

TEST(FrameFlipTracker, SaturatesAndToleratesNull) {
  FrameFlipTracker t{65535, 0, UINT32_MAX};
  double lo = -1, hi = -1;
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 65535u);
  EXPECT_EQ(t.vblanks, 65535u) << "the VBlank count saturates";
  EXPECT_EQ(t.period, 1u) << "a period of 0 becomes 1";
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &lo, &hi), 0u);
  EXPECT_EQ(t.flips, UINT32_MAX) << "the flip count saturates";
  EXPECT_EQ(t.period, 4u);
  EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &lo, &hi), 0u);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, nullptr, nullptr), 1u);
  frame_flip_tracker_reset(nullptr);
  frame_flip_tracker_reset(&t);
  EXPECT_EQ(t.vblanks, 0u);
  EXPECT_EQ(t.period, 1u);
  EXPECT_EQ(t.flips, 0u);
}

TEST(FrameFlipTracker, NewFrameTruthTable) {
  for (int bits = 0; bits < 32; ++bits) {
    const int changed = bits & 1, no_previous = (bits >> 1) & 1, dirty = (bits >> 2) & 1;
    const int moved_x = (bits >> 3) & 1, moved_y = (bits >> 4) & 1;
    const int want = bits != 0 ? 1 : 0;
    EXPECT_EQ(frame_flip_is_new_frame(changed, no_previous, dirty, 10 + moved_x, 20 + moved_y, 10, 20), want)
        << "bits " << bits;
  }
  EXPECT_EQ(frame_flip_is_new_frame(-7, 0, 0, 0, 0, 0, 0), 1);
}

}  // namespace
