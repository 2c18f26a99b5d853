// Render passes on the whole machine with OpenGL: the pass_scene disc at
// internal scale 2 through the windowed host frame on a hidden window, a
// virtual frame clock, flip-aware interpolation at 120 presents a second and
// PSX_RENDER_PASS_VERIFY=1. After every frame the test, as a plugin's frame
// hook would, plans the next two-frame window and draws draw_scene at each
// phase's camera inside a pass. No pass mismatches, the machine equals a
// pass-free run's at every frame, and every picture the passes stored in a
// generation is, pixel for pixel, the program's own drawing of that camera;
// the same again with native widescreen, where the pictures come from the
// wide surface and the passes back up its band.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <set>
#include <string>
#include <vector>

#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include "app/title_ws_cull.h"
#include "config/game_config.h"
#include "debug/debug_server.h"
#include "framegen/openxr_bridge.h"
#include "framegen/render_pass_gl.h"
#include "host/host_window.h"
#include "devices/timers_vblank.h"
#include "core/gte_projection.h"
#include "core/interp_dispatch.h"
#include "framegen/render_pass_transaction.h"
#include "framegen/render_pass_plan.h"
#include "framegen/render_stereo.h"
#include "render_gl/gl_stereo.h"
#include "gl_fixture.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/ws_scene.h"
#include "gpu/gr_backend.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/video_resolution.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_wide.h"
#include "state/state_digest.h"
#include "support/machine_harness.h"
#include "support/virtual_frame_clock.h"
#include "support/widescreen_title_reset.h"
#include "host/sw_present.h"

#include <stb/stb_image.h>
#include <unistd.h>

#include <filesystem>

namespace kelvantor::test::gl_pass_machine_test {
namespace {

constexpr uint64_t kFrames = 300;
constexpr uint32_t kFrameWord = 0x80001000u + 12;  // results[0]: frames
constexpr int kScale = 2;
constexpr int kW = 320 * kScale, kH = 240 * kScale;
// draw_scene's picture depends on the camera modulo 64 only.
constexpr uint32_t kCameraPeriod = 64;

VirtualFrameClock* s_clock = nullptr;

// The windowed host frame; blending owns the cadence, and its waits move
// the virtual clock.
void clocked_frame() { (void)sdl_vblank_present_body(); }

struct Scene {
  uint32_t start = 0, end = 0, camera = 0;
  MachineHarness* m = nullptr;
};

// The camera a phase of the two-frame window draws.
uint32_t phase_camera(uint32_t camera, uint32_t alpha) { return camera + (alpha * 2u + 32768u) / 65536u; }

int draw_span(CPUState* cpu, void* user, uint32_t alpha) {
  const Scene* scene = static_cast<const Scene*>(user);
  cpu->gpr[4] = phase_camera(scene->m->ram_word(scene->camera), alpha);
  cpu->gpr[29] -= 256;
  cpu->gpr[31] = scene->end;
  return psx_mod_run_guest_span(cpu, scene->start, scene->end);
}

// The internal-resolution colour of the display area, as a generation
// picture holds it (bottom row of the read first, VRAM row 0 there).
std::vector<uint32_t> read_display() {
  gl_renderer_sync_cpu();
  std::vector<uint32_t> px(size_t(kW) * kH);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::s_hr_fbo);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}

// The same picture from the native-wide surface based at column 0, as a
// wide generation holds it: the margins, and the 4:3 band copied in from
// the internal surface first (the fast path copies it at present).
std::vector<uint32_t> read_wide_display() {
  gl_renderer_sync_cpu();
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (glr::s_wide_fbo[i] && glr::s_wide_base[i] == 0) slot = i;
  if (slot < 0) return {};
  glr::wide_blit_center(glr::s_wide_fbo[slot], 0);
  const int s = glr::s_wide_as[slot] > 0 ? glr::s_wide_as[slot] : kScale;
  const int w = glr::g_wide_w * s, h = 240 * s;
  std::vector<uint32_t> px(size_t(w) * h);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::s_wide_fbo[slot]);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return px;
}

// Native widescreen at 16:9 as a title file asks for it at start-up, with
// a mod's world-scene predicate saying every frame is the game's 3D world
// (the program projects one point a frame, too few for the GTE census);
// engaged once the game has started.
void native_widescreen() {
  KelvantorV4::GameConfig cfg{};
  cfg.ws_native_wide = true;
  KelvantorV4::apply_title_widescreen(cfg);
  psx_mod_set_world_scene_predicate([] { return 1; });
  g_video_aspect_num = 16;
  g_video_aspect_den = 9;
  refresh_widescreen_projection();
}

struct PassRun {
  std::vector<std::string> digests;
  std::vector<uint32_t> marks;
  // Pictures of passes: camera and pixels.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> pictures;
  // The program's own drawing of every camera value modulo 64.
  std::vector<std::vector<uint32_t>> reference;
  RenderPassStats stats{};
  PassDiag diag{};
  uint64_t backups_reused = 0;
  uint32_t status_seen[8] = {};
  int wide_w = 0, wide_off = 0;  // native-wide width and margin (0: not wide)
  uint64_t wide_passes = 0;  // passes whose picture came from the wide surface
};

class GlPassMachine : public GlTest {
 protected:
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    unsetenv("PSX_RENDER_PASS_VERIFY");
    psx_mod_set_world_scene_predicate(nullptr);
    widescreen_title_reset();
    GlTest::TearDown();
  }

  // The OpenGL host at scale 2 for a booted machine, flip-aware
  // interpolation at 120 presents a second on the virtual clock, presents
  // at every VBlank; closed again by close_session.
  bool open_session(VirtualFrameClock* clock) {
    s_clock = clock;
    saved_renderer_ = g_video_renderer;
    saved_vsync_ = g_video_vsync;
    GL_BACKEND.set_scale(kScale);
    setenv("PSX_HOST_REFRESH_HZ", "120", 1);
    EXPECT_TRUE(psx_mod_set_frame_interpolation_source(1));
    EXPECT_TRUE(psx_mod_set_frame_interpolation_blend(2));
    EXPECT_TRUE(psx_mod_set_frame_interpolation(120));
    // The pass counters (backups reused, generations) from zero: earlier
    // sessions of the process counted theirs.
    gl_renderer_pass_reset();
    std::string refusal;
    if (!open_gl_host(&refusal)) {
      ADD_FAILURE() << refusal;
      s_clock = nullptr;
      return false;
    }
    EXPECT_TRUE(psx_mod_set_render_pass_flip(0));
    uint32_t enabled = 0;
    double target_hz = 0.0;
    gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target_hz, nullptr);
    EXPECT_EQ(enabled, 1u);
    EXPECT_DOUBLE_EQ(target_hz, 120.0);
    gpu_set_vblank_callback(clocked_frame);
    render_pass_reset_session();
    return true;
  }
  void close_session() {
    gpu_set_vblank_callback(nullptr);
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = g_frame_interpolation_blend = g_frame_interpolation_source = 0;
    // The renderer keeps its blending past the host; the session's mod
    // calls also chose the OpenGL renderer and switched vsync off.
    gl_renderer_set_interpolation(0, 0, 60, 0, 60);
    gl_renderer_set_interpolation_source(0);
    g_video_renderer = saved_renderer_;
    g_video_vsync = saved_vsync_;
    unsetenv("PSX_HOST_REFRESH_HZ");
    fntrace_reset_game_started();
    close_gl_host();
    GL_BACKEND.set_scale(1);
    s_clock = nullptr;
  }
  int32_t saved_renderer_ = 0, saved_vsync_ = 0;
  // Boots the program; its scene routine and camera word (start 0 when the
  // program never set up). The game counts as started from then on (the
  // widescreen projection, held at 4:3 until then, keeps blending paused).
  static Scene boot(MachineHarness& m) {
    m.run_until([](const MachineHarness& h) { return h.mailbox().has_value(); }, 200 * 564480ull);
    const auto box = m.mailbox();
    EXPECT_TRUE(box) << "the program never finished its setup\n" << m.tty();
    fntrace_mark_game_started();
    if (!box || box->results.size() < 7) return Scene{};
    return Scene{box->results[1], box->results[2], box->results[3], &m};
  }
  // Runs until the program has counted its next frame; false when it could not.
  static bool next_frame(MachineHarness& m) {
    const uint32_t next = m.ram_word(kFrameWord) + 1;
    const auto r =
        m.run_until([next](const MachineHarness& h) { return h.ram_word(kFrameWord) == next; }, 30 * 564480ull);
    EXPECT_FALSE(r.ended) << m.tty();
    return !r.ended && m.ram_word(kFrameWord) == next;
  }

  PassRun run(bool passes, bool wide = false) {
    PassRun out;
    VirtualFrameClock clock;
    MachineHarness m(test_disc_image("pass_scene"));
    if (wide) widescreen_engage_reset();
    if (!open_session(&clock)) return out;
    if (wide) native_widescreen();
    Scene scene = boot(m);
    if (scene.start) {
      const RenderPassFrameRequest frame{20, 2, 0, 0, 0, 320, 240};
      for (uint64_t f = 0; f < kFrames; ++f) {
        if (!next_frame(m)) break;
        if (passes) {
          ++out.status_seen[psx_mod_render_pass_status() & 7];
          const uint32_t camera = m.ram_word(scene.camera);
          if (psx_mod_render_pass_frame(&m.cpu(), &frame, draw_span, &scene) > 0) keep_pictures(camera, wide, &out);
        }
        out.digests.push_back(psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE));
        if (f % 30 == 29) {
          const auto now = m.mailbox();
          out.marks.push_back(now && now->results.size() > 5 ? now->results[5] : 0);
        }
      }
      render_pass_get_stats(&out.stats);
      gl_renderer_pass_diag(&out.diag);
      out.backups_reused = gl_renderer_pass_backups_reused();
      out.wide_w = glr::g_wide_w;
      out.wide_off = glr::g_wide_off;
      if (!passes) out.reference = own_drawings(m, scene, wide);
    }
    close_session();
    return out;
  }

  // The pictures of the generation the last passes filled (the first is
  // the frame it opened on), with their cameras.
  static void keep_pictures(uint32_t camera, bool wide, PassRun* out) {
    int write = -1;
    PassGenerationInfo g{};
    gl_renderer_pass_generation(0, &g, nullptr, &write);
    if (write < 0 || !gl_renderer_pass_generation(write, &g, nullptr, nullptr)) return;
    EXPECT_EQ(g.capture_w, wide ? glr::g_wide_w * kScale : kW);
    EXPECT_EQ(g.capture_h, kH);
    if (g.wide) out->wide_passes += g.count - 1;
    for (uint32_t i = 1; i < g.count; ++i) {
      std::vector<uint32_t> px(size_t(g.capture_w) * g.capture_h);
      ASSERT_EQ(gl_renderer_pass_generation_read(write, i, px.data(), px.size()), 1);
      out->pictures.emplace_back(phase_camera(camera, g.alpha[i]), std::move(px));
    }
  }

  // After the run: draw_scene called by the program at `count` camera
  // values from `first` (one period by default), interrupts off, each
  // picture read from the surface.
  static std::vector<std::vector<uint32_t>> own_drawings(MachineHarness& m, const Scene& scene, bool wide = false,
                                                         uint32_t first = 0, uint32_t count = kCameraPeriod) {
    std::vector<std::vector<uint32_t>> pictures;
    gpu_set_vblank_callback(nullptr);
    CPUState& cpu = m.cpu();
    cpu.cop0[12] &= ~1u;
    for (uint32_t c = first; c < first + count; ++c) {
      cpu.gpr[4] = c;
      cpu.gpr[29] = 0x801FFE00u;
      cpu.gpr[31] = scene.end;
      cpu.pc = scene.start;
      m.resume_at_cpu_pc();
      const uint32_t end = scene.end;
      const auto r = m.run_until([end](const MachineHarness& h) { return h.boundary_pc() == end; }, 2'000'000ull);
      EXPECT_EQ(m.boundary_pc(), end) << "draw_scene(" << c << ") did not return";
      if (r.ended) break;
      pictures.push_back(wide ? read_wide_display() : read_display());
    }
    return pictures;
  }
};

TEST_F(GlPassMachine, PassPicturesAreTheProgramsOwnFramesAndTheMachineIsUntouched) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  const PassRun plain = run(false);
  ASSERT_EQ(plain.digests.size(), kFrames);
  ASSERT_EQ(plain.reference.size(), kCameraPeriod);
  const PassRun with = run(true);
  ASSERT_EQ(with.digests.size(), kFrames);

  EXPECT_GT(with.stats.passes, 0u) << "last failure: " << with.stats.last_failure.reason << " (gl "
                                   << (with.stats.last_failure.gl.reason ? with.stats.last_failure.gl.reason : "")
                                   << "); statuses 0:" << with.status_seen[0] << " 1:" << with.status_seen[1]
                                   << " 6:" << with.status_seen[6];
  EXPECT_EQ(with.stats.verify_mismatch, 0u);
  EXPECT_EQ(with.stats.aborted, 0u) << with.stats.last_abort_detail;
  EXPECT_EQ(with.stats.verify_checks, with.stats.passes);
  EXPECT_GT(with.diag.promotions, 0u);
  EXPECT_EQ(with.backups_reused, with.stats.passes - with.stats.plans) << "one backup per plan";
  for (size_t f = 0; f < kFrames; ++f) ASSERT_EQ(with.digests[f], plain.digests[f]) << "frame " << f + 1;
  EXPECT_EQ(with.marks, plain.marks);

  ASSERT_EQ(with.pictures.size(), with.stats.passes) << "every kept pass left its picture";
  std::set<uint32_t> cameras;
  for (const auto& [camera, px] : with.pictures) {
    cameras.insert(camera % kCameraPeriod);
    const std::vector<uint32_t>& want = plain.reference[camera % kCameraPeriod];
    ASSERT_EQ(differing(px, want, kW), 0) << "camera " << camera;
  }
  EXPECT_GT(cameras.size(), 8u) << "passes drew many camera values";
  // The reference pictures differ from one camera to the next (the test
  // would pass on any one of them otherwise).
  EXPECT_NE(plain.reference[1], plain.reference[2]);
}

TEST_F(GlPassMachine, InNativeWidescreenPassPicturesAreTheWideFramesAndTheMachineIsUntouched) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  const PassRun plain = run(false, true);
  ASSERT_GT(plain.wide_w, 320) << "native widescreen did not engage";
  ASSERT_EQ(plain.digests.size(), kFrames);
  ASSERT_EQ(plain.reference.size(), kCameraPeriod);
  ASSERT_EQ(plain.reference[0].size(), size_t(plain.wide_w) * kScale * kH) << "no wide surface at column 0";
  widescreen_title_reset();
  const PassRun with = run(true, true);
  ASSERT_EQ(with.wide_w, plain.wide_w);
  ASSERT_EQ(with.digests.size(), kFrames);

  EXPECT_GT(with.stats.passes, 0u) << "last failure: " << with.stats.last_failure.reason << " (gl "
                                   << (with.stats.last_failure.gl.reason ? with.stats.last_failure.gl.reason : "")
                                   << "); statuses 0:" << with.status_seen[0] << " 1:" << with.status_seen[1]
                                   << " 2:" << with.status_seen[2] << " 6:" << with.status_seen[6];
  EXPECT_EQ(with.stats.verify_mismatch, 0u);
  EXPECT_EQ(with.stats.aborted, 0u) << with.stats.last_abort_detail;
  EXPECT_EQ(with.stats.verify_checks, with.stats.passes);
  EXPECT_GT(with.diag.promotions, 0u);
  EXPECT_EQ(with.backups_reused, with.stats.passes - with.stats.plans) << "one backup (with its band) per plan";
  EXPECT_EQ(with.wide_passes, with.stats.passes) << "every picture came from the wide surface";
  for (size_t f = 0; f < kFrames; ++f) ASSERT_EQ(with.digests[f], plain.digests[f]) << "frame " << f + 1;
  EXPECT_EQ(with.marks, plain.marks);

  const int ww = plain.wide_w * kScale;
  ASSERT_EQ(with.pictures.size(), with.stats.passes);
  std::set<uint32_t> cameras;
  for (const auto& [camera, px] : with.pictures) {
    cameras.insert(camera % kCameraPeriod);
    ASSERT_EQ(differing(px, plain.reference[camera % kCameraPeriod], ww), 0) << "camera " << camera;
  }
  EXPECT_GT(cameras.size(), 8u);
  EXPECT_NE(plain.reference[1], plain.reference[2]);
}

}  // namespace
}  // namespace kelvantor::test::gl_pass_machine_test

namespace kelvantor::test::gl_pass_machine_test {
namespace {

// A span that draws the scene, then fills a block half outside the pass
// rectangle through GP0: the renderer journals the outside part and rolls
// it back, and the machine is as before the pass.
int draw_and_spill(CPUState* cpu, void* user, uint32_t alpha) {
  if (!draw_span(cpu, user, alpha)) return 0;
  gpu_write_gp0(0x020000FFu);               // fill, red
  gpu_write_gp0((10u << 16) | 304u);        // x 304 (fills go by 16), y 10
  gpu_write_gp0((16u << 16) | 32u);         // 32 x 16: half beyond column 320
  return 1;
}

TEST_F(GlPassMachine, AFillHalfOutsideThePassIsJournaledAndRolledBack) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  ASSERT_TRUE(open_session(&clock));
  Scene scene = boot(m);
  ASSERT_NE(scene.start, 0u);
  for (int f = 0; f < 6; ++f) ASSERT_TRUE(next_frame(m));
  const std::string before = psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE);
  const uint64_t journaled = gl_renderer_pass_journaled();
  const RenderPassFrameRequest frame{20, 2, 0, 0, 0, 320, 240};
  const int kept = psx_mod_render_pass_frame(&m.cpu(), &frame, draw_and_spill, &scene);
  RenderPassStats stats{};
  render_pass_get_stats(&stats);
  const std::string after = psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE);
  const uint64_t leaks = gl_renderer_pass_leaks();
  close_session();
  EXPECT_GT(kept, 0) << stats.last_failure.reason << " (gl " << (stats.last_failure.gl.reason ? stats.last_failure.gl.reason : "")
                      << "), status " << stats.last_failure.status << ", plans " << stats.plans << ", refused "
                      << stats.refused;
  EXPECT_GT(gl_renderer_pass_journaled(), journaled);
  EXPECT_EQ(leaks, 0u);
  EXPECT_EQ(stats.verify_mismatch, 0u);
  EXPECT_EQ(stats.aborted, 0u) << stats.last_abort_detail;
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace kelvantor::test::gl_pass_machine_test

namespace kelvantor::test::gl_pass_machine_test {
namespace {

// Stereo pairs: the eye function moves the view by -d (left) or +d (right)
// and draws the scene at the frame's camera.
constexpr int32_t kEyeOffset = 6;

struct StereoScene {
  Scene scene;
  int nested = -1;  // what a pair asked from inside an eye answered
};

int draw_eye(CPUState* cpu, void* user, uint32_t eye) {
  StereoScene* s = static_cast<StereoScene*>(user);
  const RenderPassRequest inner{16, 2, 0, 0, 320, 240};
  s->nested = psx_mod_render_stereo(cpu, &inner, draw_eye, user);
  EXPECT_EQ(psx_mod_render_view_offset(eye ? kEyeOffset : -kEyeOffset, 0, 0), 1);
  cpu->gpr[4] = s->scene.m->ram_word(s->scene.camera);
  cpu->gpr[29] -= 256;
  cpu->gpr[31] = s->scene.end;
  const int ok = psx_mod_run_guest_span(cpu, s->scene.start, s->scene.end);
  if (!ok) {
    uint32_t why[8];
    dirty_ram_span_last_failure(why);
    ADD_FAILURE() << std::hex << "eye span failed: kind " << why[0] << " at " << why[1];
  }
  return ok;
}

size_t picture_hash(const std::vector<uint32_t>& px) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(px.data()), px.size() * sizeof(uint32_t)));
}

class GlStereoMachine : public GlPassMachine {
 protected:
  struct StereoRun {
    std::vector<std::string> digests;
    // Hashes of the published eyes, with the camera they drew.
    std::vector<std::pair<uint32_t, std::array<size_t, 2>>> eyes;
    // The program's own drawing with the view moved by -d and +d, by camera
    // modulo 64.
    std::vector<std::array<size_t, 2>> reference;
    StereoPairStats stats{};
    std::vector<uint8_t> capture;  // a capture-only pair after the run
    int nested = -1;
  };

  StereoRun run_pairs(bool pairs) {
    StereoRun out;
    VirtualFrameClock clock;
    MachineHarness m(test_disc_image("pass_scene"));
    if (!open_session(&clock)) return out;
    StereoScene s{boot(m)};
    if (s.scene.start) {
      const RenderPassRequest request{16, 2, 0, 0, 320, 240};
      for (uint64_t f = 0; f < kStereoFrames; ++f) {
        if (!next_frame(m)) break;
        if (pairs) {
          const uint32_t camera = m.ram_word(s.scene.camera);
          if (psx_mod_render_stereo(&m.cpu(), &request, draw_eye, &s)) {
            std::array<size_t, 2> h{};
            for (int eye = 0; eye < 2; ++eye) {
              std::vector<uint32_t> px(size_t(kW) * kH);
              EXPECT_EQ(gl_renderer_stereo_pair_read(eye, px.data(), px.size()), 1);
              h[eye] = picture_hash(px);
            }
            out.eyes.emplace_back(camera, h);
          }
        }
        out.digests.push_back(psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE));
      }
      render_stereo_get_stats(&out.stats);
      if (pairs) {
        out.capture.assign(size_t(320) * 240 * 8, 0);
        const RenderPassRequest whole{16, 0, 0, 0, 320, 240};
        EXPECT_EQ(psx_mod_render_capture_rgba_pair(&m.cpu(), &whole, draw_eye, &s, &s, out.capture.data(),
                                                   out.capture.size()),
                  1);
        EXPECT_EQ(psx_mod_render_capture_rgba_pair(&m.cpu(), &whole, draw_eye, &s, &s, out.capture.data(),
                                                   out.capture.size() - 1),
                  0)
            << "a buffer short of w x h x 8 bytes";
        out.nested = s.nested;
      } else {
        for (uint32_t c = 0; c < kCameraPeriod; ++c) {
          std::array<size_t, 2> h{};
          for (int eye = 0; eye < 2; ++eye) {
            const GteRenderView view{eye ? kEyeOffset : -kEyeOffset, 0, 0};
            gte_render_view_set(&view);
            const auto pictures = own_drawings(m, s.scene, false, c, 1);
            const GteRenderView none{0, 0, 0};
            gte_render_view_set(&none);
            if (pictures.empty()) break;
            h[eye] = picture_hash(pictures[0]);
          }
          out.reference.push_back(h);
        }
      }
    }
    close_session();
    return out;
  }
  // The session open, the program booted and four frames run; the scene's
  // start is 0 when any of it failed (and the test has failed then).
  StereoScene started(MachineHarness& m, VirtualFrameClock* clock) {
    if (!open_session(clock)) return StereoScene{};
    StereoScene s{boot(m)};
    for (int f = 0; s.scene.start && f < 4; ++f)
      if (!next_frame(m)) s.scene.start = 0;
    return s;
  }
  static constexpr uint64_t kStereoFrames = 120;
};

TEST_F(GlStereoMachine, EachEyeIsTheProgramsFrameWithItsViewMovedAndTheMachineIsUntouched) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  setenv("PSX_STEREO_SHED", "0", 1);  // every pair drawn, however long llvmpipe takes
  const StereoRun plain = run_pairs(false);
  ASSERT_EQ(plain.digests.size(), kStereoFrames);
  ASSERT_EQ(plain.reference.size(), kCameraPeriod);
  const StereoRun with = run_pairs(true);
  ASSERT_EQ(with.digests.size(), kStereoFrames);
  EXPECT_EQ(with.stats.pairs, kStereoFrames) << with.stats.last_failure;
  EXPECT_EQ(with.stats.failed, 0u) << with.stats.last_failed_reason;
  EXPECT_EQ(with.stats.checkpoint_reuses, with.stats.pairs) << "the second eye of every pair";
  EXPECT_EQ(with.stats.checkpoint_saves, with.stats.pairs);
  EXPECT_EQ(with.stats.checkpoint_ram_bytes, with.stats.pairs * 2u * 1024 * 1024) << "only the first eye copies RAM";
  EXPECT_EQ(with.stats.eye_view[0][0], -kEyeOffset);
  EXPECT_EQ(with.stats.eye_view[1][0], kEyeOffset);
  EXPECT_EQ(with.stats.attempts, kStereoFrames) << "pairs asked inside an eye are not counted";
  EXPECT_EQ(with.nested, 0) << "a pair asked inside an eye";
  for (size_t f = 0; f < kStereoFrames; ++f) ASSERT_EQ(with.digests[f], plain.digests[f]) << "frame " << f + 1;
  ASSERT_EQ(with.eyes.size(), kStereoFrames);
  for (const auto& [camera, h] : with.eyes) {
    EXPECT_EQ(h[0], plain.reference[camera % kCameraPeriod][0]) << "left eye, camera " << camera;
    EXPECT_EQ(h[1], plain.reference[camera % kCameraPeriod][1]) << "right eye, camera " << camera;
  }
  EXPECT_NE(plain.reference[5][0], plain.reference[5][1]) << "the eyes see different pictures";
  // The capture-only pair: 320 x 240 texels of the left eye, then the right.
  ASSERT_EQ(with.capture.size(), size_t(320) * 240 * 8);
  const size_t half = with.capture.size() / 2;
  EXPECT_NE(std::memcmp(with.capture.data(), with.capture.data() + half, half), 0);
  EXPECT_NE(std::count(with.capture.begin(), with.capture.begin() + half, uint8_t(0)), std::ptrdiff_t(half));
  unsetenv("PSX_STEREO_SHED");
}

TEST_F(GlStereoMachine, OverBudgetPairsAreShedEightInARowThenProbedAndLocalPairsNever) {
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  StereoScene s = started(m, &clock);
  ASSERT_NE(s.scene.start, 0u);
  shed_budget_set_plugin_ms(0.001);
  const RenderPassRequest request{16, 2, 0, 0, 320, 240};
  std::vector<int> published;
  for (int i = 0; i < 10; ++i) published.push_back(psx_mod_render_stereo(&m.cpu(), &request, draw_eye, &s));
  StereoPairStats st{};
  render_stereo_get_stats(&st);
  const std::vector<int> want = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // measured, 8 shed, the probe
  EXPECT_EQ(published, want) << st.last_failure;
  EXPECT_EQ(st.shed, 8u);
  EXPECT_EQ(st.shed_streak_max, 8u);
  EXPECT_EQ(st.budget_source, 1u);
  EXPECT_EQ(st.stale_frames, 8u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(psx_mod_render_local_pair(&m.cpu(), &request, draw_eye, &s), 1) << i;
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.shed, 8u) << "local pairs are never shed";
  shed_budget_set_plugin_ms(0.0);
  close_session();
}

TEST_F(GlStereoMachine, ArmingMoreThanAHundredDumpsWritesAHundredPairsOfThreePictures) {
  setenv("PSX_STEREO_SHED", "0", 1);
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  StereoScene s = started(m, &clock);
  ASSERT_NE(s.scene.start, 0u);
  EXPECT_EQ(gl_renderer_stereo_dump_arm("../outside", 2), 0);
  const std::string dir = "kv_stereo_dump_" + std::to_string(::getpid());
  ASSERT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 150), 1);
  uint64_t written0 = 0, failed0 = 0;
  gl_renderer_stereo_dump_counts(&written0, &failed0);
  const RenderPassRequest request{16, 2, 0, 0, 320, 240};
  std::vector<uint32_t> left(size_t(kW) * kH), right(size_t(kW) * kH);
  for (int i = 0; i < 101; ++i) {
    if (psx_mod_render_stereo(&m.cpu(), &request, draw_eye, &s) != 1) {
      StereoPairStats st{};
      render_stereo_get_stats(&st);
      RenderPassStats ps{};
      render_pass_get_stats(&ps);
      FAIL() << "pair " << i << ": " << st.last_failure << " (eye " << st.last_failed_eye << "; pass "
             << ps.last_failure.reason << ", gl " << (ps.last_failure.gl.reason ? ps.last_failure.gl.reason : "")
             << ", status " << ps.last_failure.status << ")";
    }
    if (i == 0) {
      ASSERT_EQ(gl_renderer_stereo_pair_read(0, left.data(), left.size()), 1);
      ASSERT_EQ(gl_renderer_stereo_pair_read(1, right.data(), right.size()), 1);
    }
  }
  StereoPairStats st{};
  render_stereo_get_stats(&st);
  close_session();
  unsetenv("PSX_STEREO_SHED");
  uint64_t written = 0, failed = 0;
  gl_renderer_stereo_dump_counts(&written, &failed);
  EXPECT_EQ(written - written0, 300u) << "three pictures for each of 100 pairs";
  EXPECT_EQ(failed, failed0);
  // The first pair's files decode to its eye pictures (rows top first, as
  // the picture is shown).
  char name[64];
  std::snprintf(name, sizeof name, "/p%06llu_", static_cast<unsigned long long>(st.last_pair_id - 100));
  const std::filesystem::path folder = std::filesystem::path(present_shot_resolve((dir + "/x.png").c_str())).parent_path();
  int w = 0, h = 0, n = 0;
  for (int eye = 0; eye < 3; ++eye) {
    const std::string file = folder.string() + name + (eye == 0 ? "left" : eye == 1 ? "right" : "sbs") + ".png";
    uint8_t* px = stbi_load(file.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << file;
    EXPECT_EQ(w, eye == 2 ? 2 * kW : kW);
    EXPECT_EQ(h, kH);
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < w; ++x) {
        const int e = eye == 2 ? x / kW : eye;
        const uint32_t want = (e == 0 ? left : right)[size_t(y) * kW + x % kW];
        const uint8_t* got = px + (size_t(y) * w + x) * 3;
        wrong += got[0] != (want & 0xFF) || got[1] != ((want >> 8) & 0xFF) || got[2] != ((want >> 16) & 0xFF);
      }
    stbi_image_free(px);
    EXPECT_EQ(wrong, 0) << file;
  }
  std::snprintf(name, sizeof name, "/p%06llu_sbs.png", static_cast<unsigned long long>(st.last_pair_id));
  EXPECT_FALSE(std::filesystem::exists(folder.string() + name)) << "the 101st pair is not dumped";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace kelvantor::test::gl_pass_machine_test

namespace kelvantor::test::gl_pass_machine_test {
namespace {

// A picture decoded from a present screenshot, top row first.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

// Eye pictures as gl_renderer_stereo_pair_read gives them: row 0 is the top
// of the picture (VRAM line 0 of the pass rectangle), each channel the
// surface's; `shown_rgb_of` is such a pixel as the window shows it, widened.
uint32_t rgb_of(uint32_t rgba) { return rgba & 0xFFFFFFu; }
uint32_t shown_rgb_of(uint32_t rgba) { return color_surface_argb_shown(rgba) & 0xFFFFFFu; }

class GlStereoPresent : public GlStereoMachine {
 protected:
  void SetUp() override {
    GlStereoMachine::SetUp();
    setenv("PSX_STEREO_SHED", "0", 1);
    present_shot_set_headless(false);
  }
  void TearDown() override {
    unsetenv("PSX_STEREO_SHED");
    std::error_code ec;
    std::filesystem::remove_all(shot_folder(), ec);
    GlStereoMachine::TearDown();
  }
  static std::string shot_dir() { return "kv_stereo_present_" + std::to_string(::getpid()); }
  static std::filesystem::path shot_folder() {
    return std::filesystem::path(present_shot_resolve((shot_dir() + "/x.png").c_str())).parent_path();
  }
  // The game window at w x h pixels, the drawable given time to follow.
  static bool size_window(int w, int h) {
    SDL_Window* win = host_window();
    if (!win) return false;
    SDL_SetWindowSize(win, w, h);
    SDL_SyncWindow(win);
    for (int i = 0; i < 3; ++i) {
      gl_renderer_present_blank();
      SDL_Delay(10);
    }
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(win, &pw, &ph);
    gl_renderer_set_display_aspect(4, 3);
    return pw == w && ph == h;
  }
  // Presents the display rectangle 320 x 240 at the origin with a
  // screenshot requested; the decoded picture and the present record.
  static Shot present_shot(const std::string& name, PresRecord* rec, int w = 320) {
    Shot s;
    const std::string rel = shot_dir() + "/" + name + ".png";
    EXPECT_EQ(present_shot_request(rel.c_str()), 1);
    gl_renderer_present_vram(0, 0, w, 240, 0, 0);
    EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, rec), 1);
    int n = 0;
    uint8_t* px = stbi_load((shot_folder() / (name + ".png")).c_str(), &s.w, &s.h, &n, 3);
    if (!px) {
      ADD_FAILURE() << "no screenshot " << name;
      return s;
    }
    s.rgb.assign(px, px + size_t(s.w) * s.h * 3);
    stbi_image_free(px);
    return s;
  }
  static uint32_t at(const Shot& s, int x, int y) {
    const uint8_t* p = &s.rgb[(size_t(y) * s.w + x) * 3];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  static bool publish(MachineHarness& m, StereoScene* s) {
    const RenderPassRequest request{16, 2, 0, 0, 320, 240};
    if (psx_mod_render_stereo(&m.cpu(), &request, draw_eye, s) == 1) return true;
    StereoPairStats st{};
    render_stereo_get_stats(&st);
    ADD_FAILURE() << "no pair: " << st.last_failure << " (eye " << st.last_failed_eye << ")";
    return false;
  }
};

TEST_F(GlStereoPresent, ModeOneShowsBothEyesSideBySideOnPathFive) {
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  StereoScene s = started(m, &clock);
  ASSERT_NE(s.scene.start, 0u);
  ASSERT_TRUE(size_window(1280, 480)) << "the window did not take 1280 x 480";
  ASSERT_TRUE(publish(m, &s));
  std::vector<uint32_t> left(size_t(kW) * kH), right(size_t(kW) * kH);
  ASSERT_EQ(gl_renderer_stereo_pair_read(0, left.data(), left.size()), 1);
  ASSERT_EQ(gl_renderer_stereo_pair_read(1, right.data(), right.size()), 1);
  ASSERT_NE(left, right);

  EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0) << "local pairs have their own switch";
  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  PresRecord rec{};
  const Shot both = present_shot("sbs", &rec);
  EXPECT_EQ(rec.kind, 5);
  EXPECT_EQ(rec.dst_x, 0);
  EXPECT_EQ(rec.dst_y, 0);
  EXPECT_EQ(rec.dst_w, 1280) << "two 4:3 eyes make 8:3";
  EXPECT_EQ(rec.dst_h, 480);
  ASSERT_EQ(both.w, 1280);
  ASSERT_EQ(both.h, 480);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 2 * kW; ++x) {
      const std::vector<uint32_t>& eye = x < kW ? left : right;
      wrong += at(both, x, y) != shown_rgb_of(eye[size_t(y) * kW + x % kW]);
    }
  EXPECT_EQ(wrong, 0) << "the window holds the left eye, then the right, each at its own pixels";
  StereoPairDiag diag{};
  gl_renderer_stereo_diag(&diag);
  EXPECT_EQ(diag.presents, 1u);
  EXPECT_EQ(diag.mode, 1);

  // A display of another width falls back to the ordinary present.
  present_shot("narrow", &rec, 256);
  EXPECT_NE(rec.kind, 5);
  // The OpenXR bridge sees the published pair at an XR frame's begin (the
  // compiled-out layer then answers 0).
  StereoPairStats st{};
  render_stereo_get_stats(&st);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 100.0), 0);
  EXPECT_EQ(xr_begin_pair_id(), st.last_pair_id);
  // After invalidation no pair is shown, presentation on or not.
  gl_renderer_invalidate_present();
  present_shot("invalidated", &rec);
  EXPECT_NE(rec.kind, 5);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240, 100.0), 0);
  EXPECT_EQ(xr_begin_pair_id(), 0u) << "no valid pair";
  gl_renderer_stereo_set_presentation(0);
  close_session();
}

TEST_F(GlStereoPresent, LocalPairPresentationShowsEachPictureTwiceInACentredEightByThreeArea) {
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  StereoScene s = started(m, &clock);
  ASSERT_NE(s.scene.start, 0u);
  ASSERT_TRUE(size_window(800, 500)) << "the window did not take 800 x 500";
  ASSERT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
  // No local pair yet: the ordinary picture, drawn into both halves.
  PresRecord rec{};
  const Shot shared = present_shot("shared", &rec);
  EXPECT_NE(rec.kind, 5);
  EXPECT_EQ(rec.dst_x, 0);
  EXPECT_EQ(rec.dst_y, 100);
  EXPECT_EQ(rec.dst_w, 800);
  EXPECT_EQ(rec.dst_h, 300);
  ASSERT_EQ(shared.w, 800);
  ASSERT_EQ(shared.h, 500);
  int black_band = 0, halves_differ = 0, lit = 0;
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 400; ++x) {
      if (y < 100 || y >= 400) {
        black_band += at(shared, x, y) != 0 || at(shared, x + 400, y) != 0;
      } else {
        halves_differ += at(shared, x, y) != at(shared, x + 400, y);
        lit += at(shared, x, y) != 0;
      }
    }
  EXPECT_EQ(black_band, 0) << "above and below the area the window is black";
  EXPECT_EQ(halves_differ, 0) << "both halves show the same picture";
  EXPECT_GT(lit, 400 * 300 / 4);

  // A published local pair is shown on path 5 in the same area.
  const RenderPassRequest request{16, 2, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_local_pair(&m.cpu(), &request, draw_eye, &s), 1);
  const Shot pair = present_shot("pair", &rec);
  EXPECT_EQ(rec.kind, 5);
  EXPECT_EQ(rec.dst_y, 100);
  EXPECT_EQ(rec.dst_w, 800);
  EXPECT_EQ(rec.dst_h, 300);
  int eyes_differ = 0;
  for (int y = 100; y < 400; ++y)
    for (int x = 0; x < 400; ++x) eyes_differ += at(pair, x, y) != at(pair, x + 400, y);
  EXPECT_GT(eyes_differ, 0) << "the two local views differ";
  // Leaving local-pair presentation discards the pair.
  ASSERT_EQ(gl_renderer_local_pair_set_presentation(0), 1);
  StereoPairDiag diag{};
  gl_renderer_stereo_diag(&diag);
  EXPECT_EQ(diag.valid, 0);
  EXPECT_EQ(diag.mode, 0);
  close_session();
}

TEST_F(GlStereoPresent, TheCaptureOnlyPairHoldsTheLeftEyesRowsThenTheRightEyes) {
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  StereoScene s = started(m, &clock);
  ASSERT_NE(s.scene.start, 0u);
  ASSERT_TRUE(publish(m, &s));
  std::vector<uint32_t> eyes[2] = {std::vector<uint32_t>(size_t(kW) * kH), std::vector<uint32_t>(size_t(kW) * kH)};
  ASSERT_EQ(gl_renderer_stereo_pair_read(0, eyes[0].data(), eyes[0].size()), 1);
  ASSERT_EQ(gl_renderer_stereo_pair_read(1, eyes[1].data(), eyes[1].size()), 1);
  const std::string before = psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE);
  constexpr int w = 320, h = 240;
  std::vector<uint8_t> rgba(size_t(w) * h * 8, 0xEE);
  const RenderPassRequest whole{16, 0, 0, 0, w, h};
  ASSERT_EQ(psx_mod_render_capture_rgba_pair(&m.cpu(), &whole, draw_eye, &s, &s, rgba.data(), rgba.size()), 1);
  EXPECT_EQ(psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE), before);
  // Each captured texel is one of the four eye texels it was scaled from
  // (nearest); against the other eye many are not.
  int wrong[2] = {}, crossed[2] = {};
  for (int half = 0; half < 2; ++half)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &rgba[((size_t(half) * h + y) * w + x) * 4];
        const uint32_t got = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        auto near = [&](const std::vector<uint32_t>& eye) {
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              if (rgb_of(eye[size_t(2 * y + dy) * kW + 2 * x + dx]) == got) return true;
          return false;
        };
        wrong[half] += !near(eyes[half]);
        crossed[half] += !near(eyes[1 - half]);
      }
  EXPECT_EQ(wrong[0], 0) << "rows 0..h-1 hold the left eye";
  EXPECT_EQ(wrong[1], 0) << "rows h..2h-1 hold the right eye";
  EXPECT_GT(crossed[0] + crossed[1], w) << "the eyes differ";
  close_session();
}

// The renderer's table with the right eye's pass one block shorter: the
// eyes come out at different sizes.
RenderPassGlSide s_real_side{};
int s_eye_begins = 0;
int uneven_begin(int kind, int x, int y, int w, int h, int open_generation, int plan_period, int restored) {
  if (kind == kRenderPassKindStereo && s_eye_begins++ % 2 == 1) h -= 16;
  return s_real_side.begin(kind, x, y, w, h, open_generation, plan_period, restored);
}

TEST_F(GlStereoPresent, EyesOfDifferentSizesAreNotPublishedAndThePreviousPairStays) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  StereoScene s = started(m, &clock);
  ASSERT_NE(s.scene.start, 0u);
  ASSERT_TRUE(publish(m, &s));
  StereoPairStats st{};
  render_stereo_get_stats(&st);
  const uint64_t shown = st.last_pair_id;
  ASSERT_NE(render_pass_gl_registered(), nullptr);
  s_real_side = *render_pass_gl_registered();
  RenderPassGlSide uneven = s_real_side;
  uneven.begin = uneven_begin;
  s_eye_begins = 0;
  ASSERT_EQ(render_pass_gl_register(&uneven), 1);
  const std::string before = psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE);
  const RenderPassRequest request{16, 2, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_stereo(&m.cpu(), &request, draw_eye, &s), 0);
  const std::string after = psx_state_digest_hex(&m.cpu(), PSX_DIGEST_MACHINE);
  render_pass_gl_register(&s_real_side);
  EXPECT_EQ(s_eye_begins, 2);
  render_stereo_get_stats(&st);
  EXPECT_STREQ(st.last_failure, "pair_publish");
  EXPECT_EQ(st.failed, 1u);
  EXPECT_EQ(st.last_failed_eye, 1);
  EXPECT_EQ(st.retained_pair_id, shown);
  StereoPairDiag diag{};
  gl_renderer_stereo_diag(&diag);
  EXPECT_EQ(diag.valid, 1);
  EXPECT_EQ(diag.pair_id, shown) << "the published pair stays";
  EXPECT_EQ(diag.staged_mask, 0);
  EXPECT_EQ(after, before);
  close_session();
}

TEST_F(GlStereoPresent, ABudgetFromTheEnvironmentShedsEightPairsThenProbesAndNeverALocalPair) {
  setenv("PSX_STEREO_SHED", "1", 1);
  setenv("PSX_STEREO_SHED_BUDGET_MS", "0.001", 1);
  shed_budget_env_forget();
  VirtualFrameClock clock;
  MachineHarness m(test_disc_image("pass_scene"));
  StereoScene s = started(m, &clock);
  ASSERT_NE(s.scene.start, 0u);
  const RenderPassRequest request{16, 2, 0, 0, 320, 240};
  std::vector<int> published;
  for (int i = 0; i < 10; ++i) {
    published.push_back(psx_mod_render_stereo(&m.cpu(), &request, draw_eye, &s));
    // Read once, at the first pair: a change later in the process is not seen.
    setenv("PSX_STEREO_SHED_BUDGET_MS", "500", 1);
  }
  StereoPairStats st{};
  render_stereo_get_stats(&st);
  const std::vector<int> want = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(published, want) << st.last_failure;
  EXPECT_EQ(st.budget_source, 2u);
  EXPECT_DOUBLE_EQ(st.budget_ms, 0.001);
  EXPECT_EQ(st.shed, 8u);
  EXPECT_EQ(st.shed_streak_max, 8u);
  EXPECT_EQ(st.pairs, 2u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(psx_mod_render_local_pair(&m.cpu(), &request, draw_eye, &s), 1) << i;
  render_stereo_get_stats(&st);
  EXPECT_EQ(st.shed, 8u) << "local pairs are never shed";
  unsetenv("PSX_STEREO_SHED_BUDGET_MS");
  shed_budget_env_forget();
  close_session();
}

}  // namespace
}  // namespace kelvantor::test::gl_pass_machine_test
