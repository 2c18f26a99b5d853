// Render-pass checkpoint and state hash.
#include <cstring>

#include "gpu/gpu_snapshot.h"
#include "gpu_model_env.h"

namespace {

using namespace gpu_core;

class GpuPassCheckpointTest : public Gp0TimedTest {
 protected:
  void TearDown() override {
    gpu_pass_checkpoint_restore();  // drop what a test left
    Gp0TimedTest::TearDown();
  }
  static void registers_a() {
    gp0({0xE1000000u | 0x20Fu, 0xE3000000u | (4u << 10) | 2u, 0xE4000000u | (200u << 10) | 300u,
         0xE5000000u | 7u, 0xE6000002u});
  }
};

TEST_F(GpuPassCheckpointTest, QueueModelSectionIsTooLargeToCheckpoint) {
  queue_model_on();
  auto settle = [] {
    psx_cycle_count += 1000;
    gpu_queue_service();
  };
  registers_a();
  settle();
  ASSERT_EQ(draw_area_right, 300);
  EXPECT_EQ(gpu_pass_checkpoint_save(), 0);
  EXPECT_EQ(gpu_pass_state_hash(), 0u);
  gp0({0xE4000000u});
  settle();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(draw_area_right, 0) << "restore without a checkpoint does nothing";
}

TEST_F(GpuPassCheckpointTest, RestoreUndoesAPassAndOnlyOnce) {
  registers_a();
  const uint64_t before = gpu_pass_state_hash();
  ASSERT_NE(before, 0u);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  // The pass: other registers, a draw, status polls.
  gp0({0xE1000000u | 0x5u, 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u | (9u << 11),
       0xE6000000u});
  gp0({0x3000FF00u, 0, 0x000000FFu, (0u << 16) | 60u, 0x00FF0000u, (60u << 16) | 0u});
  gp0({0x48FFFFFFu, (1u << 16) | 1u});  // left inside a polyline
  gpu_read_gpustat();
  EXPECT_NE(gpu_pass_state_hash(), before);
  auto& rec = record();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(gpu_pass_state_hash(), before);
  EXPECT_EQ(gp0_state, 0);
  EXPECT_EQ(draw_area_right, 300);
  const Calls calls = rec.calls();
  EXPECT_EQ(rec.calls_named("set_draw_area"), (Calls{"set_draw_area(2, 4, 300, 200)"})) << ::testing::PrintToString(calls);
  EXPECT_EQ(rec.calls_named("set_draw_offset"), (Calls{"set_draw_offset(7, 0)"}));
  EXPECT_EQ(rec.calls_named("set_mask_bits"), (Calls{"set_mask_bits(0, 1)"}));
  // A second restore does nothing.
  gp0({0xE3000000u});
  const uint64_t changed = gpu_pass_state_hash();
  gpu_pass_checkpoint_restore();
  EXPECT_EQ(gpu_pass_state_hash(), changed);
  EXPECT_EQ(draw_area_left, 0);
}

TEST_F(GpuPassCheckpointTest, HashCoversRegistersAndPollCount) {
  registers_a();
  const uint64_t a = gpu_pass_state_hash();
  EXPECT_EQ(gpu_pass_state_hash(), a) << "equal states hash equal";
  // Dirty the stack where the scratch buffer lives, then hash again.
  volatile uint8_t junk[4096];
  for (auto& b : junk) b = 0xA5;
  EXPECT_EQ(gpu_pass_state_hash(), a);
  gpu_read_gpustat();
  const uint64_t polled = gpu_pass_state_hash();
  EXPECT_NE(polled, a);
  gp0({0xE5000000u | 8u});
  EXPECT_NE(gpu_pass_state_hash(), polled);
}

}  // namespace
