// Float shadow mix: the environment switch, the verifier's judgement,
// calibration and demotion, and the shadow taking over a real note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "devices/spu_shadow.h"
#include "spu_test_util.h"

namespace spu_shadow_test {

using namespace spu_test;

namespace {

constexpr int kWindow = 65536;  // frames per verifier window

// Level-modulated test signal; the shadow side is scaled by `ratio`.
void feed(ShadowVerifier* v, int windows, float ratio, int start = 0) {
  for (int i = start; i < start + windows * kWindow; ++i) {
    const float level = 0.1f + 0.05f * std::sin(2.0f * static_cast<float>(M_PI) * i / 9000.0f);
    const float s = level * std::sin(2.0f * static_cast<float>(M_PI) * i / 50.0f);
    shadow_verifier_judge(v, s, -s, ratio * s, -ratio * s);
  }
}

// A looping sample whose loudness rises and falls over 40 blocks.
std::vector<uint8_t> swelling_sample() {
  std::vector<uint8_t> bytes;
  for (int b = 0; b < 40; ++b) {
    const double amp = (b < 20 ? b : 39 - b) / 3.0;
    std::array<int, 28> nib{};
    for (int k = 0; k < 28; ++k) nib[k] = static_cast<int>(std::lround(amp * std::sin(2 * M_PI * k / 28.0)));
    append(bytes, adpcm_block(0x04, b == 0 ? 0x04 : (b == 39 ? 0x03 : 0x00), nib));
  }
  return bytes;
}

std::vector<uint32_t> play_swelling(int frames) {
  upload(0x4000, swelling_sample());
  poke(kCtrl, 0x8000);
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0x3FFF);
  voice_poke(0, 0x0, 0x3FFF);
  voice_poke(0, 0x2, 0x3FFF);
  voice_poke(0, 0x4, 0x0C00);  // 0.75: the interpolation phase moves
  voice_poke(0, 0x6, 0x4000 / 8);
  voice_poke(0, 0x8, 0x000F);
  voice_poke(0, 0xA, 0x0000);
  poke(kKonLo, 1);
  std::vector<uint32_t> out;
  for (int done = 0; done < frames; done += 8192) {
    advance_frames(8192);
    std::vector<uint32_t> part = drain();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

SpuShadowInfo shadow_info() {
  SpuShadowInfo i;
  spu_shadow_get_info(&i);
  return i;
}

class SpuShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spu_shadow_set_enabled(0);
    reset();
  }
  void TearDown() override {
    spu_shadow_set_enabled(0);
    spu_init();
  }
};

}  // namespace

TEST(SpuShadowSwitch, EnvironmentOverridesTheSetting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    int on;
  } cases[] = {{"1", 1}, {"on", 1}, {"On", 1}, {"true", 1}, {"yes", 1}, {"Y", 1},
               {"0", 0}, {"no", 0}, {"off", 0}, {"OFF", 0}, {"false", 0}, {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          setenv("PSX_AUDIO_SHADOW", c.value, 1);
          spu_shadow_set_enabled(c.on ? 0 : 1);  // the setting says the opposite
          std::exit(spu_shadow_enabled() == c.on ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "PSX_AUDIO_SHADOW=" << c.value;
  }
  EXPECT_EXIT(
      {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(1);
        const int a = spu_shadow_enabled();
        spu_shadow_set_enabled(0);
        std::exit(a == 1 && spu_shadow_enabled() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SpuShadowTest, VerifierProvesATrackingShadowAfterOneWindow) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  EXPECT_EQ(v.gain, 1.0f);
  EXPECT_EQ(v.required_run, 1u);
  feed(&v, 1, 1.0f, 0);
  EXPECT_EQ(v.proven, 1);
  EXPECT_NEAR(v.last_correlation, 1.0f, 1e-3f);
  EXPECT_NEAR(v.last_level_ratio, 1.0f, 1e-3f);
}

TEST_F(SpuShadowTest, CorrelationOfLevelCurves) {
  // Anti-correlated level curves fail even at the same mean level (the
  // swell is slow enough that no tried shift lines the curves up).
  ShadowVerifier v;
  shadow_verifier_init(&v);
  for (int i = 0; i < 2 * kWindow; ++i) {
    const float wobble = 0.005f * std::sin(2.0f * static_cast<float>(M_PI) * i / 40000.0f);
    const float sign = (i / 25) % 2 ? 1.0f : -1.0f;
    shadow_verifier_judge(&v, sign * (0.1f + wobble), sign * (0.1f + wobble), sign * (0.1f - wobble),
                          sign * (0.1f - wobble));
  }
  EXPECT_EQ(v.proven, 0);
  EXPECT_LT(v.last_correlation, 0.0f);
  EXPECT_EQ(v.low_correlation, 1);
  // A canonical level that does not move at all counts as correlated.
  shadow_verifier_init(&v);
  for (int i = 0; i < 2 * kWindow; ++i) {
    const float wobble = 0.005f * std::sin(2.0f * static_cast<float>(M_PI) * i / 9000.0f);
    const float sign = (i / 25) % 2 ? 1.0f : -1.0f;
    shadow_verifier_judge(&v, sign * 0.1f, sign * 0.1f, sign * (0.1f + wobble), sign * (0.1f + wobble));
  }
  EXPECT_EQ(v.proven, 1);
  EXPECT_EQ(v.last_correlation, 1.0f);
}

TEST_F(SpuShadowTest, SilenceIsNeverProven) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  for (int i = 0; i < 3 * kWindow; ++i) shadow_verifier_judge(&v, 0.0005f, 0.0005f, 0.0005f, 0.0005f);
  EXPECT_EQ(v.proven, 0);
  EXPECT_EQ(v.good_run, 0u);
}

TEST_F(SpuShadowTest, LouderShadowIsCalibratedBeforeJudgement) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  feed(&v, 2, 1.3f);
  EXPECT_EQ(v.calibrated, 0);
  EXPECT_EQ(v.proven, 0);
  feed(&v, 1, 1.3f, 2 * kWindow);
  EXPECT_EQ(v.calibrated, 1);
  EXPECT_NEAR(v.gain, 1.0f / 1.3f, 0.01f);
  EXPECT_EQ(v.proven, 0);  // calibration windows are not judged
}

TEST_F(SpuShadowTest, ThreeNetBadWindowsDemoteWithALongerRequiredRun) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  feed(&v, 1, 1.0f);
  ASSERT_EQ(v.proven, 1);
  feed(&v, 1, 10.0f, kWindow);  // far too loud: bad, never a calibration window
  feed(&v, 1, 1.0f, 2 * kWindow);  // good again: the bad count goes back down
  feed(&v, 2, 10.0f, 3 * kWindow);
  EXPECT_EQ(v.proven, 1);
  EXPECT_EQ(v.reverts, 0u);
  feed(&v, 1, 10.0f, 5 * kWindow);
  EXPECT_EQ(v.proven, 0);
  EXPECT_EQ(v.reverts, 1u);
  EXPECT_EQ(v.required_run, 2u);
  EXPECT_NE(std::string(v.message).find("level ratio 10.00"), std::string::npos) << v.message;
  // It takes two good windows now.
  feed(&v, 1, 1.0f, 6 * kWindow);
  EXPECT_EQ(v.proven, 0);
  feed(&v, 1, 1.0f, 7 * kWindow);
  EXPECT_EQ(v.proven, 1);
}

TEST_F(SpuShadowTest, ShadowTakesOverARealNoteOnceProven) {
  const std::vector<uint32_t> canonical = play_swelling(4 * kWindow);
  EXPECT_EQ(spu_shadow_tap_count(), 0u);  // nothing captured while off

  spu_shadow_set_enabled(1);
  reset();
  EXPECT_EQ(shadow_info().enabled, 1u);
  const std::vector<uint32_t> shadowed = play_swelling(4 * kWindow);
  ASSERT_EQ(shadowed.size(), canonical.size());
  const SpuShadowInfo info = shadow_info();
  EXPECT_EQ(info.proven, 1u) << info.correlation << " " << info.level_ratio;
  EXPECT_GT(spu_shadow_tap_count(), 0u);
  // Before the first window closes the canonical samples go out unchanged;
  // at the end the shadow's own samples do, at the canonical loudness.
  for (int i = 0; i < kWindow - 8192; ++i) ASSERT_EQ(shadowed[i], canonical[i]) << i;
  int differ = 0;
  double level_shadow = 0, level_canon = 0;
  for (size_t i = shadowed.size() - 8192; i < shadowed.size(); ++i) {
    differ += shadowed[i] != canonical[i];
    level_shadow += std::abs(left(shadowed[i]));
    level_canon += std::abs(left(canonical[i]));
  }
  EXPECT_GT(differ, 1000);
  ASSERT_GT(level_canon, 0);
  EXPECT_NEAR(level_shadow / level_canon, 1.0, 0.2);

  // The last block is the cubic mix of what was captured for it.
  const SpuShadowTapFrame* tap = spu_shadow_tap_buffer();
  const uint32_t frames = spu_shadow_tap_count();
  ASSERT_EQ(frames, 2048u);
  for (uint32_t i = 0; i < frames; ++i) {
    double sum[2] = {0, 0};
    for (const SpuShadowTapVoice& t : tap[i].voices) {
      if (!t.valid) continue;
      const double h = t.frac, y0 = t.y0, y1 = t.y1, y2 = t.y2, y3 = t.y3;
      double v = y1 + h * (0.5 * y2 - 0.5 * y0 +
                           h * ((y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3) + h * (-0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3)));
      v *= t.env / 32768.0;
      sum[0] += v * t.vol_l / 16384.0;
      sum[1] += v * t.vol_r / 16384.0;
    }
    const double l = sum[0] * tap[i].main_l / 16384.0 * info.gain;
    const uint32_t frame = shadowed[shadowed.size() - frames + i];
    ASSERT_NEAR(left(frame), l, 1.0) << i;
  }
}

TEST_F(SpuShadowTest, FlowingCdAudioKeepsTheCanonicalMix) {
  spu_shadow_set_enabled(1);
  reset();
  poke(kCtrl, 0x8001);
  poke(kCdVolL, 0x4000);
  std::vector<int16_t> pcm(2 * 4000, 3000);
  testing::internal::CaptureStderr();
  spu_cd_audio_push(pcm.data(), 4000);
  advance_frames(3000);
  advance_frames(3000);  // the ring ran dry during this block
  advance_frames(100);   // nothing flows any more
  spu_cd_audio_push(pcm.data(), 100);
  advance_frames(50);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "[spu_shadow] CD/XA input: canonical mix immediately\n";
  size_t count = 0;
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << err;  // once per start of streaming
  EXPECT_STREQ(shadow_info().message, "CD/XA input uses the complete canonical mix");
  EXPECT_EQ(shadow_info().proven, 0u);
}

}  // namespace spu_shadow_test
