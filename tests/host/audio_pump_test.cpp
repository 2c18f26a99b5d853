// The host audio pump and device layer on SDL's dummy audio driver: the path
// choice, draining the SPU output ring (limits, sink, mute, resync), fade-in
// and volume, the device feed's chunks and the statistics.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/cycles.h"
#include "devices/spu.h"
#include "host/audio_device.h"
#include "host/audio_pump.h"

namespace {

constexpr uint64_t kCyclesPerFrame = 768;  // one 44.1 kHz output frame of guest time

class AudioPump : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KELVANTOR_AUDIO_LEGACY");
    SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");  // a device that always opens, silently
    host_audio_reset_for_tests();
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
    psx_cycle_count = 0;
    spu_init();
    spu_set_output_gate(nullptr);
  }
  void TearDown() override {
    host_audio_reset_for_tests();
    psx_sdl_audio_close(0);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv("KELVANTOR_AUDIO_LEGACY");
  }
  // Opens a paused legacy-style device (no callback): queued bytes stay put.
  static void open_paused_device() {
    PsxAudioSpec want{44100, 0x8010, 2, 1024, nullptr, nullptr};
    sdl_audio_device = psx_sdl_audio_open(&want, nullptr);
    ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
  }
  static void render(uint32_t frames) {
    psx_cycle_count += kCyclesPerFrame * frames;
    spu_catch_up();
  }
};

TEST_F(AudioPump, LegacyPathChoice) {
  struct Row {
    const char *value;  // null = unset
    bool legacy;
  };
  const Row rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
  for (const Row &r : rows) {
    host_audio_reset_for_tests();
    if (r.value)
      setenv("KELVANTOR_AUDIO_LEGACY", r.value, 1);
    else
      unsetenv("KELVANTOR_AUDIO_LEGACY");
    EXPECT_EQ(audio_legacy_mode(), r.legacy) << (r.value ? r.value : "(unset)");
    setenv("KELVANTOR_AUDIO_LEGACY", r.legacy ? "0" : "1", 1);
    EXPECT_EQ(audio_legacy_mode(), r.legacy) << "decided once";
  }
}

TEST_F(AudioPump, OnePumpPlaysAtMost2048Frames) {
  setenv("KELVANTOR_AUDIO_LEGACY", "1", 1);
  open_paused_device();
  render(3000);
  ASSERT_EQ(spu_output_available(), 3000u);
  sdl_audio_pump(0);
  EXPECT_EQ(spu_output_available(), 0u) << "952 dropped, 2048 taken";
  EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 2048 * 4);
  // More than 200 ms queued: the next pump drops its frames.
  render(735);
  psx_sdl_audio_queue(sdl_audio_device, std::vector<char>(30000).data(), 30000);
  const int before = psx_sdl_audio_queued_size(sdl_audio_device);
  sdl_audio_pump(0);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), before);
}

TEST_F(AudioPump, GatesSinkAndResync) {
  setenv("KELVANTOR_AUDIO_LEGACY", "1", 1);
  open_paused_device();
  // Gate 2 sinks: drained, nothing played.
  s_audio_gate = 2;
  render(1000);
  sdl_audio_pump_midframe();
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(g_turbo_audio_sink_frames, 1000u);
  EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 0);
  // Gate 1 mutes: the SPU renders nothing into its ring, the pump is idle.
  s_audio_gate = 1;
  spu_set_output_gate(spu_output_suppressed);
  EXPECT_TRUE(spu_output_suppressed());
  render(500);
  sdl_audio_pump_midframe();
  EXPECT_EQ(spu_output_available(), 0u);
  spu_set_output_gate(nullptr);
  s_audio_gate = 0;
  // A resync request discards what is pending and plays nothing; the next
  // pump plays.
  render(600);
  g_audio_cycle_resync = true;
  sdl_audio_pump(0);
  EXPECT_EQ(spu_output_available(), 0u);
  EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 0);
  EXPECT_FALSE(g_audio_cycle_resync);
  render(600);
  sdl_audio_pump(0);
  EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 600 * 4);
}

TEST_F(AudioPump, RingPathPushesUnderTheDeviceLock) {
  std::vector<uint8_t> sink;
  PsxAudioSpec want{44100, 0x8010, 2, 1024, sdl_drc_callback, nullptr};
  sdl_audio_device = psx_sdl_audio_open(&want, nullptr);
  ASSERT_NE(sdl_audio_device, 0u);
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = c.output_rate = 44100.0;
  ASSERT_EQ(rab_init(&s_drc, &c), 0);
  s_drc_ready = true;
  render(1500);
  sdl_audio_pump(0);
  EXPECT_EQ(s_drc.stats.frames_pushed, 1500u);
  double fill = -1, target = -1, correction = -1;
  uint64_t underruns = 9, drops = 9;
  int legacy = -1, rate = 0;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate), 1);
  EXPECT_EQ(legacy, 0);
  EXPECT_EQ(target, 180.0);
  EXPECT_NEAR(fill, (1500 - 15) / 44.1, 1e-9);
  EXPECT_EQ(underruns, 0u);
  EXPECT_EQ(rate, 44100);
  // With the ring not ready the device callback plays silence and the
  // statistics report the stream instead.
  rab_free(&s_drc);
  s_drc_ready = false;
  std::vector<uint8_t> buf(64, 0xAB);
  sdl_drc_callback(nullptr, buf.data(), 64);
  for (uint8_t b : buf) ASSERT_EQ(b, 0);
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate), 1);
  EXPECT_EQ(target, 0.0);
  EXPECT_EQ(drops, 0u);
}

std::vector<int> s_chunks;
void recording_callback(void *, uint8_t *buffer, int length) {
  s_chunks.push_back(length);
  std::fill(buffer, buffer + length, 0);
}

TEST_F(AudioPump, TheFeedServesChunksOfAtMost16KiB) {
  PsxAudioSpec want{44100, 0x8010, 2, 1024, recording_callback, nullptr};
  PsxAudioSpec got{};
  ASSERT_NE(psx_sdl_audio_open(&want, &got), 0u);
  EXPECT_EQ(got.freq, 44100);
  EXPECT_EQ(got.samples, 1024);
  EXPECT_EQ(got.callback, nullptr) << "the result carries only the format";
  EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u) << "one device at a time";
  s_chunks.clear();
  psx_sdl3_audio_feed_bytes(nullptr, 40000);
  EXPECT_EQ(s_chunks, (std::vector<int>{16384, 16384, 7232}));
  psx_sdl_audio_close(0);
  s_chunks.clear();
  psx_sdl3_audio_feed_bytes(nullptr, 40000);
  EXPECT_TRUE(s_chunks.empty()) << "no callback after close";
  EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
  EXPECT_EQ(psx_sdl_audio_queue(0, "x", 1), -1);
  EXPECT_EQ(psx_sdl_audio_resume(0), -1);
}

TEST(AudioFade, FadeInAndVolume) {
  // A 1764-frame fade over pumps of 735 frames: 0 -> 0.42, 0.42 -> 0.83,
  // then 1.0 over the first 294 frames of the third.
  int32_t left = 1764;
  struct Pump {
    double first_gain;
    int probe;  // a frame and its expected gain
    double probe_gain;
    int32_t left_after;
  };
  const Pump pumps[] = {{0.0, 734, 734.0 / 1764, 1029},
                        {735.0 / 1764, 734, 1469.0 / 1764, 294},
                        {1470.0 / 1764, 293, 1763.0 / 1764, 0}};
  for (const Pump &p : pumps) {
    std::vector<int16_t> v(735 * 2, 10000);
    audio_apply_fade_and_volume(v.data(), 735, &left, 100);
    EXPECT_NEAR(v[0], 10000 * p.first_gain, 1.0);
    EXPECT_EQ(v[0], v[1]) << "both channels share the gain";
    EXPECT_NEAR(v[2 * p.probe], 10000 * p.probe_gain, 1.0);
    EXPECT_EQ(left, p.left_after);
  }
  std::vector<int16_t> after(2, 10000);
  audio_apply_fade_and_volume(after.data(), 1, &left, 100);
  EXPECT_EQ(after[0], 10000) << "the fade is over";
  EXPECT_EQ(left, 0);
  struct Vol {
    int volume;
    int16_t in, out;
  };
  const Vol rows[] = {{50, -3, -1}, {50, 3, 1}, {100, -3, -3}, {0, 32767, 0}, {99, 100, 99}};
  for (const Vol &r : rows) {
    int16_t frame[2] = {r.in, r.in};
    int32_t none = 0;
    audio_apply_fade_and_volume(frame, 1, &none, r.volume);
    EXPECT_EQ(frame[0], r.out) << r.volume << " " << r.in;
  }
}

}  // namespace
