// SPU inputs: the CD audio ring and its section, mod sample banks, private
// voices and the PCM overlay.
#include <gtest/gtest.h>

#include <cmath>

#include "spu_test_util.h"

namespace spu_cd_test {

using namespace spu_test;
using spu_internal::g_spu;

namespace {

class SpuCdTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
};

SpuDebugInfo info() {
  SpuDebugInfo d;
  spu_debug_info(&d);
  return d;
}

std::vector<int16_t> ramp(int frames, int start) {
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    pcm[2 * i] = static_cast<int16_t>(start + i);
    pcm[2 * i + 1] = static_cast<int16_t>(-(start + i));
  }
  return pcm;
}

// A bank of n blocks of a constant ADPCM value (filter 0, shift 12), the
// last with the given flags.
std::vector<uint8_t> bank_data(int blocks, int nibble, uint8_t last_flags) {
  std::array<int, 28> nib{};
  nib.fill(nibble);
  std::vector<uint8_t> bytes;
  for (int b = 0; b < blocks; ++b) append(bytes, adpcm_block(0x08, b == blocks - 1 ? last_flags : 0, nib));
  return bytes;
}

std::vector<uint16_t> private_regs(uint16_t pitch) {
  // volumes, pitch, start 0, fastest attack with full sustain, spare, repeat 0
  return {0x3FFF, 0x3FFF, pitch, 0, 0x000F, 0x0000, 0, 0};
}

uint32_t s_overlay_frames = 0;
void overlay(int16_t* frames, uint32_t count) {
  s_overlay_frames += count;
  for (uint32_t i = 0; i < count; ++i) frames[2 * i] = 1234;
}

}  // namespace

TEST_F(SpuCdTest, PushBeyondCapacityKeepsTheNewestFrames) {
  std::vector<int16_t> pcm = ramp(400000, 0);
  spu_cd_audio_push(pcm.data(), 400000);
  SpuDebugInfo d = info();
  EXPECT_EQ(d.cd_frames, 352800u);
  EXPECT_EQ(d.cd_overflow_frames, 47200u);
  EXPECT_EQ(d.cd_push_frames, 400000u);
  std::vector<uint8_t> section(spu_cd_snapshot_bytes());
  ASSERT_EQ(section.size(), 4u + 4u * 352800u);
  spu_cd_snapshot_write(section.data());
  EXPECT_EQ(static_cast<int16_t>(section[4] | (section[5] << 8)), static_cast<int16_t>(47200));

  // A ring that still has frames drops its oldest to make room.
  spu_cd_audio_reset();
  pcm = ramp(352000, 0);
  spu_cd_audio_push(pcm.data(), 352000);
  pcm = ramp(1000, 5);
  spu_cd_audio_push(pcm.data(), 1000);
  d = info();
  EXPECT_EQ(d.cd_frames, 352800u);
  EXPECT_EQ(d.cd_overflow_frames, 200u);
  spu_cd_snapshot_write(section.data());
  EXPECT_EQ(static_cast<int16_t>(section[4] | (section[5] << 8)), 200);

  spu_cd_audio_push(nullptr, 10);
  spu_cd_audio_push(pcm.data(), 0);
  EXPECT_EQ(info().cd_push_frames, 353000u);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.total[1], 352800u + 352000u + 1000u);  // CD tap counts what entered the ring
}

TEST_F(SpuCdTest, OneSecondSineAppearsScaledByCdVolumeAndInCapture) {
  constexpr int kFrames = 44100;
  std::vector<int16_t> pcm(2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double s = std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
    pcm[2 * i] = static_cast<int16_t>(std::lround(12000 * s));
    pcm[2 * i + 1] = static_cast<int16_t>(std::lround(-8000 * s));
  }
  poke(kCtrl, 0x8001);
  poke(kCdVolL, 0x4000);
  poke(kCdVolR, 0x7FFF);
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0x3FFF);
  spu_cd_audio_push(pcm.data(), kFrames);
  std::vector<uint32_t> out;
  for (int chunk = 0; chunk < 10; ++chunk) {
    advance_frames(kFrames / 10);
    std::vector<uint32_t> part = drain();
    out.insert(out.end(), part.begin(), part.end());
  }
  ASSERT_EQ(out.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const int32_t l = (((0x4000 * pcm[2 * i]) >> 15) * 0x7FFE) >> 15;
    const int32_t r = (((0x7FFF * pcm[2 * i + 1]) >> 15) * 0x7FFE) >> 15;
    ASSERT_EQ(left(out[i]), l) << i;
    ASSERT_EQ(right(out[i]), r) << i;
  }
  EXPECT_EQ(info().cd_frames, 0u);
  EXPECT_EQ(info().cd_underflow_frames, 0u);
  // The capture buffers hold the raw CD input of the last 512 frames.
  SpuGlobalState g;
  spu_get_global_state(&g);
  for (int k = 1; k <= 512; ++k) {
    const uint32_t pos = (g.capture_pos - 2 * static_cast<uint32_t>(k)) & 0x3FF;
    ASSERT_EQ(ram16(0x000 + pos), pcm[2 * (kFrames - k)]) << k;
    ASSERT_EQ(ram16(0x400 + pos), pcm[2 * (kFrames - k) + 1]) << k;
  }
  // Once the ring runs dry, every frame wanted counts as an underflow.
  advance_frames(30);
  EXPECT_EQ(info().cd_underflow_frames, 30u);
}

TEST_F(SpuCdTest, RingIsConsumedWithCdDisabledButNotWhileSpuIsOff) {
  std::vector<int16_t> pcm = ramp(100, 1);
  spu_cd_audio_push(pcm.data(), 100);
  poke(kCtrl, 0x0000);
  advance_frames(10);
  EXPECT_EQ(info().cd_frames, 100u);
  poke(kCtrl, 0x8000);  // CD not mixed, but consumed and captured
  advance_frames(10);
  EXPECT_EQ(info().cd_frames, 90u);
  for (uint32_t f : drain()) EXPECT_EQ(f, 0u);
  EXPECT_EQ(info().cd_underflow_frames, 0u);
  advance_frames(100);  // empty ring with CD disabled: no underflow counted
  EXPECT_EQ(info().cd_underflow_frames, 0u);
}

TEST_F(SpuCdTest, CdSectionRoundTripAndRefusals) {
  std::vector<int16_t> pcm = ramp(3, 100);
  spu_cd_audio_push(pcm.data(), 3);
  std::vector<uint8_t> section(spu_cd_snapshot_bytes());
  ASSERT_EQ(section.size(), 16u);
  spu_cd_snapshot_write(section.data());
  spu_cd_audio_reset();
  EXPECT_EQ(info().cd_frames, 0u);
  g_spu_cd_restored = 0;
  ASSERT_EQ(spu_cd_snapshot_read(section.data(), section.size()), 1);
  EXPECT_EQ(g_spu_cd_restored, 1u);
  EXPECT_EQ(info().cd_frames, 3u);
  std::vector<uint8_t> again(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(again.data());
  EXPECT_EQ(again, section);

  const uint8_t count2_len8[8] = {2, 0, 0, 0, 1, 0, 1, 0};
  const uint8_t too_many[4] = {0x21, 0x62, 0x05, 0x00};  // 352,801
  struct Bad {
    const uint8_t* data;
    size_t length;
  } bad[] = {{nullptr, 12}, {count2_len8, 3}, {count2_len8, 8}, {too_many, 4}};
  for (const Bad& b : bad) {
    EXPECT_EQ(spu_cd_snapshot_validate(b.data, b.length), 0) << b.length;
    EXPECT_EQ(spu_cd_snapshot_read(b.data, b.length), 0) << b.length;
  }
  EXPECT_EQ(info().cd_frames, 3u);  // refused sections changed nothing
  std::vector<uint8_t> count2(12, 0);
  count2[0] = 2;
  EXPECT_EQ(spu_cd_snapshot_validate(count2.data(), count2.size()), 1);
}

TEST_F(SpuCdTest, SampleBankRegistration) {
  const std::vector<uint8_t> a = bank_data(2, 1, 0x01), b = bank_data(2, 2, 0x01);
  EXPECT_EQ(spu_register_sample_bank(5, a.data(), 32), 1);
  EXPECT_EQ(spu_register_sample_bank(5, a.data(), 32), 1);  // identical again
  EXPECT_EQ(spu_register_sample_bank(5, b.data(), 32), 0);  // different: refused
  EXPECT_EQ(spu_register_sample_bank(5, a.data(), 16), 0);
  EXPECT_EQ(std::memcmp(spu_internal::bank_block(5, 0), a.data(), 16), 0);
  struct Bad {
    int index;
    const void* data;
    uint32_t length;
  } bad[] = {{0, a.data(), 32}, {32, a.data(), 32}, {-1, a.data(), 32}, {6, nullptr, 32},
             {6, a.data(), 0},  {6, a.data(), 15},  {6, a.data(), 0x80010}};
  for (const Bad& c : bad) EXPECT_EQ(spu_register_sample_bank(c.index, c.data, c.length), 0) << c.index;
  // A block outside the bank (or an unloaded bank) reads as the silent end block.
  const uint8_t* silent = spu_internal::bank_block(5, 32);
  EXPECT_EQ(silent[1], 0x01);
  EXPECT_EQ(spu_internal::bank_block(9, 0), silent);
  // Boot frees the banks and advances the epoch.
  const uint32_t epoch = spu_sample_bank_epoch();
  spu_init();
  EXPECT_EQ(spu_sample_bank_epoch(), epoch + 1);
  EXPECT_EQ(spu_internal::bank_block(5, 0), silent);
}

TEST_F(SpuCdTest, BoundBankAppliesToTheNextKeyOnOnly) {
  const std::vector<uint8_t> data = bank_data(4, 3, 0x03);
  ASSERT_EQ(spu_register_sample_bank(2, data.data(), static_cast<uint32_t>(data.size())), 1);
  EXPECT_EQ(spu_bind_next_voice_bank(3, 7), 0);   // not loaded
  EXPECT_EQ(spu_bind_next_voice_bank(24, 2), 0);  // no such voice
  EXPECT_EQ(spu_bind_next_voice_bank(3, 32), 0);
  EXPECT_EQ(spu_bind_next_voice_bank(3, 2), 1);
  poke(kKonLo, 1u << 3);
  EXPECT_EQ(g_spu.voices[3].bank, 2u);
  EXPECT_EQ(g_spu.voices[3].next_bank, 0u);
  poke(kKonLo, 1u << 3);
  EXPECT_EQ(g_spu.voices[3].bank, 0u);
}

TEST_F(SpuCdTest, PrivateVoicePlaysFromBankAndStopsAfterItsData) {
  const std::vector<uint8_t> data = bank_data(2, 4, 0x00);  // no end flag of its own
  ASSERT_EQ(spu_register_sample_bank(1, data.data(), 32), 1);
  const std::vector<uint16_t> regs = private_regs(0x1000);
  poke(kCtrl, 0x8000);
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0x3FFF);
  ASSERT_EQ(spu_private_voice_play(0, 1, regs.data(), 0), 1);
  EXPECT_EQ(spu_private_voice_active(), 1u);
  SpuEvent ev[8];
  ASSERT_EQ(spu_event_get(ev, 8), 1u);
  EXPECT_EQ(ev[0].kind, SPU_EVENT_KEYON);
  EXPECT_EQ(ev[0].v, 24);
  EXPECT_EQ(ev[0].adsr_lo, 0x000F);
  advance_frames(56);
  std::vector<uint32_t> out = drain();
  EXPECT_NE(left(out[10]), 0);
  // The third block lies outside the bank: the silent end block plays, and
  // one block later the voice stops.
  advance_frames(28 + 1);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  const uint32_t n = spu_event_get(ev, 8);
  EXPECT_EQ(ev[n - 1].kind, SPU_EVENT_END_STOP);
  EXPECT_EQ(ev[n - 1].v, 24);
  EXPECT_EQ(peek(kEndxLo), 0);  // private voices set no end flags
}

TEST_F(SpuCdTest, PrivateVoiceModesAndControls) {
  const std::vector<uint8_t> silent = bank_data(8, 0, 0x00);
  ASSERT_EQ(spu_register_sample_bank(1, silent.data(), static_cast<uint32_t>(silent.size())), 1);
  const std::vector<uint16_t> regs = private_regs(0x1000);
  EXPECT_EQ(spu_private_voice_play(0, 2, regs.data(), 0), 0);   // bank not loaded
  EXPECT_EQ(spu_private_voice_play(24, 1, regs.data(), 0), 0);  // no such voice
  EXPECT_EQ(spu_private_voice_play(0, 1, regs.data(), 4), 0);   // no such mode
  EXPECT_EQ(spu_private_voice_play(0, 1, nullptr, 0), 0);
  EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);

  // Noise clock: one step per frame. A silent bank in mode 1 still sounds.
  poke(kCtrl, 0x8000 | (15 << 10));
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0x3FFF);
  ASSERT_EQ(spu_private_voice_play(2, 1, regs.data(), 1), 1);
  advance_frames(20);
  int nonzero = 0;
  for (uint32_t f : drain()) nonzero += left(f) != 0;
  EXPECT_GT(nonzero, 10);

  // Mode 0 on the silent bank is silent.
  spu_private_voice_stop(1u << 2);
  advance_frames(100);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  drain();
  ASSERT_EQ(spu_private_voice_play(3, 1, regs.data(), 0), 1);
  advance_frames(20);
  for (uint32_t f : drain()) EXPECT_EQ(f, 0u);

  // Volume control: fixed volumes take effect at once.
  EXPECT_EQ(spu_private_voice_volume(3, 0x1000, 0x9000), 1);
  EXPECT_EQ(g_spu.sweep_voice[27][0].level, 0x2000);
  EXPECT_EQ(g_spu.private_regs[3][1], 0x9000);
}

TEST_F(SpuCdTest, PrivateVoiceInModeTwoFeedsTheReverb) {
  const std::vector<uint8_t> data = bank_data(8, 5, 0x00);
  ASSERT_EQ(spu_register_sample_bank(1, data.data(), static_cast<uint32_t>(data.size())), 1);
  const std::vector<uint16_t> regs = private_regs(0x1000);
  for (int mode : {0, 2}) {
    reset();
    ASSERT_EQ(spu_register_sample_bank(1, data.data(), static_cast<uint32_t>(data.size())), 1);
    poke(kCtrl, 0x8080);
    poke(0x1A2, 0x8000);   // work area at 0x40000
    poke(0x1FC, 0x7FFF);   // input volume left
    poke(0x1C4, 0x7FFF);   // IIR volume
    poke(0x1D4, 0x0040);   // same-side left at 0x40200
    ASSERT_EQ(spu_private_voice_play(0, 1, regs.data(), mode), 1);
    advance_frames(10);
    bool written = false;
    for (uint32_t a = 0x40200; a < 0x40220; a += 2) written = written || ram16(a) != 0;
    EXPECT_EQ(written, mode == 2) << "mode " << mode;
  }
}

TEST_F(SpuCdTest, PcmOverlaySeesAndChangesEveryBlock) {
  spu_set_pcm_overlay(overlay);
  s_overlay_frames = 0;
  poke(kCtrl, 0x8000);
  advance_frames(3000);
  EXPECT_EQ(s_overlay_frames, 3000u);
  std::vector<uint32_t> out = drain();
  ASSERT_FALSE(out.empty());
  for (uint32_t f : out) ASSERT_EQ(left(f), 1234);
  spu_set_pcm_overlay(nullptr);
  advance_frames(10);
  EXPECT_EQ(s_overlay_frames, 3000u);
  for (uint32_t f : drain()) EXPECT_EQ(left(f), 0);
}

}  // namespace spu_cd_test
