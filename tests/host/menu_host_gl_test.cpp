// A registered in-game menu provider in a windowed OpenGL session on the
// test's own Xvfb (Mesa's llvmpipe): attach, the draw once per present, the
// input sink ahead of the host hotkeys, and the menu host service applying
// what the provider posted through the host table on the next frame. Also
// the runs in which nothing attaches and the fallback menu keeps F1.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "app/session_shutdown.h"
#include "app/settings_apply.h"
#include "cdrom/cdrom.h"
#include "config/user_settings.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_hud.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/hotkeys.h"
#include "host/live_settings.h"
#include "host/menu_host.h"
#include "host/overlay_host.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "host/video_restart.h"
#include "host/video_settings.h"
#include "host/window_fullscreen.h"
#include "host_key_event.h"
#include "host_test_util.h"
#include "launcher/launcher.h"
#include "mods/mod_features.h"
#include "render_gl/gl_renderer.h"
#include "support/saved_env.h"
#include "support/xvfb_server.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"
#include "ui_ingame/host_volume.h"
#include "ui_ingame/psx_menu_provider.h"
#include "ui_ingame/runtime_ui.h"

namespace {

using kelvantor::test::SavedEnv;
using kelvantor::test::XvfbOptions;
using kelvantor::test::XvfbServer;

// A provider that records what the host does to it and keeps the host table
// it was given.
struct TestProvider {
  std::mutex mu;
  std::vector<std::pair<int, int>> draws;
  std::vector<SDL_Keycode> keys;
  int open = 0, attaches = 0, detaches = 0, set_open_calls = 0;
  const PsxMenuHost *host = nullptr;

  static TestProvider &of(void *ctx) { return *static_cast<TestProvider *>(ctx); }
  static int attach(void *ctx, SDL_Window *window, void *gl, const PsxMenuHost *host) {
    TestProvider &p = of(ctx);
    p.host = host;
    ++p.attaches;
    return window && gl && host && host->version == 1 ? 1 : 0;
  }
  static int event(void *ctx, const SDL_Event *e) {
    TestProvider &p = of(ctx);
    if (e->type != SDL_EVENT_KEY_DOWN) return 0;
    p.keys.push_back(e->key.key);
    return p.open;  // an open menu takes the keys
  }
  static int is_open(void *ctx) { return of(ctx).open; }
  static void set_open(void *ctx, int open) {
    ++of(ctx).set_open_calls;
    of(ctx).open = open;
  }
  static void draw(void *ctx, int w, int h) {
    TestProvider &p = of(ctx);
    std::lock_guard<std::mutex> lock(p.mu);
    p.draws.emplace_back(w, h);
  }
  static void detach(void *ctx) { ++of(ctx).detaches; }

  // The overlay calls back into the provider until it is detached, and each
  // test's provider lives on its stack: one still attached when the test
  // ends is detached here, before the fixture's tear-down would reach it.
  TestProvider() = default;
  TestProvider(const TestProvider &) = delete;
  TestProvider &operator=(const TestProvider &) = delete;
  ~TestProvider() {
    const PsxMenuProvider *attached = ovl_attached_provider();
    if (attached && attached->ctx == this) tarvic_overlay_detach();
  }

  PsxMenuProvider table() {
    return PsxMenuProvider{1, "test-menu", this, attach, event, is_open, set_open, draw, detach};
  }
  size_t draw_count() {
    std::lock_guard<std::mutex> lock(mu);
    return draws.size();
  }
};

class MenuHostSession : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    XvfbOptions o;
    o.width = 1280;
    o.height = 1024;
    std::string error;
    ASSERT_TRUE(xvfb_.start(o, &error)) << error;
    sdl_.point_at(xvfb_, true);
    unsetenv("PSX_OVERLAY");
    reset();
    vram_.assign(1024 * 512, 0x7fff);
    GL_BACKEND.set_scale(1);
    GL_BACKEND.init(vram_.data());
    testing::internal::CaptureStdout();
    gr_set_backend(1);
    testing::internal::GetCapturedStdout();
    host_keymap_load(nullptr);
    old_exit_ = session_exit_set_hook(throwing_exit);
    dir_ = std::filesystem::temp_directory_path() / ("kv_menu_host_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    tarvic_overlay_detach();
    testing::internal::GetCapturedStdout();
    psx_menu_set_provider(nullptr);
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
    gpu_write_gp1(0x00000000u);
    host_window_close();
    gr_set_backend(0);
    reset();
    session_exit_set_hook(old_exit_);
    cdrom_disc_roster_set(nullptr, 0, 0);
    g_overlay_settings_path.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    sdl_.release();
    xvfb_.stop();
  }
  static void reset() {
    KelvantorV4::menu_host_test::reset();
    KelvantorV4::overlay_host_test::reset();
    KelvantorV4::host_loops_test::reset();
    KelvantorV4::host_loops_test::set_sleep(nullptr);
    KelvantorV4::host_osd::reset_for_tests();
    video_settings_session_reset();
    s_window_fullscreen.mode = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_win_w = 0;
    g_video_vsync = 1;
    host_volume_set(100);
    host_frame_configure(false, false);
  }

  // The game window as the session opens it (visible: the keys and the
  // resize go through the X server); OpenGL unless asked otherwise.
  void open_window(int renderer = 1) {
    HostWindowOptions o;
    o.renderer = renderer;
    o.aspect_num = 4;
    o.aspect_den = 3;
    std::string refusal;
    testing::internal::CaptureStdout();
    const bool ok = host_window_open(o, &refusal);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << refusal;
    ASSERT_EQ(g_gl_active, renderer == 1 ? 1 : 0) << out;
    psx_runtime_menu_init();
  }
  std::string attach(TestProvider &p) {
    table_ = p.table();
    EXPECT_EQ(psx_menu_set_provider(&table_), 1);
    testing::internal::CaptureStdout();
    tarvic_overlay_setup("/opt/game/kelvantor");
    return testing::internal::GetCapturedStdout();
  }
  // A roster of two discs whose second image is missing.
  void two_disc_roster_without_disc_two() {
    const std::filesystem::path one = dir_ / "one.bin", two = dir_ / "two.bin";
    { std::ofstream(one) << std::string(2352 * 20, '\0'); }
    const std::string a = one.string(), b = two.string();
    const char *paths[] = {a.c_str(), b.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
  }
  static void press(SDL_Keycode key, SDL_Scancode sc, SDL_Keymod mods = SDL_KMOD_NONE) {
    SDL_Event e{};
    e.key = host_key_event(key, sc, mods);
    e.key.windowID = SDL_GetWindowID(host_window());
    ASSERT_TRUE(SDL_PushEvent(&e));
  }
  // One frame's event drain and menu host service.
  static std::string frame() {
    testing::internal::CaptureStdout();
    drain_host_events();
    host_pause_service();
    return testing::internal::GetCapturedStdout();
  }

  SavedEnv display_{"DISPLAY"}, driver_{"SDL_VIDEO_DRIVER"}, gl_{"LIBGL_ALWAYS_SOFTWARE"}, gallium_{"GALLIUM_DRIVER"},
      overlay_{"PSX_OVERLAY"};
  XvfbServer xvfb_;
  kelvantor::test::SdlOnDisplay sdl_;
  std::vector<uint16_t> vram_;
  PsxMenuProvider table_{};
  SessionExitFn old_exit_ = nullptr;
  std::filesystem::path dir_;
};

TEST_F(MenuHostSession, AttachedProviderDrawsOncePerPresentAndOwnsTheMenuKey) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  TestProvider p;
  const std::string said = attach(p);
  EXPECT_NE(said.find("kelvantor: in-game menu ready (test-menu)\n"), std::string::npos) << said;
  ASSERT_EQ(p.attaches, 1);
  ASSERT_EQ(p.host, &g_menu_host);
  EXPECT_EQ(ovl_attached_provider(), &table_);
  EXPECT_EQ(psx_host_overlay_has_draw(), 1);
  EXPECT_STREQ(g_menu_host.assets_dir, "/opt/game/assets");
  EXPECT_EQ(g_menu_host.default_selection, 0);
  // A second setup (same session) attaches nothing more.
  attach(p);
  EXPECT_EQ(p.attaches, 1);

  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(host_window(), &w, &h);
  // A 320x240 display, switched on, so that every frame is presented.
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 320u * 8u) << 12));
  gpu_write_gp1(0x07000000u | 16u | ((16u + 240u) << 10));
  gpu_write_gp1(0x03000000u);
  const uint64_t first = gl_renderer_pres_total();
  for (int i = 0; i < 3; ++i) {
    // A new picture each frame: a fill of a different colour.
    gpu_write_gp0(0x02000000u | (0x40u << (8 * i)));
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0((240u << 16) | 320u);
    host_present_frame();
  }
  const uint64_t presents = gl_renderer_pres_total() - first;
  EXPECT_GE(presents, 3u);
  {
    std::lock_guard<std::mutex> lock(p.mu);
    EXPECT_EQ(p.draws.size(), presents) << "one draw per present";
    for (const auto &d : p.draws) EXPECT_EQ(d, std::make_pair(w, h));
  }

  // F1 (the runtime-menu key) opens and closes the provider's menu; it never
  // reaches the provider's event callback nor the host hotkeys.
  press(SDLK_F1, SDL_SCANCODE_F1);
  frame();
  EXPECT_EQ(p.open, 1);
  EXPECT_EQ(psx_host_ui_capture_active(), 1) << "the service stores the capture";
  EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "the fallback menu is disabled while attached";
  // Other keys reach the provider first; the open menu consumes them.
  press(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
  frame();
  ASSERT_EQ(p.keys.size(), 1u);
  EXPECT_EQ(p.keys[0], SDLK_KP_PLUS);
  EXPECT_EQ(host_volume_get(), 100) << "the volume hotkey never saw the consumed key";
  press(SDLK_F1, SDL_SCANCODE_F1);
  frame();
  EXPECT_EQ(p.open, 0);
  EXPECT_EQ(psx_host_ui_capture_active(), 0);
  EXPECT_EQ(p.keys.size(), 1u) << "F1 is never handed to the provider";

  const std::string json = [] {
    char text[768];
    psx_debug_menu_host_json(text, sizeof text);
    return std::string(text);
  }();
  EXPECT_EQ(json.rfind("\"provider\":\"test-menu\",\"attached\":1,\"default_selection\":0,\"open\":0", 0), 0u) << json;

  // Teardown: the provider is told and the hooks are gone.
  testing::internal::CaptureStdout();
  tarvic_overlay_detach();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.detaches, 1);
  EXPECT_EQ(psx_host_overlay_has_draw(), 0);
  host_present_frame();
  EXPECT_EQ(p.draw_count(), presents);
}

TEST_F(MenuHostSession, PostsApplyOnTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  TestProvider p;
  attach(p);
  ASSERT_NE(p.host, nullptr);
  const PsxMenuHost &host = *p.host;

  // Volume and window scale.
  EXPECT_EQ(host.session_set(MH_ITEM_VOLUME, 40), 1);
  ASSERT_EQ(host.session_enabled(MH_ITEM_WINDOW_SCALE), 1);
  EXPECT_EQ(host.session_set(MH_ITEM_WINDOW_SCALE, 2), 1);
  EXPECT_EQ(host_volume_get(), 100) << "nothing changes before the service runs";
  frame();
  EXPECT_EQ(host_volume_get(), 40);
  int w = 0, h = 0;
  SDL_GetWindowSize(host_window(), &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(g_video_win_w, 640);
  int scale = 0;
  ASSERT_EQ(host.session_get(MH_ITEM_WINDOW_SCALE, &scale), 1);
  EXPECT_EQ(scale, 2);

  // While fullscreen the scale post is taken without effect.
  s_window_fullscreen.mode = 1;
  frame();
  EXPECT_EQ(host.session_set(MH_ITEM_WINDOW_SCALE, 3), 0) << "disabled once the snapshot says fullscreen";
  s_window_fullscreen.mode = 0;
  frame();
  ASSERT_EQ(host.session_set(MH_ITEM_WINDOW_SCALE, 3), 1);
  s_window_fullscreen.mode = 1;
  frame();
  SDL_GetWindowSize(host_window(), &w, &h);
  EXPECT_EQ(w, 640) << "the post was consumed without effect";
  s_window_fullscreen.mode = 0;
  frame();
  SDL_GetWindowSize(host_window(), &w, &h);
  EXPECT_EQ(w, 640) << "and is not applied later";

  // A video post and a launcher-settings post go through the live apply:
  // frame generation (an OpenGL feature) is switched on, then off again.
  PsxHostVideoSettings cur{};
  host.video_get(&cur);
  ASSERT_EQ(cur.frame_generation, 0);
  PsxHostVideoSettings on = cur;
  on.frame_generation = 1;
  EXPECT_EQ(host.video_apply(&on), 0) << "frame generation changes live";
  EXPECT_EQ(g_frame_generation, 0);
  frame();
  EXPECT_EQ(g_frame_generation, 1);
  TarvicLauncherCSettings ls{};
  host.launcher_settings_get(&ls);
  EXPECT_EQ(ls.frame_generation, 1);
  ls.frame_generation = 0;
  ls.internal_resolution = 7;  // not one of the five fields the menu applies
  host.launcher_settings_apply(&ls);
  frame();
  EXPECT_EQ(g_frame_generation, 0);
  host.video_get(&cur);
  EXPECT_NE(cur.internal_resolution, 7);
}

// A change the running renderer cannot take in place (the render thread
// switched) and the menu closed: the host restarts the renderer inside the
// session, beginning with the capture of the game state, instead of
// relaunching the program from power-on. (The capture is a stand-in that
// never completes: this session has no machine.)
TEST_F(MenuHostSession, ClosingTheMenuAfterARestartChangeRestartsTheRendererNotTheGame) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  TestProvider p;
  attach(p);
  const PsxMenuHost &host = *p.host;
  static const KelvantorV4::video_restart_test::Ops kPending = {
      [] { return 1; }, [](uint8_t **, size_t *) { return 0; }, [](const PsxHostVideoSettings &) { return true; },
      [](const uint8_t *, size_t) { return 1; }, [] { return 0; }};
  KelvantorV4::video_restart_test::reset();
  KelvantorV4::video_restart_test::set_ops(&kPending);
  frame();
  PsxHostVideoSettings cur{};
  host.video_get(&cur);
  PsxHostVideoSettings want = cur;
  want.render_thread = cur.render_thread ? 0 : 1;
  EXPECT_EQ(host.video_apply(&want) & 0x4, 0x4) << "the render thread needs a restart";
  frame();
  EXPECT_FALSE(video_restart_active()) << "nothing restarts while the menu is open";
  host.request_exit(2);  // what the menu asks for when it closes with a restart pending
  const std::string out = frame();
  EXPECT_NE(out.find("kelvantor: renderer restart: OpenGL, capturing the game state\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("relaunch"), std::string::npos) << out;
  EXPECT_TRUE(video_restart_active());
  KelvantorV4::video_restart_test::reset();
  KelvantorV4::video_restart_test::set_ops(nullptr);
}

// The menu's internal resolution on a renderer that rescales in place: the
// choice applies on the next frame with no restart asked, also when the
// resolution feature was not part of the session's mods; the video record's
// resolution change reports no restart bit either.
TEST_F(MenuHostSession, InternalResolutionChangesLiveWithoutARestart) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  TestProvider p;
  attach(p);
  const PsxMenuHost &host = *p.host;
  const auto scale = [] {
    GlScaleInfo info{};
    return gl_renderer_scale_info(&info) ? info.hr_scale : -1;
  };
  frame();
  int32_t live = 0;
  psx_video_resolution_applied(nullptr, nullptr, &live, nullptr);
  ASSERT_EQ(live, 1) << "this OpenGL session rescales in place";
  ASSERT_EQ(psx_mod_feature_selected("psx.enhancement.internal-resolution", "internal-resolution"), 0);

  // The video record's resolution (the debug server's and the launcher's
  // path) first: 720 lines are 3x.
  PsxHostVideoSettings cur{};
  host.video_get(&cur);
  PsxHostVideoSettings other = cur;
  other.internal_resolution = 720;
  EXPECT_EQ(host.video_apply(&other) & 0x2, 0) << "a live rescale needs no restart";
  const std::string first = frame();
  EXPECT_EQ(scale(), 3) << first;

  struct Case {
    int choice, scale;
    int32_t code;
  } cases[] = {{1, 2, -102}, {3, 4, -104}, {0, 1, -101}};
  for (const Case &c : cases) {
    EXPECT_EQ(host.session_set(MH_ITEM_INTERNAL_RESOLUTION, c.choice), 1) << c.choice << ": applies live";
    const std::string out = frame();
    int32_t code = 0;
    psx_video_resolution_applied(&code, nullptr, nullptr, nullptr);
    EXPECT_EQ(code, c.code) << c.choice << out;
    EXPECT_EQ(scale(), c.scale) << c.choice << out;
    EXPECT_NE(out.find("kelvantor: internal scale " + std::to_string(c.scale) + "x (live)\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("needs a relaunch"), std::string::npos) << out;
    EXPECT_EQ(mh_take_exit(), 0) << "no restart was asked";
  }

}

TEST_F(MenuHostSession, PauseWishFreezesTheGuestUntilTheMenuCloses) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  TestProvider p;
  attach(p);
  press(SDLK_F1, SDL_SCANCODE_F1);
  frame();
  ASSERT_EQ(p.open, 1);
  EXPECT_EQ(p.host->set_paused(1), 1);
  frame();
  EXPECT_EQ(psx_host_pause_depth(), 1);
  ASSERT_NE(psx_host_pause_reason(), nullptr);
  EXPECT_STREQ(psx_host_pause_reason(), "overlay");
  EXPECT_EQ(ovl_holds_pause(), 1);
  frame();
  EXPECT_EQ(psx_host_pause_depth(), 1) << "pushed once";

  // The host pause loop holds the guest; the player closes the menu with
  // F1 on the fourth iteration, and the service releases the pause.
  static TestProvider *s_p = nullptr;
  static int s_sleeps = 0;
  s_p = &p;
  s_sleeps = 0;
  KelvantorV4::host_loops_test::set_sleep([](uint32_t) {
    if (++s_sleeps == 4) {
      SDL_Event e{};
      e.key = host_key_event(SDLK_F1, SDL_SCANCODE_F1);
      e.key.windowID = SDL_GetWindowID(host_window());
      SDL_PushEvent(&e);
    }
  });
  testing::internal::CaptureStdout();
  host_pause_loop();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.open, 0);
  EXPECT_GE(s_sleeps, 4) << "the guest stayed frozen until the menu closed";
  EXPECT_LE(s_sleeps, 6);
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(ovl_holds_pause(), 0);
  EXPECT_GT(p.draw_count(), 0u) << "the paused loop kept presenting with the menu drawn";
}

TEST_F(MenuHostSession, LookPostsAreSavedToTheSettingsFile) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  const std::filesystem::path settings = dir_ / "settings.toml";
  g_overlay_settings_path = settings;
  TestProvider p;
  attach(p);
  const int vsync_before = g_video_vsync;
  EXPECT_EQ(p.host->session_set(MH_ITEM_ANTIALIASING, 1), 1);
  EXPECT_EQ(p.host->session_set(MH_ITEM_DITHERING, 2), 1);
  EXPECT_EQ(p.host->session_set(MH_ITEM_VSYNC, 0), 2);
  frame();
  EXPECT_EQ(g_video_post_aa, 1);
  EXPECT_EQ(g_video_dithering, 2);
  EXPECT_EQ(gl_renderer_dithering(), 2);
  EXPECT_EQ(g_video_vsync, vsync_before) << "vsync changes at the next start only";
  const KelvantorV4::UserSettings s = KelvantorV4::load_user_settings(settings);
  ASSERT_FALSE(s.syntax_error);
  EXPECT_EQ(s.player_settings.count("video.antialiasing_mode") ? s.player_settings.at("video.antialiasing_mode") : "",
            "fxaa");
  EXPECT_EQ(s.player_settings.count("video.dithering") ? s.player_settings.at("video.dithering") : "", "fine");
  EXPECT_TRUE(s.has_vsync);
  EXPECT_EQ(s.vsync, 0);

  // Only vsync: saved, nothing live.
  const int aa = g_video_post_aa;
  EXPECT_EQ(p.host->session_set(MH_ITEM_VSYNC, 1), 1);
  frame();
  EXPECT_EQ(g_video_post_aa, aa);
  EXPECT_EQ(KelvantorV4::load_user_settings(settings).vsync, 1);
}

TEST_F(MenuHostSession, AMissingDiscImageReopensTheMenu) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  two_disc_roster_without_disc_two();
  TestProvider p;
  attach(p);
  ASSERT_EQ(p.host->disc_count(), 2);
  EXPECT_EQ(p.host->disc_insert(2), 0);
  const int before = p.set_open_calls;
  const std::string said = frame();
  EXPECT_NE(said.find("kelvantor: in-game menu disc 2 -> 4\n"), std::string::npos) << said;
  EXPECT_STREQ(KelvantorV4::host_osd::toast_text(), "Disc unavailable. Check files and choose again.");
  EXPECT_EQ(p.set_open_calls, before + 1);
  EXPECT_EQ(p.open, 1);
}

TEST_F(MenuHostSession, RequestExitQuitsWithTheMenuOrigin) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  TestProvider p;
  attach(p);
  p.host->request_exit(7);
  testing::internal::CaptureStdout();
  try {
    drain_host_events();
    host_pause_service();
    ADD_FAILURE() << "the service returned";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "exit 0");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "menu_quit");
  EXPECT_EQ(p.detaches, 1) << "the shutdown detached the provider";
  EXPECT_FALSE(host_window_is_open());
}

// F10 and Ctrl+L ("Open launcher") go back to the launcher with a provider
// attached (its open menu and its pause end first) and without one (the
// software window): the service logs the way to the front end and asks the
// scheduler to leave the session; the key never reaches the provider.
TEST_F(MenuHostSession, OpenLauncherKeysLeaveTheSessionForTheLauncher) {
  struct Row {
    const char *what;
    int renderer;
    SDL_Keycode key;
    SDL_Scancode scancode;
    SDL_Keymod mods;
  } rows[] = {
      {"F10 with the menu open", 1, SDLK_F10, SDL_SCANCODE_F10, SDL_KMOD_NONE},
      {"Ctrl+L with the menu open", 1, SDLK_L, SDL_SCANCODE_L, SDL_KMOD_LCTRL},
      {"F10 without a provider", 0, SDLK_F10, SDL_SCANCODE_F10, SDL_KMOD_NONE},
      {"Ctrl+L without a provider", 0, SDLK_L, SDL_SCANCODE_L, SDL_KMOD_RCTRL},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(open_window(r.renderer));
    TestProvider p;
    attach(p);
    const bool attached = r.renderer == 1;
    ASSERT_EQ(ovl_attached_provider() != nullptr, attached);
    if (attached) {
      // The menu open with its pause held.
      p.host->set_paused(1);
      press(SDLK_F1, SDL_SCANCODE_F1);
      frame();
      ASSERT_EQ(p.open, 1);
      ASSERT_EQ(psx_host_pause_depth(), 1);
    }
    press(r.key, r.scancode, r.mods);
    const std::string said = frame();
    EXPECT_NE(said.find("kelvantor: in-game menu -> frontend loop\n"), std::string::npos) << said;
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(p.open, 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_TRUE(p.keys.empty()) << "the key is the host's";
    EXPECT_TRUE(host_window_is_open()) << "the session's teardown closes the window, not the key";
    psx_clear_return_to_lobby();
    // Taken once: the next frame asks nothing.
    frame();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    testing::internal::CaptureStdout();
    tarvic_overlay_detach();
    testing::internal::GetCapturedStdout();
    host_window_close();
  }
}

TEST_F(MenuHostSession, NothingAttachesWithoutAnOpenGlWindowAndF1KeepsTheFallbackMenu) {
  struct Case {
    const char *what;
    int renderer;
    bool headless;
    const char *overlay_env;
  } cases[] = {
      {"software renderer", 0, false, nullptr},
      {"headless run", 1, true, nullptr},
      {"PSX_OVERLAY=0", 1, false, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(open_window(c.renderer));
    if (c.overlay_env) setenv("PSX_OVERLAY", c.overlay_env, 1);
    host_frame_configure(c.headless, false);
    TestProvider p;
    const std::string said = attach(p);
    EXPECT_EQ(p.attaches, 0);
    EXPECT_EQ(said.find("in-game menu ready"), std::string::npos);
    EXPECT_EQ(ovl_attached_provider(), nullptr);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);
    host_frame_configure(false, false);
    press(SDLK_F1, SDL_SCANCODE_F1);
    frame();
    EXPECT_EQ(psx_runtime_menu_is_open(), 1) << "F1 opens the fallback menu";
    psx_runtime_menu_close();
    unsetenv("PSX_OVERLAY");
    host_window_close();
  }
}

// The built-in "tarvic-ui" provider on the host's real table: what it reads
// and posts goes through the menu host service like any provider's.
namespace builtin {

// Highlights an item on its page (the menu is open).
bool focus(const char *id) {
  std::lock_guard<std::mutex> g(tui_psx::lock());
  TarvicRuntimeUi *ui = tui_psx::model();
  if (!ui) return false;
  for (size_t s = 0; s < ui->section_count; ++s) {
    tarvic_runtime_ui_enter_section(ui, s);
    for (size_t e = 0; e < tarvic_runtime_ui_page_entry_count(ui); ++e) {
      const TarvicRuntimeUiItem *it = tarvic_runtime_ui_page_entry(ui, e, nullptr, 0);
      if (it && std::strcmp(it->id, id) == 0) {
        ui->row = e;
        return true;
      }
    }
  }
  return false;
}

// An item's value as the menu reads it (-1 when unreadable).
int value(const char *id) {
  std::lock_guard<std::mutex> g(tui_psx::lock());
  TarvicRuntimeUi *ui = tui_psx::model();
  for (size_t i = 0; ui && i < ui->desc.item_count; ++i)
    if (std::strcmp(ui->desc.items[i].id, id) == 0) {
      int v = -1;
      return ui->desc.get(ui->desc.user, &ui->desc.items[i], &v) ? v : -1;
    }
  return -1;
}

}  // namespace builtin

TEST_F(MenuHostSession, BuiltInProviderAttachesWhenNoneIsRegistered) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_EQ(psx_menu_set_provider(nullptr), 1);
  testing::internal::CaptureStdout();
  tarvic_overlay_setup("/opt/game/kelvantor");
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("kelvantor: in-game menu ready (tarvic-ui)\n"), std::string::npos) << said;
  EXPECT_EQ(ovl_attached_provider(), tarvic_ui_psx_menu_provider());
  EXPECT_EQ(g_menu_host.default_selection, 1);
  EXPECT_EQ(psx_host_overlay_has_draw(), 1);

  // Session items read the host's values.
  host_volume_set(40);
  frame();
  press(SDLK_F1, SDL_SCANCODE_F1);
  frame();
  ASSERT_EQ(tarvic_ui_psx_menu_provider()->is_open(nullptr), 1);
  EXPECT_EQ(builtin::value("audio.volume"), 40);
  EXPECT_EQ(builtin::value("display.window_scale"), 2) << "a 640-pixel window is scale 2";
  EXPECT_EQ(builtin::value("input.controller_port"), 0);

  // A volume step is posted, then applied by the next frame's service.
  ASSERT_TRUE(builtin::focus("audio.volume"));
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_RIGHT);
  EXPECT_EQ(host_volume_get(), 40) << "posted, not yet applied";
  frame();
  EXPECT_EQ(host_volume_get(), 45);
  EXPECT_EQ(builtin::value("audio.volume"), 45);

  // The pause asked for at open holds the guest while the menu shows.
  EXPECT_EQ(ovl_holds_pause(), 1);
  press(SDLK_F1, SDL_SCANCODE_F1);
  frame();
  EXPECT_EQ(tarvic_ui_psx_menu_provider()->is_open(nullptr), 0);
  frame();
  EXPECT_EQ(ovl_holds_pause(), 0);
}

TEST_F(MenuHostSession, BuiltInInsertDiscReachesTheDiscTray) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  two_disc_roster_without_disc_two();
  ASSERT_EQ(psx_menu_set_provider(nullptr), 1);
  testing::internal::CaptureStdout();
  tarvic_overlay_setup("/opt/game/kelvantor");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ovl_attached_provider(), tarvic_ui_psx_menu_provider());
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_MENU);
  ASSERT_TRUE(builtin::focus("media.disc"));
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_RIGHT);
  EXPECT_EQ(builtin::value("media.disc"), 2);
  ASSERT_TRUE(builtin::focus("media.insert"));
  tarvic_ui_psx_menu_input(TARVIC_UI_INPUT_ACCEPT);
  EXPECT_EQ(tarvic_ui_psx_menu_provider()->is_open(nullptr), 0) << "queued: the menu closes";
  // The tray finds disc 2's image missing and the host reopens the menu.
  const std::string said = frame();
  EXPECT_NE(said.find("kelvantor: in-game menu disc 2 -> 4\n"), std::string::npos) << said;
  EXPECT_EQ(tarvic_ui_psx_menu_provider()->is_open(nullptr), 1);
}

}  // namespace
