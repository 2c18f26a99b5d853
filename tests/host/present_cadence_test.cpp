// Presentation cadence rules: the swap interval, who owns the clock, the
// cadence line, the fast-forward multiplier, the video-standard switch and
// the refresh override with a window on SDL's dummy driver.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>

#include "core/interrupts.h"
#include "host/host_window.h"
#include "host/present_cadence.h"

namespace {

class PresentCadence : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);  // the verdict must not depend on the host kernel
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");  // no display needed
    present_cadence_reset();
  }
  void TearDown() override {
    unsetenv("PSX_TRUST_DRIVER_VSYNC");
    unsetenv("PSX_FAST_FORWARD_SPEED");
    unsetenv("PSX_HOST_REFRESH_HZ");
    present_cadence_reset();
  }
  static std::string cadence_line() {
    testing::internal::CaptureStdout();
    log_present_cadence();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(PresentCadence, SwapIntervalClockOwnerAndLogLine) {
  struct Row {
    const char *name;
    double refresh;
    double period_ms;  // pacer period
    int vsync;
    int interpolation;
    int slow_disabled;
    int want_interval;
    int want_owns;
    const char *want_line;
  };
  const double ntsc = kNtscFramePeriodMs;
  const Row rows[] = {
      {"60 Hz panel, NTSC guest", 60.0, 1000.0 / 60.0, 1, 0, 0, 1, 1,
       "kelvantor: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
      {"75 Hz panel keeps guest pacing with synchronized swaps", 75.0, ntsc, 1, 0, 0, 1, 0,
       "kelvantor: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 75 Hz panel\n"},
      {"50 Hz panel under an NTSC guest", 50.0, ntsc, 1, 0, 0, 0, 0,
       "kelvantor: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 50 Hz panel\n"},
      {"adaptive vsync", 60.0, 1000.0 / 60.0, -1, 0, 0, -1, 1,
       "kelvantor: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
      {"variable refresh never swaps", 60.0, 1000.0 / 60.0, 2, 0, 0, 0, 0,
       "kelvantor: present cadence: wall-clock pacer (16.6667 ms/frame); driver vsync off on 60 Hz panel\n"},
      {"vsync off", 60.0, 1000.0 / 60.0, 0, 0, 0, 0, 0,
       "kelvantor: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
      {"interpolation owns presents", 60.0, 1000.0 / 60.0, 1, 1, 0, 0, 0,
       "kelvantor: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
      {"vsync dropped after slow presents", 60.0, 1000.0 / 60.0, 1, 0, 1, 0, 0,
       "kelvantor: present cadence: wall-clock pacer (16.6667 ms/frame); driver vsync off on 60 Hz panel\n"},
      {"unknown refresh", 0.0, ntsc, 1, 0, 0, 0, 0,
       "kelvantor: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
      {"uncapped", 60.0, 0.0, 0, 0, 0, 0, 0, "kelvantor: present cadence: uncapped (no pacer, no vsync)\n"},
  };
  for (const Row &r : rows) {
    present_cadence_reset();
    g_host_refresh_hz = r.refresh;
    g_frame_period_ms = r.period_ms;
    g_video_vsync = r.vsync;
    g_frame_interpolation = r.interpolation;
    g_present_vsync_disabled = r.slow_disabled;
    EXPECT_EQ(present_effective_swap_interval(), r.want_interval) << r.name;
    EXPECT_EQ(psx_present_vsync_owns_cadence(), r.want_owns) << r.name;
    EXPECT_EQ(cadence_line(), r.want_line) << r.name;
    EXPECT_EQ(present_should_wall_pace(), r.period_ms > 0.0 ? 1 : 0) << r.name;
  }
}

TEST_F(PresentCadence, FastForwardMultiplier) {
  struct Row {
    const char *env;  // null = unset
    double preference;
    double want;
  };
  const Row rows[] = {
      {"2.25", 4.0, 2.3}, {"17", 4.0, 4.0},  {"max", 4.0, -1.0}, {"MAX", 4.0, -1.0}, {"0", 4.0, -1.0},
      {"1", 4.0, 1.0},    {"16", 4.0, 16.0}, {"0.5", 4.0, 4.0},  {"3x", 4.0, 4.0},   {"", 3.0, 3.0},
      {nullptr, 7.0, 5.0}, {nullptr, 0.5, 1.0}, {nullptr, 2.34, 2.3}, {nullptr, 1e308 * 10, 4.0},
  };
  for (const Row &r : rows) {
    if (r.env)
      setenv("PSX_FAST_FORWARD_SPEED", r.env, 1);
    else
      unsetenv("PSX_FAST_FORWARD_SPEED");
    g_fast_forward_preference = r.preference;
    EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), r.want) << (r.env ? r.env : "(unset)") << " " << r.preference;
  }
}

TEST_F(PresentCadence, RefreshOverrideAndVideoStandardWithAWindow) {
  setenv("PSX_HOST_REFRESH_HZ", "60", 1);
  HostWindowOptions options;
  options.hidden = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(host_window_open(options));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kelvantor: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kelvantor: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"),
            std::string::npos)
      << out;
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60.0);

  // A PAL guest on the 60 Hz panel: guest pacing at 50 Hz, synchronized
  // swaps (60 >= 0.98 x 50) but no clock ownership.
  psx_video_timing_set_pal(1);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "kelvantor: guest video standard PAL: pacing 50.00 Hz\n"
            "kelvantor: host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"
            "kelvantor: present cadence: wall-clock pacer (20.0000 ms/frame); synchronized swaps on 60 Hz panel\n");
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);
  // The same generation again changes nothing.
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  psx_video_timing_set_pal(0);
  host_window_close();
}

}  // namespace
