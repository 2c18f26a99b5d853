// The netplay side of presentation while a session runs (the stand-in
// answers "active"): the half of a vertical split screen a local-viewport
// match keeps, the 24-bit movie divider, and the rollback catch-up that holds
// the last picture unless it may present live.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <vector>

#include "app/title_handoff.h"
#include "gpu/gpu.h"
#include "gpu/ws_local_viewport.h"
#include "host/frame_diag.h"
#include "host/host_frame.h"
#include "host/netplay_present.h"
#include "host/present_cadence.h"
#include "support/saved_env.h"
#include "support/virtual_frame_clock.h"
#include "netplay/netplay.h"

extern "C" {
extern int g_netplay_standin_port;
extern unsigned g_netplay_standin_view[4];
extern uint32_t g_netplay_standin_confirmed;
extern int g_netplay_standin_fmv_media;
extern int g_netplay_standin_catchup;
extern int g_netplay_standin_catchup_used;
extern uint32_t g_netplay_standin_replay_ticks;
}

namespace {

class NetplayPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    netplay_present_reset_for_tests();
    ::unsetenv("PSX_NET_FMV_PRESENT_DIV");
    g_netplay_local_viewport = 0;
    g_netplay_standin_port = 0;
    g_netplay_standin_fmv_media = 0;
    for (unsigned &v : g_netplay_standin_view) v = 0;
    ws_split_trace_reset();
  }
  void TearDown() override {
    g_netplay_local_viewport = 0;
    g_netplay_standin_port = 0;
    ws_split_trace_reset();
    netplay_present_reset_for_tests();
    ::unsetenv("PSX_NET_FMV_PRESENT_DIV");
  }
  // Both halves of a vertical split drawn in this VBlank.
  static void split_screen_seen() {
    split_trace.left_age = 0;
    split_trace.right_age = 0;
  }
};

// A 6x2 picture whose pixel value is its column + 10 x row.
std::vector<uint32_t> picture() {
  std::vector<uint32_t> px(12);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c) px[r * 6 + c] = static_cast<uint32_t>(c + 10 * r);
  return px;
}

TEST_F(NetplayPresent, ALocalViewportMatchKeepsThisPlayersHalf) {
  struct Row {
    const char *what;
    int viewport_mode, port;
    bool split;
    int cropped, width;
    std::vector<uint32_t> rows;
  };
  const Row rows[] = {
      {"port 0 keeps the left half", 1, 0, true, 1, 3, {0, 1, 2, 10, 11, 12}},
      {"port 1 keeps the right half", 1, 1, true, 1, 3, {3, 4, 5, 13, 14, 15}},
      {"a spectator sees the whole picture", 1, -1, true, 0, 6, {}},
      {"no split screen this frame", 1, 0, false, 0, 6, {}},
      {"local-viewport mode off", 0, 1, true, 0, 6, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    g_netplay_local_viewport = r.viewport_mode;
    g_netplay_standin_port = r.port;
    ws_split_trace_reset();
    if (r.split) split_screen_seen();
    std::vector<uint32_t> px = picture();
    int width = 6;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &width, 2), r.cropped);
    EXPECT_EQ(width, r.width);
    if (r.cropped) {
      EXPECT_EQ(std::vector<uint32_t>(px.begin(), px.begin() + 6), r.rows);
    } else {
      EXPECT_EQ(px, picture()) << "nothing moves";
    }
  }
  // Degenerate pictures are left alone.
  g_netplay_local_viewport = 1;
  split_screen_seen();
  std::vector<uint32_t> px = picture();
  int width = 1;
  EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &width, 2), 0);
  width = 6;
  EXPECT_EQ(crop_present_to_netplay_local_viewport(px.data(), &width, 0), 0);
  EXPECT_EQ(crop_present_to_netplay_local_viewport(nullptr, &width, 2), 0);
}

TEST_F(NetplayPresent, TheLocalViewNeedsAVisibleFifteenBitDisplay) {
  g_netplay_standin_view[0] = 16, g_netplay_standin_view[1] = 8;
  g_netplay_standin_view[2] = 160, g_netplay_standin_view[3] = 120;
  GpuDisplayInfo d{};
  d.width = 320, d.height = 240;
  unsigned x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(netplay_game_local_view(d, &x, &y, &w, &h));
  EXPECT_EQ(x, 16u);
  EXPECT_EQ(h, 120u);
  d.depth24 = 1;
  EXPECT_FALSE(netplay_game_local_view(d, &x, &y, &w, &h)) << "a 24-bit movie is shown whole";
  d.depth24 = 0, d.disabled = 1;
  EXPECT_FALSE(netplay_game_local_view(d, &x, &y, &w, &h));
  d.disabled = 0, d.height = 0;
  EXPECT_FALSE(netplay_game_local_view(d, &x, &y, &w, &h));
}

// A netplay 24-bit movie presents one frame in the divider; any other frame
// clears the countdown.
TEST_F(NetplayPresent, TheMovieDividerThinsPresents) {
  struct Row {
    const char *env;
    std::vector<bool> skipped;  // over six movie frames
  };
  const Row rows[] = {
      {nullptr, {false, true, false, true, false, true}},
      {"3", {false, true, true, false, true, true}},
      {"1", {false, false, false, false, false, false}},
      {"9", {false, true, false, true, false, true}},  // outside 1..8: 2
      {"x", {false, true, false, true, false, true}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.env ? r.env : "(unset)");
    netplay_present_reset_for_tests();
    if (r.env)
      ::setenv("PSX_NET_FMV_PRESENT_DIV", r.env, 1);
    else
      ::unsetenv("PSX_NET_FMV_PRESENT_DIV");
    for (size_t i = 0; i < r.skipped.size(); ++i)
      EXPECT_EQ(netplay_depth24_present_skip(true, true, true), r.skipped[i]) << "frame " << i;
  }
  ::unsetenv("PSX_NET_FMV_PRESENT_DIV");
  netplay_present_reset_for_tests();
  EXPECT_FALSE(netplay_depth24_present_skip(true, true, true));
  EXPECT_FALSE(netplay_depth24_present_skip(true, true, false)) << "no movie decoded lately";
  EXPECT_EQ(s_netplay_depth24_present_skip, 0);
  EXPECT_FALSE(netplay_depth24_present_skip(true, true, true)) << "the countdown started over";
  EXPECT_FALSE(netplay_depth24_present_skip(false, true, true));
  EXPECT_EQ(s_netplay_depth24_present_skip, 0);
}

// Rollback catch-up: with more than 24 confirmed ticks left a live present
// is allowed once per 150 ms; with 24 or fewer the last picture is held.
TEST_F(NetplayPresent, CatchUpPresentsLiveOnlyFarFromTheFrontier) {
  EXPECT_FALSE(netplay_replay_catchup_should_live_present(24));
  EXPECT_TRUE(netplay_replay_catchup_should_live_present(25));
  EXPECT_FALSE(netplay_replay_catchup_should_live_present(100)) << "less than 150 ms after the last live present";
  // The re-simulating frame of a stand-in session (tick 0) holds the picture
  // near the frontier and while movie media plays.
  netplay_present_reset_for_tests();
  g_netplay_standin_confirmed = 3;
  EXPECT_TRUE(netplay_rollback_holds_present(true));
  g_netplay_standin_confirmed = 40;
  EXPECT_FALSE(netplay_rollback_holds_present(true));
  g_netplay_standin_fmv_media = 1;
  EXPECT_TRUE(netplay_rollback_holds_present(true));
  EXPECT_FALSE(netplay_rollback_holds_present(false)) << "a frame that is not re-simulated presents";
  g_netplay_standin_confirmed = 0;
}

// With PSX_NETPLAY_TIMING the FPS readout shows the replayed ticks of the
// window as a share of its timing frames, beside the barrier's times.
TEST_F(NetplayPresent, TheTimingLineShowsTheReplayedShare) {
  kelvantor::test::SavedEnv saved_timing("PSX_NETPLAY_TIMING"), saved_fps("PSX_FPS_TELEMETRY");
  ::setenv("PSX_NETPLAY_TIMING", "1", 1);
  ::setenv("PSX_FPS_TELEMETRY", "1", 1);
  frame_diag_reset_for_tests();
  VirtualFrameClock clock(1000, 5000);
  ::testing::internal::CaptureStderr();
  fps_telemetry_tick(0, true, false);
  // Four barriers of 4 ms, 12 ms of guest time before each of the last three.
  uint64_t t = clock.now();
  for (int i = 0; i < 4; ++i) {
    netplay_timing_barrier_enter(t);
    netplay_timing_barrier_admitted(t, t + 4);
    t += 4 + 12;
  }
  g_netplay_standin_replay_ticks = 2;
  clock.set(t + 1000);
  fps_telemetry_tick(60, true, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("guest=12.00 ms/f admit=5.33 ms/f replay=67% present_gap_p95=0 ms max=0 ms (n=3)"),
            std::string::npos)
      << err;
  EXPECT_EQ(g_netplay_standin_replay_ticks, 0u) << "the readout took the replayed ticks";
  frame_diag_reset_for_tests();
}

// A windowed netplay frame is paced by its own tail: with catch-up frames in
// the budget it runs back to back, else it waits for the wall clock.
TEST(NetplayFrameTail, CatchUpFramesRunWithoutPacing) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  present_cadence_reset();
  host_frame_configure(false, false);
  VirtualFrameClock clock(1000000000ull, 1000000000ull);
  g_netplay_standin_catchup = 1;
  g_netplay_standin_catchup_used = 0;
  ASSERT_EQ(psx_netplay_catchup_budget(), 1);
  EXPECT_EQ(sdl_vblank_present_body().status, 1u) << "netplay active, the frame presented";
  for (int i = 0; i < 3; ++i) {
    clock.advance_ms(3.0);
    sdl_vblank_present();
  }
  EXPECT_EQ(g_netplay_standin_catchup_used, 3);
  EXPECT_TRUE(clock.waits().empty()) << "catch-up frames never wait";
  g_netplay_standin_catchup = 0;
  for (int i = 0; i < 3; ++i) {
    clock.advance_ms(3.0);
    sdl_vblank_present();
  }
  EXPECT_EQ(g_netplay_standin_catchup_used, 3);
  EXPECT_EQ(clock.waits().size(), 2u) << "paced frames wait for their deadline (the first sets it)";
  host_frame_configure(true, false);
  present_cadence_reset();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
