// The two dynamic-resolution controllers on synthetic time: one table of
// rules per controller, then ten-minute scenarios at 60 Hz with a load that
// follows the pixel area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framegen/dynres_controller.h"
#include "framegen_test_util.h"

namespace {

constexpr double kT = 1.0 / 60.0;
using framegen_test::kInf;
using framegen_test::kNan;

std::string reason(const char *r) { return r ? r : ""; }

// The main-thread controller fed one sample per guest frame.
struct Main {
  DynresController c{};
  double now = 100.0;
  explicit Main(int floor = 1, int ceiling = 4, int start = 4, const DynresParams *p = nullptr) {
    dynres_init(&c, p, floor, ceiling, start);
  }
  // One frame at `load` busy share, elapsed `factor` periods.
  int frame(double load, double factor = 1.0, int skip = 0) {
    now += kT * factor;
    const DynresSample s{kT, kT * factor, load * kT, skip};
    return dynres_sample(&c, &s, now);
  }
  // Frames until the controller closes a window.
  void window(double load) {
    const uint64_t w = c.n.windows;
    for (int i = 0; i < 1000 && c.n.windows == w; ++i) frame(load);
  }
  // Runs `seconds` with the load a function of the level; calls `step`
  // after every frame whose sample changed the level.
  void run(double seconds, const std::function<double(int)> &load,
           const std::function<void(int from, int to)> &step = nullptr) {
    const double end = now + seconds;
    while (now < end) {
      const int before = c.level;
      frame(load(c.level));
      if (c.level != before && step) step(before, c.level);
    }
  }
};

// The render-thread controller; the sample carries one completed frame of
// cost `load` periods.
struct Rt {
  DynrtController c{};
  double now = 100.0;
  explicit Rt(int floor = 1, int ceiling = 4, int start = 4, const DynrtParams *p = nullptr) {
    dynrt_init(&c, p, floor, ceiling, start);
  }
  int frame(double load, double bp_share = 0.0, double factor = 1.0, int frames = 1, int skip = 0) {
    now += kT * factor;
    const DynrtSample s{kT, kT * factor, frames, load * kT, bp_share * kT * factor, skip, 0.0};
    return dynrt_sample(&c, &s, now);
  }
  void window(double load, double bp_share = 0.0, double factor = 1.0) {
    const uint64_t w = c.n.windows;
    for (int i = 0; i < 1000 && c.n.windows == w; ++i) frame(load, bp_share, factor);
  }
};

DynrtParams rt_no_descent() {
  DynrtParams p;
  dynrt_default_params(&p);
  p.descent_s = 0.0;
  return p;
}

// ---------------------------------------------------------------------------

TEST(DynresController, InitClampsTheBoundsAndStartsFromDefaults) {
  struct Row {
    int floor, ceiling, start, want_floor, want_ceiling, want_level;
  };
  const Row rows[] = {
      {1, 4, 4, 1, 4, 4},   {0, 40, 50, 1, 32, 32}, {5, 3, 1, 3, 3, 3},
      {2, 8, 1, 2, 8, 2},   {-3, -1, 7, 1, 1, 1},
  };
  for (const Row &r : rows) {
    DynresController m{};
    dynres_init(&m, nullptr, r.floor, r.ceiling, r.start);
    EXPECT_EQ(m.floor, r.want_floor);
    EXPECT_EQ(m.ceiling, r.want_ceiling);
    EXPECT_EQ(m.level, r.want_level);
    EXPECT_EQ(reason(m.last_reason), "start");
    DynrtController t{};
    dynrt_init(&t, nullptr, r.floor, r.ceiling, r.start);
    EXPECT_EQ(t.floor, r.want_floor);
    EXPECT_EQ(t.ceiling, r.want_ceiling);
    EXPECT_EQ(t.level, r.want_level);
    EXPECT_EQ(t.descent_armed, 1) << "init arms the descent";
  }
  DynresController m{};
  dynres_init(&m, nullptr, 1, 4, 2);
  EXPECT_DOUBLE_EQ(m.scaled_share, 0.6);
  EXPECT_DOUBLE_EQ(m.step_cost, 0.004);
  EXPECT_DOUBLE_EQ(m.prev_load, -1.0);
  EXPECT_DOUBLE_EQ(m.book.down_block_len, 30.0);
  EXPECT_DOUBLE_EQ(m.book.up_block_len[3], 10.0);
  DynrtController t{};
  const DynrtParams p = rt_no_descent();
  dynrt_init(&t, &p, 1, 4, 2);
  EXPECT_EQ(t.descent_armed, 0) << "no descent without descent_s";
  EXPECT_DOUBLE_EQ(t.scaled_share, 0.8);
}

TEST(DynresController, PredictionFollowsTheScaledArea) {
  DynresController m{};
  dynres_init(&m, nullptr, 1, 4, 4);
  EXPECT_NEAR(dynres_predict(&m, 4, 3, 1.0), 0.7375, 1e-12);
  EXPECT_NEAR(dynres_predict(&m, 4, 3, 0.8), 0.8 * 0.7375, 1e-12);
  EXPECT_NEAR(dynres_predict(&m, 2, 3, 0.4), 0.7, 1e-12);
  EXPECT_DOUBLE_EQ(dynres_predict(&m, 0, 3, 0.9), 0.9);
  EXPECT_DOUBLE_EQ(dynres_predict(&m, 3, -1, 0.9), 0.9);
  DynrtController t{};
  dynrt_init(&t, nullptr, 1, 4, 4);
  EXPECT_NEAR(dynrt_predict(&t, 4, 3, 1.0), 0.5625 * 0.8 + 0.2, 1e-12);
  dynres_note_step_cost(&m, 0.014);
  EXPECT_NEAR(m.step_cost, 0.004 + 0.01 * 0.3, 1e-12);
  dynres_note_step_cost(&m, -1.0);
  dynres_note_step_cost(&m, kNan);
  EXPECT_NEAR(m.step_cost, 0.007, 1e-12) << "only positive costs count";
}

TEST(DynresController, NothingStepsAtTheFloor) {
  Main m(2, 4, 2);
  for (int i = 0; i < 600; ++i) m.frame(1.2, 1.3);
  EXPECT_EQ(m.c.level, 2);
  EXPECT_EQ(m.c.n.downs, 0u);
  EXPECT_GT(m.c.n.windows, 10u);

  Rt r(2, 4, 2);
  for (int i = 0; i < 600; ++i) r.frame(1.5);
  EXPECT_EQ(r.c.level, 2);
  EXPECT_EQ(r.c.n.downs, 0u);
  EXPECT_EQ(reason(r.c.last_reason), "over budget at the floor");
}

// Headroom for up_headroom_s, the wait after the last step, and the slack
// of the frame that takes the step.
TEST(DynresController, UpStepNeedsHeadroomTimeSinceTheLastStepAndSlack) {
  // 3 s of headroom from a fresh start: the window closing at 3 s makes the
  // controller ready, the next frame with slack steps.
  {
    Main m(1, 4, 2);
    int frames = 0;
    while (m.c.level == 2 && frames < 1000) {
      m.frame(0.4);  // predicted 0.7 at level 3
      ++frames;
    }
    EXPECT_EQ(frames, 181) << "six windows of 30 frames, then the step";
    EXPECT_EQ(m.c.level, 3);
    EXPECT_EQ(reason(m.c.last_reason), "headroom");
    EXPECT_EQ(m.c.book.entered_up[3], m.now);
  }
  // A predicted next-level load above up_load collects nothing.
  {
    Main m(1, 4, 2);
    for (int i = 0; i < 600; ++i) m.frame(0.45);  // 0.7875 at level 3
    EXPECT_EQ(m.c.level, 2);
    EXPECT_EQ(m.c.headroom, 0.0);
  }
  // A late frame in the window clears the headroom.
  {
    Main m(1, 4, 2);
    for (int i = 0; i < 120; ++i) m.frame(0.4);
    EXPECT_GT(m.c.headroom, 1.5);
    m.frame(0.4, 1.2);
    m.window(0.4);
    EXPECT_EQ(m.c.headroom, 0.0);
  }
  // The frame taking the step needs the step cost of slack.
  {
    Main m(1, 4, 2);
    for (int i = 0; i < 180; ++i) m.frame(0.4);
    ASSERT_EQ(m.c.up_ready, 1);
    m.now += kT;
    const DynresSample tight{kT, kT, kT - 0.003, 0};
    EXPECT_EQ(dynres_sample(&m.c, &tight, m.now), 2) << "3 ms of slack is below the 4 ms step cost";
    EXPECT_EQ(m.frame(0.4), 3);
  }
  // With 1 s of headroom asked, the time since the last step decides: 3 s
  // after an up step, 5 s after a down step.
  struct Row {
    const char *name;
    bool after_down;
    double want_s;
  };
  for (const Row r : {Row{"after an up step", false, 3.0}, Row{"after a down step", true, 5.0}}) {
    DynresParams p;
    dynres_default_params(&p);
    p.up_headroom_s = 1.0;
    Main m(1, 4, 2, &p);
    m.c.last_step = m.now;
    m.c.last_step_up = r.after_down ? 0 : 1;
    const double start = m.now;
    while (m.c.level == 2 && m.now < start + 20) m.frame(0.4);
    EXPECT_EQ(m.c.level, 3) << r.name;
    EXPECT_GE(m.now - start, r.want_s) << r.name;
    EXPECT_LT(m.now - start, r.want_s + 0.5 + 2 * kT) << r.name;
  }
}

// Busy windows: two above 0.92, or one at 0.9 with two late frames; a
// down step goes to the highest level predicted at most 0.8.
TEST(DynresController, BusyRulesAndTheDownTarget) {
  struct Row {
    const char *name;
    double load;
    int late_per_window;
    int windows_to_step;
    int want_level;
    const char *want_reason;
  };
  const Row rows[] = {
      {"two windows above 0.92", 0.95, 0, 2, 6, "busy for two windows"},  // 7 predicts 0.816
      {"0.9 with two late frames", 0.9, 2, 1, 7, "busy with late frames"},
      {"0.9 with one late frame", 0.9, 1, 0, 8, "start"},
      {"0.92 exactly is not above", 0.92, 0, 0, 8, "start"},
      {"several levels at once", 1.2, 0, 2, 5, "busy for two windows"},  // 0.761 at 5
      {"none predicted low enough: the floor", 2.0, 0, 2, 1, "busy for two windows"},
  };
  for (const Row &r : rows) {
    Main m(1, 8, 8);
    int steps_at = 0;
    for (int w = 1; w <= 4 && m.c.level == 8; ++w) {
      const uint64_t windows = m.c.n.windows;
      for (int i = 0; m.c.n.windows == windows && i < 100; ++i) m.frame(r.load, i < r.late_per_window ? 1.2 : 1.0);
      if (m.c.level != 8) steps_at = w;
    }
    EXPECT_EQ(steps_at, r.windows_to_step) << r.name;
    EXPECT_EQ(m.c.level, r.want_level) << r.name;
    EXPECT_EQ(reason(m.c.last_reason), r.want_reason) << r.name;
  }
}

// A load that does not follow the area: the down step is judged on its
// second window, undone one second later, and down steps are blocked 30,
// 60, 120, 240, 480 s, back to 30 after 300 s without an undo.
TEST(DynresController, FailedDownStepsAreUndoneWithDoublingBlocks) {
  Main m(1, 4, 4);
  std::vector<double> blocks;
  double judged = -1, undone = -1, downed = -1;
  uint64_t undos = 0;
  while (m.now < 100.0 + 1400 && blocks.size() < 6) {
    const int before = m.c.level;
    const double last_undo = m.c.book.last_undo;
    m.frame(0.95);
    if (m.c.book.last_undo != last_undo) {
      judged = m.now;
      blocks.push_back(m.c.book.down_blocked_until - m.now);
      EXPECT_EQ(reason(m.c.last_reason), "down step did not lower the load (not resolution-bound)");
      EXPECT_EQ(m.c.undo_target, 4);
      EXPECT_NEAR(judged - downed, 1.0, 1e-6) << "judged on the second window after the step";
    }
    if (m.c.level < before) {
      EXPECT_EQ(before, 4);
      EXPECT_EQ(m.c.level, 3) << "4 -> 3 predicts 0.70";
      if (downed > 0) EXPECT_GE(m.now, judged + blocks.back() - 1e-9) << "no down step while blocked";
      downed = m.now;
    }
    if (m.c.level > before) {
      ++undos;
      undone = m.now;
      EXPECT_EQ(reason(m.c.last_reason), "undo");
      EXPECT_NEAR(undone - judged, 1.0, 1e-6) << "undone one second after the judging window";
    }
  }
  ASSERT_EQ(blocks.size(), 6u);
  const double want[] = {30, 60, 120, 240, 480, 30};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(blocks[i], want[i], 1e-9) << "undo " << i;
  EXPECT_EQ(undos, 5u);
  EXPECT_EQ(m.c.n.undos, undos);
}

// Stepping up to a level and falling back within 10 s blocks it 10, 20, 40,
// 80, 160, 160 s; a minute spent at it resets its block.
TEST(DynresController, RelapsesBlockTheLevelWithDoublingAndAMinuteResets) {
  DynresParams p;
  dynres_default_params(&p);
  p.share_weight = 0.0;  // keep predicting 0.7 at level 3
  Main m(1, 3, 2, &p);
  bool heavy3 = true;
  auto load = [&](int level) { return level >= 3 ? (heavy3 ? 0.95 : 0.5) : 0.4; };
  std::vector<double> blocks;
  double last_down = -1;
  m.run(
      700, load, [&](int from, int to) {
        if (to < from && from == 3) {
          blocks.push_back(m.c.book.up_blocked_until[3] - m.now);
          last_down = m.now;
        }
        if (to == 3 && last_down > 0) EXPECT_GE(m.now, last_down + blocks.back()) << "up step while blocked";
      });
  ASSERT_GE(blocks.size(), 6u);
  const double want[] = {10, 20, 40, 80, 160, 160};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(blocks[i], want[i], 1e-9) << "relapse " << i;
  EXPECT_EQ(m.c.n.relapses, blocks.size());
  // Now level 3 is light: once there for a minute its block is forgiven.
  heavy3 = false;
  m.run(400, load);
  ASSERT_EQ(m.c.level, 3);
  EXPECT_DOUBLE_EQ(m.c.book.up_block_len[3], 10.0);
  EXPECT_LT(m.c.book.entered_up[3], -1e8) << "entry forgotten after the reset";
}

TEST(DynresController, GapsHoldSkipsAndHoldsClearTheWindow) {
  Main m(1, 4, 3);
  for (int i = 0; i < 20; ++i) m.frame(0.5);
  EXPECT_EQ(m.c.samples, 20);
  // A skipped sample drops the partial window and counts it as held.
  m.frame(0.5, 1.0, 1);
  EXPECT_EQ(m.c.samples, 0);
  EXPECT_EQ(m.c.sum_period, 0.0);
  EXPECT_EQ(m.c.n.held_windows, 1u);
  // A non-finite time is a skipped sample: it never reaches the load.
  for (int i = 0; i < 10; ++i) m.frame(0.5);
  const double now = m.now + kT;
  const DynresSample bad[] = {{kT, kNan, 0.5 * kT, 0}, {kT, kT, kInf, 0}, {kNan, kT, 0.0, 0}};
  for (const DynresSample &s : bad) {
    dynres_sample(&m.c, &s, now);
    EXPECT_EQ(m.c.samples, 0);
  }
  m.window(0.5);
  EXPECT_TRUE(std::isfinite(m.c.load));
  EXPECT_NEAR(m.c.load, 0.5, 1e-9);
  // Negative busy time counts as 0.
  m.now += kT;
  const DynresSample negative{kT, kT, -5.0, 0};
  dynres_sample(&m.c, &negative, m.now);
  EXPECT_EQ(m.c.sum_busy, 0.0);
  // A stall of more than four periods holds for a second.
  m.frame(0.5, 5.0);
  EXPECT_EQ(reason(m.c.last_reason), "gap");
  EXPECT_NEAR(m.c.hold_until, m.now + 1.0, 1e-9);
  const uint64_t windows = m.c.n.windows;
  for (int i = 0; i < 59; ++i) m.frame(2.0, 1.3);
  EXPECT_EQ(m.c.n.windows, windows) << "nothing is measured during the hold";
  EXPECT_EQ(m.c.level, 3);
  // A hold keeps the later end.
  dynres_hold(&m.c, m.now, 5.0);
  dynres_hold(&m.c, m.now, 1.0);
  dynres_hold(&m.c, m.now, -3.0);
  EXPECT_NEAR(m.c.hold_until, m.now + 5.0, 1e-9);

  Rt r(1, 4, 3);
  for (int i = 0; i < 10; ++i) r.frame(0.5);
  r.frame(0.5, 0.0, 1.0, 1, 1);
  EXPECT_EQ(r.c.samples, 0);
  EXPECT_EQ(r.c.n.held_windows, 1u);
  // Back-pressure is not a stall: 5 periods of which 2 waited on the ring.
  r.frame(0.5, 0.4, 5.0);
  EXPECT_NE(reason(r.c.last_reason), "gap");
  r.frame(0.5, 0.0, 5.0);
  EXPECT_EQ(reason(r.c.last_reason), "gap");
  EXPECT_NEAR(r.c.hold_until, r.now + 1.0, 1e-9);
  const DynrtSample nan_cost{kT, kT, 1, kNan, 0.0, 0, 0.0};
  r.now += 2.0;
  r.frame(0.5);
  dynrt_sample(&r.c, &nan_cost, r.now + kT);
  EXPECT_EQ(r.c.samples, 0) << "a NaN cost is a skipped sample";
}

TEST(DynresController, ForcedLevelFreezesUntilReleased) {
  Main m(1, 4, 4);
  EXPECT_EQ(dynres_force(&m.c, 9), 4) << "clamped to the ceiling";
  EXPECT_EQ(dynres_force(&m.c, 2), 2);
  EXPECT_EQ(reason(m.c.last_reason), "forced");
  for (int i = 0; i < 600; ++i) m.frame(1.5, 1.3);
  EXPECT_EQ(m.c.level, 2);
  EXPECT_EQ(m.c.n.windows, 0u);
  EXPECT_EQ(dynres_force(&m.c, 0), 2);
  EXPECT_EQ(reason(m.c.last_reason), "force released");
  EXPECT_EQ(m.c.forced, 0);
  for (int i = 0; i < 120; ++i) m.frame(1.5, 1.3);
  EXPECT_EQ(m.c.level, 1) << "samples move it again";

  Rt r(1, 4, 4);
  EXPECT_EQ(dynrt_force(&r.c, -7), 4);
  EXPECT_EQ(dynrt_force(&r.c, 3), 3);
  for (int i = 0; i < 300; ++i) r.frame(2.0, 0.2);
  EXPECT_EQ(r.c.level, 3);
  dynrt_force(&r.c, 0);
  for (int i = 0; i < 60; ++i) r.frame(2.0, 0.2);
  EXPECT_LT(r.c.level, 3);
}

TEST(DynresController, UpBlockedSecondsAreBounded) {
  Main m(1, 4, 4);
  m.c.book.up_blocked_until[3] = m.now + 7.5;
  EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&m.c, 3, m.now), 7.5);
  EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&m.c, 3, m.now + 10), 0.0);
  EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&m.c, 33, m.now), 0.0);
  EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&m.c, -1, m.now), 0.0);
  Rt r;
  EXPECT_DOUBLE_EQ(dynrt_up_blocked_s(&r.c, 40, r.now), 0.0);
}

// ---------------------------------------------------------------------------

TEST(DynrtController, DescentTargetTable) {
  struct Row {
    int floor, level;
    double load;
    int want;
  };
  const Row rows[] = {
      {1, 4, 1.2, 3},  // 1.2 x 9/16 = 0.675
      {1, 4, 3.0, 2},  // 3 x 4/16 = 0.75
      {1, 4, 10.0, 1}, {1, 8, 2.0, 4}, {2, 2, 5.0, 2}, {3, 2, 5.0, 2}, {1, 4, 0.5, 3},
  };
  for (const Row &r : rows) {
    DynrtController t{};
    dynrt_init(&t, nullptr, r.floor, 8, 8);
    EXPECT_EQ(dynrt_descent_target(&t, r.level, r.load), r.want) << r.level << " " << r.load;
  }
}

TEST(DynrtController, QueueFullStepsDownAtOnceEvenAtHalfLoad) {
  const DynrtParams p = rt_no_descent();
  Rt r(1, 4, 4, &p);
  r.window(0.5, 0.06);
  EXPECT_EQ(r.c.n.windows, 1u);
  EXPECT_EQ(r.c.level, 3);
  EXPECT_EQ(reason(r.c.last_reason), "queue full (render thread behind)");
  EXPECT_NEAR(r.c.bp_share, 0.06, 1e-9);
  // An armed descent does not deepen it: the load is under the step-now load
  // and one window is not yet over_windows.
  Rt armed(1, 4, 4);
  armed.window(0.5, 0.06);
  EXPECT_EQ(armed.c.level, 3);
  EXPECT_EQ(armed.c.fast_downs, 0u);
}

TEST(DynrtController, OverBudgetWaitsForTwoWindowsUnlessOverTheInterval) {
  const DynrtParams p = rt_no_descent();
  Rt r(1, 4, 4, &p);
  r.window(0.9);
  EXPECT_EQ(r.c.level, 4);
  EXPECT_EQ(r.c.over_count, 1);
  r.window(0.9);
  EXPECT_EQ(r.c.level, 3);
  EXPECT_EQ(reason(r.c.last_reason), "render cost over budget");
  Rt now(1, 4, 4, &p);
  now.window(1.05);
  EXPECT_EQ(now.c.level, 3);
  EXPECT_EQ(reason(now.c.last_reason), "render cost over the interval");
}

TEST(DynrtController, ThinWindowsChangeNothing) {
  const DynrtParams p = rt_no_descent();
  Rt r(1, 4, 4, &p);
  // 15 samples, 7 with a completed frame: under half.
  for (int i = 0; i < 15; ++i) r.frame(3.0, 0.2, 1.0, i % 2 == 0 && i < 14 ? 1 : 0);
  EXPECT_EQ(r.c.n.windows, 1u);
  EXPECT_EQ(r.c.thin_windows, 1u);
  EXPECT_EQ(r.c.level, 4);
  EXPECT_EQ(r.c.over_count, 0);
  // 8 of 15 is enough.
  for (int i = 0; i < 15; ++i) r.frame(3.0, 0.2, 1.0, i % 2 == 0 ? 1 : 0);
  EXPECT_EQ(r.c.thin_windows, 1u);
  EXPECT_EQ(r.c.level, 3);
}

// A down step that did not lower the cost is a strike; a second one undoes
// at once to the higher level and blocks down steps 20 s.
TEST(DynrtController, TwoStrikesUndoAtOnce) {
  const DynrtParams p = rt_no_descent();
  Rt r(1, 4, 4, &p);
  r.window(0.9);
  r.window(0.9);
  ASSERT_EQ(r.c.level, 3);
  r.window(0.9);  // first window after the step: only counted
  EXPECT_EQ(r.c.strike, 0);
  r.window(0.9);  // judged: a strike, then the decision goes on
  EXPECT_EQ(r.c.strike, 1);
  EXPECT_EQ(r.c.strike_level, 4);
  EXPECT_EQ(reason(r.c.last_reason), "down step removed less than predicted (one strike)");
  r.window(0.9);
  ASSERT_EQ(r.c.level, 2);
  r.window(0.9);
  const double before = r.now;
  r.window(0.9);
  EXPECT_EQ(r.c.level, 4) << "back to the strike's level";
  EXPECT_EQ(reason(r.c.last_reason), "two down steps did not lower the cost: undone, down steps blocked");
  EXPECT_EQ(r.c.n.undos, 1u);
  EXPECT_NEAR(r.c.book.down_blocked_until - r.now, 20.0, 1e-9);
  EXPECT_GT(r.now, before);
  // Blocked: over budget but no step for 20 s.
  const uint64_t downs = r.c.n.downs;
  while (r.now < r.c.book.down_blocked_until - 0.3) r.frame(0.9);
  EXPECT_EQ(r.c.n.downs, downs);
  EXPECT_EQ(r.c.level, 4);
  // A strike expires after 2 s.
  Rt e(1, 4, 4, &p);
  e.c.strike = 1;
  e.c.strike_time = e.now;
  e.now += 2.5;
  e.window(0.5);
  EXPECT_EQ(e.c.strike, 0);
}

TEST(DynrtController, QueueFullStepThatWorkedIsNoStrike) {
  const DynrtParams p = rt_no_descent();
  Rt r(1, 4, 4, &p);
  r.window(0.5, 0.06);
  ASSERT_EQ(r.c.level, 3);
  r.window(0.5);
  r.window(0.5);  // the cost did not fall, but the ring drained
  EXPECT_EQ(r.c.strike, 0);
  EXPECT_EQ(r.c.level, 3);
}

TEST(DynrtController, ArmedDescentGoesDeepFromTheArea) {
  Rt r(1, 8, 8);
  r.window(2.0);
  EXPECT_EQ(r.c.level, 4) << "2.0 x 16/64 = 0.5";
  EXPECT_EQ(r.c.fast_downs, 1u);
  EXPECT_EQ(reason(r.c.last_reason), "fast descent (predicted from area)");
  const DynrtParams p = rt_no_descent();
  Rt plain(1, 8, 8, &p);
  plain.window(2.0);
  EXPECT_EQ(plain.c.level, 7);
  // The descent ends descent_s after its first window.
  Rt late(1, 8, 8);
  late.window(0.5);
  EXPECT_EQ(late.c.descent_armed, 1);
  for (int i = 0; i < 30; ++i) late.window(0.5);
  EXPECT_EQ(late.c.descent_armed, 0);
  dynrt_arm_descent(&late.c);
  EXPECT_EQ(late.c.descent_armed, 1);
  EXPECT_LT(late.c.descent_end, 0.0);
}

TEST(DynrtController, UpStepAfterHeadroomAndInterval) {
  const DynrtParams p = rt_no_descent();
  Rt r(1, 4, 2, &p);
  int windows = 0;
  while (r.c.level == 2 && windows < 100) {
    r.window(0.3);  // predicted at 3: 0.3 x (2.25 x 0.8 + 0.2) = 0.6
    ++windows;
  }
  EXPECT_EQ(windows, 12) << "3 s of 0.25 s windows";
  EXPECT_EQ(reason(r.c.last_reason), "headroom");
  // Back-pressure keeps the headroom at 0.
  Rt bp(1, 4, 2, &p);
  for (int i = 0; i < 40; ++i) bp.window(0.3, 0.02);
  EXPECT_EQ(bp.c.level, 2);
  // Guest-bound windows do not step either way.
  Rt gb(1, 4, 4, &p);
  for (int i = 0; i < 400; ++i) gb.window(0.95, 0.0, 1.1);
  EXPECT_EQ(gb.c.level, 4);
  EXPECT_EQ(gb.c.n.downs, 0u);
  EXPECT_GE(gb.c.guest_bound_windows, 400u);
  EXPECT_EQ(reason(gb.c.last_reason), "guest-bound (no step)");
}

// ---------------------------------------------------------------------------
// Ten minutes at 60 Hz with a load of a x level^2 x share + b.

struct AreaLoad {
  double a, share, b;
  double operator()(int level) const { return a * level * level * share + b; }
};

TEST(DynresScenario, ConvergesToTheHighestLevelWithinTheTargetAndSettles) {
  const AreaLoad load{0.1, 0.5, 0.1};  // levels 1..4: 0.15, 0.3, 0.55, 0.9
  for (int start : {1, 6}) {
    Main m(1, 6, start);
    std::vector<double> steps;
    m.run(600, load, [&](int, int) { steps.push_back(m.now); });
    EXPECT_EQ(m.c.level, 3) << "from " << start;
    int late_steps = 0;
    for (double t : steps)
      if (t > 100.0 + 300.0) ++late_steps;
    EXPECT_LE(late_steps, 1) << "from " << start;
  }
}

TEST(DynresScenario, HeavierSceneStepsDownWithinTwoWindows) {
  AreaLoad load{0.1, 0.5, 0.1};
  Main m(1, 6, 1);
  m.run(300, load);
  ASSERT_EQ(m.c.level, 3);
  load.b = 0.5;  // level 3 now at 0.95
  const uint64_t w = m.c.n.windows;
  while (m.c.level == 3 && m.c.n.windows < w + 6) m.frame(load(m.c.level));
  EXPECT_LT(m.c.level, 3);
  EXPECT_LE(m.c.n.windows - w, 3u) << "the partial window, then two";
  m.run(300, load);
  EXPECT_EQ(m.c.level, 2) << "0.7 at level 2";
}

TEST(DynresScenario, GuestBoundLoadHasItsDownStepUndoneAndBlocked) {
  Main m(1, 4, 4);
  std::vector<double> downs;
  m.run(600, [](int) { return 0.95; }, [&](int from, int to) {
    if (to < from) downs.push_back(m.now);
  });
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(m.c.level, 4);
  EXPECT_EQ(m.c.n.undos, m.c.n.downs) << "every down step undone";
  // After the first undo no down step for 30 s, and each later attempt waits
  // a doubled block: at most five in ten minutes.
  ASSERT_GE(downs.size(), 2u);
  EXPECT_GT(downs[1] - downs[0], 30.0);
  EXPECT_LE(downs.size(), 5u);

  // The render-thread controller sees the same guest as guest-bound and
  // never steps down.
  const DynrtParams p = rt_no_descent();
  Rt r(1, 4, 4, &p);
  const double end = r.now + 600;
  while (r.now < end) r.frame(0.95, 0.0, 1.1);
  EXPECT_EQ(r.c.n.downs, 0u);
  EXPECT_EQ(r.c.level, 4);
}

TEST(DynrtScenario, RenderThreadConvergesAndSettles) {
  const AreaLoad load{0.1, 0.5, 0.1};
  for (int start : {1, 6}) {
    Rt r(1, 6, start);
    std::vector<double> steps;
    const double end = r.now + 600;
    while (r.now < end) {
      const int before = r.c.level;
      r.frame(load(r.c.level));
      if (r.c.level != before) steps.push_back(r.now);
    }
    EXPECT_EQ(r.c.level, 3) << "from " << start;
    int late_steps = 0;
    for (double t : steps)
      if (t > 100.0 + 300.0) ++late_steps;
    EXPECT_LE(late_steps, 1) << "from " << start;
  }
}

}  // namespace
