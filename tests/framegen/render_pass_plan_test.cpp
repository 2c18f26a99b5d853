// Render-pass planning tables: phases from the display schedule, picture
// selection, generation slots, the cost model, the budget and the shedding
// of stereo pairs. Pure arithmetic on explicit numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/interrupts.h"
#include "framegen/render_pass_plan.h"

namespace {

// Times in milliseconds as ticks: the arithmetic does not care.
RenderPassPlanInput plan(double next, double period, double start, double length, double cost = 0.0,
                         double budget = -1.0, uint32_t max = 16) {
  return RenderPassPlanInput{next, period, start, length, cost, budget, max};
}

std::vector<uint32_t> phases(const RenderPassPlanInput& in, uint32_t* wanted = nullptr) {
  uint32_t out[16] = {};
  uint32_t w = 0;
  const uint32_t n = render_pass_plan_phases(&in, out, &w);
  if (wanted) *wanted = w;
  return std::vector<uint32_t>(out, out + n);
}

TEST(RenderPassPlanPhases, PresentsInsideTheWindow) {
  struct Row {
    const char* name;
    RenderPassPlanInput in;
    std::vector<uint32_t> want;
    uint32_t wanted;
  };
  const double frame = 1000.0 / 60.0;
  const Row rows[] = {
      {"4 ms presents from 98 ms", plan(98, 4, 100, frame), {7864, 23593, 39322, 55050}, 4},
      {"present time already inside", plan(102, 4, 100, frame), {7864, 23593, 39322, 55050}, 4},
      {"0.5 ms after the start is skipped", plan(100.5, 8, 100, 2 * frame), {16712, 32440, 48169, 63898}, 4},
      {"nothing before the end", plan(90, 40, 100, frame), {}, 0},
      {"room for 3 of 7", plan(101, 2, 100, 14, 0, -1, 3), {14043, 32768, 51493}, 7},
      {"cost 0 and a budget: one pass", plan(98, 4, 100, frame, 0, 10), {39322}, 4},
      {"cost 4 within 10: two passes", plan(98, 4, 100, frame, 4, 10), {23593, 55050}, 4},
      {"cost 0 and no budget: none", plan(98, 4, 100, frame, 0, 0), {}, 4},
      {"cost above the budget: none", plan(98, 4, 100, frame, 11, 10), {}, 4},
  };
  for (const Row& r : rows) {
    uint32_t wanted = 99;
    EXPECT_EQ(phases(r.in, &wanted), r.want) << r.name;
    EXPECT_EQ(wanted, r.wanted) << r.name;
  }
}

TEST(RenderPassPlanPhases, SevenWantedRoomForThreeKeepsOddOnes) {
  // Presents at phases 1/8 .. 7/8: the kept ones are indices 1, 3 and 5.
  uint32_t wanted = 0;
  const auto got = phases(plan(0, 1, 0, 8, 0, -1, 3), &wanted);
  EXPECT_EQ(wanted, 7u);
  EXPECT_EQ(got, (std::vector<uint32_t>{16384, 32768, 49152}));  // 2/8, 4/8, 6/8
}

TEST(RenderPassPlanPhases, RefusesBadInput) {
  const double inf = INFINITY, nan = NAN;
  const RenderPassPlanInput bad[] = {
      plan(98, 4, 100, 16, 0, -1, 0),  plan(98, 0, 100, 16),  plan(98, -4, 100, 16), plan(98, inf, 100, 16),
      plan(98, 4, 100, 0),             plan(98, 4, 100, nan), plan(nan, 4, 100, 16), plan(98, 4, inf, 16),
  };
  for (const auto& in : bad) {
    uint32_t wanted = 77;
    EXPECT_TRUE(phases(in, &wanted).empty());
    EXPECT_EQ(wanted, 0u);
  }
  uint32_t out[16], wanted = 5;
  EXPECT_EQ(render_pass_plan_phases(nullptr, out, &wanted), 0u);
  EXPECT_EQ(wanted, 0u);
  const auto in = plan(98, 4, 100, 16);
  EXPECT_EQ(render_pass_plan_phases(&in, nullptr, &wanted), 0u);
}

TEST(RenderPassPlanPhases, AtMostSixteenAndSixtyFourWalked) {
  uint32_t wanted = 0;
  const auto got = phases(plan(0, 1, 0, 1000), &wanted);
  EXPECT_EQ(wanted, 49u);  // 64 walked, the first 15 below 1/64
  ASSERT_EQ(got.size(), 16u);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
}

TEST(RenderPassPlanSelect, PicturesAroundAPhase) {
  const uint32_t p[] = {0, 32768, 65535};
  struct Row {
    double x;
    uint32_t lo, hi;
    float c;
  };
  const Row rows[] = {
      {0.0, 0, 0, 0.0f},   {0.5, 1, 1, 0.0f},  {0.25, 0, 1, 0.5f},
      {0.75, 1, 2, 0.5f},  {2.0, 2, 2, 0.0f},  {0.5 + 0.5 / 512.0, 1, 1, 0.0f},  // within 1/256 of picture 1
      {0.5 - 0.5 / 512.0, 1, 1, 0.0f},  // within 1/256 of picture 1 from below
  };
  for (const Row& r : rows) {
    uint32_t lo = 9, hi = 9;
    float c = -1.0f;
    ASSERT_EQ(render_pass_gen_select(p, 3, r.x, &lo, &hi, &c), 1) << r.x;
    EXPECT_EQ(lo, r.lo) << r.x;
    EXPECT_EQ(hi, r.hi) << r.x;
    EXPECT_NEAR(c, r.c, 1e-4) << r.x;
  }
  uint32_t lo = 9, hi = 9;
  float c = -1.0f;
  EXPECT_EQ(render_pass_gen_select(p, 3, 4.5, &lo, &hi, &c), 0);
  EXPECT_EQ(render_pass_select(p, 3, 4.5, &lo, &hi, &c), 1);
  EXPECT_EQ(lo, 2u);
  EXPECT_EQ(render_pass_gen_select(p, 0, 0.5, &lo, &hi, &c), 0);
  ASSERT_EQ(render_pass_gen_select_mode(p, 3, 0.25, 1, &lo, &hi, &c), 1);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(c, 0.0f);
}

TEST(RenderPassPlanSlots, OldestWriteAndFlipMatch) {
  const uint64_t orders[] = {5, 3, 7};
  EXPECT_EQ(render_pass_generation_oldest(0x7, orders, 3), 1);
  EXPECT_EQ(render_pass_generation_oldest(0x5, orders, 3), 0);
  EXPECT_EQ(render_pass_generation_oldest(0x0, orders, 3), -1);
  const uint64_t ties[] = {4, 4, 4};
  EXPECT_EQ(render_pass_generation_oldest(0x6, ties, 3), 1);
  // A free slot first, never the current one; else the oldest other one.
  EXPECT_EQ(render_pass_generation_write(0, 0x1, orders, 3), 1);
  EXPECT_EQ(render_pass_generation_write(1, 0x1, orders, 3), 2);
  EXPECT_EQ(render_pass_generation_write(-1, 0x0, orders, 3), 0);
  EXPECT_EQ(render_pass_generation_write(1, 0x7, orders, 3), 0);
  EXPECT_EQ(render_pass_generation_write(0, 0x7, orders, 3), 1);
  // Flip matching: same origin, or a moved one when the flip was shown.
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 0, 0, 640, 480), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 240, 0, 640, 480), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 640, 480, 0, 240, 0, 640, 480), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 0, 640, 480, 0, 0, 0, 640, 480), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 0, 1, 640, 480), 0);
  EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 0, 0, 640, 448), 0);
}

TEST(RenderPassPlanCost, MedianWarmUpThenMovingAverage) {
  RenderPassCost c{};
  render_pass_cost_add(&c, 0, 5);
  render_pass_cost_add(&c, 0, 9);
  EXPECT_EQ(render_pass_cost_estimate(&c), 0.0);  // not warm yet
  render_pass_cost_add(&c, 0, 6);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 6.0);
  render_pass_cost_add(&c, 0, 10);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 7.0);
  // Invalid samples change nothing.
  render_pass_cost_add(&c, 0, -1);
  render_pass_cost_add(&c, 0, NAN);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 7.0);
}

TEST(RenderPassPlanCost, AllocationSamplesSkippedUpToEight) {
  RenderPassCost c{};
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 0, 4);
  for (int i = 0; i < 8; ++i) render_pass_cost_add(&c, 1, 100);
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 4.0);
  EXPECT_EQ(c.alloc_skips, 8u);
  render_pass_cost_add(&c, 1, 8);  // the ninth in a row counts
  EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 5.0);
  EXPECT_EQ(c.alloc_skips, 0u);
}

TEST(RenderPassPlanCost, RewarmEveryIntervalAndBackoff) {
  RenderPassCost c{};
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 0, 4);
  EXPECT_EQ(render_pass_cost_note_plan(nullptr), 0);
  for (int i = 0; i < 29; ++i) ASSERT_EQ(render_pass_cost_note_plan(&c), 0) << i;
  EXPECT_EQ(render_pass_cost_note_plan(&c), 1);  // the 30th plan without a sample
  EXPECT_EQ(render_pass_cost_estimate(&c), 0.0);
  EXPECT_EQ(render_pass_cost_note_plan(&c), 0);  // cold: plans are not counted
  // The same cost again: the interval doubles.
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 0, 4);
  EXPECT_EQ(c.rewarm_interval, 60u);
  // A much cheaper pass: back to 30.
  for (int i = 0; i < 60; ++i) render_pass_cost_note_plan(&c);
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 0, 1);
  EXPECT_EQ(c.rewarm_interval, 30u);
  // Doubling stops at 960.
  c.rewarm_interval = 480;
  c.estimate_before_rewarm = 1.0;
  c.samples = 0;
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 0, 1);
  EXPECT_EQ(c.rewarm_interval, 960u);
  c.estimate_before_rewarm = 1.0;
  c.samples = 0;
  for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 0, 1);
  EXPECT_EQ(c.rewarm_interval, 960u);
}

TEST(RenderPassPlanCost, EmaAndBudget) {
  EXPECT_DOUBLE_EQ(render_pass_ema(0, 8), 8);
  EXPECT_DOUBLE_EQ(render_pass_ema(4, 8), 5);
  EXPECT_DOUBLE_EQ(render_pass_ema(4, -1), 4);
  EXPECT_DOUBLE_EQ(render_pass_ema(4, INFINITY), 4);
  EXPECT_DOUBLE_EQ(render_pass_budget(6, 2, 100, 0.8), 6.4);
  EXPECT_DOUBLE_EQ(render_pass_budget(-6, 2, 100, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(render_pass_budget(60, 60, 100, 2.0), 100.0);  // share at most 1, window caps
  EXPECT_DOUBLE_EQ(render_pass_budget(6, 2, 0, 0.8), 0.0);
  EXPECT_DOUBLE_EQ(render_pass_budget(6, 2, 100, 0), 0.0);
}

TEST(RenderPassPlanCost, BudgetShareFromEnvironment) {
  struct Row {
    const char* value;
    uint32_t want;
  };
  const Row rows[] = {{nullptr, 80}, {"3", 80}, {"5", 5}, {"100", 100}, {"101", 80}, {"50%", 80}, {"", 80}, {"42", 42}};
  for (const Row& r : rows) {
    if (r.value)
      setenv("PSX_RENDER_PASS_BUDGET", r.value, 1);
    else
      unsetenv("PSX_RENDER_PASS_BUDGET");
    render_pass_budget_percent_reset();
    EXPECT_EQ(render_pass_budget_percent(), r.want) << (r.value ? r.value : "(unset)");
  }
  setenv("PSX_RENDER_PASS_BUDGET", "20", 1);
  EXPECT_EQ(render_pass_budget_percent(), 42u);  // read once
  unsetenv("PSX_RENDER_PASS_BUDGET");
  render_pass_budget_percent_reset();
}

TEST(RenderPassPlanCost, PictureCap) {
  EXPECT_EQ(render_pass_picture_cap(1920, 1080), 10u);
  EXPECT_EQ(render_pass_picture_cap(640, 480), 17u);
  EXPECT_EQ(render_pass_picture_cap(4096, 4096), 1u);
  EXPECT_EQ(render_pass_picture_cap(0, 480), 0u);
}

StereoShedPolicy shedding_policy(double budget, double avg) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_set_budget(&p, budget);
  p.avg_ms = avg;
  return p;
}

TEST(RenderPassStereoShed, StreakThenProbe) {
  StereoShedPolicy p = shedding_policy(10, 20);
  uint64_t now = 1000;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(stereo_shed_policy_should_shed(&p, now + i), 1) << i;
  EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p, now + 7), 7u);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, now + 8), 0);  // the probe
  EXPECT_EQ(p.probe, 1);
  EXPECT_EQ(p.total_sheds, 8u);
  // A probe within budget ends shedding at once.
  stereo_shed_policy_note_pair(&p, now + 9, 1, 5);
  EXPECT_EQ(p.shedding, 0);
  EXPECT_EQ(p.probe, 0);
  EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 5);
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now + 19), 10u);
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, now), 0u);
}

TEST(RenderPassStereoShed, ProbeAfterTimeEvenWithinStreak) {
  StereoShedPolicy p = shedding_policy(10, 20);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 0), 1);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 250), 0);
  EXPECT_EQ(p.probe, 1);
  // A probe over budget keeps shedding with its cost as the average.
  stereo_shed_policy_note_pair(&p, 251, 1, 30);
  EXPECT_EQ(p.shedding, 1);
  EXPECT_DOUBLE_EQ(p.avg_ms, 30);
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 252), 1);
}

TEST(RenderPassStereoShed, Hysteresis) {
  StereoShedPolicy p = shedding_policy(10, 20);
  ASSERT_EQ(stereo_shed_policy_should_shed(&p, 0), 1);
  p.avg_ms = 9.5;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1), 1);  // keeps shedding
  p.avg_ms = 8.9;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 2), 0);  // leaves
  EXPECT_EQ(p.shedding, 0);
  p.avg_ms = 9.5;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 3), 0);  // not shedding: renders
  p.enabled = 0;
  p.avg_ms = 50;
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 4), 0);
}

TEST(RenderPassStereoShed, AverageAndReset) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_note_pair(&p, 5, 0, 10);
  EXPECT_DOUBLE_EQ(p.avg_ms, 10);  // the first whole
  EXPECT_EQ(p.has_pair, 0);
  stereo_shed_policy_note_pair(&p, 6, 1, 20);
  EXPECT_DOUBLE_EQ(p.avg_ms, 11);
  EXPECT_EQ(p.samples, 2u);
  p.shedding = 1;
  p.streak = 3;
  stereo_shed_policy_reset(&p);
  EXPECT_EQ(p.samples, 0u);
  EXPECT_EQ(p.shedding, 0);
  EXPECT_EQ(p.streak, 0u);
  EXPECT_EQ(p.avg_ms, 0.0);
  EXPECT_EQ(p.last_pair_ms, 6u);  // the last pair stays
  EXPECT_EQ(p.max_streak, 8u);
}

TEST(RenderPassStereoShed, ConfigureFromEnvironment) {
  struct Row {
    const char *shed, *probe, *streak, *hyst;
    int enabled;
    double probe_ms;
    uint32_t max_streak;
    double hysteresis;
  };
  const Row rows[] = {
      {"0", "5", "0", "0.2", 0, 10, 1, 0.5},
      {"", "9000", "500", "2", 0, 5000, 240, 1},
      {"1", "100", "0x10", "0.75", 1, 100, 16, 0.75},
      {"yes", "abc", "010", "x", 1, 10, 8, 0.5},
  };
  for (const Row& r : rows) {
    setenv("PSX_STEREO_SHED", r.shed, 1);
    setenv("PSX_STEREO_SHED_PROBE_MS", r.probe, 1);
    setenv("PSX_STEREO_SHED_MAX_STREAK", r.streak, 1);
    setenv("PSX_STEREO_SHED_HYSTERESIS", r.hyst, 1);
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_configure_from_env(&p);
    EXPECT_EQ(p.enabled, r.enabled) << r.shed;
    EXPECT_DOUBLE_EQ(p.probe_ms, r.probe_ms) << r.probe;
    EXPECT_EQ(p.max_streak, r.max_streak) << r.streak;
    EXPECT_DOUBLE_EQ(p.hysteresis, r.hysteresis) << r.hyst;
  }
  for (const char* n : {"PSX_STEREO_SHED", "PSX_STEREO_SHED_PROBE_MS", "PSX_STEREO_SHED_MAX_STREAK",
                        "PSX_STEREO_SHED_HYSTERESIS"})
    unsetenv(n);
}

TEST(RenderPassStereoShed, PairBudgetSources) {
  const uint32_t saved = g_psx_vblank_cycles;
  g_psx_vblank_cycles = 564480;  // 60 Hz at 33.8688 MHz
  int32_t source = -1;
  EXPECT_NEAR(shed_budget_ms(2, &source), 26.6667, 1e-3);  // 80 % of 33.3 ms
  EXPECT_EQ(source, 0);
  shed_budget_set_plugin_ms(12);
  EXPECT_DOUBLE_EQ(shed_budget_ms(2, &source), 12);
  EXPECT_EQ(source, 1);
  shed_budget_set_plugin_ms(0);
  EXPECT_EQ(shed_budget_ms(1, &source) > 0, true);
  EXPECT_EQ(source, 0);
  g_psx_vblank_cycles = saved;
}

TEST(RenderPassStereoShed, BaselineSwitchAndFreshness) {
  unsetenv("PSX_STEREO_BASELINE");
  baseline_reuse_forget();
  EXPECT_EQ(baseline_reuse_enabled(), 1);
  setenv("PSX_STEREO_BASELINE", "0", 1);
  EXPECT_EQ(baseline_reuse_enabled(), 1);  // cached
  baseline_reuse_forget();
  EXPECT_EQ(baseline_reuse_enabled(), 0);
  unsetenv("PSX_STEREO_BASELINE");
  baseline_reuse_forget();
  baseline_reuse_force_off();
  EXPECT_EQ(baseline_reuse_enabled(), 0);
  baseline_reuse_forget();

  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000, 100), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 3400, 100), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 3401, 100), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 999, 100), 0);
}

}  // namespace
