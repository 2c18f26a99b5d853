// The netplay software GPU switch: the software rasterizer owns VRAM at
// scale 1, a headless session decides without a present path, a windowed one
// makes the SDL software present path at 1x whatever the internal scale, and
// a second switch only re-asserts the scale.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "gpu/gr_backend.h"
#include "host/host_window.h"
#include "host/netplay_sw_gpu.h"
#include "host/present_gl.h"
#include "host/sw_present.h"
#include "support/saved_env.h"

namespace {

constexpr const char *kSoftwareLine = "kelvantor: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n";

class NetplaySwGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    netplay_sw_gpu_reset();
    saved_scale_ = g_video_scale;
    saved_fbo_ = g_gl_fbo_present;
  }
  void TearDown() override {
    host_window_close();
    netplay_sw_gpu_reset();
    g_video_scale = saved_scale_;
    g_gl_fbo_present = saved_fbo_;
    gr_set_backend(0);
    gr_set_scale(1);
  }
  static std::string switch_output() {
    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    return testing::internal::GetCapturedStderr();
  }
  // A hidden window on SDL's dummy video driver: the software path needs no
  // display.
  void open_window(int scale) {
    SDL_Quit();
    setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    g_video_scale = scale;
    HostWindowOptions o;
    o.renderer = 0;
    o.hidden = true;
    std::string refusal;
    ASSERT_TRUE(host_window_open(o, &refusal)) << refusal;
    // The session's own software path goes: the switch makes its own.
    sw_present_shutdown();
  }
  struct PathShape {
    size_t pixels;
    int texture_w, texture_h, logical_h;
  };
  static PathShape shape() {
    int w = 0, h = 0;
    SDL_RendererLogicalPresentation mode{};
    SDL_GetRenderLogicalPresentation(sdl_renderer, &w, &h, &mode);
    return {sdl_pixel_buf_capacity, sdl_texture_width, sdl_texture_height, h};
  }
  kelvantor::test::SavedEnv driver_{"SDL_VIDEO_DRIVER"};
  int saved_scale_ = 1;
  int32_t saved_fbo_ = 0;
};

TEST_F(NetplaySwGpu, HeadlessDecidesWithoutAPresentPath) {
  ASSERT_EQ(host_window(), nullptr);
  g_video_scale = 3;
  gr_set_scale(3);
  EXPECT_EQ(switch_output(), kSoftwareLine);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_EQ(sdl_renderer, nullptr);
  const NetplaySwGpuState st = netplay_sw_gpu_state();
  EXPECT_TRUE(st.locked);
  EXPECT_TRUE(st.native_scale);
  EXPECT_FALSE(st.gl_present);
  EXPECT_FALSE(st.retry_pending);
  EXPECT_FALSE(netplay_gl_dual_quality());
  EXPECT_EQ(g_gl_fbo_present, 1);
}

TEST_F(NetplaySwGpu, PresentPathShapeFollowsTheNetplayFlags) {
  open_window(3);
  ASSERT_EQ(netplay_sw_path_scale(), 3);
  ASSERT_EQ(netplay_sw_sdl_present_make(), 0);
  PathShape s = shape();
  EXPECT_EQ(s.pixels, 9u * 368640u);
  EXPECT_EQ(s.texture_w, 1920);
  EXPECT_EQ(s.texture_h, 1728);
  EXPECT_EQ(s.logical_h, 1440);
  sw_present_shutdown();
  netplay_sw_gpu_boot_flags(false);
  ASSERT_EQ(netplay_sw_path_scale(), 1);
  ASSERT_EQ(netplay_sw_sdl_present_make(), 0);
  s = shape();
  EXPECT_EQ(s.pixels, 368640u);
  EXPECT_EQ(s.texture_w, 640);
  EXPECT_EQ(s.texture_h, 576);
  EXPECT_EQ(s.logical_h, 480);
}

TEST_F(NetplaySwGpu, WindowedSoftwareSwitchAndASecondCallOnlyReasserts) {
  open_window(2);
  gr_set_scale(2);
  ASSERT_EQ(sdl_renderer, nullptr);
  EXPECT_EQ(switch_output(), kSoftwareLine);
  ASSERT_NE(sdl_renderer, nullptr);
  ASSERT_NE(sdl_texture, nullptr);
  EXPECT_EQ(sdl_texture_width, 640);
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_TRUE(netplay_sw_gpu_state().locked);
  SDL_Renderer *made = sdl_renderer;
  gr_set_scale(2);  // something raised the scale again
  EXPECT_EQ(switch_output(), "");
  EXPECT_EQ(gr_scale(), 1);
  EXPECT_EQ(sdl_renderer, made);
}

}  // namespace
