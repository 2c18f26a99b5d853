// A whole machine drawing through Vulkan: the scene disc in process, against
// the same run through the software renderer.
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "render_vk/vk_renderer.h"
#include "support/machine_harness.h"
#include "vk_fixture.h"

namespace kelvantor::test {
namespace {

constexpr uint64_t kFrames = 60;

class VkMachine : public VkTest {
 protected:
  std::vector<uint16_t> run_scene(bool vulkan) {
    MachineHarness m(test_disc_image("machine_scene"));
    if (vulkan) {
      gr_use_table(&VK_BACKEND, 2);
      gr_init(gpu_get_vram());
      EXPECT_EQ(vk_renderer_init_context(vk_test_window().window()), 1);
    }
    const auto boot = m.run_until([](const MachineHarness& h) { return h.mailbox().has_value(); }, 200 * 564480ull);
    const auto drawn = m.run_frames(kFrames);
    const auto settled = m.run_cycles(200'000);
    EXPECT_FALSE(boot.ended || drawn.ended || settled.ended) << m.tty();
    std::vector<uint16_t> out(1024 * 512);
    // Read through the active renderer, as a save state does.
    gr_vram_transfer_out(0, 0, 1024, 512, out.data());
    if (vulkan) {
      EXPECT_EQ(std::vector<uint16_t>(m.vram(), m.vram() + 1024 * 512), out) << "the CPU copy is current";
      vk_renderer_shutdown();
      gr_use_table(nullptr, 0);
    }
    return out;
  }
};

TEST_F(VkMachine, SceneDiscSixtyFramesGiveTheSoftwareVram) {
  ASSERT_FALSE(test_disc_image("machine_scene").empty());
  const std::vector<uint16_t> sw = run_scene(false);
  const std::vector<uint16_t> vk = run_scene(true);
  // The scene's Gouraud triangle follows the shaded tolerance; everything
  // else (the clear, the rectangle, the untouched VRAM) must be equal.
  const std::vector<uint16_t> blank(sw.size(), 0);
  EXPECT_TRUE(vram_compare(Tol::Shaded, blank, vk, sw));
  int differ_outside = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const bool in_triangle_box = x >= 40 && x < 280 && y >= 20 && y < 220;
      if (!in_triangle_box && sw[size_t(y * 1024 + x)] != vk[size_t(y * 1024 + x)]) ++differ_outside;
    }
  EXPECT_EQ(differ_outside, 0);
  EXPECT_NE(sw[5 * 1024 + 5], 0);
  EXPECT_NE(sw[90 * 1024 + 160], sw[5 * 1024 + 5]);
}

}  // namespace
}  // namespace kelvantor::test
