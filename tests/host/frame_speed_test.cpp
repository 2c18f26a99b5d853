// Fast forward, turbo-load pacing and present skipping on a virtual clock;
// the fast-forward toggle; the turbo-load gate's transition ring; the
// adaptive display aspect.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/frame_steps.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "support/virtual_frame_clock.h"

namespace {

struct SpeedRow {
  const char *what;
  const char *env;      // PSX_FAST_FORWARD_SPEED, null for the preference
  double preference;
  bool manual, turbo;
  int wall_multiplier;
  std::string presents;  // over 12 frames: P presented, . skipped
  double wait_ms;        // pacer period asked of the clock (0: none)
};

class FrameSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    present_cadence_reset();
    frame_steps_reset_for_tests();
    unsetenv("PSX_FAST_FORWARD_SPEED");
  }
  void TearDown() override {
    present_cadence_reset();
    frame_steps_reset_for_tests();
    g_turbo_load_wall_multiplier = 0;
    unsetenv("PSX_FAST_FORWARD_SPEED");
  }
};

TEST_F(FrameSpeed, PresentSkippingAndPacingTable) {
  const SpeedRow rows[] = {
      {"1.0x presents every frame at the normal period", nullptr, 1.0, true, false, 0, "PPPPPPPPPPPP",
       kNtscFramePeriodMs},
      {"2.5x presents every third frame at period / 2.5", nullptr, 2.5, true, false, 0, "..P..P..P..P",
       kNtscFramePeriodMs / 2.5},
      {"the default preference is 4x", nullptr, 4.0, true, false, 0, "...P...P...P", kNtscFramePeriodMs / 4.0},
      {"max presents every fourth frame without pacing", "max", 4.0, true, false, 0, "...P...P...P", 0.0},
      {"turbo loads without a wall multiplier: no pacing, one frame in 30", nullptr, 4.0, false, true, 0,
       "............", 0.0},
      {"turbo loads at wall multiplier 3", nullptr, 4.0, false, true, 3, "............", kNtscFramePeriodMs / 3.0},
      {"neither: every frame, the normal pacer is the frame's", nullptr, 4.0, false, false, 0, "PPPPPPPPPPPP",
       0.0},
  };
  for (const SpeedRow &r : rows) {
    SetUp();
    VirtualFrameClock clock(1000000000ull, 1000000000ull);
    if (r.env) setenv("PSX_FAST_FORWARD_SPEED", r.env, 1);
    g_fast_forward_preference = r.preference;
    g_turbo_load_wall_multiplier = r.wall_multiplier;
    std::string got;
    bool paced_any = false;
    for (int i = 0; i < 12; ++i) {
      clock.advance_ms(1.0);
      const FrameSpeedResult res = frame_speed_step(FrameSpeedInputs{r.manual, r.turbo, false});
      got += res.skip_present ? '.' : 'P';
      paced_any |= res.paced;
    }
    EXPECT_EQ(got, r.presents) << r.what;
    EXPECT_EQ(paced_any, r.wait_ms > 0.0) << r.what;
    if (r.wait_ms > 0.0) {
      // The first frame starts the grid; the others wait one reduced period.
      ASSERT_EQ(clock.waits().size(), 11u) << r.what;
      const uint64_t step = static_cast<uint64_t>(r.wait_ms / 1000.0 * 1e9);
      EXPECT_NEAR(static_cast<double>(clock.waits()[1].deadline - clock.waits()[0].deadline),
                  static_cast<double>(step), 2.0)
          << r.what;
    } else {
      EXPECT_TRUE(clock.waits().empty()) << r.what;
    }
    EXPECT_EQ(s_presentation_fast_forward, r.manual ? 1 : 0) << r.what;
    TearDown();
  }
}

TEST_F(FrameSpeed, TurboLoadsPresentOneFrameInThirty) {
  int presented = 0;
  for (int i = 0; i < 90; ++i) presented += frame_speed_step(FrameSpeedInputs{false, true, false}).skip_present ? 0 : 1;
  EXPECT_EQ(presented, 3);
  EXPECT_EQ(g_turbo_loads_frames, 90u);
}

TEST_F(FrameSpeed, ToggleModeFlipsOncePerPress) {
  g_fast_forward_toggle_mode = 1;
  struct Step {
    bool key, toggle;
    bool active;
  };
  const Step steps[] = {
      {true, false, true},   // press: on
      {true, false, true},   // held: no second flip
      {false, false, true},  // released: stays latched
      {true, true, true},    // key and toggle together: the toggle flips once
      {false, false, false},
      {false, true, true},  // the toggle alone
      {false, false, true},
  };
  int i = 0;
  for (const Step &s : steps) {
    // After the fourth step the latch went off (one flip, not two).
    const bool got = fast_forward_inputs(s.key, false, s.toggle);
    if (i == 3) {
      EXPECT_FALSE(got) << "step " << i;
    } else if (i != 4) {
      EXPECT_EQ(got, s.active) << "step " << i;
    }
    ++i;
  }
  // Toggle mode off: holding acts, releasing stops.
  frame_steps_reset_for_tests();
  g_fast_forward_toggle_mode = 0;
  EXPECT_TRUE(fast_forward_inputs(false, true, false));
  EXPECT_FALSE(fast_forward_inputs(false, false, false));
}

TEST_F(FrameSpeed, LoadTransitionsAreNotedOnChange) {
  LoadTransition e{};
  load_transition_note(false, false, false, 0, 1, 10);  // the first frame always writes
  load_transition_note(false, false, false, 0, 2, 20);
  load_transition_note(true, true, false, 3, 3, 30);
  load_transition_note(true, true, true, 70000, 4, 40);
  ASSERT_EQ(load_transition_total(), 3u);
  ASSERT_EQ(load_transition_get(2, &e), 1);
  EXPECT_EQ(e.frame, 4u);
  EXPECT_EQ(e.window_reads, 65535) << "saturated";
  EXPECT_EQ(e.turbo, 1);
  EXPECT_EQ(load_transition_get(3, &e), 0);
  for (uint32_t i = 0; i < kLoadTransitionRing; ++i) load_transition_note(i & 1, false, false, 0, 100 + i, 0);
  EXPECT_EQ(load_transition_get(0, &e), 0) << "older than the last 512";
  EXPECT_EQ(load_transition_get(3, &e), 1);
}

TEST(AdaptiveAspect, WindowSizes) {
  struct Row {
    int w, h, max_num, max_den;
    bool ok;
    int num, den;
  };
  const Row rows[] = {
      {640, 480, 16, 9, true, 4, 3},     {641, 480, 16, 9, true, 4, 3},   {800, 480, 16, 9, true, 5, 3},
      {1920, 1080, 16, 9, true, 16, 9},  {2560, 1080, 16, 9, true, 16, 9}, {2560, 1080, 0, 0, true, 64, 27},
      {1000, 480, 0, 0, true, 25, 12},   {0, 480, 16, 9, false, 0, 0},    {640, -1, 16, 9, false, 0, 0},
      {643, 480, 0, 0, true, 643, 480},
  };
  for (const Row &r : rows) {
    int num = 0, den = 0;
    EXPECT_EQ(adaptive_aspect_for_window(r.w, r.h, r.max_num, r.max_den, &num, &den), r.ok) << r.w << "x" << r.h;
    if (r.ok) {
      EXPECT_EQ(num, r.num) << r.w << "x" << r.h;
      EXPECT_EQ(den, r.den) << r.w << "x" << r.h;
    }
  }
}

TEST(AdaptiveAspect, AResizedWindowChangesTheAspectOnce) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  frame_steps_reset_for_tests();
  HostWindowOptions o;
  o.hidden = true;
  std::string refusal;
  ASSERT_TRUE(host_window_open(o, &refusal)) << refusal;
  EXPECT_FALSE(widescreen_aspect_refresh()) << "adaptive view off";
  g_ws_adaptive_view = 1;
  ASSERT_TRUE(SDL_SetWindowSize(host_window(), 800, 480));
  SDL_SyncWindow(host_window());
  EXPECT_TRUE(widescreen_aspect_refresh());
  EXPECT_EQ(g_video_aspect_num, 5);
  EXPECT_EQ(g_video_aspect_den, 3);
  EXPECT_EQ(g_logical_w, 800);
  EXPECT_FALSE(widescreen_aspect_refresh()) << "same size, nothing changes";
  g_ws_adaptive_view = 0;
  host_window_close();
  frame_steps_reset_for_tests();
  g_logical_w = 640;
}

}  // namespace
