// Native widescreen end to end with Vulkan: the widescreen scene disc with a
// 16:9 title file asking for native-wide drawing, run on the whole machine
// through the windowed host frame on a shown Vulkan game window. The wide
// surface read back afterwards is the software renderer's after the same run,
// and the window shows that surface, its margins' objects included.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/timers_vblank.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "render_vk/vk_internal.h"
#include "support/machine_harness.h"
#include "support/widescreen_title_reset.h"
#include "support/ws_wide_scene.h"
#include "vk_fixture.h"

namespace kelvantor::test {
namespace {

namespace fs = std::filesystem;

struct WideRun {
  int wide_w = 0, wide_offset = 0;
  std::vector<uint32_t> wide;    // 240 rows of the surface at base 0
  std::vector<uint32_t> window;  // the game window's pixels after the run
  int win_w = 0, win_h = 0;
  std::string tty;
};

void unpaced_frame() {
  g_frame_period_ms = 0.0;  // no wall pacing in the test
  (void)sdl_vblank_present_body();
}

class VkWideMachine : public VkTest {
 protected:
  void SetUp() override {
    VkTest::SetUp();
    if (HasFatalFailure()) return;
    symbols_ = ws_scene_symbols();
    ASSERT_NE(symbols_.entry, 0u);
    ASSERT_NE(symbols_.bltz, 0u);
    widescreen_engage_reset();
    dir_ = fs::temp_directory_path() / ("kv_vk_wide_machine_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    widescreen_title_reset();
    sw_wide_configure(0, 0);
    g_video_vsync = saved_vsync_;
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
    VkTest::TearDown();
  }

  // Boots the disc, applies the title file as start-up does, lets the game
  // start once the program is set up, and draws six frames.
  WideRun run(bool vulkan) {
    WideRun out;
    MachineHarness m(test_disc_image("machine_widescreen"));
    if (vulkan) {
      gr_use_table(&VK_BACKEND, 2);
      gr_init(gpu_get_vram());
      host_frame_configure(false, false);
      // Immediate presents: the window's upload is done inside each present,
      // so the read-back below follows the last one.
      g_video_vsync = 0;
      HostWindowOptions options;
      options.renderer = 2;
      options.width = 640;
      options.aspect_num = 16;
      options.aspect_den = 9;
      std::string refusal;
      if (!host_window_open(options, &refusal)) {
        ADD_FAILURE() << refusal;
        return out;
      }
      EXPECT_EQ(vk_renderer_ready(), 1);
      SDL_SetWindowPosition(host_window(), 0, 0);
      SDL_SyncWindow(host_window());
    }
    // No drawing after the last present: the window shows what is read back.
    ws_scene_run_wide(m, symbols_, dir_.string(), vulkan ? unpaced_frame : sdl_vblank_present, 0);
    out.tty = m.tty();
    if (vulkan) {
      out.wide_w = vkr::s_wide_w;
      out.wide_offset = vkr::s_wide_offset;
      out.window = read_window_pixels(host_window(), &out.win_w, &out.win_h);
    } else {
      out.wide_w = sw_wide_width();
    }
    if (out.wide_w > 0) {
      out.wide.assign(size_t(out.wide_w) * 240, 0);
      const int n = vulkan ? VK_BACKEND.render_wide_display(out.wide.data(), out.wide_w * 4, 0, 0, 240)
                           : sw_render_wide_display(out.wide.data(), out.wide_w * 4, 0, 0, 240);
      if (n != out.wide_w * 240) out.wide.clear();
    }
    if (vulkan) {
      host_window_close();
      host_frame_configure(true, false);
      gr_use_table(nullptr, 0);
    }
    return out;
  }
  WsSceneSymbols symbols_;
  fs::path dir_;
  int32_t saved_vsync_ = g_video_vsync;
};

TEST_F(VkWideMachine, SixteenNineSceneIsPresentedWideAndMatchesTheSoftwareSurface) {
  const WideRun sw = run(false);
  ASSERT_EQ(sw.wide_w, 426);
  ASSERT_EQ(sw.wide.size(), size_t(426) * 240);
  widescreen_engage_reset();
  const WideRun vk = run(true);
  EXPECT_NE(vk.tty.find("kept 9 of 13 objects\n"), std::string::npos) << vk.tty;
  ASSERT_EQ(vk.wide_w, 426);
  ASSERT_EQ(vk.wide.size(), size_t(426) * 240);
  // Flat-shaded scene at scale 1: the same 15-bit colour in every pixel,
  // the margins' objects and the moved HUD included.
  auto col = [](const std::vector<uint32_t>& s, int x, int y) { return s[size_t(y) * 426 + size_t(x)] & 0xF8F8F8u; };
  int differ = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      const uint32_t a = col(vk.wide, x, y), b = col(sw.wide, x, y);
      if (a != b && differ++ < 5) ADD_FAILURE() << x << "," << y << " vk " << std::hex << a << " sw " << b;
    }
  EXPECT_EQ(differ, 0);
  const uint32_t clear = col(vk.wide, 213, 236);
  EXPECT_NE(col(vk.wide, 1, 62), clear) << "the object in the left margin";
  EXPECT_NE(col(vk.wide, 424, 182), clear) << "the object in the right margin";

  // The window: the 426-column surface fills the 16:9 game window (its 4:3
  // part at a 4:3 aspect), every window pixel the surface texel under it
  // wherever the texels around that one agree.
  ASSERT_FALSE(vk.window.empty()) << "XGetImage failed";
  ASSERT_EQ(vk.win_w, 640);
  ASSERT_EQ(vk.win_h, 360);
  int num = 0, den = 0;
  ASSERT_EQ(vk.wide_offset, 53);
  vkr::wide_aspect(426, vk.wide_offset, &num, &den);
  const vkr::Letterbox box = vkr::letterbox(vk.win_w, vk.win_h, num, den);
  ASSERT_GE(box.w, 638);
  auto win = [&](int x, int y) { return vk.window[size_t(y) * size_t(vk.win_w) + size_t(x)]; };
  int checked = 0, wrong = 0;
  for (int y = box.y; y < box.y + box.h; ++y)
    for (int x = box.x; x < box.x + box.w; ++x) {
      const int u = int((double(x - box.x) + 0.5) * 426.0 / box.w), v = int((double(y - box.y) + 0.5) * 240.0 / box.h);
      if (u < 1 || v < 1 || u > 424 || v > 238) continue;
      const uint32_t want = col(vk.wide, u, v);
      bool uniform = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) uniform = uniform && col(vk.wide, u + dx, v + dy) == want;
      if (!uniform) continue;
      ++checked;
      if ((win(x, y) & 0xF8F8F8u) != want && wrong++ < 5)
        ADD_FAILURE() << "window " << x << "," << y << " " << std::hex << win(x, y) << " surface " << want;
    }
  EXPECT_GT(checked, 640 * 300);
  EXPECT_EQ(wrong, 0);
  // The margins reach the window's edges: the left object at column 2.
  EXPECT_EQ(win(2, (62 * box.h + box.h / 2) / 240 + box.y) & 0xF8F8F8u, col(vk.wide, 1, 62));
  EXPECT_NE(win(2, (62 * box.h + box.h / 2) / 240 + box.y) & 0xF8F8F8u, clear);
}

}  // namespace
}  // namespace kelvantor::test
