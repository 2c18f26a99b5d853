// The hardware presenters in a windowed session on the test's own Xvfb
// (Mesa's llvmpipe for OpenGL, lavapipe for Vulkan): a quick save's message
// shows in the presented frame, and F6's scanlines darken every other window
// row at 2x while the in-game menu's scanlines row reads the same state. The
// frames are read back from the window with XGetImage.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/hotkeys.h"
#include "host/live_settings.h"
#include "host/menu_host.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "host_key_event.h"
#include "host_test_util.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"
#include "state/savestate.h"
#include "support/saved_env.h"
#include "support/vk_window.h"
#include "support/xvfb_server.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"

namespace {

using kelvantor::test::SavedEnv;
using kelvantor::test::XvfbOptions;
using kelvantor::test::XvfbServer;

namespace osd = KelvantorV4::host_osd;

struct Frame {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, rows top-down
  uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(w) + size_t(x)]; }
};

// The two hardware presenters: 1 OpenGL, 2 Vulkan.
class PresenterLook : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    // The Vulkan loader's environment before any instance exists.
    kelvantor::test::vk_test_environment();
    std::string error;
    ASSERT_TRUE(xvfb_.start(XvfbOptions{}, &error)) << error;  // 1280x1024
    sdl_.point_at(xvfb_, true);
    osd::reset_for_tests();
    video_settings_session_reset();
    host_frame_configure(false, false);
    present_cadence_reset();
    host_keymap_load(nullptr);
    psx_video_set_scanlines(0, 0.5f);
    // The plain present: no post-processing left on by an earlier session.
    g_video_post_aa = 0;
    gl_renderer_set_post_aa(0);
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_gamma(1.0f);
    vram_.assign(1024 * 512, 0);
    const GrBackend &backend = GetParam() == 1 ? GL_BACKEND : VK_BACKEND;
    backend.set_scale(1);
    backend.init(vram_.data());
    testing::internal::CaptureStdout();
    gr_set_backend(GetParam());
    HostWindowOptions w;
    w.renderer = GetParam();
    w.width = 640;
    std::string refusal;
    const bool opened = host_window_open(w, &refusal);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << refusal;
    ASSERT_EQ(GetParam() == 1 ? g_gl_active : g_vk_active, 1) << said;
    SDL_SetWindowPosition(host_window(), 0, 0);
    SDL_SyncWindow(host_window());
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(host_window(), &ww, &wh);
    ASSERT_EQ(ww, 640);
    ASSERT_EQ(wh, 480);
    show_picture();
  }
  void TearDown() override {
    osd::reset_for_tests();
    psx_video_set_scanlines(0, 0.5f);
    gpu_write_gp1(0x00000000u);
    host_window_close();
    gr_set_backend(0);
    host_frame_configure(false, false);
    sdl_.release();
    xvfb_.stop();
  }

  // A 320x240 display at VRAM (0, 0) shown in the 640x480 window (each line
  // two window rows): four fills of mid-level colours, so that darkening
  // shows on every channel that is lit.
  static void show_picture() {
    gpu_write_gp1(0x08000001u);  // 320 wide, 240 lines, NTSC, 15-bit
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 320u * 8u) << 12));
    gpu_write_gp1(0x07000000u | 16u | ((16u + 240u) << 10));
    gpu_write_gp1(0x03000000u);
    const uint32_t colours[4] = {0xC0C0C0u, 0x2080E0u, 0xE04040u, 0x40C080u};  // 0xBBGGRR
    for (int i = 0; i < 4; ++i) {
      gpu_write_gp0(0x02000000u | colours[i]);
      gpu_write_gp0(uint32_t((i / 2) * 120) << 16 | uint32_t((i % 2) * 160));
      gpu_write_gp0((120u << 16) | 160u);
    }
  }
  static Frame present_and_read() {
    host_present_frame();
    Frame f;
    f.rgb = kelvantor::test::read_window_pixels(host_window(), &f.w, &f.h);
    EXPECT_EQ(f.w, 640);
    EXPECT_EQ(f.h, 480);
    if (f.rgb.size() != 640u * 480u) f = Frame{};
    return f;
  }
  static void press_f6() {
    SDL_Event e{};
    e.key = host_key_event(SDLK_F6, SDL_SCANCODE_F6);
    e.key.windowID = SDL_GetWindowID(host_window());
    ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
    ASSERT_TRUE(drain_host_events());
  }
  static int menu_scanlines_row() {
    mh_refresh_snapshot();
    int v = -1;
    EXPECT_EQ(mh_session_get(MH_ITEM_SCANLINES, &v), 1);
    return v;
  }

  SavedEnv display_{"DISPLAY"}, driver_{"SDL_VIDEO_DRIVER"}, gl_{"LIBGL_ALWAYS_SOFTWARE"}, gallium_{"GALLIUM_DRIVER"};
  XvfbServer xvfb_;
  kelvantor::test::SdlOnDisplay sdl_;
  std::vector<uint16_t> vram_;
};

std::string presenter_name(const testing::TestParamInfo<int> &info) { return info.param == 1 ? "OpenGL" : "Vulkan"; }

// A quick save's confirmation is drawn into the presented frame: the OSD's
// panel at the top-left margin changes the pixels there; the rest of the
// picture stays as it was.
TEST_P(PresenterLook, TheQuickSaveMessageShowsInThePresentedFrame) {
  const Frame before = present_and_read();
  ASSERT_FALSE(before.rgb.empty()) << "XGetImage failed";
  psx_frontend_on_savestate_notify(0, SAVESTATE_QUICK_SLOT, 1);  // what F5's save reports
  ASSERT_STREQ(osd::toast_text(), "Quick saved");
  const uint32_t *panel = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(host_osd_image(&panel, &w, &h));
  ASSERT_GT(w, 40);
  ASSERT_GT(h, 8);
  const Frame after = present_and_read();
  ASSERT_FALSE(after.rgb.empty());
  int changed = 0, outside = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool in_panel = x >= 8 && x < 8 + w && y >= 8 && y < 8 + h;
      const bool differs = after.at(x, y) != before.at(x, y);
      (in_panel ? changed : outside) += differs;
    }
  EXPECT_GT(changed, w * h / 2) << "the message area shows the panel";
  EXPECT_EQ(outside, 0) << "only the message area changes";
}

// F6 switches the scanlines on (also from a stored strength of 0, which
// would draw nothing: they come on at the default 0.5): at 2x the first
// window row of each display line keeps its colour and the second is darker
// by the strength; the menu's row says on. F6 again gives the picture back
// and the row says off.
TEST_P(PresenterLook, F6DrawsScanlinesAndTheMenuAgrees) {
  const Frame before = present_and_read();
  ASSERT_FALSE(before.rgb.empty()) << "XGetImage failed";
  for (const float stored : {0.5f, 0.0f}) {
    SCOPED_TRACE(testing::Message() << "stored strength " << stored);
    psx_video_set_scanlines(0, stored);
    for (const bool on : {true, false}) {
      SCOPED_TRACE(on ? "on" : "off");
      ASSERT_NO_FATAL_FAILURE(press_f6());
      EXPECT_STREQ(osd::toast_text(), on ? "Scanlines on" : "Scanlines off");
      float strength = -1.0f;
      EXPECT_EQ(psx_video_get_scanlines(&strength), on ? 1 : 0);
      EXPECT_FLOAT_EQ(strength, 0.5f);
      EXPECT_EQ(menu_scanlines_row(), on ? 1 : 0) << "the menu shows what is drawn";
      osd::reset_for_tests();  // the message is not part of the comparison
      const Frame f = present_and_read();
      ASSERT_FALSE(f.rgb.empty());
      int wrong = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          const uint32_t was = before.at(x, y), got = f.at(x, y);
          bool ok = true;
          for (int sh = 0; sh < 24; sh += 8) {
            const int w = int((was >> sh) & 0xFF), g = int((got >> sh) & 0xFF);
            const int want = on && (y & 1) ? w / 2 : w;
            ok = ok && std::abs(g - want) <= 2;
          }
          if (!ok && ++wrong < 4)
            ADD_FAILURE() << "pixel (" << x << "," << y << ") " << std::hex << got << " was " << was;
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Presenters, PresenterLook, testing::Values(1, 2), presenter_name);

}  // namespace
