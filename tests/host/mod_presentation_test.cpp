// The presentation setters mods bind by plain name, every accepted and
// rejected row with its exact line; a stand-in mod loaded with dlopen; the
// adaptive view; VBlank pacing and the cadence line; and the widescreen
// projection's 4:3 hold, its change-only hand-over and the field of view.
#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/gte_projection.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"
#include "host/frame_steps.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/rumble.h"
#include "host/smooth_60.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "mods/host_enh.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {

class ModPresentation : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    host_window_close();
    reset();
  }
  static void reset() {
    present_cadence_reset();
    mod_presentation_reset();
    frame_steps_reset_for_tests();
    psx_host_enh_reset();
    fntrace_reset_game_started();
    g_ws_native_wide = 1;
    g_fov_scale = 1.0;
    g_video_scale = 1;
    g_video_renderer = 1;
    g_smooth_60fps = 0;
    gr_set_backend(0);
    gr_set_texture_filter(0);
  }
};

struct Captured {
  std::string out, err;
};

Captured capture(const std::function<void()> &fn) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  Captured c;
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

// The values every setter may touch, to prove a rejection changed nothing.
struct Snapshot {
  int32_t num, den, adaptive, max_num, max_den, vsync, blend, source, fmv, lm, lr, dd, di, o0, o1, tex;
  uint32_t shortcuts;
  uint8_t native_rate;
  double period;
  const void *p0;
  bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot() {
  return {g_video_aspect_num,         g_video_aspect_den,          g_ws_adaptive_view,
          g_ws_adaptive_max_num,      g_ws_adaptive_max_den,       g_video_vsync,
          g_frame_interpolation_blend, g_frame_interpolation_source, g_auto_skip_fmv,
          g_mod_load_wall_multiplier, g_mod_load_release_frames,   g_mod_disc_speed_divisor,
          g_mod_disc_instant_rate,    g_mod_controller_mode_override[0], g_mod_controller_mode_override[1],
          g_mod_texfilter,            g_direct_shortcut_allowed,   g_mod_native_vblank_rate,
          g_frame_period_ms,          g_mod_controller_policy[0].policy};
}

struct SetterRow {
  const char *name;
  std::function<int()> call;
  int result;
  const char *out;  // standard output, exactly
  const char *err;  // standard error, exactly
};

TEST_F(ModPresentation, EverySetterAcceptsAndRejectsWithItsLine) {
  static const int policy = 0;
  const SetterRow rows[] = {
      {"fixed 4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
       "kelvantor: mod selected fixed display aspect 4:3\n", ""},
      {"fixed 99:1", [] { return psx_mod_set_fixed_display_aspect(99, 1); }, 1,
       "kelvantor: mod selected fixed display aspect 99:1\n", ""},
      {"fixed 5:4", [] { return psx_mod_set_fixed_display_aspect(5, 4); }, 0, "",
       "kelvantor: mod rejected invalid display aspect 5:4\n"},
      {"fixed 0:3", [] { return psx_mod_set_fixed_display_aspect(0, 3); }, 0, "",
       "kelvantor: mod rejected invalid display aspect 0:3\n"},
      {"fixed 100:9", [] { return psx_mod_set_fixed_display_aspect(100, 9); }, 0, "",
       "kelvantor: mod rejected invalid display aspect 100:9\n"},
      {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
       "kelvantor: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n", ""},
      {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
       "kelvantor: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n", ""},
      {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0, "",
       "kelvantor: mod rejected invalid adaptive display aspect 0:9\n"},
      {"hud size 1", [] { return psx_mod_set_widescreen_hud_size(1); }, 1, "", ""},
      {"hud size 2", [] { return psx_mod_set_widescreen_hud_size(2); }, 0, "", ""},
      {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0, "",
       "kelvantor: mod rejected invalid native VBlank rate 59 FPS\n"},
      {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0, "",
       "kelvantor: mod rejected invalid native VBlank rate 1001 FPS\n"},
      {"vblank 1000", [] { return psx_mod_set_native_vblank_rate(1000); }, 1,
       "kelvantor: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n", ""},
      {"interpolation 59", [] { return psx_mod_set_frame_interpolation(59); }, 0, "",
       "kelvantor: mod rejected invalid interpolated frame rate 59 FPS\n"},
      {"interpolation 120", [] { return psx_mod_set_frame_interpolation(120); }, 1,
       "kelvantor: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock "
       "(no motion vectors)\n",
       ""},
      {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
       "kelvantor: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
       "motion vectors)\n",
       ""},
      {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
       "kelvantor: frame-interpolation blend = motion-adaptive clarity\n", ""},
      {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
       "kelvantor: frame-interpolation blend = hold (render passes supply in-between frames)\n", ""},
      {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0, "",
       "kelvantor: mod rejected invalid frame-interpolation blend 3\n"},
      {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
       "kelvantor: frame-interpolation source = guest frame flips\n", ""},
      {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0, "",
       "kelvantor: mod rejected invalid frame-interpolation source 2\n"},
      {"fmv 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "kelvantor: mod enabled automatic FMV skipping\n", ""},
      {"fmv -1", [] { return psx_mod_set_auto_skip_fmv(-1); }, 0, "",
       "kelvantor: mod rejected invalid auto-skip-FMV value -1\n"},
      {"bezel", [] { return psx_mod_set_bezel_artwork("art/bezel.png"); }, 1,
       "kelvantor: mod selected bezel artwork art/bezel.png\n", ""},
      {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0, "",
       "kelvantor: mod rejected empty bezel artwork path\n"},
      {"bezel null", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0, "",
       "kelvantor: mod rejected empty bezel artwork path\n"},
      {"load 1024/60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "", ""},
      {"load 1025/0", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0, "",
       "kelvantor: mod rejected load acceleration (multiplier 1025, release frames 0)\n"},
      {"load 2/61", [] { return psx_mod_set_load_acceleration(2, 61); }, 0, "",
       "kelvantor: mod rejected load acceleration (multiplier 2, release frames 61)\n"},
      {"disc 0/0", [] { return psx_mod_set_disc_speed(0, 0); }, 0, "",
       "kelvantor: mod rejected disc speed (divisor 0, instant budget 0)\n"},
      {"disc 1025/0", [] { return psx_mod_set_disc_speed(1025, 0); }, 0, "",
       "kelvantor: mod rejected disc speed (divisor 1025, instant budget 0)\n"},
      {"disc 0/257", [] { return psx_mod_set_disc_speed(0, 257); }, 0, "",
       "kelvantor: mod rejected disc speed (divisor 0, instant budget 257)\n"},
      {"mode 1/2", [] { return psx_mod_set_controller_mode_override(1, 2); }, 1, "", ""},
      {"mode 2/1", [] { return psx_mod_set_controller_mode_override(2, 1); }, 0, "",
       "kelvantor: mod rejected controller-mode override (player 2, mode 1)\n"},
      {"mode 0/3", [] { return psx_mod_set_controller_mode_override(0, 3); }, 0, "",
       "kelvantor: mod rejected controller-mode override (player 0, mode 3)\n"},
      {"policy ok", [] { return psx_mod_set_controller_presentation_policy(0, &policy, 2, 7); }, 1, "", ""},
      {"policy null", [] { return psx_mod_set_controller_presentation_policy(0, nullptr, 2, 0); }, 0, "",
       "kelvantor: mod rejected controller-presentation policy (player 0, initial mode 2)\n"},
      {"policy mode 0", [] { return psx_mod_set_controller_presentation_policy(1, &policy, 0, 0); }, 0, "",
       "kelvantor: mod rejected controller-presentation policy (player 1, initial mode 0)\n"},
      {"rumble port 2", [] { return psx_mod_set_host_rumble(2, 1, 200); }, 0, "", ""},
      {"shortcut 4", [] { return psx_mod_allow_direct_shortcut(4); }, 0, "", ""},
  };
  for (const SetterRow &r : rows) {
    reset();
    const Snapshot before = snapshot();
    int result = -1;
    const Captured c = capture([&] { result = r.call(); });
    EXPECT_EQ(result, r.result) << r.name;
    EXPECT_EQ(c.out, r.out) << r.name;
    EXPECT_EQ(c.err, r.err) << r.name;
    if (r.result == 0) EXPECT_TRUE(snapshot() == before) << r.name << ": a rejection changes nothing";
  }
}

TEST_F(ModPresentation, AcceptedValuesLandWhereTheyAreRead) {
  capture([] {
    psx_mod_set_fixed_display_aspect(16, 9);
    psx_mod_set_disc_speed(2, 500);
  });
  EXPECT_EQ(g_video_aspect_num, 16);
  EXPECT_EQ(g_ws_adaptive_view, 0);
  EXPECT_EQ(g_mod_disc_speed_divisor, 2);
  EXPECT_EQ(g_mod_disc_instant_rate, -1) << "the budget is ignored with a divisor";
  capture([] { psx_mod_set_disc_speed(0, 256); });
  EXPECT_EQ(g_mod_disc_speed_divisor, 0);
  EXPECT_EQ(g_mod_disc_instant_rate, 256);

  EXPECT_EQ(psx_mod_allow_direct_shortcut(2), 1);
  EXPECT_EQ(psx_mod_allow_direct_shortcut(2), 1);
  EXPECT_EQ(g_direct_shortcut_allowed, 4u) << "a single bit";
  EXPECT_EQ(psx_mod_allow_direct_shortcut(0), 1);
  EXPECT_EQ(g_direct_shortcut_allowed, 5u);

  psx_mod_set_texture_filter(2);
  EXPECT_EQ(g_mod_texfilter, 2);
  EXPECT_EQ(gr_texture_filter(), 1) << "the software renderer filters on or off";
  psx_mod_set_texture_filter(3);
  EXPECT_EQ(g_mod_texfilter, 2) << "other values are ignored";

  g_rumble_vblank = 77;
  EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 900), 1);
  EXPECT_EQ(g_mod_rumble[1].active, 1);
  EXPECT_EQ(g_mod_rumble[1].small_on, 1);
  EXPECT_EQ(g_mod_rumble[1].large, 255);
  EXPECT_EQ(g_mod_rumble[1].stamp, 77u);

  capture([] { psx_mod_set_frame_interpolation(120); });
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_EQ(g_video_vsync, 0);
  EXPECT_EQ(g_frame_interpolation, 1);
  EXPECT_EQ(g_frame_interpolation_fps, 120);
  EXPECT_EQ(psx_mod_set_rewind_blocked(1), 1);
  EXPECT_EQ(psx_rewind_title_blocked(), 1);
  EXPECT_EQ(psx_mod_set_rewind_blocked(0), 0);
  EXPECT_EQ(psx_rewind_title_blocked(), 0);
  EXPECT_EQ(psx_mod_set_savestate_blocked(7), 1);
  EXPECT_EQ(savestate_title_blocked(), 1);
  EXPECT_EQ(psx_mod_set_savestate_blocked(0), 0);
  EXPECT_EQ(savestate_title_blocked(), 0);
  EXPECT_EQ(psx_smooth_60fps_set(5), 1);
  EXPECT_EQ(g_smooth_60fps, 1);
  capture([] { psx_mod_set_bezel_artwork("b.png"); });
  EXPECT_EQ(mod_bezel_path(), "b.png");

  // A new session gives the mod-owned values back.
  mod_presentation_reset();
  EXPECT_EQ(g_direct_shortcut_allowed, 0u);
  EXPECT_EQ(g_mod_texfilter, -1);
  EXPECT_EQ(g_mod_disc_speed_divisor, -1);
  EXPECT_EQ(g_mod_rumble[1].active, 0);
  EXPECT_EQ(g_video_vsync, 1);
  EXPECT_EQ(g_frame_interpolation, 0);
  EXPECT_TRUE(mod_bezel_path().empty());
}

TEST_F(ModPresentation, NativeVBlankPacingAndTheCadenceLine) {
  struct Row {
    uint32_t fps;
    int vsync;
    double period;
  };
  const Row rows[] = {{60, 1, 1000.0 / 60}, {61, 0, 1000.0 / 61}, {0, 0, 0.0}};
  for (const Row &r : rows) {
    reset();
    const uint32_t forced = mod_runtime_vsync_forced_off_count();
    const Captured c = capture([&] {
      EXPECT_EQ(psx_mod_set_native_vblank_rate(r.fps), 1);
      log_present_cadence();
    });
    EXPECT_EQ(g_video_vsync, r.vsync) << r.fps;
    EXPECT_DOUBLE_EQ(g_frame_period_ms, r.period);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, r.period);
    EXPECT_EQ(g_mod_native_vblank_rate, 1);
    EXPECT_EQ(mod_runtime_vsync_forced_off_count() - forced, r.vsync ? 0u : 1u);
    if (r.fps == 0) {
      EXPECT_EQ(c.out,
                "kelvantor: mod selected uncapped native guest VBlank pacing\n"
                "kelvantor: present cadence: uncapped (no pacer, no vsync)\n");
    } else {
      EXPECT_EQ(c.out.find("kelvantor: present cadence: uncapped"), std::string::npos) << c.out;
    }
  }
}

// --- A compiled mod binding the setters by plain name ---

class ModSettersProbe : public ModPresentation {
 protected:
  void SetUp() override {
    ModPresentation::SetUp();
    handle_ = dlopen(KV_MOD_SETTERS_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
    ModPresentation::TearDown();
  }
  template <typename F>
  F *sym(const char *name) {
    void *p = dlsym(handle_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F *>(p);
  }
  static void open_window() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    HostWindowOptions o;
    o.hidden = true;
    o.renderer = 0;
    o.aspect_num = g_video_aspect_num;
    o.aspect_den = g_video_aspect_den;
    std::string refusal;
    ASSERT_TRUE(host_window_open(o, &refusal)) << refusal;
  }
  void *handle_ = nullptr;
};

TEST_F(ModSettersProbe, FixedSixteenByNineGivesA853WideLogicalPicture) {
  auto *fixed = sym<int(uint32_t, uint32_t)>("probe_fixed_aspect");
  ASSERT_NE(fixed, nullptr);
  const Captured c = capture([&] { EXPECT_EQ(fixed(16, 9), 1); });
  EXPECT_EQ(c.out, "kelvantor: mod selected fixed display aspect 16:9\n");
  ASSERT_NO_FATAL_FAILURE(open_window());
  EXPECT_EQ(g_logical_w, 853);
  int w = 0, h = 0;
  SDL_RendererLogicalPresentation mode{};
  ASSERT_TRUE(SDL_GetRenderLogicalPresentation(sdl_renderer, &w, &h, &mode));
  EXPECT_EQ(w, 853);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(mode, SDL_LOGICAL_PRESENTATION_LETTERBOX);
}

TEST_F(ModSettersProbe, AdaptiveViewFitsTheWindowOnce) {
  auto *adaptive = sym<int(uint32_t, uint32_t)>("probe_adaptive_aspect");
  ASSERT_NE(adaptive, nullptr);
  capture([&] { EXPECT_EQ(adaptive(0, 0), 1); });
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(SDL_SetWindowSize(host_window(), 1000, 720));
  SDL_SyncWindow(host_window());
  EXPECT_TRUE(widescreen_aspect_refresh());
  EXPECT_EQ(g_video_aspect_num, 25);
  EXPECT_EQ(g_video_aspect_den, 18);
  EXPECT_EQ(g_logical_w, 666);
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(widescreen_aspect_refresh()) << frame;
  EXPECT_EQ(g_video_aspect_num, 25);
}

TEST_F(ModSettersProbe, VBlankPacingAndDiscSpeedThroughTheMod) {
  auto *rate = sym<int(uint32_t)>("probe_native_vblank_rate");
  auto *disc = sym<int(uint32_t, uint32_t)>("probe_disc_speed");
  ASSERT_TRUE(rate && disc);
  Captured c = capture([&] { EXPECT_EQ(rate(0), 1); });
  EXPECT_EQ(c.out, "kelvantor: mod selected uncapped native guest VBlank pacing\n");
  EXPECT_EQ(g_video_vsync, 0);
  c = capture([&] { EXPECT_EQ(disc(1025, 0), 0); });
  EXPECT_EQ(c.err, "kelvantor: mod rejected disc speed (divisor 1025, instant budget 0)\n");
  EXPECT_EQ(g_mod_disc_speed_divisor, -1);
}

// --- The widescreen projection ---

// Marks the widescreen layer so that a later hand-over shows.
void mark_unconfigured() {
  ws_mode = 99;
  ws_cfg_num = ws_cfg_den = 0;
}

TEST_F(ModPresentation, TheProjectionIsHeldAtFourByThreeUntilTheGameStarts) {
  capture([] { psx_mod_set_fixed_display_aspect(16, 9); });
  g_ws_native_wide = 0;
  mark_unconfigured();
  widescreen_aspect_refresh();
  EXPECT_EQ(g_ws_engaged, 1);
  EXPECT_EQ(ws_mode, 0) << "the hold hands over 4:3";
  EXPECT_EQ(ws_cfg_num, 4);
  EXPECT_EQ(ws_cfg_den, 3);
  for (int frame = 0; frame < 5; ++frame) {
    mark_unconfigured();
    widescreen_aspect_refresh();
    EXPECT_EQ(ws_mode, 99) << "nothing reconfigured before the game starts";
  }
  psx_ws_set_native_wide(0);
  EXPECT_EQ(ws_mode, 99) << "native wide off while held stays at 4:3";

  fntrace_mark_game_started();
  widescreen_aspect_refresh();
  EXPECT_EQ(g_ws_engaged, 0);
  EXPECT_EQ(ws_mode, 1) << "stretch";
  EXPECT_EQ(ws_cfg_num, 16);
  EXPECT_EQ(ws_cfg_den, 9);
  EXPECT_EQ(ws_xnum, 3);
  EXPECT_EQ(ws_xden, 4);
  for (int frame = 0; frame < 3; ++frame) {
    mark_unconfigured();
    widescreen_aspect_refresh();
    EXPECT_EQ(ws_mode, 99) << "none when nothing changed";
  }
  g_ws_projection_mode = -1;
  widescreen_aspect_refresh();
  EXPECT_EQ(ws_mode, 1) << "mode -1 forces one reconfiguration";
  mark_unconfigured();
  widescreen_aspect_refresh();
  EXPECT_EQ(ws_mode, 99);

  psx_ws_set_native_wide(1);
  EXPECT_EQ(psx_ws_get_native_wide(), 1);
  EXPECT_EQ(ws_mode, 2) << "native wide";
  EXPECT_EQ(ws_cfg_num, 16);
}

TEST_F(ModPresentation, TheFieldOfViewReachesTheGteOnEveryRefresh) {
  g_fov_scale = 1.25;
  refresh_widescreen_projection();  // held: the field of view still goes
  EXPECT_EQ(g_ws_engaged, 1);
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(1000), 800u) << "1000 / 1250";
  g_fov_scale = 1.0;
  refresh_widescreen_projection();
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(1000), 1000u);
  g_fov_scale = 0.0001;
  refresh_widescreen_projection();
  EXPECT_EQ(Kelvantor::GTE::gte_h_scaled(1000), 0xFFFFu) << "at least 1 per thousand: 1000 / 1, saturated";
  g_fov_scale = 1.0;
  refresh_widescreen_projection();
}

TEST_F(ModPresentation, TheDebugAspectHookSetsAndRefreshes) {
  fntrace_mark_game_started();
  g_ws_native_wide = 0;
  const Captured c = capture([] { EXPECT_EQ(psx_debug_display_aspect(21, 9, 0), 1); });
  EXPECT_EQ(c.out, "kelvantor: mod selected fixed display aspect 21:9\n");
  EXPECT_EQ(ws_cfg_num, 21);
  EXPECT_EQ(ws_mode, 1);
  const Captured bad = capture([] { EXPECT_EQ(psx_debug_display_aspect(5, 4, 0), 0); });
  EXPECT_EQ(bad.err, "kelvantor: mod rejected invalid display aspect 5:4\n");
  EXPECT_EQ(g_video_aspect_num, 21);
  capture([] { EXPECT_EQ(psx_debug_display_aspect(0, 0, 1), 1); });
  EXPECT_EQ(g_ws_adaptive_view, 1);
}

}  // namespace
