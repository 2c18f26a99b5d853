// The video values reaching the OpenGL renderer once the game window runs
// it: the window made for OpenGL (context attributes, high pixel density),
// the display aspect fitted by the present pass, the scanline switch and
// strength, the look's movie filter and the cadence's swap interval. The
// window opens on the test's own Xvfb with Mesa's software OpenGL.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "gpu/gr_backend.h"
#include "host/frame_steps.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_gl.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "host/video_session.h"
#include "host/video_settings.h"
#include "mods/host_enh.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "support/saved_env.h"
#include "support/virtual_frame_clock.h"
#include "support/xvfb_server.h"

namespace {

using kelvantor::test::SavedEnv;
using kelvantor::test::XvfbOptions;
using kelvantor::test::XvfbServer;

// Xvfb's software OpenGL does not report a swap interval: the renderer's swap
// seam stands in for the platform and keeps the interval it is given.
int instant_swap(double *took_ms) {
  if (took_ms) *took_ms = 0.0;
  return 1;
}

class VideoGlWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    XvfbOptions o;
    o.width = 1280;
    o.height = 1024;
    std::string error;
    ASSERT_TRUE(xvfb_.start(o, &error)) << error;
    sdl_.point_at(xvfb_, true);
    reset();
    vram_.assign(1024 * 512, 0x7fff);
    GL_BACKEND.set_scale(1);
    GL_BACKEND.init(vram_.data());
    testing::internal::CaptureStdout();
    gr_set_backend(1);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    // Blending and the display are left as a fresh session finds them.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 0, 0.0, 0.0, 0.0);
    testing::internal::GetCapturedStdout();
    gl_renderer_set_interpolation_suspended(0);
    gpu_write_gp1(0x00000000u);
    host_window_close();
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_test_reset_swap_state();
    gr_set_backend(0);
    reset();
    sdl_.release();
    xvfb_.stop();
  }
  static void reset() {
    present_cadence_reset();
    mod_presentation_reset();
    frame_steps_reset_for_tests();
    video_resolution_reset();
    video_settings_session_reset();
    psx_host_enh_reset();
    psx_host_enh_set_live_applier(nullptr);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_scale = 1;
    g_video_renderer = 1;
    g_video_fmv_filter = 0;
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_scanlines(false, 0.5f);
    gl_renderer_set_fmv_filter(0);
  }
  // The game window through the session's own opening, hidden.
  void open_window() {
    HostWindowOptions o;
    o.hidden = true;
    o.renderer = 1;
    o.aspect_num = g_video_aspect_num;
    o.aspect_den = g_video_aspect_den;
    std::string refusal;
    testing::internal::CaptureStdout();
    const bool ok = host_window_open(o, &refusal);
    out_ = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << refusal;
    ASSERT_EQ(g_gl_active, 1) << out_;
  }

  // The session's video steps for an OpenGL session; answers what they say.
  static std::string opengl_session_settings() {
    VideoBootOptions boot{};
    boot.renderer = 1;
    testing::internal::CaptureStdout();
    session_video_settings(boot);
    return testing::internal::GetCapturedStdout();
  }

  SavedEnv display_{"DISPLAY"}, driver_{"SDL_VIDEO_DRIVER"}, gl_{"LIBGL_ALWAYS_SOFTWARE"},
      gallium_{"GALLIUM_DRIVER"}, refresh_{"PSX_HOST_REFRESH_HZ"};
  XvfbServer xvfb_;
  kelvantor::test::SdlOnDisplay sdl_;
  std::string out_;
  std::vector<uint16_t> vram_;
};

TEST_F(VideoGlWiring, TheOpenGlWindowCarriesTheCoreAttributesAndTheDensityChoice) {
  struct Row {
    int requested_scale, code, applies;
    bool hidpi;
  };
  const Row rows[] = {
      {1, 0, 1, false}, {2, 0, 1, true}, {1, -1, 1, true}, {1, -2, 1, true}, {4, -1, 0, false},
  };
  for (const Row &r : rows) {
    g_video_requested_scale = r.requested_scale;
    g_video_internal_res = r.code;
    g_video_scale_applies = r.applies;
    ASSERT_NO_FATAL_FAILURE(open_window());
    const SDL_WindowFlags flags = SDL_GetWindowFlags(host_window());
    EXPECT_NE(flags & SDL_WINDOW_OPENGL, 0u);
    EXPECT_EQ((flags & SDL_WINDOW_HIGH_PIXEL_DENSITY) != 0, r.hidpi) << r.requested_scale << " " << r.code;
    EXPECT_EQ(g_video_hidpi_window, r.hidpi ? 1 : 0);
    uint32_t hidpi = 9;
    psx_video_resolution_info(nullptr, nullptr, nullptr, &hidpi, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(hidpi, r.hidpi ? 1u : 0u);
    int profile = 0, major = 0, minor = 0, stencil = 0, doublebuf = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doublebuf);
    EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);
    EXPECT_EQ(major * 10 + minor, 33);
    EXPECT_GE(stencil, 8);
    EXPECT_EQ(doublebuf, 1);
    host_window_close();
    EXPECT_EQ(g_gl_active, 0) << "closing the window takes the renderer down";
  }
}

TEST_F(VideoGlWiring, TheDebugAspectReachesThePresentFit) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(host_window(), &w, &h);
  ASSERT_EQ(w * 3, h * 4) << "a 4:3 window";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_debug_display_aspect(16, 9, 0), 1);
  EXPECT_EQ(psx_debug_display_aspect(5, 4, 0), 0) << "rejected: the renderer keeps 16:9";
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  int num = 0, den = 0;
  gl_renderer_display_aspect(&num, &den);
  EXPECT_EQ(num, 16);
  EXPECT_EQ(den, 9);

  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  PresRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.dst_w, w);
  EXPECT_EQ(r.dst_h, w * 9 / 16) << "letterboxed to 16:9 inside the 4:3 window";
}

TEST_F(VideoGlWiring, TheAdaptiveViewHandsItsRatioToTheRenderer) {
  psx_mod_set_adaptive_display_aspect(0, 0);
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_TRUE(SDL_SetWindowSize(host_window(), 1000, 720));
  SDL_SyncWindow(host_window());
  EXPECT_TRUE(widescreen_aspect_refresh());
  int num = 0, den = 0;
  gl_renderer_display_aspect(&num, &den);
  EXPECT_EQ(num, 25);
  EXPECT_EQ(den, 18);
}

TEST_F(VideoGlWiring, TheSessionStepsHandTheLookAndAspectOver) {
  g_title_look = {0, 1, 35, 0, 0, 2, 0};
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  g_video_fmv_crop = 1;  // PSX_FMV_CROP or the title's fmv_crop_to_picture
  gpu_set_depth24_crop_to_picture(0);
  VideoBootOptions boot{};
  boot.renderer = 1;
  testing::internal::CaptureStdout();
  session_video_settings(boot);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gpu_depth24_crop_to_picture(), 1) << "the movie crop reaches the GPU";
  g_video_fmv_crop = 0;
  gpu_set_depth24_crop_to_picture(0);
  float strength = 0.0f;
  EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
  EXPECT_FLOAT_EQ(strength, 0.35f);
  EXPECT_EQ(gl_renderer_fmv_filter(), 2);
  int num = 0, den = 0;
  gl_renderer_display_aspect(&num, &den);
  EXPECT_EQ(num * 9, den * 16);
  g_title_look = PsxTitleLook{};
}

TEST_F(VideoGlWiring, ScanlinesAndTheMovieFilterFollowTheLiveValues) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  struct Row {
    int on;
    float strength, want_strength;
  };
  // Out-of-range strengths keep the stored one, which the renderer gets again.
  const Row rows[] = {{1, 0.3f, 0.3f}, {1, 1.5f, 0.3f}, {0, 0.8f, 0.8f}, {1, -0.1f, 0.8f}, {1, 1.0f, 1.0f}};
  for (const Row &r : rows) {
    EXPECT_EQ(psx_video_set_scanlines(r.on, r.strength), r.on) << "the renderer's answer";
    float s = -1.0f;
    EXPECT_EQ(gl_renderer_get_scanlines(&s), r.on);
    EXPECT_FLOAT_EQ(s, r.want_strength);
  }

  psx_host_enh_set_live_applier(host_look_apply_live);
  PsxHostEnhRequests req{};
  req.crt = {1, -1, 1, 60};
  req.image = {1, -1, -1, 3};
  host_enh_requests_store(req);
  float s = 0.0f;
  EXPECT_EQ(gl_renderer_get_scanlines(&s), 1);
  EXPECT_FLOAT_EQ(s, 0.6f);
  EXPECT_EQ(gl_renderer_fmv_filter(), 3);
  req.crt = {1, -1, 0, 60};
  req.image = {1, -1, -1, 1};
  host_enh_requests_store(req);
  EXPECT_EQ(gl_renderer_get_scanlines(nullptr), 0);
  EXPECT_EQ(gl_renderer_fmv_filter(), 1);
  psx_host_enh_set_live_applier(nullptr);
}

TEST_F(VideoGlWiring, TheMovieFilterWaitsForAnActiveRenderer) {
  psx_host_enh_set_live_applier(host_look_apply_live);
  PsxHostEnhRequests req{};
  req.image = {1, -1, -1, 2};
  host_enh_requests_store(req);
  EXPECT_EQ(g_video_fmv_filter, 2);
  EXPECT_EQ(gl_renderer_fmv_filter(), 0) << "no OpenGL window yet";
  psx_host_enh_set_live_applier(nullptr);
}

TEST_F(VideoGlWiring, TheCadenceSetsTheSwapInterval) {
  gl_renderer_test_swap_seam(instant_swap);
  setenv("PSX_HOST_REFRESH_HZ", "60", 1);
  g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 60.0;
  g_video_vsync = 1;
  ASSERT_NO_FATAL_FAILURE(open_window());
  ASSERT_EQ(present_effective_swap_interval(), 1);
  apply_present_cadence();
  EXPECT_EQ(gl_renderer_get_swap_interval(), 1);

  g_video_vsync = 0;
  apply_present_cadence();
  EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
  g_video_vsync = 1;
  apply_present_cadence();
  EXPECT_EQ(gl_renderer_get_swap_interval(), 1);

  // A mod's 61 Hz VBlank pacing turns vsync off; the next cadence
  // application takes it to the renderer.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_native_vblank_rate(61), 1);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  apply_present_cadence();
  EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
}

// Kind-4 (blended) present records written since `from`.
int blended_since(uint64_t from) {
  int n = 0;
  for (uint64_t i = from; i < gl_renderer_pres_total(); ++i) {
    PresRecord r{};
    if (gl_renderer_pres_get(i, &r) == 1 && r.kind == 4) ++n;
  }
  return n;
}

// The "frame_interpolation" setting turns temporal blending on through the
// session's own steps: a 120 Hz panel over a 59.94 Hz guest gives two
// blended presents per guest frame from the host's present step, the
// present call waits for them on the frame clock and the wall pacer stands
// aside; a 24-bit (movie) display suspends blending and the pacer returns.
TEST_F(VideoGlWiring, FrameInterpolationBlendsThePresentsOfAWindowedSession) {
  setenv("PSX_HOST_REFRESH_HZ", "120", 1);
  g_frame_interpolation = 1;
  g_frame_interpolation_fps = 0;
  ASSERT_NO_FATAL_FAILURE(open_window());
  const char *const kEnabled =
      "kelvantor: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s";
  EXPECT_NE(out_.find(kEnabled), std::string::npos) << "the window's panel rate reaches the renderer\n" << out_;
  VirtualFrameClock clock;
  const std::string said = opengl_session_settings();
  EXPECT_NE(said.find(kEnabled), std::string::npos) << said;
  uint32_t enabled = 0, suspended = 9;
  double host_hz = 0.0, target_hz = 0.0;
  gl_renderer_interpolation_diag(&enabled, &suspended, nullptr, &host_hz, &target_hz, nullptr);
  EXPECT_EQ(enabled, 1u);
  EXPECT_DOUBLE_EQ(host_hz, 120.0);
  EXPECT_DOUBLE_EQ(target_hz, 120.0);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  EXPECT_EQ(present_blending_owns_cadence(), 1);
  EXPECT_EQ(present_should_wall_pace(), 0) << "blending paces the presents, not the wall pacer";

  // A 320x240 15-bit display at VRAM (0, 0), switched on.
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 320u * 8u) << 12));
  gpu_write_gp1(0x07000000u | 16u | ((16u + 240u) << 10));
  gpu_write_gp1(0x03000000u);

  const uint64_t first = gl_renderer_pres_total();
  clock.clear_waits();
  constexpr int kFrames = 4;
  for (int i = 0; i < kFrames; ++i) host_present_frame();
  const int blended = blended_since(first);
  EXPECT_EQ(blended, 2 * kFrames) << "two presents per guest frame at 120 Hz";
  EXPECT_FALSE(clock.waits().empty()) << "the present call waited for the blended presents";
  uint64_t swaps = 0;
  gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, &swaps);
  EXPECT_EQ(suspended, 0u);
  EXPECT_GE(swaps, static_cast<uint64_t>(blended));

  // A 24-bit display is shown at native 4:3: blending pauses, presents are
  // plain again and the wall pacer takes the cadence back.
  gpu_write_gp1(0x08000011u);
  const uint64_t movie = gl_renderer_pres_total();
  for (int i = 0; i < 2; ++i) host_present_frame();
  gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(suspended, 1u);
  EXPECT_EQ(blended_since(movie), 0);
  EXPECT_EQ(present_blending_owns_cadence(), 0);
  EXPECT_GT(gl_renderer_pres_total(), movie) << "the movie frames are still presented";
  EXPECT_EQ(present_should_wall_pace(), 1);

  // Back to 15-bit: resumed, and blended presents return.
  gpu_write_gp1(0x08000001u);
  const uint64_t resumed = gl_renderer_pres_total();
  for (int i = 0; i < 2; ++i) host_present_frame();
  EXPECT_GT(blended_since(resumed), 0);
  unsetenv("PSX_HOST_REFRESH_HZ");
}

// The CPU present path (framebuffer-object presentation): a 15-bit picture
// is staged from the CPU copy of VRAM and handed over as a CPU-side frame,
// which carries the movie filter with it; without it OpenGL draws its own
// VRAM rectangle and the filter stays as the look set it.
TEST_F(VideoGlWiring, TheCpuPresentPathStagesFifteenBitPictures) {
  ASSERT_NO_FATAL_FAILURE(open_window());
  VirtualFrameClock clock;
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 320u * 8u) << 12));
  gpu_write_gp1(0x07000000u | 16u | ((16u + 240u) << 10));
  gpu_write_gp1(0x03000000u);
  struct Row {
    int32_t fbo;
    int filter_after;
  };
  for (const Row r : {Row{0, 0}, Row{1, 2}}) {
    g_gl_fbo_present = r.fbo;
    g_video_fmv_filter = 2;
    gl_renderer_set_fmv_filter(0);
    const uint64_t before = gl_renderer_pres_total();
    host_present_frame();
    EXPECT_GT(gl_renderer_pres_total(), before) << "fbo " << r.fbo;
    EXPECT_EQ(gl_renderer_fmv_filter(), r.filter_after) << "fbo " << r.fbo;
  }
  g_gl_fbo_present = 0;
  g_video_fmv_filter = 0;
}

// Without the setting the renderer is never told to blend: plain presents,
// and the wall pacer keeps the cadence.
TEST_F(VideoGlWiring, WithoutFrameInterpolationNothingIsBlended) {
  setenv("PSX_HOST_REFRESH_HZ", "120", 1);
  ASSERT_NO_FATAL_FAILURE(open_window());
  VirtualFrameClock clock;
  const std::string said = opengl_session_settings();
  EXPECT_EQ(said.find("temporal frame blending"), std::string::npos) << said;
  EXPECT_EQ(out_.find("temporal frame blending"), std::string::npos) << out_;
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  EXPECT_EQ(present_blending_owns_cadence(), 0);
  EXPECT_EQ(present_should_wall_pace(), 1);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x07000000u | 16u | ((16u + 240u) << 10));
  gpu_write_gp1(0x03000000u);
  const uint64_t first = gl_renderer_pres_total();
  for (int i = 0; i < 3; ++i) host_present_frame();
  EXPECT_GT(gl_renderer_pres_total(), first);
  EXPECT_EQ(blended_since(first), 0);
  unsetenv("PSX_HOST_REFRESH_HZ");
}

// The paused present (host pause and rewind loops) holds the last picture
// with temporal blending suspended.
TEST_F(VideoGlWiring, ThePausedPresentSuspendsTemporalBlending) {
  open_window();
  gl_renderer_set_interpolation_suspended(0);
  uint32_t enabled = 0, suspended = 1, valid = 0;
  double host_hz = 0.0, target_hz = 0.0;
  uint64_t blended = 0;
  gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &blended);
  ASSERT_EQ(suspended, 0u);
  rewind_pause_present();
  gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &blended);
  EXPECT_EQ(suspended, 1u);
  gl_renderer_set_interpolation_suspended(0);
}

}  // namespace
