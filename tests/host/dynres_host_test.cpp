// The host side of dynamic resolution: setup, the per-frame sampling on the
// frame clock seam with an injected renderer, ledger, render-thread counters
// and frame flags, the trace, forcing and the status report. The OpenGL
// renderer's side is tested in tests/render_gl/gl_dynres_test.cpp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "framegen/frame_clock.h"
#include "gpu/render_thread.h"
#include "host/dynres_host.h"
#include "host/live_settings.h"
#include "host/present_cadence.h"
#include "host/video_resolution.h"
#include "render_gl/gl_dynres.h"
#include "support/saved_env.h"
#include "support/virtual_frame_clock.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::SavedEnv;

// The injected renderer and host.
struct Fake {
  int gl = 1;
  int on = 0;
  int ceiling = 4;
  int level = 4;
  uint64_t steps = 0;
  std::vector<int> asked;
  uint64_t ledger[6] = {};
  int rt = 0;
  std::vector<int> measure;
  uint64_t costs[6] = {};
  RtStats ring{};
  uint64_t fg_generated = 0, fg_measured = 0, fg_cost = 0;
  std::vector<std::pair<int, double>> holds;
  DynresFrameFlags flags{1, 0, 0, 0, 0, 0, 0, 0, 0};
};
Fake *g_fake = nullptr;

const DynresSources kFakeSources = {
    [](int on) {
      g_fake->on = on;
      return on ? g_fake->ceiling : 0;
    },
    [] { return g_fake->on ? g_fake->ceiling : 0; },
    [](DynresStats *out) {
      *out = DynresStats{};
      out->level = g_fake->level;
      out->ceiling = g_fake->on ? g_fake->ceiling : 0;
      out->steps = g_fake->steps;
    },
    [](int level) {
      g_fake->asked.push_back(level);
      if (level != g_fake->level) ++g_fake->steps;
      g_fake->level = level;
      return 1;
    },
    [](uint64_t out[6]) {
      for (int i = 0; i < 6; ++i) out[i] = g_fake->ledger[i];
    },
    [] { return g_fake->gl; },
    [] { return g_fake->rt; },
    [](int on) {
      g_fake->measure.push_back(on);
      return 0;
    },
    [](uint64_t *out) {
      for (int i = 0; i < 6; ++i) out[i] = g_fake->costs[i];
    },
    [](RtStats *out) { *out = g_fake->ring; },
    [](uint64_t *g, uint64_t *m, uint64_t *c) {
      *g = g_fake->fg_generated, *m = g_fake->fg_measured, *c = g_fake->fg_cost;
      return g_fake->fg_cost;
    },
    [](int kind, double seconds) { g_fake->holds.emplace_back(kind, seconds); },
    [](DynresFrameFlags *out) { *out = g_fake->flags; },
};

constexpr double kPeriodMs = 1000.0 / 60.0;

class DynresHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    dynres_sources_install(&kFakeSources);
    video_resolution_reset();
    g_video_dynres_env = 1;
    g_video_dynres_min_env = 1;  // native floor
    g_video_scale_applies = 1;
    g_video_ref_lines = 240;
    saved_period_ = g_frame_period_ms;
    g_frame_period_ms = kPeriodMs;
    unsetenv("PSX_DYNRES_FORCE");
    unsetenv("PSX_DYNRES_TRACE");
  }
  void TearDown() override {
    dynres_reset();
    dynres_sources_install(nullptr);
    video_resolution_reset();
    g_frame_period_ms = saved_period_;
    g_fake = nullptr;
    if (!trace_.empty()) fs::remove(trace_);
  }
  // Sets up with the game already running (no game-entry hold).
  std::string setup() {
    testing::internal::CaptureStdout();
    dynres_setup();
    g_dynres.game_started = 1;
    return testing::internal::GetCapturedStdout();
  }
  // One host frame: `work_ms` of work then `wait_ms` of pacing (by default
  // the rest of the guest period).
  void frame(double work_ms, double wait_ms = -1.0) {
    if (wait_ms < 0) wait_ms = std::max(0.0, kPeriodMs - work_ms);
    clock_.advance_ms(work_ms);
    const uint64_t before = clock_.now();
    clock_.advance_ms(wait_ms);
    dynres_note_pacer_wait(clock_.now() - before);
    dynres_frame_sample();
  }
  double now_s() const { return double(clock_.now()) / double(clock_.frequency()); }
  std::string trace_path() {
    trace_ = (fs::temp_directory_path() / ("kv_dynres_trace_" + std::to_string(::getpid()) + ".csv")).string();
    return trace_;
  }
  static std::vector<std::string> lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  Fake fake_;
  VirtualFrameClock clock_;
  double saved_period_ = 0;
  std::string trace_;
  SavedEnv env_force_{"PSX_DYNRES_FORCE"}, env_trace_{"PSX_DYNRES_TRACE"};
};

TEST_F(DynresHostTest, SetupTable) {
  struct Row {
    const char *name;
    int gl, ceiling, min_code;
    const char *force;
    int want_enabled, want_floor, want_level;
    const char *want_out;
  };
  const Row rows[] = {
      {"720 floor, ceiling 9", 1, 9, 720, nullptr, 1, 3, 9, "kelvantor: dynamic resolution on: 3x..9x (720..2160 lines)\n"},
      {"720 floor, ceiling 3", 1, 3, 720, nullptr, 0, 3, 3,
       "kelvantor: dynamic resolution inert (floor = ceiling): 3x..3x (720..720 lines)\n"},
      {"force 4 on an inert range", 1, 3, 720, "4", 1, 3, 3,
       "kelvantor: dynamic resolution on: 3x..3x (720..720 lines)\n"},
      {"force 2", 1, 4, 1, "2", 1, 1, 2, "kelvantor: dynamic resolution on: 1x..4x (240..960 lines)\n"},
      {"malformed force", 1, 4, -102, "2x", 1, 2, 4, "kelvantor: dynamic resolution on: 2x..4x (480..960 lines)\n"},
      {"force 0", 1, 4, 1, "0", 1, 1, 4, "kelvantor: dynamic resolution on: 1x..4x (240..960 lines)\n"},
      {"no ceiling", 1, 0, 1, nullptr, 0, 0, 4,
       "kelvantor: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
       "dual raster)\n"},
      {"no OpenGL", 0, 4, 1, nullptr, 0, 0, 4, ""},
  };
  for (const Row &r : rows) {
    dynres_reset();
    fake_ = Fake{};
    fake_.gl = r.gl;
    fake_.ceiling = r.ceiling;
    fake_.level = r.ceiling > 0 ? r.ceiling : 4;
    g_video_dynres_min_env = r.min_code;
    if (r.force)
      setenv("PSX_DYNRES_FORCE", r.force, 1);
    else
      unsetenv("PSX_DYNRES_FORCE");
    EXPECT_EQ(setup(), r.want_out) << r.name;
    EXPECT_EQ(g_dynres.enabled, r.want_enabled) << r.name;
    EXPECT_EQ(g_dynres.enabled ? g_dynres.main.floor : 0, r.want_enabled ? r.want_floor : 0) << r.name;
    EXPECT_EQ(fake_.level, r.want_level) << r.name << ": the forced level reaches the renderer";
    int enabled = -1, floor = -1;
    psx_dynres_summary(&enabled, nullptr, &floor, nullptr);
    EXPECT_EQ(enabled, r.want_enabled) << r.name;
  }
  // Not requested: nothing said, nothing asked of the renderer.
  dynres_reset();
  fake_ = Fake{};
  g_video_dynres_env = 0;
  EXPECT_EQ(setup(), "");
  EXPECT_EQ(fake_.on, 0);
  EXPECT_EQ(psx_dynres_force(2), -1) << "force answers -1 while off";
  EXPECT_TRUE(fake_.asked.empty());
}

// The work of a host frame: the interval less pacing, presenter idle, swap
// (not for a late frame without passes), passes, all but one interpolated
// pair, and the level steps.
TEST_F(DynresHostTest, BusyTimeIsTheIntervalLessTheWaits) {
  struct Row {
    const char *name;
    double interval_ms, pacer_ms;
    uint64_t idle, pass, pair, swap, pairs;
    double want_ms;
  };
  const uint64_t ms = 1000000;  // ticks of the virtual clock
  const Row rows[] = {
      {"pacing and idle and swap", 16.0, 5.0, 1 * ms, 0, 0, 2 * ms, 0, 8.0},
      {"late frame: swap not waiting", 20.0, 5.0, 1 * ms, 0, 0, 2 * ms, 0, 14.0},
      {"late frame with a pass: swap counts", 20.0, 0.0, 0, 3 * ms, 0, 2 * ms, 0, 15.0},
      {"three pairs: two thirds of the pair time", 16.0, 0.0, 0, 0, 3 * ms, 0, 3, 14.0},
      {"one pair: none", 16.0, 0.0, 0, 0, 3 * ms, 0, 1, 16.0},
  };
  for (const Row &r : rows) {
    dynres_reset();
    fake_ = Fake{};
    setup();
    frame(1.0);  // the baseline
    ASSERT_EQ(g_dynres.main.samples, 0) << r.name;
    fake_.ledger[0] += r.idle;
    fake_.ledger[1] += r.pass;
    fake_.ledger[2] += r.pair;
    fake_.ledger[3] += r.swap;
    fake_.ledger[4] += r.pairs;
    fake_.ledger[5] += 1;
    frame(r.interval_ms - r.pacer_ms, r.pacer_ms);
    ASSERT_EQ(g_dynres.main.samples, 1) << r.name;
    EXPECT_NEAR(g_dynres.main.sum_busy * 1000.0, r.want_ms, 1e-6) << r.name;
    EXPECT_NEAR(g_dynres.main.sum_elapsed * 1000.0, r.interval_ms, 1e-6) << r.name;
  }
}

// Frame classes: reason, hold and whether the frame is measured.
TEST_F(DynresHostTest, FrameClassTable) {
  struct Row {
    const char *name;
    DynresFrameFlags before, now;
    bool state_load;
    const char *want_reason;
    double want_hold;
    bool want_measured;
  };
  const DynresFrameFlags started{1, 0, 0, 0, 0, 0, 1, 640, 480};
  DynresFrameFlags boot = started, off = started, ff = started, movie = started, compile = started, resim = started,
                   resized = started;
  boot.game_started = 0;
  off.display_off = 1;
  ff.fast_forward = 1;
  movie.movie = 1;
  compile.compiling = 1;
  resim.compiling = resim.resimulating = 1;
  resized.window_w = 800;
  const Row rows[] = {
      {"boot", boot, boot, false, "boot", 0.0, false},
      {"game entry", boot, started, false, "game entry", 5.0, false},
      {"24-bit or no display", started, off, false, "FMV or no display", 1.0, false},
      {"fast forward", started, ff, false, "fast-forward", 1.0, false},
      {"recent MDEC", started, movie, false, "FMV or no display", 1.0, false},
      {"overlay compile", started, compile, false, "overlay compile", 1.0, false},
      {"re-simulation wins", started, resim, false, "resim", 1.0, false},
      {"window resize", started, resized, false, "window resize", 1.0, false},
      {"state load", started, started, true, "savestate load", 2.0, false},
      {"state load at game entry", boot, started, true, "savestate load", 5.0, false},
      {"plain frame", started, started, false, "", 0.0, true},
  };
  for (const Row &r : rows) {
    dynres_reset();
    fake_ = Fake{};
    setup();
    fake_.flags = r.before;
    frame(8.0);  // baseline
    // The previous frames' flags (and the first window size), past any hold
    // they start, with a partial window pending.
    for (int i = 0; i < 400 || (r.before.game_started && g_dynres.main.samples == 0); ++i) frame(8.0);
    const uint64_t progress = g_dynres.main.n.windows * 1000 + uint64_t(g_dynres.main.samples);
    const double hold_before = g_dynres.main.hold_until;
    fake_.flags = r.now;
    if (r.state_load) dynres_note_state_load();
    frame(8.0);
    EXPECT_EQ(std::string(g_dynres.hold_reason), r.want_reason) << r.name;
    if (r.want_hold > 0)
      EXPECT_NEAR(g_dynres.main.hold_until - now_s(), r.want_hold, 1e-9) << r.name;
    else
      EXPECT_EQ(g_dynres.main.hold_until, hold_before) << r.name;
    const uint64_t after = g_dynres.main.n.windows * 1000 + uint64_t(g_dynres.main.samples);
    EXPECT_EQ(after > progress, r.want_measured) << r.name;
  }
  // The first window size only initialises; the hold reason clears once the
  // hold ends.
  dynres_reset();
  fake_ = Fake{};
  setup();
  fake_.flags = DynresFrameFlags{1, 0, 0, 0, 0, 0, 1, 640, 480};
  frame(8.0);
  frame(8.0);
  EXPECT_EQ(std::string(g_dynres.hold_reason), "");
  EXPECT_EQ(g_dynres.main.hold_until, 0.0);
  fake_.flags.window_w = 1024;
  frame(8.0);
  EXPECT_EQ(std::string(g_dynres.hold_reason), "window resize");
  for (int i = 0; i < 59; ++i) frame(8.0);
  EXPECT_EQ(std::string(g_dynres.hold_reason), "window resize");
  frame(8.0);
  frame(8.0);
  EXPECT_EQ(std::string(g_dynres.hold_reason), "");
}

// The render thread starting re-initialises its controller at the current
// level; stopping hands back to the main controller.
TEST_F(DynresHostTest, RenderThreadSwitchesTheController) {
  setup();
  frame(8.0);
  fake_.level = 3;  // where an earlier step left the renderer
  fake_.rt = 1;
  fake_.costs[0] = 100;  // counters from before the start are not this controller's
  frame(8.0);
  EXPECT_EQ(g_dynres.rt_in_use, 1);
  EXPECT_EQ(g_dynres.rt.level, 3);
  EXPECT_EQ(std::string(g_dynres.hold_reason), "render thread started");
  EXPECT_GE(g_dynres.rt.hold_until - now_s(), 1.0 - 1e-9);
  ASSERT_FALSE(fake_.measure.empty());
  EXPECT_EQ(fake_.measure.back(), 1);
  EXPECT_EQ(g_dynres.rt_base[0], 100u);
  fake_.rt = 0;
  fake_.level = 2;
  frame(8.0);
  EXPECT_EQ(g_dynres.rt_in_use, 0);
  EXPECT_EQ(g_dynres.main.level, 2);
  EXPECT_EQ(std::string(g_dynres.hold_reason), "render thread stopped");
  EXPECT_EQ(fake_.measure.back(), 0);
  // A forced level survives the switch.
  EXPECT_EQ(psx_dynres_force(3), 3);
  fake_.rt = 1;
  frame(8.0);
  EXPECT_EQ(g_dynres.rt.forced, 3);
  EXPECT_EQ(g_dynres.rt.level, 3);
}

// A busy main thread steps down; the level reaches the renderer and the
// trace shows the header, the sample rows and the step row.
TEST_F(DynresHostTest, BusyFramesStepDownAndTheTraceRecordsIt) {
  setenv("PSX_DYNRES_TRACE", trace_path().c_str(), 1);
  setup();
  frame(8.0);
  for (int i = 0; i < 200 && fake_.level == 4; ++i) frame(kPeriodMs);
  ASSERT_EQ(fake_.level, 3) << "4 -> 3 predicts 0.74";
  EXPECT_EQ(fake_.steps, 1u);
  EXPECT_EQ(g_dynres.stepped, 1);
  for (int i = 0; i < 40; ++i) frame(0.7 * kPeriodMs, 0.3 * kPeriodMs);
  const std::vector<std::string> rows = lines(trace_);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], "t_s,level,load,late,vblank_hz,decision");
  int step_row = -1, decision_row = -1;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].find("step 4->3 ") != std::string::npos) step_row = int(i);
    if (rows[i].find(",busy for two windows") != std::string::npos) decision_row = int(i);
  }
  ASSERT_GT(decision_row, 0);
  ASSERT_EQ(step_row, decision_row + 1) << "the step row comes before the next sample's row";
  EXPECT_NE(rows[step_row].find(",3,,,,step 4->3 "), std::string::npos) << rows[step_row];
  EXPECT_NE(rows[step_row].find(" ms interval "), std::string::npos) << rows[step_row];
  EXPECT_NE(rows[decision_row].find(",3,1.000,0,"), std::string::npos) << rows[decision_row];
  ASSERT_GT(rows.size(), size_t(step_row + 1));
  EXPECT_EQ(std::count(rows[step_row + 1].begin(), rows[step_row + 1].end(), ','), 5) << rows[step_row + 1];
  EXPECT_GT(g_dynres.last_interval_ms, 0.0);
  // The status report names the controller's figures.
  char json[2048];
  ASSERT_GT(psx_dynres_status_json(json, sizeof json), 0);
  const std::string j = json;
  EXPECT_EQ(j.rfind("\"enabled\":1,\"requested\":1,\"ceiling\":4,\"floor\":1,\"level\":3,\"internal_lines\":720,", 0),
            0u)
      << j;
  EXPECT_NE(j.find("\"downs\":1,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"last_interval_ms\":"), std::string::npos) << j;
}

TEST_F(DynresHostTest, AnUnwritableTraceWritesNothingAndTheRunGoesOn) {
  setenv("PSX_DYNRES_TRACE", "/nonexistent-dir/kv/trace.csv", 1);
  const std::string out = setup();
  EXPECT_NE(out.find("kelvantor: dynamic resolution on: 1x..4x"), std::string::npos) << out;
  EXPECT_NE(out.find("cannot be written"), std::string::npos) << out;
  EXPECT_EQ(g_dynres.trace, nullptr);
  frame(8.0);
  for (int i = 0; i < 200 && fake_.level == 4; ++i) frame(kPeriodMs);
  EXPECT_EQ(fake_.level, 3);
}

// The render-thread path: generated-frame time, frame-generation holds and
// the render-thread rows.
TEST_F(DynresHostTest, RenderThreadSamplesCarryGeneratedTimeAndHoldGeneration) {
  setenv("PSX_DYNRES_TRACE", trace_path().c_str(), 1);
  setup();
  fake_.rt = 1;
  frame(8.0);  // baseline
  frame(8.0);  // render thread started: held 1 s
  for (int i = 0; i < 62; ++i) frame(8.0);
  ASSERT_GE(now_s() - g_dynres.rt.hold_until, 0.0);
  // Two generated frames at 2 ms each, but no completed real frame yet.
  fake_.fg_generated += 2;
  fake_.fg_measured += 2;
  fake_.fg_cost += 4000000;
  frame(8.0);
  EXPECT_NEAR(g_dynres.fg_pending_s, 0.004, 1e-12) << "kept for a sample with frames";
  EXPECT_EQ(g_dynres.rt.sum_fg, 0.0);
  // A skipped sample discards it.
  fake_.flags.fast_forward = 1;
  frame(8.0);
  EXPECT_EQ(g_dynres.fg_pending_s, 0.0);
  fake_.flags.fast_forward = 0;
  for (int i = 0; i < 62; ++i) frame(8.0);
  // One more generated frame, then a sample with a completed frame.
  fake_.fg_generated += 1;
  fake_.costs[0] += 1;
  fake_.costs[1] += 9000000;
  fake_.costs[2] += 9000000;
  frame(8.0);
  EXPECT_NEAR(g_dynres.rt.sum_fg, 0.002, 1e-12) << "the per-frame cost of the last measured generated frames";
  EXPECT_NEAR(g_dynres.rt.sum_cost, 0.011, 1e-12) << "the real cost plus the generated time";
  EXPECT_EQ(g_dynres.fg_pending_s, 0.0);

  // Render cost of 0.9 periods per frame: the first over-budget window holds
  // generation briefly, the second steps down and holds it longer.
  fake_.holds.clear();
  const uint64_t frame_ns = uint64_t(0.9 * kPeriodMs * 1e6);
  const uint64_t windows = g_dynres.rt.n.windows;
  for (int i = 0; i < 100 && fake_.level == 4; ++i) {
    fake_.costs[0] += 1;
    fake_.costs[1] += frame_ns;
    fake_.costs[2] += frame_ns;
    frame(8.0);
  }
  ASSERT_EQ(fake_.level, 3);
  EXPECT_GE(g_dynres.rt.n.windows, windows + 2);
  ASSERT_GE(fake_.holds.size(), 2u);
  EXPECT_EQ(fake_.holds.front(), std::make_pair(1, 0.1));
  EXPECT_EQ(fake_.holds.back(), std::make_pair(0, 0.25));

  const std::vector<std::string> rows = lines(trace_);
  int header = -1, rt_rows = 0;
  std::string last;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision") {
      EXPECT_EQ(header, -1) << "one header";
      header = int(i);
    } else if (header >= 0 && std::count(rows[i].begin(), rows[i].end(), ',') == 8) {
      ++rt_rows;
      last = rows[i];
    }
  }
  ASSERT_GE(header, 1);
  EXPECT_GE(rt_rows, 2);
  // The stepping window: level 3, load 0.9, no back-pressure, 15 ms of CPU
  // per frame, the decision.
  EXPECT_NE(last.find(",3,0.900,0.000,60.00,15.00,0.00,0,render cost over budget"), std::string::npos) << last;
  char json[2048];
  ASSERT_GT(psx_dynres_status_json(json, sizeof json), 0);
  EXPECT_EQ(std::string(json).rfind("\"mode\":\"render_thread\",\"enabled\":1,", 0), 0u) << json;
  EXPECT_NE(std::string(json).find("\"budget\":0.850,"), std::string::npos) << json;
}

TEST_F(DynresHostTest, ForceFreezesAndReleases) {
  setup();
  frame(8.0);
  EXPECT_EQ(psx_dynres_force(2), 2);
  EXPECT_EQ(fake_.level, 2);
  for (int i = 0; i < 300; ++i) frame(kPeriodMs * 1.3);
  EXPECT_EQ(fake_.level, 2) << "a forced level ignores the load";
  EXPECT_EQ(psx_dynres_force(99), 4) << "clamped";
  EXPECT_EQ(psx_dynres_force(0), 4);
  EXPECT_EQ(g_dynres.main.forced, 0);
  for (int i = 0; i < 300 && fake_.level == 4; ++i) frame(kPeriodMs);
  EXPECT_LT(fake_.level, 4) << "released, the load moves it again";
  int enabled = 0, level = 0, floor = 0, ceiling = 0;
  psx_dynres_summary(&enabled, &level, &floor, &ceiling);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(level, fake_.level);
  EXPECT_EQ(floor, 1);
  EXPECT_EQ(ceiling, 4);
  char tiny[10];
  EXPECT_EQ(psx_dynres_status_json(tiny, sizeof tiny), 9) << "never past the buffer";
}

}  // namespace
