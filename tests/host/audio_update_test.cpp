// The per-frame audio update over a fake ring and clock: the mute around an
// FMV skip with its hangover and fade-in, sinking during fast forward, and
// the catch-up sink of a host that fell behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "devices/spu_audio_trace.h"
#include "host/audio_pump.h"
#include "host/audio_update.h"
#include "fake_audio_ring.h"
#include "host/present_cadence.h"
#include "host/resample_ring.h"

namespace {

namespace au = KelvantorV4::audio_update_test;

std::vector<int> g_pumps;  // the sink flag of every pump call
void record_pump(int sink) { g_pumps.push_back(sink); }

uint64_t g_counter = 0;
uint64_t fake_counter() { return g_counter; }
constexpr uint64_t kFrequency = 1000000;  // ticks per second

constexpr AudioUpdateInputs kLive{true, false, false, false};
constexpr AudioUpdateInputs kFmv{false, true, false, false};

class AudioUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    host_audio_reset_for_tests();
    au::reset();
    au::set_pump(record_pump);
    au::set_clock(fake_counter, kFrequency);
    present_cadence_reset();
    unsetenv("PSX_FAST_FORWARD_SPEED");
    g_pumps.clear();
    s_frame_pacer.deadline = 0;
    psx_audio_sync_set_enabled(1);
  }
  void TearDown() override {
    remove_fake_audio_ring();
    au::reset();
    host_audio_reset_for_tests();
    present_cadence_reset();
    unsetenv("PSX_FAST_FORWARD_SPEED");
    psx_audio_sync_set_enabled(0);
    s_frame_pacer.deadline = 0;
  }
  static void fake_ring(double fill_ms) { install_fake_audio_ring(100.0, fill_ms); }
};

TEST_F(AudioUpdate, AFiveFrameFmvSkipMutesThenEightLiveFramesWaitThenSoundFadesIn) {
  sdl_audio_fadein_left = 500;
  for (int i = 0; i < 5; ++i) {
    sdl_audio_update(kFmv);
    EXPECT_EQ(s_audio_gate, 1) << "skip frame " << i;
    EXPECT_TRUE(au::muted());
    EXPECT_EQ(au::hangover(), 8);
  }
  EXPECT_EQ(sdl_audio_fadein_left, 0) << "the fade-out took over the remaining fade-in";
  EXPECT_TRUE(g_pumps.empty()) << "no pump while muted";
  for (int i = 0; i < 8; ++i) {
    sdl_audio_update(kLive);
    EXPECT_EQ(s_audio_gate, 1) << "live frame " << i << " keeps the gate muted";
  }
  EXPECT_TRUE(g_pumps.empty());
  EXPECT_FALSE(g_audio_unmute_resync);
  sdl_audio_update(kLive);
  EXPECT_FALSE(au::muted());
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764);
  EXPECT_TRUE(g_audio_unmute_resync);
  EXPECT_EQ(g_pumps, std::vector<int>{0});
}

TEST_F(AudioUpdate, FastForwardSinksUnlessItRunsAtExactlyOneX) {
  struct Row {
    const char *speed;
    bool audio_sync;
    bool turbo, sink_enabled;
    int gate;
  };
  const Row rows[] = {
      {"1.0", true, false, false, 0},  {"1.5", true, false, false, 2}, {"max", true, false, false, 2},
      {"1.5", false, false, false, 0},  // without audio sync only turbo loads sink
      {"1.5", false, true, true, 2},    {"1.5", false, true, false, 0},
  };
  for (const Row &r : rows) {
    au::reset();
    au::set_pump(record_pump);
    g_pumps.clear();
    setenv("PSX_FAST_FORWARD_SPEED", r.speed, 1);
    psx_audio_sync_set_enabled(r.audio_sync ? 1 : 0);
    g_turbo_audio_sink_enabled = r.sink_enabled ? 1 : 0;
    sdl_audio_update(AudioUpdateInputs{true, false, r.turbo, !r.turbo});
    EXPECT_EQ(s_audio_gate, r.gate) << r.speed << " sync " << r.audio_sync << " turbo " << r.turbo;
    EXPECT_EQ(g_turbo_audio_sink_active, r.gate == 2 ? 1 : 0) << r.speed;
    EXPECT_EQ(g_pumps, std::vector<int>{r.gate == 2 ? 1 : 0}) << r.speed;
  }
}

TEST_F(AudioUpdate, LeavingASinkResetsTheRingAndFadesBackIn) {
  fake_ring(150.0);
  setenv("PSX_FAST_FORWARD_SPEED", "2", 1);
  s_drc.correction = 0.5;
  sdl_audio_update(AudioUpdateInputs{true, false, false, true});
  ASSERT_EQ(s_audio_gate, 2);
  g_audio_unmute_resync = false;
  sdl_audio_update(kLive);
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(g_turbo_audio_sink_active, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764);
  EXPECT_TRUE(g_audio_unmute_resync);
  EXPECT_EQ(s_drc.correction, 0.0) << "the ring's controller starts again";
  EXPECT_EQ(g_pumps, (std::vector<int>{1, 0}));
}

TEST_F(AudioUpdate, ABehindHostCatchesUpOnlyWhileTheRingHoldsItsTarget) {
  fake_ring(150.0);
  const uint64_t frame_ticks = static_cast<uint64_t>(kFrequency * g_frame_period_ms / 1000.0);
  s_frame_pacer.deadline = 10 * kFrequency;
  // Behind by more than a frame with new underruns: catch-up on, and the ring
  // holds more than its 100 ms target, so this frame's audio is discarded.
  g_counter = s_frame_pacer.deadline + frame_ticks + 1;
  s_drc.stats.underrun_frames = 40;
  sdl_audio_update(kLive);
  EXPECT_TRUE(au::catchup_active());
  EXPECT_EQ(s_audio_gate, 2);
  // Still behind but no new underruns: catch-up stays on.
  sdl_audio_update(kLive);
  EXPECT_TRUE(au::catchup_active());
  EXPECT_EQ(s_audio_gate, 2);
  // The first frame that starts before its deadline switches it off.
  g_counter = s_frame_pacer.deadline - 1;
  sdl_audio_update(kLive);
  EXPECT_FALSE(au::catchup_active());
  EXPECT_EQ(s_audio_gate, 0);
  EXPECT_EQ(sdl_audio_fadein_left, 1764) << "the sound fades back in";
}

TEST_F(AudioUpdate, CatchUpNeverStarvesTheDeviceNorEngagesForOtherReasons) {
  const uint64_t frame_ticks = static_cast<uint64_t>(kFrequency * g_frame_period_ms / 1000.0);
  struct Row {
    const char *what;
    double fill_ms;
    bool sync;
    bool fmv;
    uint64_t behind;  // ticks past the deadline
    bool active;
    bool sink;
  };
  const Row rows[] = {
      {"below the target: on, but nothing discarded", 50.0, true, false, frame_ticks + 1, true, false},
      {"less than a frame behind", 150.0, true, false, frame_ticks - 1, false, false},
      {"audio sync off: free running", 150.0, false, false, frame_ticks + 1, false, false},
      {"an FMV skip owns the sound", 150.0, true, true, frame_ticks + 1, false, false},
  };
  for (const Row &r : rows) {
    au::reset();
    au::set_clock(fake_counter, kFrequency);
    remove_fake_audio_ring();
    fake_ring(r.fill_ms);
    psx_audio_sync_set_enabled(r.sync ? 1 : 0);
    s_frame_pacer.deadline = 10 * kFrequency;
    g_counter = s_frame_pacer.deadline + r.behind;
    s_drc.stats.underrun_frames = 40;
    EXPECT_EQ(sdl_audio_catchup_sink(false, r.fmv), r.sink) << r.what;
    EXPECT_EQ(au::catchup_active(), r.active) << r.what;
  }
  // Without a device and a ready ring the catch-up sink is off.
  remove_fake_audio_ring();
  EXPECT_FALSE(sdl_audio_catchup_sink(false, false));
  EXPECT_FALSE(au::catchup_active());
}

}  // namespace
