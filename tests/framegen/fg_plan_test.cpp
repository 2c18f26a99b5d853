// Frame generation's planning tables and governors: pure arithmetic on
// explicit times, so nothing here sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_plan.h"

namespace {

constexpr double kNtsc = 59.94;

TEST(FgPlanTables, SlotsPerFlip) {
  struct Row {
    const char* name;
    double T, R;
    int want;
  };
  const Row rows[] = {
      {"30 fps at 60 Hz", 2 / kNtsc, 60, 2},     {"30 fps at 120 Hz", 2 / kNtsc, 120, 4},
      {"60 fps at 60 Hz", 1 / kNtsc, 60, 1},     {"60 fps at 144 Hz", 1 / kNtsc, 144, 3},
      {"20 fps at 60 Hz", 3 / kNtsc, 60, 3},     {"none up to 63 fits", 1.0, 100, 64},
      {"T zero", 0, 60, 0},                      {"R zero", 2 / kNtsc, 0, 0},
      {"negative T", -1, 60, 0},                 {"63 fits", 63.5 / 64.0, 64, 63},
  };
  for (const Row& r : rows) EXPECT_EQ(fg_slots(r.T, r.R), r.want) << r.name;
}

TEST(FgPlanTables, PlanRateStepAndPhase) {
  EXPECT_DOUBLE_EQ(fg_plan_hz(0, 60), 60);
  EXPECT_DOUBLE_EQ(fg_plan_hz(2 / kNtsc, 0), 0);
  EXPECT_NEAR(fg_plan_hz(2 / kNtsc, 60), 2 / (2 / kNtsc), 1e-9);

  EXPECT_DOUBLE_EQ(fg_step_s(1, 2 / kNtsc, 60), 1.0 / 60);
  // Refresh 0: the flip is split evenly.
  EXPECT_DOUBLE_EQ(fg_step_s(1, 0.04, 0), 0.02);
  EXPECT_DOUBLE_EQ(fg_step_s(3, 0.04, 0), 0.01);
  EXPECT_DOUBLE_EQ(fg_step_s(0, 0.04, 0), 0.04);
  EXPECT_DOUBLE_EQ(fg_step_s(0, -1, 0), 0);

  EXPECT_DOUBLE_EQ(fg_clock_phase(0, 16, 32), 0.5);
  EXPECT_DOUBLE_EQ(fg_clock_phase(5, 16, 0), 0);
  EXPECT_DOUBLE_EQ(fg_clock_phase(16, 16, 32), 0) << "phase 1 is the real picture";
  EXPECT_DOUBLE_EQ(fg_clock_phase(15.0, 16.6, 32), 0) << "0.9875 is too close to the real picture";
  EXPECT_DOUBLE_EQ(fg_clock_phase(15.0, 16.5, 32), 31.5 / 32);
}

TEST(FgPlanTables, NextDue) {
  struct Row {
    const char* name;
    uint64_t due, now, step, want;
  };
  const Row rows[] = {
      {"on time", 1000, 1000, 100, 1100},
      {"a little late", 1000, 1049, 100, 1100},
      {"half a step late re-anchors", 1000, 1050, 100, 1150},
      {"far late re-anchors", 1000, 5000, 100, 5100},
      {"due in the future re-anchors", 2000, 1000, 100, 1100},
      {"no due time yet", 0, 1000, 100, 1100},
  };
  for (const Row& r : rows) EXPECT_EQ(fg_next_due(r.due, r.now, r.step), r.want) << r.name;
}

TEST(FgPlanTables, PlanCount) {
  const double T = 2 / kNtsc, hz = fg_plan_hz(T, 60), hz120 = fg_plan_hz(T, 120);
  const double share = 0.85 * T;
  struct Row {
    const char* name;
    int ceiling;
    double T, hz, real, gen;
    int want;
  };
  const Row rows[] = {
      {"no estimate, plenty of time", 15, T, hz, 0.002, 0, 1},
      {"no estimate, just a third left", 15, T, hz, share * 2 / 3 - 1e-6, 0, 1},
      {"no estimate, under a third left", 15, T, hz, share * 2 / 3 + 1e-6, 0, 0},
      {"estimate fits one", 15, T, hz, 0.005, 0.003, 1},
      {"at 120 Hz up to three", 15, T, hz120, 0.005, 0.003, 3},
      {"at 120 Hz the ceiling caps", 2, T, hz120, 0.005, 0.003, 2},
      {"cost allows two of three", 15, T, hz120, 0.005, 0.011, 2},
      {"cost allows none", 15, T, hz120, 0.005, 0.03, 0},
      {"real frame fills the flip", 15, T, hz, share, 0.001, 0},
      {"ceiling 0", 0, T, hz, 0.001, 0.001, 0},
      {"one refresh per flip", 15, 1 / kNtsc, fg_plan_hz(1 / kNtsc, 60), 0.001, 0.001, 0},
      {"no rate", 15, T, 0, 0.001, 0.001, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(fg_plan(r.ceiling, r.T, r.hz, r.real, r.gen, 0.85), r.want) << r.name;
}

TEST(FgPlanTables, PlanInputsAndRealShare) {
  const FgPlanInputs in = fg_plan_inputs(2, 0, 60, 0.004, 0.001);
  EXPECT_DOUBLE_EQ(in.T, 2 / kNtsc) << "an unknown guest rate means 59.94";
  EXPECT_EQ(in.slots, 2);
  EXPECT_DOUBLE_EQ(in.real_cost, 2 * 0.004 + 0.001);
  EXPECT_DOUBLE_EQ(in.budget, 0.85 * in.T - in.real_cost - 0.001);
  EXPECT_DOUBLE_EQ(fg_plan_inputs(1, 50, 60, 0, 0).T, 1 / 50.0);

  const double T = 2 / kNtsc;
  EXPECT_DOUBLE_EQ(fg_real_share_of(2, T, 60, 0.004, 0.001, 2), (0.85 * T - 0.005) / T);
  EXPECT_DOUBLE_EQ(fg_real_share_of(2, T, 120, 0.02, 0.001, 4), 0.35) << "clamped below";
  EXPECT_DOUBLE_EQ(fg_real_share_of(1, T, 60, 0.004, 0.001, 2), 1.0) << "every vblank flips";
  EXPECT_DOUBLE_EQ(fg_real_share_of(2, T, 60, 0, 0.001, 2), 1.0) << "no published cost";
  EXPECT_DOUBLE_EQ(fg_real_share_of(2, T, 0, 0.004, 0.001, 2), 1.0);
  EXPECT_DOUBLE_EQ(fg_real_share_of(2, T, 60, 0.004, 0.001, 1), 1.0);
}

TEST(FgPlanGovernors, Holds) {
  const char* why = "";
  // A non-positive duration holds 0.1 s; the deadline never moves back.
  uint64_t until = fg_hold_apply(0, 1000, 0, 0, 0, &why);
  EXPECT_EQ(until, 1000 + 100000000ull);
  EXPECT_STREQ(why, "dynres stepped down");
  until = fg_hold_apply(until, 2000, 1, 0.001, 0, &why);
  EXPECT_EQ(until, 1000 + 100000000ull) << "a shorter hold does not lower the deadline";
  EXPECT_STREQ(why, "dynres over budget");
  EXPECT_EQ(fg_hold_apply(0, 0, 0, 0.25, 0, &why), 250000000ull);
  // Reprojection: kind 1 ignored, others limited to 0.05 s.
  why = "unchanged";
  EXPECT_EQ(fg_hold_apply(7, 0, 1, 1.0, 1, &why), 7u);
  EXPECT_STREQ(why, "unchanged");
  EXPECT_EQ(fg_hold_apply(0, 0, 0, 1.0, 1, &why), 50000000ull);
}

TEST(FgPlanGovernors, BreakerBacksOffAndDoubles) {
  FgBreaker b;
  fg_breaker_init_for(&b, 0);
  EXPECT_TRUE(fg_breaker_open(&b, 0));
  fg_breaker_trip(&b, "guest late", 10.0);
  EXPECT_EQ(b.trips, 1);
  EXPECT_STREQ(b.reason, "guest late");
  EXPECT_FALSE(fg_breaker_open(&b, 10.4));
  EXPECT_TRUE(fg_breaker_open(&b, 10.5));
  // A trip while closed only counts.
  fg_breaker_trip(&b, "queue backed up", 10.2);
  EXPECT_EQ(b.trips, 2);
  EXPECT_DOUBLE_EQ(b.open_until, 10.5);
  // Within the window after the back-off ended: doubles.
  fg_breaker_trip(&b, "x", 12.0);
  EXPECT_DOUBLE_EQ(b.backoff, 1.0);
  EXPECT_DOUBLE_EQ(b.open_until, 13.0);
  for (int i = 0; i < 5; ++i) fg_breaker_trip(&b, "x", b.open_until + 0.1);
  EXPECT_DOUBLE_EQ(b.backoff, 8.0) << "capped at the maximum";
  // Beyond the window: back to the base.
  const double after = b.open_until + 2.5;
  fg_breaker_trip(&b, "x", after);
  EXPECT_DOUBLE_EQ(b.backoff, 0.5);

  fg_breaker_init_for(&b, 1);
  fg_breaker_trip(&b, "x", 0);
  EXPECT_DOUBLE_EQ(b.open_until, 0.1);
}

TEST(FgPlanGovernors, CostModelColdReseedAndProbe) {
  FgCostModel m;
  fg_cost_init(&m, 2.0, 16.0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 0, 0.01), 0) << "no estimate yet";
  fg_cost_cold(&m, 2);
  fg_cost_cold(&m, 1);
  EXPECT_EQ(m.cold, 2);
  fg_cost_add(&m, 0.004, 0.01);
  fg_cost_add(&m, 0.004, 0.01);
  EXPECT_EQ(m.cold_skipped, 2);
  EXPECT_EQ(m.samples, 0);
  fg_cost_add(&m, 0, 0.01);
  EXPECT_EQ(m.cold_skipped, 2) << "a non-positive sample is ignored";
  fg_cost_add(&m, 0.004, 0.01);
  EXPECT_DOUBLE_EQ(m.ema, 0.004);
  fg_cost_add(&m, 0.009, 0.01);
  EXPECT_DOUBLE_EQ(m.ema, 0.8 * 0.004 + 0.2 * 0.009);
  // Replay does not cap outliers; reprojection caps at four times.
  FgCostModel c = m;
  fg_cost_add(&c, 1.0, 0.01);
  EXPECT_DOUBLE_EQ(c.ema, 0.8 * m.ema + 0.2);
  c = m;
  c.cap4x = 1;
  fg_cost_add(&c, 1.0, 0.01);
  EXPECT_DOUBLE_EQ(c.ema, 0.8 * m.ema + 0.2 * 4 * m.ema);

  // Over budget: the estimate holds for the back-off, then probes once.
  FgCostModel o;
  fg_cost_init(&o, 2.0, 16.0);
  fg_cost_add(&o, 0.02, 0.01);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&o, 100.0, 0.01), 0.02);
  EXPECT_DOUBLE_EQ(o.over_since, 100.0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&o, 101.9, 0.01), 0.02);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&o, 102.0, 0.01), 0) << "probe";
  EXPECT_EQ(o.probes, 1);
  EXPECT_EQ(o.reseed, 1);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&o, 103.0, 0.01), 0.02) << "waiting for the probe's sample";
  // The probe's sample re-seeds; still over budget doubles the back-off.
  fg_cost_add(&o, 0.03, 0.01);
  EXPECT_DOUBLE_EQ(o.ema, 0.03);
  EXPECT_EQ(o.reseed, 0);
  EXPECT_DOUBLE_EQ(o.backoff, 4.0);
  // A cheap re-seed returns the base back-off and ends the over-budget time.
  o.reseed = 1;
  fg_cost_add(&o, 0.005, 0.01);
  EXPECT_DOUBLE_EQ(o.backoff, 2.0);
  EXPECT_DOUBLE_EQ(o.over_since, -1);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&o, 200.0, 0.01), 0.005);
  // A probe with no sample: after the back-off the reseed lapses and the
  // over-budget clock restarts.
  FgCostModel p;
  fg_cost_init(&p, 2.0, 16.0);
  fg_cost_add(&p, 0.02, 0.01);
  fg_cost_estimate(&p, 0, 0.01);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 2, 0.01), 0);
  EXPECT_DOUBLE_EQ(fg_cost_estimate(&p, 4.5, 0.01), 0.02);
  EXPECT_EQ(p.reseed, 0);
  EXPECT_DOUBLE_EQ(p.over_since, 4.5);
}

TEST(FgPlanGovernors, CeilingDropsAndClimbsOnePerPeriod) {
  FgCeiling c;
  fg_ceiling_init(&c, 15, 2.0);
  EXPECT_EQ(fg_ceiling_get(&c, 0), 15);
  fg_ceiling_trip(&c, 0, 1.0);
  EXPECT_EQ(fg_ceiling_get(&c, 1.0), 15) << "a trip with nothing planned changes nothing";
  fg_ceiling_trip(&c, 1, 10.0);
  EXPECT_EQ(fg_ceiling_get(&c, 10.0), 1);
  EXPECT_EQ(fg_ceiling_get(&c, 11.99), 1);
  EXPECT_EQ(fg_ceiling_get(&c, 12.0), 2);
  EXPECT_EQ(fg_ceiling_get(&c, 15.0), 3) << "one per 2 s, counted from the trip";
  fg_ceiling_trip(&c, 2, 20.0);
  EXPECT_EQ(fg_ceiling_get(&c, 20.0), 1);
  fg_ceiling_trip(&c, 5, 21.0);
  EXPECT_EQ(fg_ceiling_get(&c, 21.0), 1) << "a trip never raises the ceiling";
  EXPECT_EQ(fg_ceiling_get(&c, 1000.0), 15);
}

TEST(FgPlanGovernors, TripFeedsBreakerCeilingAndCounters) {
  FgGovernors g{};
  fg_trip(&g, 0, "guest late", 5.0, 3);
  fg_trip(&g, 0, "queue backed up", 5.1, 0);
  EXPECT_EQ(g.trip_late, 1u);
  EXPECT_EQ(g.trip_bp, 1u);
  EXPECT_EQ(g.brk.trips, 2);
  EXPECT_FALSE(fg_breaker_open(&g.brk, 5.2));
  EXPECT_EQ(fg_ceiling_get(&g.ceil, 5.2), 2);
  // Switching method re-creates the breaker with the other parameters.
  fg_governors_ready(&g, 1);
  EXPECT_EQ(g.brk.trips, 0);
  EXPECT_DOUBLE_EQ(g.brk.base, 0.1);
}

TEST(FgPlanGovernors, PaceReportsLateFrames) {
  FgPace p{};
  const double iv = 1 / kNtsc, slack = 2 / kNtsc;
  EXPECT_FALSE(fg_pace_note(&p, 0, 0, slack)) << "no interval";
  EXPECT_EQ(p.primed, 0);
  EXPECT_FALSE(fg_pace_note(&p, 1.0, iv, slack));
  EXPECT_FALSE(fg_pace_note(&p, 1.0 + iv * 1.01, iv, slack));
  EXPECT_DOUBLE_EQ(p.next, 1.0 + 2 * iv) << "a small lateness snaps to the schedule";
  EXPECT_FALSE(fg_pace_note(&p, p.next + slack, iv, slack));
  EXPECT_TRUE(fg_pace_note(&p, p.next + slack + 1e-3, iv, slack));
}

std::vector<std::string> keys_of(const std::string& body) {
  std::vector<std::string> keys;
  for (size_t at = 0; at < body.size();) {
    if (body[at] != '"') {
      ++at;
      continue;
    }
    const size_t end = body.find('"', at + 1);
    if (end + 1 < body.size() && body[end + 1] == ':') keys.push_back(body.substr(at + 1, end - at - 1));
    at = end + 1;
    // Skip a quoted value.
    if (at < body.size() && body[at] == ':' && at + 1 < body.size() && body[at + 1] == '"') {
      size_t v = at + 2;
      while (v < body.size() && body[v] != '"') v += body[v] == '\\' ? 2 : 1;
      at = v + 1;
    }
  }
  return keys;
}

TEST(FgPlanJson, KeysInOrderAndFormats) {
  FgJsonView v{};
  v.enabled = 1;
  v.last_n = -1;
  v.refresh_hz = 59.94;
  v.real_ms = 4.25;
  v.breaker_s = 0.125;
  v.pz_scale = 1.5;
  v.cam_angle_deg = 2.8647;
  v.cam_shift = 12.34;
  v.generated = 18446744073709551615ull;
  v.noplan_why = "older list invalid";
  v.np[2] = 7;
  v.rp_ms[1] = 0.5;
  char buf[4096];
  const int n = fg_json_write(v, buf, sizeof buf);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, int(sizeof buf));
  const std::string body(buf);
  EXPECT_EQ(int(body.size()), n);
  const std::vector<std::string> want = {
      "enabled", "active", "forced", "generated", "real", "flips", "dups", "flushed", "not_planned", "last_n",
      "slots", "flip_vblanks", "refresh_hz", "real_ms", "gen_ms", "gen_cpu_ms", "gen_gpu_ms", "swap_ms",
      "match_ms", "prims", "views", "pairs", "inliers", "src_triangles", "breaker_s", "trips", "last_trip",
      "held_s", "last_hold", "swaps", "gen_samples", "gen_cold", "gen_probes", "ignored_late", "ignored_bp",
      "real_cpu_ms", "real_gpu_ms", "ceiling", "trips_late", "trips_backed_up", "trips_behind", "place_camera",
      "place_object", "place_neighbour", "place_unchanged", "skip_unplaced", "rp_older", "pz_scale",
      "cam_angle_deg", "cam_shift", "clamped", "guessed", "verdict_ok", "rejected", "reject_why", "noplan_why",
      "rp_ms", "rp_zn", "reprojected", "reproject_fallback", "reproject", "np", "end_ahead", "end_bp",
      "end_phase"};
  EXPECT_EQ(keys_of(body), want);
  EXPECT_EQ(body.find(' '), body.find("older list invalid") + 5) << "no spaces outside texts";
  EXPECT_EQ(body.front(), '"') << "no braces";
  for (const char* part :
       {"\"enabled\":1,", "\"last_n\":-1,", "\"generated\":18446744073709551615,", "\"refresh_hz\":59.9,",
        "\"real_ms\":4.250,", "\"breaker_s\":0.12,", "\"pz_scale\":1.5000,", "\"cam_angle_deg\":2.865,",
        "\"cam_shift\":12.3,", "\"last_trip\":\"\",", "\"noplan_why\":\"older list invalid\",",
        "\"rp_ms\":[0.000,0.500,0.000],", "\"np\":[0,0,7,0],", "\"end_phase\":0"})
    EXPECT_NE(body.find(part), std::string::npos) << part;
  // Bounded like snprintf.
  char small[16];
  EXPECT_EQ(fg_json_write(v, small, sizeof small), n);
  EXPECT_EQ(std::strlen(small), 15u);
  EXPECT_EQ(fg_json_write(v, nullptr, 0), n);
}

TEST(FgPlanJson, TextsAreEscaped) {
  FgJsonView v{};
  v.last_trip = "a\"b";
  v.last_hold = "c\\d";
  v.reject_why = "e\nf\x01";
  char buf[4096];
  fg_json_write(v, buf, sizeof buf);
  const std::string body(buf);
  EXPECT_NE(body.find("\"last_trip\":\"a\\\"b\""), std::string::npos);
  EXPECT_NE(body.find("\"last_hold\":\"c\\\\d\""), std::string::npos);
  EXPECT_NE(body.find("\"reject_why\":\"e\\u000af\\u0001\""), std::string::npos) << body;
}

}  // namespace
