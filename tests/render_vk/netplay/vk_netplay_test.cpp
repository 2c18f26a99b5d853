// During a netplay session the CPU copy of VRAM is authoritative: reads
// after GPU drawing never copy the GPU's words over it.
#include <vector>

#include "render_vk/vk_internal.h"
#include "support/netplay_active_standin.h"
#include "vk_fixture.h"

namespace kelvantor::test {
namespace {

class VkNetplay : public VkTest {};

TEST_F(VkNetplay, ReadsAfterDrawingKeepTheCpuCopy) {
  ASSERT_EQ(psx_netplay_active(), 1);
  std::vector<uint16_t> vram(1024 * 512, 0x0421);
  bring_up(vram.data(), 2);
  VkPerfRecord p{};
  vk_renderer_perf_reset();
  VK_BACKEND.draw_flat_rect(10, 10, 20, 20, 0x7C00);
  EXPECT_EQ(VK_BACKEND.vram_read(15, 15), 0x0421);
  vk_renderer_sync_cpu();
  uint16_t out[4];
  VK_BACKEND.vram_transfer_out(14, 14, 2, 2, out);
  for (uint16_t w : out) EXPECT_EQ(w, 0x0421);
  EXPECT_EQ(vkr::s_gpu_dirty, 0) << "each request clears the flag";
  vk_renderer_perf(&p);
  EXPECT_EQ(p.readback, 0u);
  // CPU writes still reach the GPU images.
  VK_BACKEND.fill_rect(100, 100, 4, 4, 0x001F);
  EXPECT_EQ(VK_BACKEND.vram_read(101, 101), 0x001F);
}

}  // namespace
}  // namespace kelvantor::test
