// The game window on a private X server: the initial size fitted to the
// display's usable height, and the fullscreen modes under a real window
// manager (openbox answers _NET_WM_STATE_FULLSCREEN), which must give the
// windowed place back, as SDL and the X server both see it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>

#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/window_fullscreen.h"
#include "support/child_process.h"
#include "support/saved_env.h"
#include "support/xvfb_server.h"
#include "host_test_util.h"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
// X.h's None would clash with names in later translation units of a batch.
#undef None

namespace {

using kelvantor::test::ChildProcess;
using kelvantor::test::SavedEnv;
using kelvantor::test::XvfbOptions;
using kelvantor::test::XvfbServer;

// A private display of the given size; SDL is pointed at it for this test
// only.
class PrivateDisplay : public ::testing::Test {
 protected:
  bool start_display(int w, int h) {
    XvfbOptions o;
    o.width = w;
    o.height = h;
    o.software_gl = false;
    std::string error;
    if (!xvfb_.start(o, &error)) {
      ADD_FAILURE() << "Xvfb: " << error;
      return false;
    }
    // Earlier tests of the program may have left SDL video up on another
    // driver: it starts again on this display.
    sdl_.point_at(xvfb_, false);
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
      ADD_FAILURE() << SDL_GetError();
      return false;
    }
    video_ = true;
    return true;
  }
  void TearDown() override {
    host_window_close();
    sdl_.release();
    present_cadence_reset();
    xvfb_.stop();
  }
  SavedEnv display_{"DISPLAY"}, driver_{"SDL_VIDEO_DRIVER"}, gl_{"LIBGL_ALWAYS_SOFTWARE"}, gallium_{"GALLIUM_DRIVER"};
  XvfbServer xvfb_;
  kelvantor::test::SdlOnDisplay sdl_;
  bool video_ = false;
};

TEST_F(PrivateDisplay, TheWindowSizeFitsTheUsableHeight) {
  struct Row {
    int screen_h, width, num, den, w, h;
  };
  const Row rows[] = {
      {1055, 0, 4, 3, 640, 480}, {1055, 0, 16, 9, 853, 479}, {1055, 500, 4, 3, 640, 480},
      {1415, 0, 4, 3, 960, 720}, {1415, 4000, 4, 3, 1886, 1414},
  };
  int current = 0;
  for (const Row &r : rows) {
    if (r.screen_h != current) {
      if (video_)
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
      video_ = false;
      xvfb_.stop();
      ASSERT_TRUE(start_display(1920, r.screen_h));
      current = r.screen_h;
    }
    int w = r.width, h = 0;
    clamp_window_aspect(&w, &h, r.num, r.den);
    EXPECT_EQ(w, r.w) << r.screen_h << " " << r.width << " " << r.num << ":" << r.den;
    EXPECT_EQ(h, r.h) << r.screen_h << " " << r.width << " " << r.num << ":" << r.den;
  }
}

// The X window's frame-independent geometry: its position on the root and
// its size.
struct XGeometry {
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
};

XGeometry x_geometry(SDL_Window *window) {
  XGeometry g;
  Display *dpy = static_cast<Display *>(
      SDL_GetPointerProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
  const Window xw = static_cast<Window>(
      SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  if (!dpy || !xw) return g;
  XSync(dpy, False);
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned border = 0, depth = 0;
  XGetGeometry(dpy, xw, &root, &x, &y, &g.w, &g.h, &border, &depth);
  XTranslateCoordinates(dpy, xw, root, 0, 0, &g.x, &g.y, &child);
  return g;
}

class WindowManaged : public PrivateDisplay {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_display(1280, 1024));
    wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                         kelvantor::test::ChildOptions{{}, {}, {{"DISPLAY", xvfb_.display_name()}}, {}});
    ASSERT_TRUE(wm_->started());
    ASSERT_TRUE(wait_for_window_manager());
    // Still managing a moment later (an early exit would leave every map
    // request unanswered).
    ASSERT_EQ(wm_->wait_exit(std::chrono::milliseconds(300)), -1) << wm_->err();
    HostWindowOptions o;
    o.renderer = 0;
    o.width = 800;
    std::string refusal;
    ASSERT_TRUE(host_window_open(o, &refusal)) << refusal;
    window_ = host_window();
    SDL_SetWindowPosition(window_, 100, 80);
    SDL_SyncWindow(window_);
    settle();
  }
  void TearDown() override {
    PrivateDisplay::TearDown();
    if (wm_) wm_->stop(SIGTERM, std::chrono::milliseconds(5000));
  }
  // The window manager is up once it names itself on the root window.
  bool wait_for_window_manager() {
    Display *dpy = XOpenDisplay(xvfb_.display_name().c_str());
    if (!dpy) return false;
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char *data = nullptr;
      if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type, &format, &n,
                             &after, &data) == Success &&
          n > 0)
        up = true;
      if (data) XFree(data);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    XCloseDisplay(dpy);
    return up;
  }
  // Lets the window manager's answers arrive.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      SDL_PumpEvents();
      SDL_SyncWindow(window_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void expect_windowed_place(int x, int y, int w, int h, const XGeometry &xg, const char *what) {
    int nx = 0, ny = 0, nw = 0, nh = 0;
    SDL_GetWindowPosition(window_, &nx, &ny);
    SDL_GetWindowSize(window_, &nw, &nh);
    EXPECT_EQ(nx, x) << what;
    EXPECT_EQ(ny, y) << what;
    EXPECT_EQ(nw, w) << what;
    EXPECT_EQ(nh, h) << what;
    const XGeometry now = x_geometry(window_);
    EXPECT_EQ(now.x, xg.x) << what;
    EXPECT_EQ(now.y, xg.y) << what;
    EXPECT_EQ(now.w, xg.w) << what;
    EXPECT_EQ(now.h, xg.h) << what;
    EXPECT_EQ(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u) << what;
  }
  std::unique_ptr<ChildProcess> wm_;
  SDL_Window *window_ = nullptr;
};

TEST_F(WindowManaged, BorderlessAndBackRestoresThePlace) {
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  SDL_GetWindowSize(window_, &w, &h);
  const XGeometry xg = x_geometry(window_);
  ASSERT_EQ(w, 800);

  ASSERT_EQ(psx_window_fullscreen_set(window_, &s_window_fullscreen, 1), 0);
  settle();
  EXPECT_NE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN, 0u);
  int fw = 0, fh = 0;
  SDL_GetWindowSize(window_, &fw, &fh);
  EXPECT_EQ(fw, 1280);
  EXPECT_EQ(fh, 1024);
  EXPECT_EQ(x_geometry(window_).w, 1280u);

  ASSERT_EQ(psx_window_fullscreen_set(window_, &s_window_fullscreen, 0), 0);
  settle();
  expect_windowed_place(x, y, w, h, xg, "0 -> 1 -> 0");
}

TEST_F(WindowManaged, ExclusiveToBorderlessKeepsTheFirstSavedState) {
  SavedEnv hz("PSX_EXCLUSIVE_REFRESH_HZ");
  setenv("PSX_EXCLUSIVE_REFRESH_HZ", "144", 1);  // Xvfb has one mode: the desktop's is used
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  SDL_GetWindowSize(window_, &w, &h);
  const XGeometry xg = x_geometry(window_);

  ASSERT_EQ(psx_window_fullscreen_set(window_, &s_window_fullscreen, 2), 0);
  settle();
  const SDL_DisplayMode *mode = SDL_GetWindowFullscreenMode(window_);
  const SDL_DisplayMode *desktop = SDL_GetDesktopDisplayMode(SDL_GetDisplayForWindow(window_));
  ASSERT_NE(mode, nullptr);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(mode->w, desktop->w);
  EXPECT_EQ(mode->h, desktop->h);
  EXPECT_FLOAT_EQ(mode->refresh_rate, desktop->refresh_rate);
  EXPECT_EQ(s_window_fullscreen.w, w);

  // The window moves while fullscreen; the state saved when it first left
  // windowed mode is the one given back.
  ASSERT_EQ(psx_window_fullscreen_set(window_, &s_window_fullscreen, 1), 0);
  settle();
  EXPECT_EQ(s_window_fullscreen.mode, 1);
  EXPECT_EQ(s_window_fullscreen.x, x);
  EXPECT_EQ(s_window_fullscreen.w, w);
  ASSERT_EQ(psx_window_fullscreen_set(window_, &s_window_fullscreen, 0), 0);
  settle();
  expect_windowed_place(x, y, w, h, xg, "2 -> 1 -> 0");
}

// The software presenter at 2x draws from the renderer's high-resolution
// copy: the shot of a 1280x960 window is the 2x display area, each staged
// pixel doubled into the box, and differs from the 1x picture on the edges
// the 2x raster drew finer.
class ScaledPresent : public PrivateDisplay {
 protected:
  void SetUp() override {
    ASSERT_TRUE(start_display(1280, 1024));
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gr_set_backend(0);
    gr_set_scale(2);
    g_video_scale = 2;
    host_frame_configure(false, false);
    present_shot_set_headless(false);
    HostWindowOptions o;
    o.renderer = 0;
    o.width = 1280;
    std::string refusal;
    ASSERT_TRUE(host_window_open(o, &refusal)) << refusal;
    SDL_SetWindowSize(host_window(), 1280, 960);
    SDL_SyncWindow(host_window());
  }
  void TearDown() override {
    PrivateDisplay::TearDown();
    host_frame_configure(true, false);
    gr_set_scale(1);
    g_video_scale = 1;
  }
};

TEST_F(ScaledPresent, TheTwoTimesShotIsTheHighResolutionDisplayArea) {
  int ww = 0, wh = 0;
  SDL_GetWindowSizeInPixels(host_window(), &ww, &wh);
  ASSERT_EQ(ww, 1280);
  ASSERT_EQ(wh, 960);
  // Colour bars with a shaded triangle over them, on a 320x240 display.
  static const uint16_t kBars[8] = {0x7FFF, 0x03FF, 0x7FE0, 0x03E0, 0x7C1F, 0x001F, 0x7C00, 0x0000};
  const uint32_t words[] = {0xE1000000u, 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u,
                            0x02000000u | 0x0000FFu, 0, (240u << 16) | 320u};
  for (uint32_t w : words) gpu_write_gp0(w);
  for (int bar = 0; bar < 8; ++bar) {
    const uint32_t c = kBars[bar];
    const uint32_t rgb = ((c & 0x1F) << 3) | (((c >> 5) & 0x1F) << 11) | (((c >> 10) & 0x1F) << 19);
    gpu_write_gp0(0x02000000u | rgb);
    gpu_write_gp0(static_cast<uint32_t>(bar * 40));
    gpu_write_gp0((240u << 16) | 40u);
  }
  const uint32_t tri[] = {0x300000FFu, (10u << 16) | 13u, 0x0000FF00u, (200u << 16) | 41u, 0x00FF0000u,
                          (120u << 16) | 301u};
  for (uint32_t w : tri) gpu_write_gp0(w);
  gp1(0x08, 0x01);
  gp1(0x05, 0);
  gp1(0x06, 0x260 | ((0x260 + 320 * 8) << 12));
  gp1(0x07, 16 | ((16 + 240) << 10));
  gp1(0x03, 0);

  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  ASSERT_EQ(d.width, 320);
  ASSERT_EQ(d.height, 240);
  std::vector<uint32_t> hires(640 * 480, 0);
  ASSERT_GT(gr_render_display_hires(hires.data(), 640 * 4, d.display_x, d.display_y, 320, 240), 0);
  int finer = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (hires[y * 640 + x] != gpu_display_pixel_argb(&d, x / 2, y / 2)) ++finer;
  EXPECT_GT(finer, 0) << "the 2x copy holds detail the 1x picture has not";

  const uint32_t seq = present_shot_seq();
  ASSERT_EQ(present_shot_request("scaled.png"), 1);
  host_present_frame();
  ASSERT_EQ(present_shot_seq(), seq + 1);
  ASSERT_EQ(present_shot_ok(), 1);
  const std::filesystem::path file =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots" / "scaled.png";
  int w = 0, h = 0, comp = 0;
  unsigned char *rgb = stbi_load(file.c_str(), &w, &h, &comp, 3);
  ASSERT_NE(rgb, nullptr);
  std::filesystem::remove(file);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 960);
  int wrong = 0;
  for (int y = 0; y < h && y < 960; ++y)
    for (int x = 0; x < w && x < 1280; ++x) {
      const unsigned char *p = rgb + 3 * (y * w + x);
      const uint32_t got = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
      const uint32_t want = hires[(y / 2) * 640 + x / 2];
      if (got != want && ++wrong < 5)
        ADD_FAILURE() << "pixel (" << x << "," << y << ") " << std::hex << got << " want " << want;
    }
  stbi_image_free(rgb);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
