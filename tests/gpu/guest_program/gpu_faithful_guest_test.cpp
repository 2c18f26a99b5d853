// End to end under the cycle-faithful GPU service model: a guest program
// draws one scene twice through the GPU ports. Two runs give the same VRAM
// and the same frame-return points; against the standard drawing path only
// the dithered Gouraud triangle differs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"

namespace {

struct SceneRun {
  std::vector<uint16_t> vram;
  uint32_t frame_returns = 0;
  uint64_t return_cycle = 0;
  uint64_t cycles = 0;
  uint32_t gpustat = 0;
};

class GpuFaithfulGuest : public ::testing::Test {
 protected:
  void TearDown() override { kelvantor::test::release_gpu_guest_machine(); }

  SceneRun run(bool faithful) {
    SceneRun out;
    CPUState cpu{};
    kelvantor::test::boot_gpu_guest_machine(cpu, faithful);
    std::string error;
    EXPECT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("gpu_faithful_scene"), &error))
        << error;
    const auto r = kelvantor::test::run_guest(cpu, 40'000'000);
    EXPECT_TRUE(r.parked) << r.error << " at 0x" << std::hex << r.pc;
    std::string why;
    const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
    EXPECT_TRUE(box) << why;
    if (box && !box->results.empty()) out.gpustat = box->results[0];
    const uint16_t* v = gpu_get_vram();
    out.vram.assign(v, v + 1024 * 512);
    SourceGpuClock k{};
    source_gpu_runtime_copy(&k, nullptr);
    out.frame_returns = k.frame_returns;
    out.return_cycle = k.return_cycle;
    out.cycles = psx_get_cycle_count();
    return out;
  }
};

TEST_F(GpuFaithfulGuest, SameSceneTwiceGivesTheSameVramAndFrameReturns) {
  const SceneRun a = run(true);
  const SceneRun b = run(true);
  ASSERT_FALSE(HasFailure());
  EXPECT_GE(a.frame_returns, 1u) << "the wait between the scenes spans frames";
  EXPECT_EQ(a.frame_returns, b.frame_returns);
  EXPECT_EQ(a.return_cycle, b.return_cycle);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_TRUE(a.vram == b.vram);
  // The two copies of the scene, 256 lines apart, are the same picture.
  for (int y = 0; y < 240; ++y)
    ASSERT_EQ(std::memcmp(&a.vram[y * 1024], &a.vram[(y + 256) * 1024], 320 * 2), 0) << "row " << y;
  EXPECT_NE(a.gpustat & (1u << 26), 0u) << "idle at the end";
}

TEST_F(GpuFaithfulGuest, DiffersFromTheStandardPathOnlyInTheDitheredTriangle) {
  const SceneRun faithful = run(true);
  const SceneRun standard = run(false);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(standard.frame_returns, 0u);
  int inside = 0;
  for (int copy = 0; copy < 2; ++copy)
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const size_t at = size_t(y + 256 * copy) * 1024 + x;
        const bool gouraud_box = x >= 20 && x <= 180 && y >= 100 && y <= 220;
        if (gouraud_box) {
          inside += faithful.vram[at] != standard.vram[at];
          continue;
        }
        ASSERT_EQ(faithful.vram[at], standard.vram[at]) << x << "," << y << " copy " << copy;
      }
  EXPECT_GT(inside, 0) << "dithering changes the Gouraud triangle";
}

}  // namespace
