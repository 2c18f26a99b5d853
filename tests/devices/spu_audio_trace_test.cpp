// Audio trace: tap statistics, the event ring, pump counters, the audio-sync
// option, and counters fed from two threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "devices/spu_audio_trace.h"

namespace {

class AudioTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { audio_trace_init(); }
};

AudioTraceStats stats() {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  return s;
}

}  // namespace

TEST_F(AudioTraceTest, TapCountsSilentAudibleAndPeak) {
  const int16_t frames[] = {0, 0, 256, -10, -32768, 0, 100, 257, 0, -1};
  audio_trace_pcm(2, frames, 5);
  AudioTraceStats s = stats();
  EXPECT_EQ(s.total[2], 5u);
  EXPECT_EQ(s.nonsilent[2], 4u);
  EXPECT_EQ(s.audible[2], 2u);  // 256 is not above 256; −32768 and 257 are
  EXPECT_EQ(s.peak[2], 32768u);
  EXPECT_EQ(s.total[0], 0u);
  // Ignored: a tap above 3, a null buffer, a count of 0 or below.
  audio_trace_pcm(4, frames, 5);
  audio_trace_pcm(1, nullptr, 5);
  audio_trace_pcm(1, frames, 0);
  audio_trace_pcm(1, frames, -3);
  EXPECT_EQ(stats().total[1], 0u);
  EXPECT_EQ(audio_trace_tap_total(2), 5u);
  EXPECT_EQ(audio_trace_tap_total(9), 0u);
}

TEST_F(AudioTraceTest, TapRates) {
  EXPECT_EQ(audio_trace_tap_rate(2), 44100u);
  audio_trace_set_tap_rate(2, 48000);
  audio_trace_set_tap_rate(1, 0);
  audio_trace_set_tap_rate(5, 22050);
  EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
  EXPECT_EQ(audio_trace_tap_rate(1), 44100u);
  EXPECT_EQ(audio_trace_tap_rate(5), 44100u);
  audio_trace_set_tap_rate(2, 44100);
}

TEST_F(AudioTraceTest, EventRingKeepsTheNewestOldestFirst) {
  AudioTraceEvent probe;
  EXPECT_EQ(audio_trace_events_get(&probe, 0), 0u);
  EXPECT_EQ(audio_trace_events_get(nullptr, 5), 0u);
  for (uint32_t i = 0; i < 600000; ++i) audio_trace_event(AUDIO_EV_CD_SECTOR, i, 0);
  EXPECT_EQ(audio_trace_events_total(), 600000u);
  std::vector<AudioTraceEvent> out(1000000);
  ASSERT_EQ(audio_trace_events_get(out.data(), 1000000), 524288u);
  for (uint32_t i = 0; i < 524288; ++i) {
    ASSERT_EQ(out[i].seq, 600000u - 524288u + i);
    ASSERT_EQ(out[i].value, 600000u - 524288u + i);
  }
  ASSERT_EQ(audio_trace_events_get(out.data(), 3), 3u);
  EXPECT_EQ(out[2].seq, 599999u);
}

TEST_F(AudioTraceTest, EventFieldsAndPumpCounters) {
  EXPECT_EQ(stats().queue_lowater, 0u);  // no pump event yet
  const int16_t frame[] = {5, 5};
  audio_trace_pcm(0, frame, 1);
  audio_trace_note_frame(77);
  audio_trace_event(AUDIO_EV_PUMP, 1000, 4096);
  audio_trace_event(AUDIO_EV_PUMP, 800, 512);
  audio_trace_event(AUDIO_EV_PUMP, 900, 8192);
  audio_trace_event(AUDIO_EV_PUMP_SKIP, 9000, 0);
  audio_trace_event(AUDIO_EV_UNDERRUN, 1, 1);
  audio_trace_event(AUDIO_EV_MUTE, 0, 0);
  audio_trace_event(AUDIO_EV_UNMUTE, 0, 0);
  audio_trace_event(AUDIO_EV_UNMUTE, 0, 0);
  AudioTraceStats s = stats();
  EXPECT_EQ(s.pump_calls, 3u);
  EXPECT_EQ(s.queue_hiwater, 8192u);
  EXPECT_EQ(s.queue_lowater, 512u);
  EXPECT_EQ(s.pump_skips, 1u);
  EXPECT_EQ(s.underruns, 1u);
  EXPECT_EQ(s.mute_events, 1u);
  EXPECT_EQ(s.unmute_events, 2u);
  EXPECT_EQ(s.events_total, 8u);
  AudioTraceEvent ev;
  ASSERT_EQ(audio_trace_events_get(&ev, 1), 1u);
  EXPECT_EQ(ev.type, AUDIO_EV_UNMUTE);
  EXPECT_EQ(ev.frame, 77u);
  EXPECT_EQ(ev.tap0_total, 1u);
  EXPECT_EQ(ev.reserved, 0);
  EXPECT_EQ(audio_trace_dump_wav(0), -1);
}

TEST_F(AudioTraceTest, AudioSyncOption) {
  psx_audio_sync_set_enabled(7);
  EXPECT_EQ(psx_audio_sync_enabled(), 1);
  EXPECT_EQ(psx_audio_sync_target(120), 80);
  psx_audio_sync_set_enabled(0);
  EXPECT_EQ(psx_audio_sync_enabled(), 0);
  EXPECT_EQ(psx_audio_sync_target(120), 120);
}

TEST_F(AudioTraceTest, HostThreadAndEmulationThreadCountTogether) {
  // The host may feed tap 2 and log pump events from its audio thread while
  // the emulation thread feeds tap 0 and logs its own events.
  constexpr int kRounds = 20000;
  const int16_t loud[] = {1000, -1000, 200, 200};
  auto host = [&] {
    for (int i = 0; i < kRounds; ++i) {
      audio_trace_pcm(2, loud, 2);
      audio_trace_event(AUDIO_EV_PUMP, 0, static_cast<uint32_t>(i));
    }
  };
  auto emu = [&] {
    for (int i = 0; i < kRounds; ++i) {
      audio_trace_pcm(0, loud, 2);
      audio_trace_pcm(2, loud, 1);
      audio_trace_event(AUDIO_EV_SPU_REG, 0x1F801C00, 0);
    }
  };
  std::thread a(host), b(emu);
  a.join();
  b.join();
  AudioTraceStats s = stats();
  EXPECT_EQ(s.total[2], 3u * kRounds);
  EXPECT_EQ(s.nonsilent[2], 3u * kRounds);
  EXPECT_EQ(s.audible[2], 2u * kRounds);
  EXPECT_EQ(s.total[0], 2u * kRounds);
  EXPECT_EQ(s.events_total, 2u * kRounds);
  EXPECT_EQ(s.pump_calls, static_cast<uint64_t>(kRounds));
  EXPECT_EQ(s.queue_hiwater, static_cast<uint32_t>(kRounds - 1));
  EXPECT_EQ(s.queue_lowater, 0u);
  // Every slot was written by exactly one producer.
  std::vector<AudioTraceEvent> out(2 * kRounds);
  ASSERT_EQ(audio_trace_events_get(out.data(), 2 * kRounds), 2u * kRounds);
  for (uint32_t i = 0; i < 2u * kRounds; ++i) ASSERT_EQ(out[i].seq, i);
}
