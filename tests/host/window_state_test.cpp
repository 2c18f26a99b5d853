// The game window's own state: the icon lookup, the fullscreen modes and
// --hidden-window, the 60 FPS smoothing, the present ring and the host's
// reset after a save-state load.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// X.h's None would clash with names in later translation units of a batch.
#undef None

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/frame_counter.h"
#include "framegen/video_telemetry.h"
#include "gpu/gpu.h"
#include "host/audio_pump.h"
#include "host/host_window.h"
#include "host/load_reset.h"
#include "host/png_write.h"
#include "host/present_cadence.h"
#include "host/present_ring.h"
#include "host/smooth_60.h"
#include "host/sw_present.h"
#include "host/window_fullscreen.h"
#include "host/window_icon.h"
#include "support/temp_path.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl_text = kelvantor::test::temp_path("kv_window_XXXXXX");
    char *tmpl = tmpl_text.data();
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void file(const fs::path &rel) const {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << "png";
  }
};

TEST(WindowIcon, LookupOrderAndBaseFolders) {
  struct Row {
    const char *name;
    std::vector<std::string> files, dirs;
    bool appimage;
    std::string want;  // relative to the temp folder, "" for none
  };
  const Row rows[] = {
      {"assets beside the program",
       {"bin/assets/kelvantor.png", "bin/kelvantor.png"},
       {},
       false,
       "bin/assets/kelvantor.png"},
      {"beside the program", {"bin/kelvantor.png", "assets/kelvantor.png"}, {}, false, "bin/kelvantor.png"},
      {"assets one folder up", {"assets/kelvantor.png"}, {}, false, "bin/../assets/kelvantor.png"},
      {"a folder named like the icon is skipped",
       {"bin/kelvantor.png"},
       {"bin/assets/kelvantor.png"},
       false,
       "bin/kelvantor.png"},
      {"none", {}, {}, false, ""},
      {"the AppImage's folder comes first",
       {"opt/assets/kelvantor.png", "bin/assets/kelvantor.png"},
       {},
       true,
       "opt/assets/kelvantor.png"},
  };
  for (const Row &r : rows) {
    TempDir t;
    fs::create_directories(t.path / "bin");
    fs::create_directories(t.path / "opt");
    for (const std::string &f : r.files) t.file(f);
    for (const std::string &d : r.dirs) fs::create_directories(t.path / d);
    const std::string program = (t.path / "bin" / "kelvantor").string();
    const std::string appimage = (t.path / "opt" / "game.AppImage").string();
    const std::string got = window_icon_lookup(r.appimage ? appimage.c_str() : nullptr, program.c_str(), nullptr);
    EXPECT_EQ(got, r.want.empty() ? "" : (t.path / r.want).string()) << r.name;
  }
  // Without a program path, SDL's base path, then ".".
  TempDir t;
  t.file("kelvantor.png");
  const std::string base = t.path.string() + "/";
  EXPECT_EQ(window_icon_lookup("", "", base.c_str()), (t.path / "kelvantor.png").string());
}

TEST(WindowIcon, TheFirstAnswerIsCached) {
  TempDir t;
  t.file("bin/kelvantor.png");
  window_icon_reset_for_tests();
  const std::string program = (t.path / "bin" / "kelvantor").string();
  const std::string first = psx_window_icon_path(program.c_str());
  EXPECT_EQ(first, (t.path / "bin" / "kelvantor.png").string());
  EXPECT_EQ(std::string(psx_window_icon_path("/nowhere/else")), first);
  window_icon_reset_for_tests();
  psx_apply_window_icon(nullptr, program.c_str());  // a null window is ignored
}

// The icon found beside the program reaches the X window as _NET_WM_ICON.
TEST(WindowIcon, TheIconIsSetOnTheWindow) {
  const char *before = std::getenv("SDL_VIDEO_DRIVER");
  const std::string driver = before ? before : "";
  std::string error;
  ASSERT_TRUE(kelvantor::test::shared_xvfb(&error)) << error;
  SDL_Quit();  // video may still be up on the dummy driver from other tests
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  TempDir t;
  fs::create_directories(t.path / "assets");
  std::vector<uint8_t> rgb(24 * 16 * 3, 0x80);
  ASSERT_TRUE(png_write_rgb24((t.path / "assets" / "kelvantor.png").string(), rgb.data(), 24, 16, 24 * 3));
  window_icon_reset_for_tests();
  HostWindowOptions o;
  o.program = (t.path / "kelvantor").string();
  std::string refusal;
  ASSERT_TRUE(host_window_open(o, &refusal)) << refusal;
  const SDL_PropertiesID props = SDL_GetWindowProperties(host_window());
  auto *dpy = static_cast<Display *>(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
  const auto xid = static_cast<Window>(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  ASSERT_NE(dpy, nullptr);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  const Atom icon = XInternAtom(dpy, "_NET_WM_ICON", False);
  ASSERT_EQ(XGetWindowProperty(dpy, xid, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data),
            Success);
  ASSERT_EQ(count, 2u);
  const auto *longs = reinterpret_cast<const unsigned long *>(data);
  EXPECT_EQ(longs[0], 24u);
  EXPECT_EQ(longs[1], 16u);
  XFree(data);
  host_window_close();
  window_icon_reset_for_tests();
  SDL_Quit();
  // The other tests of this program keep to the driver they started with.
  if (driver.empty()) unsetenv("SDL_VIDEO_DRIVER");
  else setenv("SDL_VIDEO_DRIVER", driver.c_str(), 1);
}

TEST(WindowFullscreen, ExclusiveRefreshRequest) {
  struct Row {
    const char *text;
    double want;
  };
  const Row rows[] = {{"144", 144.0}, {"59.94", 59.94}, {"30", 30.0}, {"1000", 1000.0}, {"29", 0.0},
                      {"1001", 0.0},  {"abc", 0.0},     {"", 0.0},    {nullptr, 0.0},   {"nan", 0.0}};
  for (const Row &r : rows) EXPECT_DOUBLE_EQ(exclusive_refresh_request(r.text), r.want) << (r.text ? r.text : "null");
}

class WindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    gpu_set_power_on_video_mode(0);
    gpu_init();
    present_cadence_reset();
    sw_present_reset();
    smooth_60_reset();
    video_telemetry_reset_for_tests();
  }
  void TearDown() override {
    host_window_close();
    present_cadence_reset();
    video_telemetry_reset_for_tests();
    g_smooth_60fps = 0;
  }
  static bool open(bool hidden, int fullscreen) {
    HostWindowOptions o;
    o.hidden = hidden;
    o.fullscreen = fullscreen;
    std::string refusal;
    const bool ok = host_window_open(o, &refusal);
    EXPECT_TRUE(ok) << refusal;
    return ok;
  }
};

TEST_F(WindowState, AHiddenWindowIsNeverShownAndNeverFullscreen) {
  ASSERT_TRUE(open(true, 1));
  EXPECT_NE(SDL_GetWindowFlags(host_window()) & SDL_WINDOW_HIDDEN, 0u);
  EXPECT_EQ(SDL_GetWindowFlags(host_window()) & SDL_WINDOW_FULLSCREEN, 0u);
  EXPECT_EQ(s_window_fullscreen.mode, 0);
}

// On SDL's dummy driver: an X server without a window manager never
// confirms a fullscreen switch.
TEST_F(WindowState, FullscreenModesKeepAndGiveBackTheWindowedState) {
  ASSERT_TRUE(open(false, 0));
  SDL_Window *w = host_window();
  int w0 = 0, h0 = 0;
  SDL_GetWindowSize(w, &w0, &h0);
  EXPECT_EQ(psx_window_fullscreen_set(w, &s_window_fullscreen, 3), -1) << "no mode 3";
  EXPECT_EQ(s_window_fullscreen.mode, 0);
  EXPECT_EQ(psx_window_fullscreen_set(nullptr, &s_window_fullscreen, 1), -1);
  EXPECT_EQ(psx_window_fullscreen_set(w, &s_window_fullscreen, 0), 0) << "already windowed";

  ASSERT_EQ(psx_window_fullscreen_set(w, &s_window_fullscreen, 1), 0);
  EXPECT_EQ(s_window_fullscreen.mode, 1);
  EXPECT_NE(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN, 0u);
  EXPECT_EQ(s_window_fullscreen.w, w0);
  EXPECT_EQ(s_window_fullscreen.h, h0);
  EXPECT_EQ(s_window_fullscreen.was_resizable, 1);
  EXPECT_FALSE(SDL_CursorVisible());

  // Borderless to exclusive keeps the saved windowed geometry; a display
  // without a matching mode (the dummy driver lists none) refuses and changes nothing.
  if (psx_window_fullscreen_set(w, &s_window_fullscreen, 2) == 0) {
    EXPECT_EQ(s_window_fullscreen.mode, 2);
  } else {
    EXPECT_EQ(s_window_fullscreen.mode, 1) << "a failed switch keeps the mode";
  }
  EXPECT_EQ(s_window_fullscreen.w, w0);

  ASSERT_EQ(psx_window_fullscreen_set(w, &s_window_fullscreen, 0), 0);
  EXPECT_EQ(SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN, 0u);
  int w1 = 0, h1 = 0;
  SDL_GetWindowSize(w, &w1, &h1);
  EXPECT_EQ(w1, w0);
  EXPECT_EQ(h1, h0);
  EXPECT_TRUE(SDL_CursorVisible());
}

TEST_F(WindowState, TheConfiguredModeIsAppliedWhenTheWindowOpens) {
  ASSERT_TRUE(open(false, 1));
  EXPECT_EQ(s_window_fullscreen.mode, 1);
  host_window_close();
  EXPECT_EQ(s_window_fullscreen.mode, 0) << "every new window starts windowed";
}

// The display-off rule after a load: the blank presents once, a load forces
// one more present, then none again.
TEST_F(WindowState, TheResetAfterALoadRestartsPacingPresentationAndAudio) {
  ASSERT_TRUE(open(true, 0));
  gpu_write_gp1(0x03000001u);  // display off
  host_present_frame();
  host_present_frame();
  VideoTelemetrySnapshot s{};
  psx_video_telemetry_snapshot(&s);
  ASSERT_EQ(s.presents, 1u);

  s_frame_pacer.deadline = 12345;
  g_audio_cycle_resync = false;
  g_smooth_60fps = 1;
  uint32_t px[4] = {1, 2, 3, 4};
  smooth_60_present(px, 2, 2, true);
  ASSERT_TRUE(g_smooth_60_state.valid);

  host_reset_after_load();
  EXPECT_EQ(s_frame_pacer.deadline, 0u);
  EXPECT_TRUE(g_audio_cycle_resync);
  EXPECT_FALSE(g_smooth_60_state.valid);
  EXPECT_TRUE(g_smooth_60_state.pixels.empty());
  host_present_frame();
  host_present_frame();
  psx_video_telemetry_snapshot(&s);
  EXPECT_EQ(s.presents, 2u);
  g_audio_cycle_resync = false;
}

// Pictures of one colour each; the smoothing sees A, A, B, B, C, C.
std::vector<uint32_t> flat(uint32_t argb, int n = 64 * 64) { return std::vector<uint32_t>(n, argb); }

uint32_t average(uint32_t a, uint32_t b) {
  uint32_t out = 0xFF000000u;
  for (int s = 0; s < 24; s += 8) out |= ((((a >> s) & 0xFF) + ((b >> s) & 0xFF)) / 2) << s;
  return out;
}

TEST(Smooth60, RepeatedPicturesBlendIntoTheNextOne) {
  smooth_60_reset();
  g_smooth_60fps = 1;
  const uint32_t A = 0xFF102030u, B = 0xFF405060u, C = 0xFF304050u;
  const uint32_t seq[] = {A, A, B, B, C, C};
  const uint32_t want[] = {A, A, average(A, B), B, average(B, C), C};
  for (int i = 0; i < 6; ++i) {
    std::vector<uint32_t> pic = flat(seq[i]);
    smooth_60_present(pic.data(), 64, 64, true);
    EXPECT_EQ(pic[0], want[i]) << "frame " << i;
    EXPECT_EQ(pic[4095], want[i]) << "frame " << i;
  }
  g_smooth_60fps = 0;
  smooth_60_reset();
}

TEST(Smooth60, ScenesCutsOffSwitchAndIneligibleFramesAreNotBlended) {
  smooth_60_reset();
  g_smooth_60fps = 1;
  const uint32_t A = 0xFF000000u, Cut = 0xFFFFFFFFu;  // every sample changes by 765
  for (uint32_t c : {A, A, Cut}) {
    std::vector<uint32_t> pic = flat(c);
    smooth_60_present(pic.data(), 64, 64, true);
    EXPECT_EQ(pic[100], c);
  }
  // Not eligible: unchanged, and the history is dropped.
  std::vector<uint32_t> pic = flat(A);
  smooth_60_present(pic.data(), 64, 64, false);
  EXPECT_EQ(pic[0], A);
  EXPECT_FALSE(g_smooth_60_state.valid);
  // Off: unchanged.
  g_smooth_60fps = 0;
  for (uint32_t c : {A, A, 0xFF202020u}) {
    std::vector<uint32_t> p = flat(c);
    smooth_60_present(p.data(), 64, 64, true);
    EXPECT_EQ(p[0], c);
  }
  // Another size starts again without blending.
  g_smooth_60fps = 1;
  for (int n : {16, 16, 32}) {
    std::vector<uint32_t> p = flat(0xFF0000FFu + static_cast<uint32_t>(n), n * n);
    smooth_60_present(p.data(), n, n, true);
    EXPECT_EQ(p[0], 0xFF0000FFu + static_cast<uint32_t>(n));
  }
  g_smooth_60fps = 0;
  smooth_60_reset();
}

TEST(PresentRing, KeepsTheLastEntries) {
  present_ring_reset_for_tests();
  PresentRingEntry e{};
  EXPECT_EQ(present_ring_get(0, &e), 0) << "empty";
  s_frame_count = 7;
  present_ring_commit(3, 320, 224, 320);
  ASSERT_EQ(present_ring_total(), 1u);
  ASSERT_EQ(present_ring_get(0, &e), 1);
  EXPECT_EQ(e.frame, 7u);
  EXPECT_EQ(e.kind, 3);
  EXPECT_EQ(e.display_height, 224);
  EXPECT_EQ(present_ring_get(1, &e), 0) << "at the total";
  EXPECT_EQ(present_ring_get(0, nullptr), 0);
  for (uint32_t i = 1; i <= kPresentRingSize; ++i) {
    s_frame_count = 7 + i;
    present_ring_commit(0, 0, 0, 0);
  }
  EXPECT_EQ(present_ring_total(), kPresentRingSize + 1u);
  EXPECT_EQ(present_ring_get(0, &e), 0) << "older than the last 4096";
  ASSERT_EQ(present_ring_get(1, &e), 1);
  EXPECT_EQ(e.frame, 8u);
  ASSERT_EQ(present_ring_get(kPresentRingSize, &e), 1);
  EXPECT_EQ(e.frame, 7u + kPresentRingSize);
  present_ring_reset_for_tests();
  s_frame_count = 0;
}

}  // namespace
