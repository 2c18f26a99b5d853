// SPU voice synthesis: ADPCM decoding, envelopes, sweeps, pitch, noise and
// the rendered output of whole notes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "spu_test_util.h"

namespace spu_voice_test {

using namespace spu_test;
using spu_internal::g_spu;

namespace {

const std::array<int, 28> kNibbles = {7, -8, 3, 0, -1, 5, -3, 2, 6, -6, 1, -2, 4, -4,
                                      0, 7, -7, 2, -5, 3, 1, -1, 0, 6, -8, 5, -3, 2};

struct AdpcmCase {
  uint8_t header;
  int16_t s1, s2;
  std::array<int16_t, 28> expected;
};

// Worked out by hand from the block formula: nibble × 4096 >> shift plus
// (p × s1 + q × s2 + 32) >> 6, clamped.
const AdpcmCase kAdpcmCases[] = {
    {0x08, 1000, -500, {112, -128, 48, 0, -16, 80, -48, 32, 96, -96, 16, -32, 64, -64, 0, 112, -112, 32, -80, 48, 16, -16, 0, 96, -128, 80, -48, 32}},
    {0x16, 1000, -500, {1386, 787, 930, 872, 754, 1027, 771, 851, 1182, 724, 743, 569, 789, 484, 454, 874, 371, 476, 126, 310, 355, 269, 252, 620, 69, 385, 169, 286}},
    {0x24, -1200, 800, {-1014, -2895, -3610, -4135, -4753, -3901, -3916, -3355, -1311, -1166, -774, -955, -63, -361, -597, 1013, 513, 611, -599, -805, -704, -867, -986, 469, -404, 173, -129, 140}},
    {0x39, 3000, 2500, {2501, 1188, -306, -1489, -2025, -1781, -1011, -2, 914, 1353, 1294, 803, 150, -492, -882, -872, -633, -204, 192, 493, 598, 484, 227, -20, -290, -387, -367, -213}},
    {0x40, 20000, 15000, {32767, 10944, 2431, -5626, -17100, -6842, -9299, -3120, 27346, 30477, 32767, 25698, 32767, 21986, 11192, 29395, 16870, 12793, -11909, -22407, -27453, -32768, -32768, -7168, -15712, -2751, -2802, 5430}},
};

spu_internal::SpuVoice decode_at(uint32_t address, uint8_t header, int16_t s1, int16_t s2) {
  std::vector<uint8_t> bytes;
  append(bytes, adpcm_block(header, 0, kNibbles));
  upload(address, bytes);
  spu_internal::SpuVoice v{};
  v.cur_addr = address;
  v.position = 28;
  v.s1 = s1;
  v.s2 = s2;
  spu_internal::decode_block(0, v);
  return v;
}

// A looping square wave: one block of +amplitude, one of -amplitude (filter
// 0, shift 12 gives the nibble itself × 1), the second with loop end+repeat.
std::vector<uint8_t> square_wave(uint8_t shift) {
  std::array<int, 28> hi{}, lo{};
  hi.fill(7);
  lo.fill(-7);
  std::vector<uint8_t> bytes;
  append(bytes, adpcm_block(shift, 0x04, hi));
  append(bytes, adpcm_block(shift, 0x03, lo));
  return bytes;
}

void start_voice(int voice, uint32_t address, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi) {
  voice_poke(voice, 0x0, 0x3FFF);
  voice_poke(voice, 0x2, 0x3FFF);
  voice_poke(voice, 0x4, pitch);
  voice_poke(voice, 0x6, static_cast<uint16_t>(address / 8));
  voice_poke(voice, 0x8, adsr_lo);
  voice_poke(voice, 0xA, adsr_hi);
  poke(voice < 16 ? kKonLo : kKonHi, static_cast<uint16_t>(1u << (voice % 16)));
}

SpuVoiceState state(int voice) {
  SpuVoiceState s;
  spu_get_voice_state(voice, &s);
  return s;
}

class SpuVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
};

}  // namespace

TEST_F(SpuVoiceTest, AdpcmBlockPerFilterDecodesToFormulaSamples) {
  for (const AdpcmCase& c : kAdpcmCases) {
    SCOPED_TRACE(testing::Message() << "header 0x" << std::hex << int(c.header));
    spu_internal::SpuVoice v = decode_at(0x1000, c.header, c.s1, c.s2);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(v.decoded[i], c.expected[i]) << "sample " << i;
    EXPECT_EQ(v.s1, c.expected[27]);
    EXPECT_EQ(v.s2, c.expected[26]);
    EXPECT_EQ(v.cur_addr, 0x1010u);
    EXPECT_EQ(v.position, 0);
  }
}

TEST_F(SpuVoiceTest, HeaderQuirksFallBackToFilterZeroAndShiftTwelve) {
  // 0x5C: filter 5 does not exist, so filter 0 with shift 12.
  spu_internal::SpuVoice a = decode_at(0x1000, 0x5C, 1000, -500);
  spu_internal::SpuVoice b = decode_at(0x2000, 0x0C, 1000, -500);
  // 0x4D: shift 13 is treated as 12.
  spu_internal::SpuVoice c = decode_at(0x3000, 0x4D, 1000, -500);
  spu_internal::SpuVoice d = decode_at(0x4000, 0x4C, 1000, -500);
  for (int i = 0; i < 28; ++i) {
    EXPECT_EQ(a.decoded[i], b.decoded[i]);
    EXPECT_EQ(a.decoded[i], kNibbles[i]);
    EXPECT_EQ(c.decoded[i], d.decoded[i]);
  }
}

TEST_F(SpuVoiceTest, BlockDecodeCarriesHistoryAndWrapsHighAddress) {
  // A block at 0x7FFF8 would cross the end of RAM: the block at 0 is used.
  std::vector<uint8_t> bytes;
  append(bytes, adpcm_block(0x0C, 0x04, kNibbles));
  upload(0, bytes);
  spu_internal::SpuVoice v{};
  v.cur_addr = 0x7FFF8;
  v.position = 28;
  v.decoded[25] = 11;
  v.decoded[26] = 22;
  v.decoded[27] = 33;
  spu_internal::decode_block(0, v);
  EXPECT_EQ(v.decoded[0], 7);
  EXPECT_EQ(v.cur_addr, 16u);
  EXPECT_EQ(v.history[0], 11);
  EXPECT_EQ(v.history[2], 33);
  EXPECT_EQ(v.loop_addr, 0u);

  // Loop-start flag: the loop address and, for a hardware voice, its repeat
  // register follow the block.
  bytes.clear();
  append(bytes, adpcm_block(0x0C, 0x04, kNibbles));
  upload(0x3000, bytes);
  v = spu_internal::SpuVoice{};
  v.cur_addr = 0x3000;
  spu_internal::decode_block(5, v);
  EXPECT_EQ(v.loop_addr, 0x3000u);
  EXPECT_EQ(peek(5 * 16 + 0x0E), 0x3000 / 8);
  v = spu_internal::SpuVoice{};
  v.cur_addr = 0x3000;
  spu_internal::decode_block(24 + 5, v);  // a private voice has no register
  EXPECT_EQ(v.loop_addr, 0x3000u);
  EXPECT_EQ(g_spu.private_regs[5][7], 0);
}

TEST_F(SpuVoiceTest, KeyOnUsesStartRegisterWithoutBitZero) {
  voice_poke(2, 0x6, 0x0001);
  voice_poke(2, 0xE, 0x0003);
  poke(kKonLo, 1u << 2);
  EXPECT_EQ(state(2).cur_addr, 0u);
  EXPECT_EQ(state(2).loop_addr, 0x10u);
  EXPECT_EQ(state(2).active, 1u);
}

TEST_F(SpuVoiceTest, EndWithoutRepeatStopsVoiceOnTheSameSample) {
  std::array<int, 28> ones{};
  ones.fill(3);
  std::vector<uint8_t> bytes;
  append(bytes, adpcm_block(0x0C, 0x01, ones));  // loop end, no repeat
  upload(0x1000, bytes);
  poke(kCtrl, 0x8000);
  voice_poke(0, 0xE, 0x1000 / 8);
  start_voice(0, 0x1000, 0x1000, 0x0000, 0x0000);
  advance_frames(28);  // plays the 28 samples of the block
  EXPECT_EQ(state(0).active, 1u);
  EXPECT_EQ(peek(kEndxLo) & 1, 1);
  spu_event_reset();
  advance_frames(1);  // the next block is due: the end takes effect
  SpuVoiceState s = state(0);
  EXPECT_EQ(s.active, 0u);
  EXPECT_EQ(s.env, 0);
  EXPECT_EQ(s.env_phase, 3);
  SpuEvent ev[4];
  ASSERT_EQ(spu_event_get(ev, 4), 1u);
  EXPECT_EQ(ev[0].kind, SPU_EVENT_END_STOP);
  EXPECT_EQ(ev[0].v, 0);
  EXPECT_EQ(ev[0].addr, 0x1000u);
}

TEST_F(SpuVoiceTest, EndWithRepeatLoopsAndLogsEndLoop) {
  upload(0x2000, square_wave(0x0C));
  poke(kCtrl, 0x8000);
  start_voice(1, 0x2000, 0x1000, 0x0000, 0x0000);
  advance_frames(56);
  spu_event_reset();
  advance_frames(1);
  EXPECT_EQ(state(1).active, 1u);
  EXPECT_EQ(state(1).cur_addr, 0x2010u);  // back at the loop start, one block decoded
  SpuEvent ev[4];
  ASSERT_EQ(spu_event_get(ev, 4), 1u);
  EXPECT_EQ(ev[0].kind, SPU_EVENT_END_LOOP);
  EXPECT_EQ(ev[0].addr, 0x2000u);
}

TEST_F(SpuVoiceTest, PitchIsCappedAtFourSamplesPerFrame) {
  upload(0x2000, square_wave(0x0C));
  poke(kCtrl, 0x8000);
  start_voice(0, 0x2000, 0x5000, 0x0000, 0x0000);
  start_voice(1, 0x2000, 0x4000, 0x0000, 0x0000);
  for (int f = 0; f < 40; ++f) {
    advance_frames(1);
    ASSERT_EQ(state(0).cur_addr, state(1).cur_addr) << "frame " << f;
    ASSERT_EQ(state(0).sample_idx, state(1).sample_idx) << "frame " << f;
    ASSERT_EQ(state(0).phase, state(1).phase) << "frame " << f;
  }
  // 40 frames × 4 samples = 160 samples: 5 blocks and 20 samples.
  EXPECT_EQ(state(0).sample_idx, 20);
}

TEST_F(SpuVoiceTest, PitchModulationSkipsVoiceZeroAndScalesOthers) {
  upload(0x2000, square_wave(0x0C));
  poke(kCtrl, 0x8000);
  poke(kPmonLo, 0x0003);  // voices 0 and 1
  start_voice(0, 0x2000, 0x1000, 0x0000, 0x0000);
  advance_frames(10);
  // Voice 0 keeps its own pitch: one sample per frame (the first frame
  // decodes the block and advances one).
  EXPECT_EQ(state(0).sample_idx, 10);

  reset();
  upload(0x2000, square_wave(0x00));
  poke(kCtrl, 0x8000);
  poke(kPmonLo, 0x0002);
  // Voice 0 plays a loud positive square; voice 1 is modulated by it:
  // step = ((prev + 0x8000) × 0x1000) >> 15 > 0x1000 while voice 0 is positive.
  start_voice(0, 0x2000, 0x1000, 0x0000, 0x0000);
  start_voice(1, 0x2000, 0x1000, 0x0000, 0x0000);
  advance_frames(10);
  EXPECT_EQ(state(0).sample_idx, 10);
  EXPECT_GT(state(1).sample_idx, 10);
}

TEST_F(SpuVoiceTest, AttackPeakIsHeldOneSampleThenDecayStarts) {
  upload(0x2000, square_wave(0x0C));
  poke(kCtrl, 0x8000);
  // Fastest linear attack; decay shift 0 halves the level at once; sustain
  // level 0xF.
  start_voice(0, 0x2000, 0x1000, 0x000F, 0x0000);
  const int16_t expected_env[] = {14336, 28672, 0x7FFF, 16383};
  const uint8_t expected_phase[] = {0, 0, 0, 2};
  for (int f = 0; f < 4; ++f) {
    advance_frames(1);
    EXPECT_EQ(static_cast<int16_t>(state(0).env), expected_env[f]) << "frame " << f;
    EXPECT_EQ(state(0).env_phase, expected_phase[f]) << "frame " << f;
  }
  EXPECT_EQ(peek(0x0C), 16383);  // current level register reads the envelope
}

TEST_F(SpuVoiceTest, ReleaseShift31NeverLowersTheLevel) {
  upload(0x2000, square_wave(0x0C));
  poke(kCtrl, 0x8000);
  // Sustain at full level (increasing, fastest) and release shift 31.
  start_voice(0, 0x2000, 0x1000, 0x000F, 0x001F);
  advance_frames(8);
  poke(kKoffLo, 0x0001);
  const uint16_t level = state(0).env;
  ASSERT_GT(level, 0);
  advance_frames(5000);
  EXPECT_EQ(state(0).env, level);
  EXPECT_EQ(state(0).env_phase, 3);
  EXPECT_EQ(state(0).active, 1u);
}

TEST_F(SpuVoiceTest, LinearReleaseReachesZeroAndDeactivates) {
  upload(0x2000, square_wave(0x0C));
  poke(kCtrl, 0x8000);
  start_voice(0, 0x2000, 0x1000, 0x000F, 0x0000);  // release shift 0: −0x4000 per sample
  advance_frames(8);
  poke(kKoffLo, 0x0001);
  advance_frames(3);
  EXPECT_EQ(state(0).env, 0);
  EXPECT_EQ(state(0).active, 0u);
}

TEST_F(SpuVoiceTest, VolumeSweepSteps) {
  struct Case {
    uint16_t reg;
    int16_t start;
    std::vector<int16_t> levels;
  } cases[] = {
      {0x8000, 0, {14336, 28672, 0x7FFF, 0x7FFF}},                 // linear increase, fastest
      {0xA000, 0x7FFF, {0x7FFF - 16384, 0, 0, 0}},                 // linear decrease, −8 << 11
      {0x9000, -100, {-14436, -28772, -0x7FFF, -0x7FFF}},         // increase in negative phase
      {0x8000 | (20 << 2), 0, {0, 0, 0, 0}},                     // shift 20: counter steps 0x10 per sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << c.reg);
    spu_internal::SpuSweepEnv env{c.start, 0};
    for (int16_t want : c.levels) {
      spu_internal::sweep_env_step(env, c.reg);
      EXPECT_EQ(env.level, want);
    }
  }
  // A fixed-volume register leaves the level alone.
  spu_internal::SpuSweepEnv env{1234, 7};
  spu_internal::sweep_env_step(env, 0x1000);
  EXPECT_EQ(env.level, 1234);
  EXPECT_EQ(env.counter, 7u);
}

TEST_F(SpuVoiceTest, NoiseGeneratorSequence) {
  // Noise shift 15 steps the generator every frame.
  poke(kCtrl, 0x8000 | (15 << 10));
  const uint16_t expected[] = {0x0001, 0x0003, 0x0007, 0x000F};
  for (uint16_t want : expected) {
    advance_frames(1);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_lfsr, want);
  }
  advance_frames(7);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.noise_lfsr, 0x07FF);
  advance_frames(1);
  spu_get_global_state(&g);
  EXPECT_EQ(g.noise_lfsr, 0x0FFE);  // bit 10 set: the feedback bit is 0
}

TEST_F(SpuVoiceTest, DisabledSpuWritesZeroCaptureAndFreezesVoices) {
  upload(0, std::vector<uint8_t>(0x1000, 0xAA));
  upload(0x2000, square_wave(0x0C));
  poke(kCtrl, 0x8000);
  start_voice(0, 0x2000, 0x1000, 0x0000, 0x0000);
  advance_frames(5);
  const SpuVoiceState before = state(0);
  const uint32_t pos = [] { SpuGlobalState g; spu_get_global_state(&g); return g.capture_pos; }();
  drain();
  poke(kCtrl, 0x0000);
  advance_frames(10);
  const SpuVoiceState after = state(0);
  EXPECT_EQ(after.cur_addr, before.cur_addr);
  EXPECT_EQ(after.sample_idx, before.sample_idx);
  EXPECT_EQ(after.env, before.env);
  for (uint32_t base : {0x000u, 0x400u, 0x800u, 0xC00u})
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(ram16(base + ((pos + 2 * i) & 0x3FF)), 0) << base;
  // Beyond the ten frames the buffers keep what was there.
  EXPECT_EQ(ram16(0x400 + ((pos + 40) & 0x3FF)), static_cast<int16_t>(0xAAAA));
  const std::vector<uint32_t> out = drain();
  ASSERT_EQ(out.size(), 10u);
  for (uint32_t f : out) EXPECT_EQ(f, 0u);
}

TEST_F(SpuVoiceTest, SquareWaveNoteDeliversOneSecondWithExpectedPeriod) {
  upload(0x2000, square_wave(0x04));  // ±7 << 8 = ±1792 per sample
  // Interrupt address inside the sample's second block.
  poke(kIrqAddr, 0x2010 / 8);
  poke(kCtrl, 0x8040);
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0x3FFF);
  start_voice(0, 0x2000, 0x1000, 0x000F, 0x0000);  // pitch 1.0: 56-frame period
  std::vector<uint32_t> all;
  for (int chunk = 0; chunk < 10; ++chunk) {
    advance_frames(4410);
    std::vector<uint32_t> part = drain();
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all.size(), 44100u);
  EXPECT_TRUE(spu_irq_raised());
  // Count sign changes of the left channel after the attack.
  int crossings = 0, last_sign = 0, first = -1, last = -1;
  for (size_t i = 100; i < all.size(); ++i) {
    int16_t v = left(all[i]);
    int sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
    if (sign && last_sign && sign != last_sign) {
      ++crossings;
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
    }
    if (sign) last_sign = sign;
  }
  ASSERT_GT(crossings, 100);
  const double period = 2.0 * (last - first) / (crossings - 1);
  EXPECT_NEAR(period, 56.0, 0.01);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_GT(info.nonzero_frames, 40000u);
  EXPECT_GT(info.peak, 1000u);
}

TEST_F(SpuVoiceTest, GaussianWeightsMatchTheConsoleTable) {
  // An impulse of −0x8000 in one tap reads back exactly minus its weight.
  auto weight = [](int tap, int i) {
    spu_internal::SpuVoice v{};
    v.position = 3;
    v.decoded[tap] = -0x8000;
    v.pitch_counter = static_cast<uint32_t>(i) << 4;
    return -spu_internal::interpolate(v);
  };
  // tap 0 uses g[255 − i], tap 1 g[511 − i], tap 2 g[256 + i], tap 3 g[i].
  struct Anchor {
    int entry, value;
  } anchors[] = {{0, -1}, {15, -1}, {16, 0}, {22, 0}, {23, 1}, {64, 39}, {128, 424}, {192, 1789},
                 {255, 4807}, {256, 4871}, {320, 9901}, {384, 15948}, {448, 21004}, {511, 22963}};
  for (const Anchor& a : anchors) {
    const int got = a.entry < 256 ? weight(3, a.entry) : weight(2, a.entry - 256);
    EXPECT_EQ(got, a.value) << "entry " << a.entry;
  }
  for (int i = 0; i < 256; ++i) {
    const int sum = weight(0, i) + weight(1, i) + weight(2, i) + weight(3, i);
    EXPECT_GE(sum, 32639) << i;
    EXPECT_LE(sum, 32641) << i;
  }
  // Before the block start the taps read the previous block's last samples.
  spu_internal::SpuVoice v{};
  v.position = 0;
  v.history[0] = -0x8000;
  EXPECT_EQ(spu_internal::interpolate(v), -4807);
}

TEST_F(SpuVoiceTest, EnvelopePhasesStepByTheirRates) {
  struct Case {
    const char* what;
    uint16_t lo, hi;
    uint8_t phase;
    int16_t start;
    std::vector<int16_t> levels;
    uint8_t end_phase;
  } cases[] = {
      {"linear sustain decrease", 0x000F, 0x4000, 2, 0x7FFF, {16383, 0, 0}, 2},
      {"exponential sustain increase above 0x6000", 0x000F, 0x8000, 2, 0x6000, {28160, 31744, 0x7FFF}, 2},
      {"exponential release", 0x000F, 0x0020, 3, 0x4000, {8192, 4096, 2048, 1024}, 3},
      {"linear release", 0x000F, 0x0000, 3, 0x5000, {0x1000, 0, 0}, 3},
      {"exponential attack above 0x6000", 0x8000, 0x0000, 0, 0x6000, {28160, 31744, 0x7FFF}, 0},
      {"decay reaching the sustain level", 0x0007, 0x0000, 1, 0x7FFF, {16383}, 2},
      {"decay above the sustain level", 0x0001, 0x0000, 1, 0x7FFF, {16383, 8191}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    voice_poke(0, 0x8, c.lo);
    voice_poke(0, 0xA, c.hi);
    spu_internal::SpuVoice v{};
    v.env_phase = c.phase;
    v.env_level = c.start;
    for (int16_t want : c.levels) {
      spu_internal::adsr_run(0, v);
      EXPECT_EQ(v.env_level, want);
    }
    EXPECT_EQ(v.env_phase, c.end_phase);
  }
}

TEST_F(SpuVoiceTest, VoicesOneAndThreeFeedTheCaptureBuffers) {
  upload(0x2000, square_wave(0x00));
  for (int voice : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "voice " << voice);
    reset();
    upload(0x2000, square_wave(0x00));
    poke(kCtrl, 0x8000);
    start_voice(voice, 0x2000, 0x1000, 0x000F, 0x0000);
    advance_frames(20);
    SpuGlobalState g;
    spu_get_global_state(&g);
    const uint32_t last = (g.capture_pos - 2) & 0x3FF;
    const int16_t expected = static_cast<int16_t>((28672 * static_cast<int16_t>(state(voice).env)) >> 15);
    EXPECT_NE(expected, 0);
    EXPECT_NEAR(ram16((voice == 1 ? 0x800 : 0xC00) + last), expected, expected / 4);
    EXPECT_EQ(ram16((voice == 1 ? 0xC00 : 0x800) + last), 0);
  }
}

TEST_F(SpuVoiceTest, ReverbEnableRoutesAVoiceIntoTheReverb) {
  for (int eon : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "reverb enable " << eon);
    reset();
    upload(0x2000, square_wave(0x00));
    poke(kCtrl, 0x8080);
    poke(kRevBase, 0x8000);  // work area at 0x40000
    poke(0x1FC, 0x7FFF);     // input volume left
    poke(0x1C4, 0x7FFF);     // IIR volume
    poke(0x1D4, 0x0040);     // same-side left at 0x40200
    poke(kEonLo, static_cast<uint16_t>(eon << 2));
    start_voice(2, 0x2000, 0x1000, 0x000F, 0x0000);
    advance_frames(10);
    bool written = false;
    for (uint32_t a = 0x40200; a < 0x40220; a += 2) written = written || ram16(a) != 0;
    EXPECT_EQ(written, eon == 1);
  }
}

TEST_F(SpuVoiceTest, MixIsClampedBeforeTheMainVolume) {
  upload(0x2000, square_wave(0x00));  // ±28672
  poke(kCtrl, 0x8000);
  poke(kMainL, 0x2000);  // × 0x4000
  poke(kMainR, 0x2000);
  voice_poke(0, 0x8, 0x00FF);  // fastest attack, then a very slow decay
  voice_poke(1, 0x8, 0x00FF);
  for (int v = 0; v < 2; ++v) {
    voice_poke(v, 0x0, 0x3FFF);
    voice_poke(v, 0x2, 0x3FFF);
    voice_poke(v, 0x4, 0x1000);
    voice_poke(v, 0x6, 0x2000 / 8);
  }
  poke(kKonLo, 0x0003);
  advance_frames(3);
  drain();
  advance_frames(2);
  const std::vector<uint32_t> out = drain();
  ASSERT_EQ(out.size(), 2u);
  // Two voices sum to well above 0x7FFF; the sum is clamped first.
  EXPECT_EQ(left(out[0]), (0x7FFF * 0x4000) >> 15);
  EXPECT_EQ(right(out[1]), (0x7FFF * 0x4000) >> 15);
}

TEST_F(SpuVoiceTest, VoiceOnlyMixGoesToItsTrace) {
  upload(0x2000, square_wave(0x00));
  poke(kCtrl, 0x8000);
  poke(kMainL, 0);  // the mixed output is silent, the voices are not
  poke(kMainR, 0);
  start_voice(0, 0x2000, 0x1000, 0x000F, 0x0000);
  advance_frames(100);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.total[3], 100u);
  EXPECT_GT(st.audible[3], 90u);
  EXPECT_EQ(st.total[0], 100u);
  EXPECT_EQ(st.nonsilent[0], 0u);
  poke(kCtrl, 0x0000);  // disabled: tap 3 receives nothing
  advance_frames(100);
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.total[3], 100u);
  EXPECT_EQ(st.total[0], 200u);
}

}  // namespace spu_voice_test
