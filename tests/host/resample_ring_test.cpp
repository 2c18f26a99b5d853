// The resampling audio ring: initialisation refusals, priming, unity gain at
// the target, the controller's deadband and slew, overruns, underruns with
// their fades, resuming after a sink, saturation, and a long drift run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/resample_ring.h"

namespace {

RabConfig runtime_config(double output_rate = 44100.0, double target_ms = 180.0) {
  RabConfig c;
  rab_config_defaults(&c);
  c.input_rate = 44100.0;
  c.output_rate = output_rate;
  c.target_ms = target_ms;
  return c;
}

struct Ring {
  RabState s{};
  explicit Ring(const RabConfig &c) { EXPECT_EQ(rab_init(&s, &c), 0); }
  ~Ring() { rab_free(&s); }
  void push_constant(int frames, int16_t left, int16_t right) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i) v.insert(v.end(), {left, right});
    rab_push(&s, v.data(), frames);
  }
  std::vector<int16_t> pull(int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x7777);
    rab_pull(&s, out.data(), frames);
    return out;
  }
};

int frames_for_ms(double ms) { return static_cast<int>(std::lround(ms * 44.1)); }
// The read position starts at half_taps - 1 = 15, so the first 15 frames
// pushed are history for the filter, not fill.
constexpr int kLead = 15;
// Frames a pull can filter out of `pushed` frames from a fresh ring.
int playable(int pushed) { return pushed - 16 - kLead; }

TEST(ResampleRing, InitialisationChecksInOrder) {
  struct Row {
    const char *name;
    void (*edit)(RabConfig &);
    int want;
  };
  const Row rows[] = {
      {"defaults", [](RabConfig &) {}, 0},
      {"mono", [](RabConfig &c) { c.channels = 1; }, 0},
      {"three channels", [](RabConfig &c) { c.channels = 3; }, 2},
      {"zero channels, taps 3 too", [](RabConfig &c) { c.channels = 0, c.taps = 3; }, 2},
      {"taps 3", [](RabConfig &c) { c.taps = 3; }, 3},
      {"odd taps", [](RabConfig &c) { c.taps = 33; }, 3},
      {"taps 4, phases 16", [](RabConfig &c) { c.taps = 4, c.phases = 16; }, 0},
      {"phases 15", [](RabConfig &c) { c.phases = 15; }, 4},
      {"input rate 0", [](RabConfig &c) { c.input_rate = 0; }, 5},
      {"negative output rate", [](RabConfig &c) { c.output_rate = -48000; }, 5},
      {"NaN output rate", [](RabConfig &c) { c.output_rate = std::nan(""); }, 5},
  };
  for (const Row &r : rows) {
    RabConfig c = runtime_config();
    r.edit(c);
    RabState s{};
    EXPECT_EQ(rab_init(&s, &c), r.want) << r.name;
    EXPECT_EQ(s.filter != nullptr, r.want == 0) << r.name;
    EXPECT_EQ(s.ring != nullptr, r.want == 0) << r.name;
    rab_free(&s);
    EXPECT_EQ(s.filter, nullptr);
  }
  RabConfig c = runtime_config();
  RabState s{};
  EXPECT_EQ(rab_init(nullptr, &c), 1);
  EXPECT_EQ(rab_init(&s, nullptr), 1);
  rab_free(nullptr);

  ASSERT_EQ(rab_init(&s, &c), 0);
  EXPECT_EQ(s.ring_frames, 12382) << "280 ms at 44.1 kHz plus taps and two";
  EXPECT_DOUBLE_EQ(s.read_pos, 15.0);
  EXPECT_DOUBLE_EQ(s.step, 1.0);
  // Every phase row has unity gain at DC.
  for (int p = 0; p < c.phases; p += 37) {
    double sum = 0;
    for (int k = 0; k < c.taps; ++k) sum += s.filter[p * c.taps + k];
    EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
  }
  rab_free(&s);
}

TEST(ResampleRing, SilentUntilPrimed) {
  Ring r(runtime_config());
  r.push_constant(frames_for_ms(100), 12000, -12000);
  for (int16_t v : r.pull(512)) ASSERT_EQ(v, 0);
  EXPECT_DOUBLE_EQ(r.s.read_pos, 15.0) << "the read position waits while priming";
  RabStats st{};
  rab_get_stats(&r.s, &st);
  EXPECT_EQ(st.underrun_frames, 0u) << "nothing is counted before the first priming";
  EXPECT_EQ(st.frames_pulled, 512u);
  EXPECT_EQ(st.frames_pushed, static_cast<uint64_t>(frames_for_ms(100)));
}

TEST(ResampleRing, AtTheTargetAConstantPassesUnchanged) {
  Ring r(runtime_config(44100.0, 20.0));
  r.push_constant(frames_for_ms(20) + 16, 10000, -5000);
  std::vector<int16_t> out;
  for (int i = 0; i < 20; ++i) {
    out = r.pull(256);
    r.push_constant(256, 10000, -5000);  // the fill stays at the target
    EXPECT_EQ(r.s.correction, 0.0);
    EXPECT_EQ(r.s.step, 1.0);
    EXPECT_EQ(r.s.read_pos, std::floor(r.s.read_pos)) << "the fraction stays 0: phase 0 every frame";
  }
  // The fade-in (3 ms) is long over: unity gain at DC.
  for (size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], 10000) << i;
    ASSERT_EQ(out[i + 1], -5000) << i;
  }
}

TEST(ResampleRing, DeadbandAndSlewOfTheCorrection) {
  struct Row {
    double above_ms;
    bool corrects;
  };
  const Row rows[] = {{0.9, false}, {-0.9, false}, {2.0, true}, {-2.0, true}, {20.0, true}};
  for (const Row &row : rows) {
    Ring r(runtime_config(44100.0, 100.0));
    r.push_constant(frames_for_ms(100.0 + std::max(row.above_ms, 0.0)) + kLead, 100, 100);
    if (row.above_ms < 0) {
      r.s.primed = 1;
      r.s.read_pos += row.above_ms * -44.1;
    }
    const int frames = 441;  // 10 ms
    (void)r.pull(frames);
    const double slew = 0.0075 * frames / 44100.0;
    if (!row.corrects) {
      EXPECT_EQ(r.s.correction, 0.0) << row.above_ms;
    } else {
      EXPECT_GT(r.s.correction * row.above_ms, 0.0) << row.above_ms << ": a fuller ring consumes faster";
      EXPECT_LE(std::fabs(r.s.correction), slew + 1e-15) << row.above_ms;
      EXPECT_DOUBLE_EQ(r.s.step, 1.0 + r.s.correction);
    }
  }
}

TEST(ResampleRing, AFullRingDropsItsOldestFrames) {
  Ring r(runtime_config());
  const int64_t cap = r.s.ring_frames;
  r.push_constant(static_cast<int>(cap - 1 + kLead), 1, 1);
  const double fill = rab_fill_ms(&r.s);
  RabStats st{};
  rab_get_stats(&r.s, &st);
  EXPECT_EQ(st.overrun_frames, 0u);
  r.push_constant(5, 2, 2);
  rab_get_stats(&r.s, &st);
  EXPECT_EQ(st.overrun_frames, 5u);
  EXPECT_DOUBLE_EQ(rab_fill_ms(&r.s), fill);
  rab_push(&r.s, nullptr, 5);
  int16_t one[2] = {3, 3};
  rab_push(&r.s, one, 0);
  rab_get_stats(&r.s, &st);
  EXPECT_EQ(st.frames_pushed, static_cast<uint64_t>(cap - 1 + kLead + 5));
}

TEST(ResampleRing, RunningDryFadesOutAndBackIn) {
  Ring r(runtime_config(44100.0, 20.0));
  const int primed = frames_for_ms(20) + kLead;
  r.push_constant(primed, 16000, 16000);
  // Play everything that is there, then keep pulling.
  std::vector<int16_t> out = r.pull(playable(primed));
  RabStats st{};
  rab_get_stats(&r.s, &st);
  EXPECT_EQ(st.underrun_frames, 0u);
  out = r.pull(400);
  rab_get_stats(&r.s, &st);
  const uint64_t dry = st.underrun_frames;
  EXPECT_GT(dry, 380u) << "one underrun per output frame once dry";
  const int fade = static_cast<int>(std::ceil(44100 * 0.003));  // 133 frames
  const size_t first_dry = (400 - dry) * 2;
  EXPECT_GT(out[first_dry], 15000) << "the held sample starts near its last value";
  for (size_t i = first_dry; i + 2 < out.size(); i += 2) EXPECT_GE(out[i], out[i + 2]) << "monotonic fade " << i;
  EXPECT_EQ(out[first_dry + 2 * fade], 0) << "silent within 3 ms";
  EXPECT_EQ(out.back(), 0);
  // Input returns: playback resumes at once (still primed) with a fade-in.
  r.push_constant(2000, 16000, 16000);
  out = r.pull(200);
  rab_get_stats(&r.s, &st);
  EXPECT_EQ(st.underrun_frames, dry);
  EXPECT_LT(out[0], 1000);
  EXPECT_EQ(out[2 * 150], 16000);
}

TEST(ResampleRing, ResumeAfterSinkRefillsToTheTarget) {
  Ring r(runtime_config());
  r.push_constant(frames_for_ms(190), 8000, 8000);
  (void)r.pull(441);  // primed and playing
  r.s.correction = 0.004;
  r.s.read_pos += frames_for_ms(90);  // 100 ms left
  rab_resume_after_sink(&r.s);
  EXPECT_EQ(r.s.primed, 0);
  EXPECT_EQ(r.s.correction, 0.0);
  EXPECT_EQ(r.s.step, 1.0);
  // Silent until 180 ms are buffered again.
  std::vector<int16_t> out = r.pull(1000);
  EXPECT_EQ(out[2 * 999], 0);
  EXPECT_NEAR(rab_fill_ms(&r.s), 89.7, 0.1);
  const int missing = static_cast<int>(std::ceil((180.0 - rab_fill_ms(&r.s)) * 44.1));
  r.push_constant(missing - 10, 8000, 8000);
  out = r.pull(10);
  EXPECT_EQ(out[2 * 9], 0) << "just under 180 ms buffered: still priming";
  r.push_constant(10, 8000, 8000);
  out = r.pull(600);
  EXPECT_EQ(out[2 * 599], 8000);
}

TEST(ResampleRing, OutputSaturates) {
  Ring r(runtime_config());
  r.s.primed = 1;
  r.s.gain = 1.0;
  r.s.last_sample[0] = 1.2f;
  r.s.last_sample[1] = -1.2f;
  const std::vector<int16_t> out = r.pull(1);  // dry: the held sample, gain just below 1
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
}

// 44.1 kHz bursts of 735 frames per 1/60 s against a 48 kHz device running
// 0.3 % fast or slow: the ring settles where the proportional controller
// holds the needed correction, kp x error = the clock offset, with no
// underrun once playing.
TEST(ResampleRing, DriftSettlesAtTheProportionalOffset) {
  for (double drift : {0.003, -0.003}) {
    Ring r(runtime_config(48000.0, 180.0));
    const double device_rate = 48000.0 * (1.0 + drift);
    std::vector<int16_t> burst(735 * 2, 4000);
    std::vector<int16_t> out(1024 * 2);
    double t_push = 0, t_pull = 0;
    const double seconds = 240.0;
    uint64_t underruns_after_start = 0;
    bool playing = false;
    while (t_push < seconds) {
      if (t_push <= t_pull) {
        rab_push(&r.s, burst.data(), 735);
        t_push += 1.0 / 60.0;
      } else {
        rab_pull(&r.s, out.data(), 1024);
        t_pull += 1024.0 / device_rate;
        if (r.s.primed && !playing) {
          playing = true;
          underruns_after_start = r.s.stats.underrun_frames;
        }
      }
    }
    // Input consumed per second equals input produced: (1 + c) x device rate
    // x 44100 / 48000 = 44100.
    const double want_c = 48000.0 / device_rate - 1.0;
    EXPECT_NEAR(r.s.correction, want_c, 0.0003) << drift;
    const double want_fill = 180.0 * (1.0 + want_c / 0.02);
    EXPECT_NEAR(r.s.stats.fill_ms, want_fill, 15.0) << drift;
    EXPECT_EQ(r.s.stats.underrun_frames, underruns_after_start) << drift;
    EXPECT_EQ(r.s.stats.overrun_frames, 0u) << drift;
  }
}

}  // namespace
