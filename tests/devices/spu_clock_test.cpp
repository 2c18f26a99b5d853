// SPU sample clock and output ring: lazy rendering at one frame per 768
// guest cycles, the ring's overflow policy, the output gate and the pop,
// drop and flush operations.
#include <gtest/gtest.h>

#include "spu_test_util.h"

namespace spu_clock_test {

using namespace spu_test;

namespace {

class SpuClockTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
};

uint64_t rendered() {
  SpuDebugInfo info;
  spu_debug_info(&info);
  return info.render_frames;
}

// CD audio ramp so that every output frame is distinguishable.
void start_ramp(int frames) {
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    pcm[2 * i] = static_cast<int16_t>((10 * i) % 30000);
    pcm[2 * i + 1] = static_cast<int16_t>(-((10 * i) % 30000));
  }
  spu_cd_audio_push(pcm.data(), frames);
  poke(kCtrl, 0x8001);
  poke(kCdVolL, 0x7FFF);
  poke(kCdVolR, 0x7FFF);
  poke(kMainL, 0x3FFF);
  poke(kMainR, 0x3FFF);
}

bool s_gate_closed = false;
bool gate() { return s_gate_closed; }

}  // namespace

TEST_F(SpuClockTest, RendersOneFramePer768CyclesAndCarriesTheRest) {
  struct Step {
    uint64_t cycle;  // guest cycle
    uint64_t total;  // frames rendered by then
  } steps[] = {{767, 0}, {1535, 1}, {1536, 2}, {768 * 12 - 1, 11}, {768 * 12, 12}};
  // At 1,535 cycles one frame is rendered and 767 cycles stay pending.
  for (const Step& s : steps) {
    psx_cycle_count = s.cycle;
    spu_catch_up();
    EXPECT_EQ(rendered(), s.total) << "at cycle " << psx_cycle_count;
  }
  EXPECT_EQ(spu_output_available(), 12u);
}

TEST_F(SpuClockTest, FullRingKeepsTheNewestFramesAndCountsDrops) {
  // Reference: the same 20,000 frames drained as they come.
  start_ramp(20000);
  std::vector<uint32_t> reference;
  for (int i = 0; i < 20; ++i) {
    advance_frames(1000);
    std::vector<uint32_t> part = drain();
    reference.insert(reference.end(), part.begin(), part.end());
  }
  ASSERT_EQ(reference.size(), 20000u);
  ASSERT_EQ(spu_output_overflow_drops(), 0u);

  reset();
  start_ramp(20000);
  advance_frames(20000);
  EXPECT_EQ(spu_output_available(), 16384u);
  EXPECT_EQ(spu_output_overflow_drops(), 3616u);
  std::vector<uint32_t> kept = drain();
  ASSERT_EQ(kept.size(), 16384u);
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], reference[3616 + i]) << i;
}

TEST_F(SpuClockTest, PopDropAndFlush) {
  start_ramp(100);
  advance_frames(10);
  std::vector<uint32_t> all(10);
  uint32_t probe[10];
  EXPECT_EQ(spu_output_pop(nullptr, 5), 0u);
  EXPECT_EQ(spu_output_pop(probe, 0), 0u);
  EXPECT_EQ(spu_output_available(), 10u);
  ASSERT_EQ(spu_output_pop(probe, 3), 3u);
  spu_output_drop(2);
  ASSERT_EQ(spu_output_pop(probe + 3, 10), 5u);  // only five are left
  EXPECT_EQ(spu_output_available(), 0u);
  // Frames come oldest first: the ramp's left channel rises.
  EXPECT_LT(left(probe[0]), left(probe[2]));
  EXPECT_LT(left(probe[2]), left(probe[3]));
  // Two dropped frames between the third and the fourth popped.
  EXPECT_NEAR(left(probe[3]) - left(probe[2]), 3 * (left(probe[2]) - left(probe[1])), 2);
  advance_frames(4);
  spu_output_drop(100);
  EXPECT_EQ(spu_output_available(), 0u);
  advance_frames(4);
  spu_output_flush();
  EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuClockTest, GateDiscardsRenderedFrames) {
  spu_set_output_gate(gate);
  s_gate_closed = true;
  advance_frames(100);
  EXPECT_EQ(rendered(), 100u);
  EXPECT_EQ(spu_output_available(), 0u);
  s_gate_closed = false;
  advance_frames(100);
  EXPECT_EQ(spu_output_available(), 100u);
  spu_set_output_gate(nullptr);
}

TEST_F(SpuClockTest, ClockGoingBackRestartsWithoutRendering) {
  advance_frames(50);
  psx_cycle_count = 768 * 10;  // as after loading an older state
  spu_catch_up();
  EXPECT_EQ(rendered(), 50u);
  advance_frames(3);
  EXPECT_EQ(rendered(), 53u);
  // Register access and DMA also catch up first.
  psx_cycle_count += 768 * 2;
  spu_read(kBase + kCtrl);
  EXPECT_EQ(rendered(), 55u);
  psx_cycle_count += 768;
  spu_dma_write(0);
  EXPECT_EQ(rendered(), 56u);
  // The control register read for the sample event does not.
  psx_cycle_count += 768;
  spu_ctrl_read();
  EXPECT_EQ(rendered(), 56u);
}

TEST_F(SpuClockTest, LongCatchUpRendersInBlocks) {
  advance_frames(44100);  // one second of guest time at once
  EXPECT_EQ(rendered(), 44100u);
  EXPECT_EQ(spu_output_available(), 16384u);
  EXPECT_EQ(audio_trace_tap_total(0), 44100u);
}

}  // namespace spu_clock_test
