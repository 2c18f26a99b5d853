// SPU reverb: work-area addressing, the half-rate driver, the write gate of
// control bit 7, the all-pass read-back order and interrupts from reverb
// memory accesses.
#include <gtest/gtest.h>

#include "spu_test_util.h"

namespace spu_reverb_test {

using namespace spu_test;
using spu_internal::g_spu;

namespace {

// Reverb register offsets within the window.
constexpr uint32_t kRevOutL = 0x184, kRevOutR = 0x186;
constexpr uint32_t kApfOff1 = 0x1C0, kIirVol = 0x1C4, kComb1Vol = 0x1C6, kWallVol = 0x1CE;
constexpr uint32_t kApfVol1 = 0x1D0, kApfVol2 = 0x1D2, kSameL = 0x1D4, kComb1L = 0x1D8;
constexpr uint32_t kSameDelayL = 0x1E0, kApf1L = 0x1F4, kApf2L = 0x1F8, kInVolL = 0x1FC;

class SpuReverbTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
};

uint32_t reverb_cursor() {
  SpuGlobalState g;
  spu_get_global_state(&g);
  return g.reverb_cur;
}

void poke_ram16(uint32_t address, int16_t value) {
  spu_get_ram_ptr()[address] = static_cast<uint8_t>(value);
  spu_get_ram_ptr()[address + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// Work area at 0x40000; comb 1 reads 0x40080, the all-passes live at
// 0x40100 and 0x40180 (left).
void comb_only_setup(uint16_t ctrl) {
  poke(kCtrl, ctrl);
  poke(kRevBase, 0x8000);
  poke(kComb1Vol, 0x4000);
  poke(kComb1L, 0x10);
  poke(kApf1L, 0x20);
  poke(kApf2L, 0x30);
  poke(kRevOutL, 0x7FFF);
  poke_ram16(0x40080, 1000);
}

}  // namespace

TEST_F(SpuReverbTest, SmallestWorkAreaCyclesThroughTheLastEightBytes) {
  poke(kCtrl, 0x8000);
  poke(kRevBase, 0xFFFF);
  EXPECT_EQ(reverb_cursor(), 0x7FFF8u);
  const uint32_t expected[] = {0x7FFFA, 0x7FFFC, 0x7FFFE, 0x7FFF8, 0x7FFFA};
  for (uint32_t want : expected) {
    advance_frames(2);  // one reverb step per two output frames
    EXPECT_EQ(reverb_cursor(), want);
  }
}

TEST_F(SpuReverbTest, CursorWrapsBackToTheBase) {
  poke(kCtrl, 0x8000);
  poke(kRevBase, 0x8000);
  g_spu.rev_cur = 0x7FFFE;
  advance_frames(2);
  EXPECT_EQ(reverb_cursor(), 0x40000u);
  advance_frames(2);
  EXPECT_EQ(reverb_cursor(), 0x40002u);
}

TEST_F(SpuReverbTest, AllPassOffsetZeroReadsBackTheValueJustWritten) {
  comb_only_setup(0x8080);
  advance_frames(1);  // holds the send
  EXPECT_EQ(g_spu.rev_out_l, 0);
  advance_frames(1);  // one reverb step
  // comb = 0x4000 × 1000 >> 15 = 500; with offset 0 each all-pass reads back
  // what it just wrote, so 500 passes through both.
  EXPECT_EQ(ram16(0x40100), 500);
  EXPECT_EQ(ram16(0x40180), 500);
  EXPECT_EQ(g_spu.rev_out_l, (500 * 0x7FFF) >> 15);
  EXPECT_EQ(g_spu.rev_out_r, 0);

  // With an offset, the all-passes read other (empty) samples instead.
  reset();
  comb_only_setup(0x8080);
  poke(kApfOff1, 0x0001);
  advance_frames(2);
  EXPECT_EQ(ram16(0x40100), 500);
  EXPECT_EQ(ram16(0x40180), 0);
  EXPECT_EQ(g_spu.rev_out_l, 0);
}

TEST_F(SpuReverbTest, HalfRateDriverAveragesOldAndNewOutput) {
  comb_only_setup(0x8080);
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0x3FFF);
  advance_frames(4);
  std::vector<uint32_t> out = drain();
  ASSERT_EQ(out.size(), 4u);
  const int32_t step = (500 * 0x7FFF) >> 15;  // 499
  // Frame 0 holds the send; frame 1 steps (comb 500); frame 2 repeats that
  // output; frame 3 steps again with the cursor moved past the comb sample.
  const int32_t frame_mix[] = {0, step / 2, step, step / 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(left(out[i]), (frame_mix[i] * 0x7FFE) >> 15) << i;
}

TEST_F(SpuReverbTest, WriteGateLeavesRamButStillProducesOutput) {
  comb_only_setup(0x8000);  // bit 7 clear
  poke(kIirVol, 0x4000);
  poke(kWallVol, 0x4000);
  poke(kSameL, 0x40);
  poke(kSameDelayL, 0x50);
  poke_ram16(0x40280, 1200);
  poke_ram16(0x40180, 700);  // all-pass 2 line content reaches the output
  std::vector<uint8_t> before(spu_get_ram_ptr() + 0x1000, spu_get_ram_ptr() + 0x80000);
  advance_frames(2);
  EXPECT_EQ(g_spu.rev_out_l, (700 * 0x7FFF) >> 15);
  advance_frames(18);
  std::vector<uint8_t> after(spu_get_ram_ptr() + 0x1000, spu_get_ram_ptr() + 0x80000);
  EXPECT_EQ(before, after);

  reset();
  comb_only_setup(0x8080);
  poke(kIirVol, 0x4000);
  poke(kWallVol, 0x4000);
  poke(kSameL, 0x40);
  poke(kSameDelayL, 0x50);
  poke_ram16(0x40280, 1200);
  advance_frames(2);
  // Same-side reflection: p = 0, [same] = 0 + 0x4000 × (0 + (0x4000 × 1200 >> 15) − 0) >> 15.
  EXPECT_EQ(ram16(0x40200), (0x4000 * ((0x4000 * 1200) >> 15)) >> 15);
}

TEST_F(SpuReverbTest, ReverbAccessInTheInterruptUnitRaisesInterrupt) {
  poke(kIrqAddr, 0x40180 / 8);  // the left all-pass 2 sample
  comb_only_setup(0x80C0);
  i_stat = 0;
  advance_frames(1);
  EXPECT_FALSE(spu_irq_raised());
  advance_frames(1);
  EXPECT_TRUE(spu_irq_raised());
  SpuEvent ev[8];
  const uint32_t n = spu_event_get(ev, 8);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(ev[n - 1].kind, SPU_EVENT_IRQ);
  EXPECT_EQ(ev[n - 1].addr, 0x40180u);
}

TEST_F(SpuReverbTest, DifferentSideReflectionTakesTheOtherSidesDelay) {
  poke(kCtrl, 0x8080);
  poke(kRevBase, 0x8000);
  poke(kIirVol, 0x4000);
  poke(kWallVol, 0x4000);
  poke(0x1E4, 0x40);  // different-side left at 0x40200
  poke(0x1F0, 0x60);  // different-side delay left at 0x40300
  poke(0x1F2, 0x50);  // different-side delay right at 0x40280
  poke_ram16(0x40280, 1200);
  poke_ram16(0x40300, -4000);
  advance_frames(2);
  EXPECT_EQ(ram16(0x40200), (0x4000 * ((0x4000 * 1200) >> 15)) >> 15);
}

TEST_F(SpuReverbTest, CdReachesTheReverbOnlyWithItsSendBit) {
  for (uint16_t ctrl : {0x8081, 0x8085}) {
    SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << ctrl);
    reset();
    poke(kCtrl, ctrl);
    poke(kRevBase, 0x8000);
    poke(kInVolL, 0x7FFF);
    poke(kIirVol, 0x7FFF);
    poke(kSameL, 0x40);
    poke(kCdVolL, 0x7FFF);
    std::vector<int16_t> pcm = {8000, 0, 8000, 0};
    spu_cd_audio_push(pcm.data(), 2);
    advance_frames(2);
    // in = (8000·vol + 8000·vol) / 2, scaled by the input volume and the IIR.
    const int32_t send = (0x7FFF * 8000) >> 15;
    const int32_t in = (((send + send) >> 1) * 0x7FFF) >> 15;
    EXPECT_EQ(ram16(0x40200), (ctrl & 4) ? (0x7FFF * in) >> 15 : 0);
  }
}

}  // namespace spu_reverb_test
