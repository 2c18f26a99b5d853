// VBlank tick: the VBlank interrupt, the host frame callback, the deferred
// present flush and the per-frame draw-offset statistics.
#include "devices/timers_vblank.h"
#include "core/irq_delivery.h"
#include "dma_fixture.h"
#include "mods/mod_runtime.h"

namespace dma_test {
namespace {

struct FrameLog {
  int calls = 0;
  int raises_seen = 0;
  std::vector<uint64_t> cycles;
  int rearm = 0;  // how many more times the callback arms another present
};
FrameLog &frames() {
  static FrameLog log;
  return log;
}

void host_frame() {
  FrameLog &f = frames();
  ++f.calls;
  f.cycles.push_back(psx_cycle_count);
  if (i_stat & 1u) ++f.raises_seen;
  i_stat &= ~1u;
  if (f.rearm > 0) {
    --f.rearm;
    gpu_vblank_arm_deferred_present();
  }
}

class VblankTest : public DmaTest {
 protected:
  void SetUp() override {
    DmaTest::SetUp();
    // The VBlank reaches the mod runtime's count through the service table.
    mod_runtime_services_install();
    frames() = FrameLog{};
    gpu_vblank_clear_deferred_present();
    gpu_set_vblank_callback(host_frame);
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    DmaTest::TearDown();
  }
};

TEST_F(VblankTest, SixtyNtscFramesGiveSixtyCallbacksAndInterrupts) {
  const uint64_t mod_vblanks = mod_runtime_vblank_count();
  // Guest time in uneven slices, as compiled code would charge it.
  const uint64_t end = 60ull * 564480;
  uint32_t slice = 1;
  while (psx_cycle_count < end) {
    const uint64_t left = end - psx_cycle_count;
    psx_advance_cycles(static_cast<uint32_t>(left < slice ? left : slice));
    slice = slice * 7 % 100003 + 1;
  }
  psx_devices_service_to_now();
  EXPECT_EQ(frames().calls, 60);
  EXPECT_EQ(frames().raises_seen, 60);
  EXPECT_EQ(mod_runtime_vblank_count(), mod_vblanks + 60);
  ASSERT_EQ(frames().cycles.size(), 60u);
  for (size_t i = 0; i < 60; ++i) EXPECT_EQ(frames().cycles[i], 564480u * (i + 1));
  EXPECT_EQ(gpu_vblank_present_pending(), 0) << "outside netplay nothing is deferred";
}

TEST_F(VblankTest, TickRaisesTheInterruptWithoutACallback) {
  gpu_set_vblank_callback(nullptr);
  i_stat = 0;
  gpu_vblank_tick();
  EXPECT_EQ(i_stat, 1u);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
}

TEST_F(VblankTest, FlushRunsAPendingPresentUntilNoneIsArmed) {
  gpu_vblank_flush_present();
  EXPECT_EQ(frames().calls, 0) << "nothing pending";
  gpu_vblank_arm_deferred_present();
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  gpu_vblank_flush_present();
  EXPECT_EQ(frames().calls, 1);
  EXPECT_EQ(gpu_vblank_present_pending(), 0);
  frames().rearm = 2;
  gpu_vblank_arm_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(frames().calls, 4) << "a callback that arms again is called again";
  gpu_vblank_arm_deferred_present();
  gpu_vblank_clear_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(frames().calls, 4);
  gpu_set_vblank_callback(nullptr);
  gpu_vblank_arm_deferred_present();
  gpu_vblank_flush_present();
  EXPECT_EQ(gpu_vblank_present_pending(), 0) << "without a callback the flag is just cleared";
}

TEST_F(VblankTest, FlushWaitsUntilTheGuestLeavesItsExceptionHandler) {
  gpu_vblank_arm_deferred_present();
  in_exception = 1;
  gpu_vblank_flush_present();
  in_exception = 0;
  EXPECT_EQ(frames().calls, 0);
  EXPECT_EQ(gpu_vblank_present_pending(), 1);
  gpu_vblank_flush_present();
  EXPECT_EQ(frames().calls, 1);
}

TEST_F(VblankTest, DrawOffsetStatisticsMoveToTheLastFrameThatHadAny) {
  gpu_vblank_note_draw_offset_y(12);
  gpu_vblank_note_draw_offset_y(-3);
  gpu_vblank_note_draw_offset_y(240);
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_min_last, -3);
  EXPECT_EQ(g_doff_max_last, 240);
  EXPECT_EQ(g_doff_cnt_last, 3);
  EXPECT_EQ(g_doff_cnt_this, 0);
  EXPECT_EQ(g_doff_min_this, 2147483647);
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_min_last, -3) << "a frame without offsets keeps the last statistics";
  EXPECT_EQ(g_doff_cnt_last, 3);
  gpu_vblank_note_draw_offset_y(8);
  gpu_vblank_tick();
  EXPECT_EQ(g_doff_min_last, 8);
  EXPECT_EQ(g_doff_max_last, 8);
  EXPECT_EQ(g_doff_cnt_last, 1);
}

}  // namespace
}  // namespace dma_test
