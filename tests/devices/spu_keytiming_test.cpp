// The SPU's comparison key-timing model: key timing at sample boundaries and
// the start delay, four-sample decoding, the envelope and sweep rules, the
// resampling reverb, mute and disable, the register differences, its
// snapshot block and its switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spu_test_util.h"
#include "support/saved_env.h"

namespace spu_keytiming_test {

using namespace spu_test;
using spu_internal::g_kt;
using spu_internal::g_spu;

namespace {

constexpr const char* kGpuModel = "octoshock-2.2.2-bounded-linked-list";
constexpr const char* kOlderKeyOff = "octoshock-1.11.9";
constexpr uint32_t kSample = 0x1000;

void select_model(bool comparison, bool older_key_off = false) {
  if (comparison) setenv("PSX_GPU_DMA_MODEL", kGpuModel, 1);
  else unsetenv("PSX_GPU_DMA_MODEL");
  if (older_key_off) setenv("PSX_SPU_KEYOFF_MODEL", kOlderKeyOff, 1);
  else unsetenv("PSX_SPU_KEYOFF_MODEL");
  reset();
}

// A long looping sample of full-scale positive samples (shift 0, nibble 7).
void upload_tone(uint32_t address = kSample) {
  std::array<int, 28> nib{};
  nib.fill(7);
  std::vector<uint8_t> bytes;
  append(bytes, adpcm_block(0x00, 0x04, nib));
  for (int b = 0; b < 6; ++b) append(bytes, adpcm_block(0x00, 0x00, nib));
  append(bytes, adpcm_block(0x00, 0x03, nib));
  upload(address, bytes);
}

// Voice registers, then the key-on store (applied at the next frame's end).
void key_on_voice(int voice, uint16_t pitch = 0x1000, uint16_t adsr_lo = 0x000F, uint16_t adsr_hi = 0x0000,
                  uint32_t address = kSample) {
  voice_poke(voice, 0x0, 0x3FFF);
  voice_poke(voice, 0x2, 0x3FFF);
  voice_poke(voice, 0x4, pitch);
  voice_poke(voice, 0x6, static_cast<uint16_t>(address / 8));
  voice_poke(voice, 0x8, adsr_lo);
  voice_poke(voice, 0xA, adsr_hi);
  voice_poke(voice, 0xE, static_cast<uint16_t>(address / 8));
  poke(voice < 16 ? kKonLo : kKonHi, static_cast<uint16_t>(1u << (voice % 16)));
}

SpuVoiceState voice_state(int voice) {
  SpuVoiceState s;
  spu_get_voice_state(voice, &s);
  return s;
}

std::vector<SpuEvent> events() {
  std::vector<SpuEvent> out(static_cast<size_t>(spu_event_total()));
  if (!out.empty()) out.resize(spu_event_get(out.data(), static_cast<uint32_t>(out.size())));
  return out;
}

size_t count_events(uint8_t kind, int voice) {
  size_t n = 0;
  for (const SpuEvent& e : events()) n += e.kind == kind && e.v == voice;
  return n;
}

class SpuKeyTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    select_model(true);
    poke(kCtrl, 0xC000);  // enabled, unmuted
    poke(kMainL, 0x3FFF);
    poke(kMainR, 0x3FFF);
  }
  void TearDown() override { select_model(false); }

 private:
  kelvantor::test::SavedEnv model_{"PSX_GPU_DMA_MODEL"}, keyoff_{"PSX_SPU_KEYOFF_MODEL"};
};

}  // namespace

TEST_F(SpuKeyTimingTest, KeyOffAfterKeyOnFollowsThePlayDelay) {
  struct Case {
    const char* name;
    int frames_between;  // rendered between the key-on and key-off stores
    bool older_rule;
    bool released;
  } cases[] = {
      // Both stores in the same sample: the key-off acts first, on the idle
      // voice, then the key-on starts it.
      {"same sample", 0, false, false},
      {"same sample, older rule", 0, true, false},
      // Key-on acted one frame before: the key-off meets play delay 3.
      {"one frame later", 1, false, false},
      {"one frame later, older rule", 1, true, true},
      // Delay 2 or less: released.
      {"two frames later", 2, false, true},
      {"three frames later", 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select_model(true, c.older_rule);
    poke(kCtrl, 0xC000);
    upload_tone();
    key_on_voice(0);
    advance_frames(static_cast<uint64_t>(c.frames_between));
    poke(kKoffLo, 0x0001);
    advance_frames(1);
    EXPECT_EQ(count_events(SPU_EVENT_KEYON, 0), 1u);
    EXPECT_EQ(count_events(SPU_EVENT_KEYOFF, 0), c.released ? 1u : 0u);
    advance_frames(8);
    const SpuVoiceState s = voice_state(0);
    if (c.released) {
      EXPECT_EQ(s.env_phase, 3);
    } else {
      EXPECT_NE(s.env_phase, 3);
      EXPECT_GT(s.env, 0) << "the voice plays";
      EXPECT_EQ(s.active, 1u);
    }
  }
}

TEST_F(SpuKeyTimingTest, KeyedOnVoiceWaitsFourFramesThenMoves) {
  upload_tone();
  key_on_voice(0, 0x1000, 0x000F);
  advance_frames(1);  // the key-on acts at the end of this frame
  EXPECT_EQ(g_kt.play_delay[0], 4);
  for (int f = 1; f <= 4; ++f) {
    advance_frames(1);
    const SpuVoiceState s = voice_state(0);
    EXPECT_EQ(s.env, 0) << "delay frame " << f;
    EXPECT_EQ(s.sample_idx, 0) << "delay frame " << f;
    EXPECT_EQ(s.phase, 0) << "delay frame " << f;
    EXPECT_EQ(g_kt.play_delay[0], 4 - f);
  }
  advance_frames(1);
  // Attack shift 0, step 0: 7 << 11 per frame; pitch 0x1000: one sample.
  EXPECT_EQ(voice_state(0).env, 14336);
  EXPECT_EQ(voice_state(0).sample_idx, 1);
  // The output uses the level from before the step: still silent, then not.
  std::vector<uint32_t> out = drain();
  ASSERT_EQ(out.size(), 6u);
  for (uint32_t f : out) EXPECT_EQ(f, 0u);
  advance_frames(1);
  out = drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_GT(left(out[0]), 0);
  EXPECT_EQ(left(out[0]), right(out[0]));
}

TEST_F(SpuKeyTimingTest, PitchStepIsLimitedTo0x3FFF) {
  struct Case {
    uint16_t pitch;
    int frames;  // after the start delay
    uint8_t index;
    uint16_t counter;
  } cases[] = {
      {0x4000, 1, 3, 0xFFF},                             // 0x3FFF: slightly under four samples
      {0x4000, 2, 7, 0xFFE},   {0x4000, 16, 31, 0xFF0},  // 16 x 0x3FFF = 0x3FFF0
      {0x5000, 16, 31, 0xFF0}, {0x1000, 16, 16, 0x000}, {0x0800, 3, 1, 0x800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitch);
    SCOPED_TRACE(c.frames);
    select_model(true);
    poke(kCtrl, 0xC000);
    upload_tone();
    key_on_voice(0, c.pitch);
    advance_frames(5);  // key-on, then four frames of delay
    advance_frames(static_cast<uint64_t>(c.frames));
    EXPECT_EQ(voice_state(0).sample_idx, c.index);
    EXPECT_EQ(voice_state(0).phase, c.counter);
  }
}

TEST_F(SpuKeyTimingTest, DecodesFourSamplesAtATime) {
  struct Case {
    const char* name;
    uint8_t header;
    std::array<int, 4> nibbles;
    std::array<int16_t, 4> samples;
  } cases[] = {
      // Each prediction product is shifted on its own, without rounding.
      {"filter 1, shift 12", 0x1C, {1, 2, 3, 4}, {1, 2, 4, 7}},
      {"filter 2, shift 12", 0x2C, {7, 7, 7, 7}, {7, 19, 35, 53}},
      {"shift 0 at full scale", 0x00, {7, -8, 1, -1}, {28672, -32768, 4096, -4096}},
      {"shift 13 keeps the sign only", 0x0D, {7, -8, 0, -1}, {0, -128, 0, -128}},
      {"filter 3, shift 12", 0x3C, {7, 7, 7, 7}, {7, 17, 26, 31}},
      {"filter 4, shift 12", 0x4C, {7, 7, 7, 7}, {7, 20, 38, 60}},
      {"filter 1 clamps", 0x10, {7, 7, 0, 0}, {28672, 32767, 30719, 28799}},
      {"filter 5 predicts nothing", 0x5C, {5, 5, 5, 5}, {5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select_model(true);
    poke(kCtrl, 0xC000);
    std::array<int, 28> nib{};
    for (int i = 0; i < 4; ++i) nib[i] = c.nibbles[i];
    std::vector<uint8_t> bytes;
    append(bytes, adpcm_block(c.header, 0x00, nib));
    upload(kSample, bytes);
    key_on_voice(0, 0x1000);
    advance_frames(2);  // key-on; the first decode
    const auto& d = g_kt.dec[0];
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.ring[i], c.samples[i]) << "sample " << i;
    EXPECT_EQ(d.waiting, 4);
    EXPECT_EQ(d.write, 4);
    EXPECT_EQ(g_spu.voices[0].cur_addr, kSample + 4);
    EXPECT_EQ(d.shift, c.header & 0xF);
    EXPECT_EQ(d.filter, c.header >> 4);
  }
  // Decoding stops while 11 or more samples wait.
  advance_frames(3);
  EXPECT_EQ(g_kt.dec[0].waiting, 12);
  EXPECT_EQ(g_spu.voices[0].cur_addr, kSample + 8);
}

TEST_F(SpuKeyTimingTest, BlockEndsLogAndStopOrLoop) {
  struct Case {
    const char* name;
    uint8_t flags;
    bool noise;
    uint8_t event;
    bool silenced;
  } cases[] = {
      {"end without repeat", 0x01, false, SPU_EVENT_END_STOP, true},
      {"end without repeat on a noise voice", 0x01, true, SPU_EVENT_END_STOP, false},
      {"end with repeat", 0x03, false, SPU_EVENT_END_LOOP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select_model(true);
    poke(kCtrl, 0xC000);
    std::array<int, 28> nib{};
    nib.fill(3);
    std::vector<uint8_t> bytes;
    append(bytes, adpcm_block(0x04, c.flags, nib));
    append(bytes, adpcm_block(0x04, 0x00, nib));
    upload(kSample, bytes);
    poke(kNonLo, c.noise ? 1 : 0);
    // Repeat at the second block; fast attack, sustain at full level.
    key_on_voice(0, 0x4000, 0x000F, 0x0000);
    voice_poke(0, 0xE, (kSample + 16) / 8);
    int frames = 0;
    while (count_events(c.event, 0) == 0 && frames < 40) {
      advance_frames(1);
      ++frames;
    }
    ASSERT_EQ(count_events(c.event, 0), 1u);
    const SpuEvent last = events().back();
    EXPECT_EQ(last.addr, kSample + 16);
    const spu_internal::SpuVoice& v = g_spu.voices[0];
    EXPECT_EQ(v.cur_addr, kSample + 16 + 4) << "header and two data bytes of the loop block";
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.endx & 1, 1u);
    if (c.silenced) {
      EXPECT_EQ(v.env_level, 0);
      EXPECT_EQ(v.env_phase, 3);
    } else {
      EXPECT_GT(v.env_level, 0);
      EXPECT_NE(v.env_phase, 3);
    }
  }
}

TEST_F(SpuKeyTimingTest, DecoderReadsRaiseTheInterrupt) {
  struct Case {
    uint32_t irq_address;
    int frame;  // after the key-on store
  } cases[] = {
      {kSample, 2},      // the block start, read with the first header
      {kSample + 8, 8},  // the fourth data read, after the start delay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.irq_address);
    select_model(true);
    upload_tone();
    poke(kCtrl, 0xC000);
    poke(kIrqAddr, static_cast<uint16_t>(c.irq_address / 8));
    poke(kCtrl, 0xC040);
    i_stat = 0;
    key_on_voice(0, 0x1000);
    int raised_at = 0;
    for (int f = 1; f <= 12 && !raised_at; ++f) {
      advance_frames(1);
      if (spu_irq_raised()) raised_at = f;
    }
    EXPECT_EQ(raised_at, c.frame);
  }
}

TEST_F(SpuKeyTimingTest, EnvelopeStepsFollowTheComparisonRules) {
  struct Case {
    const char* name;
    uint16_t lo, hi;
    uint8_t phase;
    int16_t level;
    uint32_t counter;
    int16_t level_after;
    uint32_t counter_after;
    uint8_t phase_after;
  } cases[] = {
      {"attack, shift 0", 0x000F, 0, 0, 0, 0, 14336, 0, 0},
      {"attack past 32766 moves to decay", 0x000F, 0, 0, 20000, 0, 32767, 0, 1},
      {"exponential attack above 0x5FFF, shift 0", 0x800F, 0, 0, 0x6000, 0, 28160, 0, 0},
      {"exponential attack at 0x5FFF runs at full speed", 0x800F, 0, 0, 0x5FFF, 0, 32767, 0, 1},
      {"exponential attack, shift 10 halves at 0x4000", 0xA80F, 0, 0, 0x6000, 0x4000, 0x6007, 0, 0},
      {"exponential attack, shift 10 waits", 0xA80F, 0, 0, 0x6000, 0, 0x6000, 0x4000, 0},
      {"attack shift 31 step 3 never moves", 0x7F0F, 0, 0, 100, 0x7FFF, 100, 0x7FFF, 0},
      {"attack shift 27 counts by one", 0x6C0F, 0, 0, 100, 0x7FFF, 107, 0, 0},
      {"decay scales by the level", 0x0045, 0, 1, 32767, 0, 31743, 0, 1},
      {"decay stays above the sustain level", 0x0045, 0, 1, 13000, 0, 12593, 0, 1},
      {"decay below the sustain level", 0x0045, 0, 1, 12500, 0, 12109, 0, 2},
      {"linear sustain decrease stops at 0", 0, 0x4240, 2, 1000, 0, 0, 0, 2},
      {"release rate 0x1F freezes", 0, 0x001F, 3, 5000, 0, 5000, 0, 3},
      {"linear release", 0, 0x0003, 3, 5000, 0, 2952, 0, 3},
      {"exponential release", 0, 0x0023, 3, 5000, 0, 4687, 0, 3},
      {"release shift 27", 0, 0x001B, 3, 100, 0x7FFF, 92, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    voice_poke(2, 0x8, c.lo);
    voice_poke(2, 0xA, c.hi);
    spu_internal::SpuVoice v{};
    v.env_phase = c.phase;
    v.env_level = c.level;
    v.env_counter = c.counter;
    spu_internal::kt_adsr_run(2, v);
    EXPECT_EQ(v.env_level, c.level_after);
    EXPECT_EQ(v.env_counter, c.counter_after);
    EXPECT_EQ(v.env_phase, c.phase_after);
  }
}

TEST_F(SpuKeyTimingTest, VolumeSweepsFollowTheComparisonRules) {
  struct Case {
    const char* name;
    uint16_t reg;
    int16_t level;
    uint32_t counter;
    int16_t level_after;
    uint32_t counter_after;
  } cases[] = {
      {"fixed volume doubles every frame", 0x1234, 0, 77, 0x2468, 77},
      {"fixed 0x4000 wraps negative", 0x4000, 0, 0, -0x8000, 0},
      {"linear increase", 0x8000, 0, 0, 14336, 0},
      {"linear increase clamps", 0x8000, 30000, 0, 32767, 0},
      {"linear decrease stops at 0", 0xA000, 10000, 0, 0, 0},
      {"decrease in the negative phase rises to 0", 0xB000, -20000, 0, -5664, 0},
      {"decrease in the negative phase stops at 0", 0xB000, -5000, 0, 0, 0},
      {"increase in the negative phase clamps", 0x9000, -20000, 0, -32768, 0},
      {"exponential increase, shift 10", 0xC028, 0x6000, 0x4000, 0x6007, 0},
      {"exponential decrease", 0xE000, 0x4000, 0, 0x2000, 0},
      {"rate 0x7F never moves", 0x807F, 1234, 0x7FFF, 1234, 0x7FFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spu_internal::SpuSweepEnv env{c.level, c.counter};
    spu_internal::kt_sweep_step(env, c.reg);
    EXPECT_EQ(env.level, c.level_after);
    EXPECT_EQ(env.counter, c.counter_after);
  }
}

TEST_F(SpuKeyTimingTest, ReverbOutputIsResampledThroughTheOddTaps) {
  // Output volume -0x8000 negates exactly; the work area is silent, so each
  // new output sample is 0 and only the planted impulse sounds.
  poke(0x184, 0x8000);
  g_kt.rvb_out[0][0] = 16384;
  g_kt.rvb_pos = 3;
  const int32_t expected_odd[19] = {-2,   10,    -35, 103,  -266, 616, -1332, 2960, -10246, -10246,
                                    2960, -1332, 616, -266, 103,  -35, 10,    -2,   1};
  for (uint32_t pos = 3; pos <= 39; ++pos) {
    int32_t l = 0, r = 0;
    spu_internal::kt_reverb_frame(0, 0, l, r);
    const int32_t expected = (pos & 1) ? expected_odd[pos / 2 - 1] : (pos == 20 ? -16384 : 0);
    EXPECT_EQ(l, expected) << "position " << pos;
    EXPECT_EQ(r, 0);
  }
  EXPECT_EQ(g_kt.rvb_pos, 40);
}

TEST_F(SpuKeyTimingTest, ReverbSettlesAtTheInputFiltersGain) {
  // Input volume 0x4000 passes the filtered input, no wall reflection, IIR
  // 0x4000 averages with the line's previous sample. The 39 taps sum to
  // 32766, so a steady send of 0x4000 filters to 16383; the same-side line
  // settles at (8191 + w) >> 1 = w, w = 8190.
  poke(kRevBase, 0xF000);
  poke(0x1FC, 0x4000);  // input volume left
  poke(0x1C4, 0x4000);  // IIR volume
  poke(0x1D4, 0x0010);  // same-side reflection left: 0x40 words ahead
  poke(kCtrl, 0x8080);  // enabled, reverb writes
  const uint32_t start = g_spu.rev_cur;
  ASSERT_EQ(start, 0xF000u * 8u);
  int32_t l = 0, r = 0;
  spu_internal::kt_reverb_frame(0x4000, 0, l, r);  // even position: held
  EXPECT_EQ(g_spu.rev_cur, start);
  spu_internal::kt_reverb_frame(0x4000, 0, l, r);
  EXPECT_EQ(ram16(start + 0x80), -1) << "the first step sees only the newest tap (-1)";
  for (int f = 2; f < 400; ++f) spu_internal::kt_reverb_frame(0x4000, 0, l, r);
  // 200 steps at half rate; the last write went 0x40 words past the
  // position before the last step.
  EXPECT_EQ(g_spu.rev_cur, start + 400);
  EXPECT_EQ(ram16(start + 398 + 0x80), 8190);
}

TEST_F(SpuKeyTimingTest, ReverbIirKeepsHalfItsHistory) {
  // No input: the same-side line takes (IIR x 0 + history) >> 1, the history
  // being the line's previous sample x (0x8000 - IIR) >> 14, or -4 x it at
  // IIR -0x8000 (0 for a previous sample of -0x8000).
  struct Case {
    uint16_t iir;
    int16_t previous;
    int16_t written;
  } cases[] = {
      {0x4000, 100, 50}, {0x8000, 100, -200}, {0x8000, -100, 200}, {0x8000, -0x8000, 0}, {0x7FFF, 3000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iir);
    SCOPED_TRACE(c.previous);
    select_model(true);
    poke(kRevBase, 0xF000);
    poke(0x1C4, c.iir);
    poke(0x1D4, 0x0050);  // same-side left: 0x140 words ahead
    poke(kCtrl, 0x8080);
    const uint32_t start = g_spu.rev_cur;
    const uint32_t previous = start + 0x140 * 2 - 2, line = start + 0x140 * 2;
    g_spu.ram[previous] = static_cast<uint8_t>(c.previous);
    g_spu.ram[previous + 1] = static_cast<uint8_t>(static_cast<uint16_t>(c.previous) >> 8);
    int32_t l, r;
    g_kt.rvb_pos = 1;
    spu_internal::kt_reverb_frame(0, 0, l, r);
    EXPECT_EQ(ram16(line), c.written);
  }
}

TEST_F(SpuKeyTimingTest, AllPassReadsBehindItsAddressWithNegatedVolumes) {
  // All-pass 1 at 0x80 words with offset 8 units: read 0x60 words ahead;
  // all-pass 2 at 0x100 words with offset 0x10 units: read 0xC0 words ahead.
  poke(kRevBase, 0xF000);
  poke(0x1C0, 0x0008);  // all-pass offset 1
  poke(0x1C2, 0x0010);  // all-pass offset 2
  poke(0x1D0, 0x8000);  // all-pass volume 1: -0x8000, negated as 0x7FFF
  poke(0x1D2, 0x4000);  // all-pass volume 2
  poke(0x1F4, 0x0020);  // all-pass 1 left
  poke(0x1F8, 0x0040);  // all-pass 2 left
  poke(kCtrl, 0x8080);
  const uint32_t start = g_spu.rev_cur;
  auto store = [](uint32_t a, int16_t v) {
    g_spu.ram[a] = static_cast<uint8_t>(v);
    g_spu.ram[a + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  };
  store(start + 0x60 * 2, 1000);  // a1
  store(start + 0xC0 * 2, 2000);  // a2
  int32_t l, r;
  g_kt.rvb_pos = 1;
  spu_internal::kt_reverb_frame(0, 0, l, r);
  // e = (1000 x 0x7FFF >> 14) >> 1 = 999
  // f = 1000 + ((-0x8000 x 999 >> 14) + (2000 x -0x4000 >> 14)) >> 1 = -999
  // out = 2000 + (0x4000 x -999 >> 15) = 1500
  EXPECT_EQ(ram16(start + 0x80 * 2), 999);
  EXPECT_EQ(ram16(start + 0x100 * 2), -999);
  EXPECT_EQ(g_kt.rvb_out[0][0], 1500);
  EXPECT_EQ(g_kt.rvb_out[1][0], 0);
}

TEST_F(SpuKeyTimingTest, ReverbPositionWrapsToTheWorkAreaBase) {
  poke(kRevBase, 0xFFFF);
  g_spu.rev_cur = 0x7FFFE;
  int32_t l, r;
  g_kt.rvb_pos = 1;
  spu_internal::kt_reverb_frame(0, 0, l, r);
  EXPECT_EQ(g_spu.rev_cur, 0x7FFF8u);
  spu_internal::kt_reverb_frame(0, 0, l, r);  // even position: no step
  EXPECT_EQ(g_spu.rev_cur, 0x7FFF8u);
  spu_internal::kt_reverb_frame(0, 0, l, r);
  EXPECT_EQ(g_spu.rev_cur, 0x7FFFAu);
}

TEST_F(SpuKeyTimingTest, MuteAndDisableKeepCdAudio) {
  struct Case {
    const char* name;
    uint16_t ctrl;
    bool voice_heard;
    bool voice_forced_off;
  } cases[] = {
      {"enabled and unmuted", 0xC001, true, false},
      {"muted: only CD audio", 0x8001, false, false},
      {"disabled: voices forced to release at 0", 0x4001, false, true},
  };
  // CD 1000 at CD volume 0x7FFF: 999; main volume 0x3FFF (x2): 998.
  constexpr int16_t kCdOnly = 998;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select_model(true);
    upload_tone();
    poke(kCtrl, 0xC000);
    poke(kMainL, 0x3FFF);
    poke(kMainR, 0x3FFF);
    poke(kCdVolL, 0x7FFF);
    poke(kCdVolR, 0x7FFF);
    std::vector<int16_t> cd(2 * 64, 1000);
    spu_cd_audio_push(cd.data(), 64);
    key_on_voice(0, 0x1000);
    poke(kCtrl, c.ctrl);
    advance_frames(20);
    std::vector<uint32_t> out = drain();
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(left(out[0]), 0) << "the main volume's sweep level starts at 0";
    const int16_t last = left(out.back());
    if (c.voice_heard) EXPECT_GT(last, kCdOnly);
    else EXPECT_EQ(last, kCdOnly);
    if (c.voice_forced_off) {
      EXPECT_EQ(g_spu.voices[0].env_level, 0);
      EXPECT_EQ(g_spu.voices[0].env_phase, 3);
    }
  }
}

TEST_F(SpuKeyTimingTest, RegistersReadAndStoreAsTheComparisonCore) {
  // Volume stores leave the current volume to the next frame's sweep step.
  voice_poke(5, 0x0, 0x1234);
  EXPECT_EQ(spu_read(0x1F801E00u + 5 * 4), 0);
  advance_frames(1);
  EXPECT_EQ(spu_read(0x1F801E00u + 5 * 4), 0x2468);
  // A sweep-mode register reads back as stored.
  voice_poke(5, 0x2, 0xC000);
  EXPECT_EQ(peek(5 * 16 + 0x2), 0xC000);
  poke(kMainL, 0x8000);
  EXPECT_EQ(peek(kMainL), 0x8000);
  // The current level register sets the envelope level.
  voice_poke(5, 0xC, 0x1357);
  EXPECT_EQ(g_spu.voices[5].env_level, 0x1357);
  EXPECT_EQ(peek(5 * 16 + 0xC), 0x1357);
  // The repeat address marks the decoder's repeat-written flag.
  EXPECT_EQ(g_kt.dec[5].repeat_written, 0);
  voice_poke(5, 0xE, 0x0200);
  EXPECT_EQ(g_kt.dec[5].repeat_written, 1);
  // The high key register keeps bits 0-7; keys act at the frame's end.
  poke(kKonHi, 0xFFFF);
  EXPECT_EQ(g_kt.key_on_pending, 0xFF0000u);
  EXPECT_EQ(count_events(SPU_EVENT_KEYON, 16), 0u);
  advance_frames(1);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.key_on_count, 8u);
  EXPECT_EQ(g_kt.key_on_pending, 0u);
}

TEST_F(SpuKeyTimingTest, StatusReadsCaptureHalfAndTransferRequest) {
  struct Case {
    uint16_t ctrl;
    uint32_t capture_pos;
    uint16_t status;
  } cases[] = {
      {0xC000, 0x000, 0x0800},  // (0 x 4 + 0xFF8) AND 0x800
      {0xC000, 0x002, 0x0000}, {0xC000, 0x200, 0x0000},
      {0xC000, 0x202, 0x0800}, {0xC020, 0x002, 0x00A0},  // DMA write mode: bit 7
      {0xC030, 0x002, 0x0030},                           // DMA read mode: no bit 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture_pos);
    SCOPED_TRACE(c.ctrl);
    poke(kCtrl, c.ctrl);
    advance_frames(1);  // the status takes the control bits
    g_spu.capture_pos = c.capture_pos;
    EXPECT_EQ(peek(kStatus), c.status);
  }
}

TEST_F(SpuKeyTimingTest, SnapshotCarriesTheKeyTimingBlock) {
  upload_tone();
  poke(kRevBase, 0xE000);
  poke(0x184, 0x4000);
  poke(0x186, 0x4000);
  poke(0x1FC, 0x4000);
  poke(0x1FE, 0x4000);
  poke(0x1C4, 0x4000);
  poke(0x1D4, 0x0010);
  poke(0x1D6, 0x0020);
  poke(kEonLo, 0x0003);
  poke(kCtrl, 0xC080);
  key_on_voice(0, 0x1800);
  advance_frames(300);
  key_on_voice(1, 0x0C00);
  advance_frames(2);      // voice 1 is in its start delay
  poke(kKoffLo, 0x0001);  // pending at the save
  drain();
  psx_cycle_count += 100;
  const std::vector<uint8_t> saved = section();
  ASSERT_EQ(saved.size(), 5433u);
  EXPECT_EQ(std::string(saved.begin() + 3312, saved.begin() + 3316), "SPK3");
  EXPECT_EQ(spu_snapshot_len_ok(5433), 1);
  EXPECT_EQ(spu_snapshot_len_ok(8577), 1);
  EXPECT_EQ(spu_snapshot_len_ok(3332), 0);
  std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  const uint64_t at = psx_cycle_count;
  advance_frames(600);
  const std::vector<uint32_t> reference = drain();

  select_model(true);
  psx_cycle_count = at;
  spu_catch_up();
  std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
  ASSERT_EQ(spu_snapshot_read(saved.data(), saved.size()), 1);
  EXPECT_EQ(section(), saved);
  EXPECT_EQ(g_kt.key_off_pending, 1u);
  EXPECT_NE(g_kt.play_delay[1], 0);
  advance_frames(600);
  const std::vector<uint32_t> resumed = drain();
  ASSERT_EQ(resumed.size(), reference.size());
  size_t nonzero = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    ASSERT_EQ(resumed[i], reference[i]) << "frame " << i;
    nonzero += reference[i] != 0;
  }
  EXPECT_GT(nonzero, 500u);

  // The standard model refuses the section, and the comparison model the
  // standard one.
  select_model(false);
  EXPECT_EQ(spu_snapshot_len_ok(5433), 0);
  EXPECT_EQ(spu_snapshot_read(saved.data(), saved.size()), 0);
  const std::vector<uint8_t> standard = section();
  ASSERT_EQ(standard.size(), 3332u);
  select_model(true);
  EXPECT_EQ(spu_snapshot_read(standard.data(), standard.size()), 0);
}

TEST_F(SpuKeyTimingTest, CorruptKeyTimingBlockIsRefusedAndChangesNothing) {
  upload_tone();
  key_on_voice(0);
  advance_frames(40);
  const std::vector<uint8_t> good = section();
  ASSERT_EQ(good.size(), 5433u);
  const size_t block = 3312, decoder = block + 36;
  struct Corruption {
    const char* what;
    size_t offset;
    uint8_t byte;
  } cases[] = {
      {"tag", block + 3, '4'},
      {"key-on mask past 24 bits", block + 7, 0x01},
      {"key-off mask past 24 bits", block + 11, 0x80},
      {"play delay 5", block + 12 + 7, 5},
      {"read index 32", decoder + 64, 32},
      {"write index 32", decoder + 65, 32},
      {"15 samples waiting", decoder + 66, 15},
      {"shift 16", decoder + 67, 16},
      {"filter 16", decoder + 68, 16},
      {"repeat flag 2", decoder + 23 * 70 + 69, 2},
      {"history position 64", block + 2100, 64},
  };
  for (const Corruption& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.byte;
    EXPECT_EQ(spu_snapshot_validate(bad.data(), bad.size()), 0) << c.what;
    EXPECT_EQ(spu_snapshot_read(bad.data(), bad.size()), 0) << c.what;
  }
  std::vector<uint8_t> bad_carry = good;
  put32(bad_carry, good.size() - 12, 768);
  EXPECT_EQ(spu_snapshot_read(bad_carry.data(), bad_carry.size()), 0);
  EXPECT_EQ(section(), good);
  // The edge values themselves load.
  std::vector<uint8_t> edge = good;
  edge[block + 12] = 4;
  edge[decoder + 66] = 14;
  edge[block + 2100] = 63;
  EXPECT_EQ(spu_snapshot_validate(edge.data(), edge.size()), 1);
}

// The comparison model's section cut inside or after its key-timing block is
// refused and changes nothing; each cut is a buffer of exactly its length.
TEST_F(SpuKeyTimingTest, TruncatedKeyTimingSectionIsRefusedAndChangesNothing) {
  upload_tone();
  key_on_voice(0);
  advance_frames(40);
  const std::vector<uint8_t> good = section();
  ASSERT_EQ(good.size(), 5433u);
  for (size_t length : {size_t(0), size_t(1), size_t(3312), size_t(3316), size_t(3348), size_t(5412), size_t(5432)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(good.begin(), good.begin() + length);
    EXPECT_EQ(spu_snapshot_validate(cut.data(), cut.size()), 0);
    EXPECT_EQ(spu_snapshot_read(cut.data(), cut.size()), 0);
    EXPECT_EQ(section(), good);
  }
}

TEST(SpuKeyTimingSwitchDeathTest, BadKeyOffModelStopsWithStatusTwo) {
  struct Case {
    const char* name;
    const char* gpu_model;
    const char* keyoff_model;
  } cases[] = {
      {"unknown key-off model", kGpuModel, "octoshock-2.2.2"},
      {"older rule without the comparison model", nullptr, kOlderKeyOff},
      {"older rule beside the VRAM-upload model", "octoshock-2.2.2-vram-upload", kOlderKeyOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (c.gpu_model) setenv("PSX_GPU_DMA_MODEL", c.gpu_model, 1);
          else unsetenv("PSX_GPU_DMA_MODEL");
          setenv("PSX_SPU_KEYOFF_MODEL", c.keyoff_model, 1);
          spu_init();
        },
        ::testing::ExitedWithCode(2), "\\[spu-keyoff-model\\] requires octoshock-1.11.9 and the source GPU DMA model");
  }
}

TEST(SpuKeyTimingSwitchTest, ModelFollowsTheGpuDmaModel) {
  kelvantor::test::SavedEnv model{"PSX_GPU_DMA_MODEL"}, keyoff{"PSX_SPU_KEYOFF_MODEL"};
  unsetenv("PSX_SPU_KEYOFF_MODEL");
  struct Case {
    const char* gpu_model;
    bool on;
    uint32_t bytes;
  } cases[] = {
      {nullptr, false, 3332},
      {"", false, 3332},
      {"octoshock-2.2.2-vram-upload", false, 3332},
      {"octoshock-2.2.2-bounded-linked-list", true, 5433},
      {"octoshock-2.2.2-bounded-quad", true, 5433},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gpu_model ? c.gpu_model : "(unset)");
    if (c.gpu_model) setenv("PSX_GPU_DMA_MODEL", c.gpu_model, 1);
    else unsetenv("PSX_GPU_DMA_MODEL");
    reset();
    EXPECT_EQ(spu_internal::source_key_timing, c.on);
    EXPECT_EQ(spu_snapshot_bytes(), c.bytes);
    // Hardware voices start released only in the comparison model.
    EXPECT_EQ(g_spu.voices[7].env_phase, c.on ? 3 : 0);
  }
  unsetenv("PSX_GPU_DMA_MODEL");
  reset();
}

}  // namespace spu_keytiming_test
