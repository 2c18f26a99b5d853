// End to end: a guest program interpreted on a booted machine sets up the
// display with GP1, draws a Gouraud triangle and a textured sprite by storing
// to the GPU ports, uploads its texture with GP0(A0h) and reads pixels back
// through GPUREAD.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "support/gpu_vram_golden.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"

namespace {

class GpuGuestProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_device_ops_set(psx_device_ops_default());
    psx_video_timing_set_pal(0);
    std::memset(&cpu, 0, sizeof cpu);
    cpu.pending_load_reg = 32;
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    memory_set_cache_ctrl(0);
    bios_ = kelvantor::test::zero_bios_image();
    ASSERT_FALSE(bios_.empty()) << "no BIOS image could be written";
    memory_init(bios_.c_str());
    psx_cycles_reset_for_boot();
    interrupts_init();
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
    kelvantor::test::prepare_guest_cpu(cpu);
  }
  void TearDown() override {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_device_ops_set(nullptr);
  }
  CPUState cpu{};
  std::string bios_;
};

TEST_F(GpuGuestProgram, DrawsThroughTheGpuPorts) {
  std::string error;
  ASSERT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("gpu_draw"), &error)) << error;
  const auto run = kelvantor::test::run_guest(cpu, 20'000'000);
  ASSERT_TRUE(run.parked) << run.error << " at 0x" << std::hex << run.pc;

  std::string why;
  const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
  ASSERT_TRUE(box) << why;
  EXPECT_EQ(box->status, 0u);
  ASSERT_EQ(box->results.size(), 2u);
  // Sprite texels (3, 5) and (4, 5) of the uploaded texture, unmodulated.
  EXPECT_EQ(box->results[0], 0x7D490147u);
  const uint32_t stat = box->results[1];
  EXPECT_EQ(stat & 0x1FFu, 5u | 2u << 7) << "the sprite's texture page";
  EXPECT_EQ((stat >> 17) & 3u, 1u) << "320 wide";
  EXPECT_EQ(stat & (1u << 23), 0u) << "display on";
  EXPECT_EQ(stat & (1u << 27), 0u) << "the read has ended";

  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.disabled, 0);
  EXPECT_TRUE(kelvantor::test::vram_matches_golden("gpu_guest_draw", gpu_get_vram(), 0, 0, 336, 240, 0x5916412C879A0DE0ull));
}

}  // namespace
