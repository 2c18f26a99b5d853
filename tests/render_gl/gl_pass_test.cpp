// The OpenGL side of render passes on the test program's hidden window, a
// virtual frame clock and flip-aware temporal blending: refusals and their
// reasons, the backup and restore of every VRAM representation, generations
// of pass pictures (ascending phases, the picture cap), local views, the
// journal of writes outside the pass rectangle, and the promotion of a
// generation whose pictures the next presents show.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gr_backend.h"
#include "host/sw_present.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "support/virtual_frame_clock.h"
#include "ui_ingame/host_osd.h"

namespace kelvantor::test::gl_pass_test {
namespace {

uint16_t grey(int v) { return uint16_t(v | v << 5 | v << 10); }

// The internal scale now.
int hr_scale_now() {
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  return info.fbo_w / 1024;
}

// The middle pixel of every swapped picture (red channel).
std::vector<uint32_t> g_shown;
int g_win_w = 0, g_win_h = 0;
int reading_swap(double* took) {
  *took = 0.0;
  uint8_t px[4] = {};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(g_win_w / 2, g_win_h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  g_shown.push_back(px[0]);
  return 1;
}

struct Surfaces {
  std::vector<uint8_t> hr;    // internal-resolution colour of the rectangle
  std::vector<uint8_t> st;    // its stencil
  std::vector<uint16_t> raw;  // raw surface of the rectangle
  std::vector<uint16_t> cpu;  // CPU copy of the whole VRAM
  bool operator==(const Surfaces&) const = default;
};

class GlPass : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    KelvantorV4::host_osd::reset_for_tests();
    gl_renderer_test_reset_swap_state();
    gl_renderer_test_swap_seam(reading_swap);
    g_shown.clear();
  }
  void TearDown() override {
    gl_renderer_pass_reset();
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_interpolation(0, 0, 60, 0, 60);
    gl_renderer_set_interpolation_source(0);
    GlTest::TearDown();
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_test_reset_swap_state();
    KelvantorV4::host_osd::reset_for_tests();
  }
  // The renderer at `scale` with a w x h display, hold-mode blending at 120
  // presents/s from 60 flip-aware guest frames/s, and one frame shown.
  void up(int scale, int w = 320, int h = 240) {
    w_ = w;
    h_ = h;
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), scale);
    size_test_window(w, h);
    g_win_w = w;
    g_win_h = h;
    gl_renderer_pass_reset();
    gl_renderer_set_interpolation(1, 2, 120, 120, 60);
    gl_renderer_set_interpolation_source(1);
    frame(10);
    vblank();
  }
  void frame(int level) { table().draw_flat_rect(0, 0, w_, h_, grey(level)); }
  std::vector<uint32_t> vblank() {
    g_shown.clear();
    gl_renderer_present_vram(0, 0, w_, h_, 0, 1);
    return g_shown;
  }
  std::string reason() {
    PassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    return d.reason ? d.reason : "";
  }
  Surfaces surfaces(int x, int y, int w, int h) {
    const int s = hr_scale_now();
    Surfaces out;
    out.hr.resize(size_t(w) * s * h * s * 4);
    out.st.resize(size_t(w) * s * h * s);
    out.raw.resize(size_t(w) * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::s_hr_fbo);
    glReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, out.hr.data());
    glReadPixels(x * s, y * s, w * s, h * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.st.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::s_raw_fbo);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.raw.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    out.cpu.assign(glr::s_vram, glr::s_vram + 1024 * 512);
    return out;
  }
  // Red of the first texel of a generation picture.
  uint32_t picture_red(int slot, uint32_t picture) {
    PassGenerationInfo g{};
    gl_renderer_pass_generation(slot, &g, nullptr, nullptr);
    std::vector<uint32_t> px(size_t(g.capture_w) * g.capture_h);
    if (!gl_renderer_pass_generation_read(slot, picture, px.data(), px.size())) return 0xFFFFFFFFu;
    return px[size_t(g.capture_h / 2) * g.capture_w + g.capture_w / 2] & 0xFFu;
  }
  // One committed pass drawing grey `level` over the display, for a guest
  // frame lasting one VBlank.
  int pass(bool open, uint32_t alpha, int level) {
    if (!gl_renderer_pass_begin(0, 0, w_, h_, open ? 1 : 0, 1, 1)) return -1;
    table().draw_flat_rect(0, 0, w_, h_, grey(level));
    return gl_renderer_pass_end(alpha, 1);
  }
  int w_ = 320, h_ = 240;
  std::vector<uint16_t> vram_;
};

TEST_F(GlPass, AvailabilityNeedsFlipAwareBlendingAndAPicture) {
  VirtualFrameClock clock;
  vram_.assign(1024 * 512, 0);
  bring_up(vram_.data(), 1);
  gl_renderer_pass_reset();
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1) << "blending off";
  gl_renderer_set_interpolation(1, 2, 120, 120, 60);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 1) << "fixed-rate source";
  gl_renderer_set_interpolation_source(1);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 6) << "no picture yet";
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 2, 0), 0);
  EXPECT_EQ(reason(), "gl_status");
  size_test_window(320, 240);
  table().draw_flat_rect(0, 0, 320, 240, grey(4));
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
  EXPECT_EQ(gl_renderer_pass_ready(), 1);
  // Local views need the CPU-authoritative dual mode.
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 0);
  // Passes in dual mode only when the transaction allows netplay passes.
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
}

TEST_F(GlPass, RefusalSwitchFromTheEnvironment) {
  VirtualFrameClock clock;
  setenv("PSX_RENDER_PASS_REFUSE", "1", 1);
  up(1);  // resets the switch: read again below
  testing::internal::CaptureStderr();
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 2, 0), 0);
  EXPECT_EQ(reason(), "gl_status");
  PassBeginDiag d{};
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.status, 2);
  EXPECT_EQ(render_pass_gl_unavailable(kRenderPassKindPass), 2) << "the registered table answers the same";
  EXPECT_EQ(gl_renderer_pass_force_refuse(0), 0);
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
  unsetenv("PSX_RENDER_PASS_REFUSE");
  gl_renderer_pass_reset();
  EXPECT_EQ(gl_renderer_pass_unavailable(), 0) << "unset: passes allowed";
}

TEST_F(GlPass, RectRangeRefusedBeforeAnythingChanges) {
  VirtualFrameClock clock;
  up(1);
  struct Row {
    int x, y, w, h;
  };
  const Row bad[] = {{0, 0, 0, 16}, {0, 0, 16, 0}, {1000, 0, 25, 16}, {0, 500, 16, 13}, {-1, 0, 16, 16}, {0, -4, 16, 16}};
  const Surfaces before = surfaces(0, 0, 320, 240);
  for (const Row& r : bad) {
    EXPECT_EQ(gl_renderer_pass_begin(r.x, r.y, r.w, r.h, 1, 2, 0), 0) << r.x << "," << r.y << " " << r.w << "x" << r.h;
    EXPECT_EQ(reason(), "rect_range");
    EXPECT_EQ(gl_renderer_pass_end(0x8000, 1), 0) << "nothing open";
  }
  EXPECT_TRUE(surfaces(0, 0, 320, 240) == before);
  // The edge itself is fine.
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 2, 0), 1) << reason();
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 2, 0), 0);
  EXPECT_EQ(reason(), "gl_active");
  gl_renderer_pass_end(0x8000, 0);
}

TEST_F(GlPass, PassPicturesStoredInAscendingPhaseAndSurfacesRestored) {
  VirtualFrameClock clock;
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  up(2);
  const Surfaces before = surfaces(0, 0, 320, 240);
  ASSERT_EQ(pass(true, 0x8000, 16), 1) << reason();
  EXPECT_TRUE(surfaces(0, 0, 320, 240) == before) << "the picture lives only in the generation";
  ASSERT_EQ(pass(false, 0x4000, 8), 1) << reason();
  ASSERT_EQ(pass(false, 0xC000, 24), 1) << reason();
  EXPECT_EQ(gl_renderer_pass_backups_reused(), 2u) << "one backup for a plan of three";
  EXPECT_TRUE(surfaces(0, 0, 320, 240) == before);
  int write = -1;
  PassGenerationInfo g{};
  gl_renderer_pass_generation(0, &g, nullptr, &write);
  ASSERT_GE(write, 0);
  ASSERT_EQ(gl_renderer_pass_generation(write, &g, nullptr, nullptr), 1);
  ASSERT_EQ(g.count, 4u);
  const uint32_t want_alpha[] = {0, 0x4000, 0x8000, 0xC000};
  const uint32_t want_red[] = {10 * 8, 8 * 8, 16 * 8, 24 * 8};  // base picture, then by phase
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g.alpha[i], want_alpha[i]) << i;
    EXPECT_NEAR(double(picture_red(write, i)), double(want_red[i]), 4.0) << i;
  }
  EXPECT_EQ(g.capture_w, 640);
  EXPECT_EQ(g.valid, 1);
  EXPECT_EQ(g.promoted, 0);
  // An uncommitted pass that drew inside its rectangle verifies clean.
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, w_, h_, 0, 2, 1), 1);
  table().draw_flat_rect(16, 16, 64, 64, grey(31));
  EXPECT_EQ(gl_renderer_pass_end(0xE000, 0), 0);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  gl_renderer_pass_generation(write, &g, nullptr, nullptr);
  EXPECT_EQ(g.count, 4u) << "an uncommitted pass keeps no picture";
  uint64_t bytes = 0;
  EXPECT_EQ(gl_renderer_pass_image_textures(&bytes), 4u);
  EXPECT_EQ(bytes, 4ull * 640 * 480 * 4);
  unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(GlPass, JoiningNeedsTheSameRectangleAndAnUnpromotedGeneration) {
  VirtualFrameClock clock;
  up(1);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 2, 0), 0) << "nothing to join yet";
  EXPECT_EQ(reason(), "generation_state");
  ASSERT_EQ(pass(true, 0x8000, 16), 1);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 256, 0, 2, 1), 0);
  EXPECT_EQ(reason(), "generation_state");
  PassBeginDiag d{};
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.generation_rect[2], 320);
  EXPECT_EQ(d.generation_rect[3], 240);
  ASSERT_EQ(pass(false, 0x4000, 8), 1) << reason();
  // The shown part of the display must lie inside a pass rectangle.
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 256, 240, 1, 2, 0), 0);
  EXPECT_EQ(reason(), "present_crop");
}

TEST_F(GlPass, PictureCapAtFullHd) {
  VirtualFrameClock clock;
  up(3, 640, 360);  // 1920 x 1080 pictures
  EXPECT_EQ(gl_renderer_pass_picture_cap(), 10u);
  ASSERT_EQ(pass(true, 1000, 1), 1) << reason();
  int kept = 1;
  for (int i = 2; i <= 12; ++i) kept += pass(false, uint32_t(1000 * i), i) == 1 ? 1 : 0;
  EXPECT_EQ(kept, 9) << "at most 9 passes beside the base picture";
  int write = -1;
  PassGenerationInfo g{};
  gl_renderer_pass_generation(0, &g, nullptr, &write);
  gl_renderer_pass_generation(write, &g, nullptr, nullptr);
  EXPECT_EQ(g.count, 10u);
  EXPECT_EQ(gl_renderer_pass_image_textures(nullptr), 10u);
}

TEST_F(GlPass, CommittedLocalViewKeepsColourOnly) {
  VirtualFrameClock clock;
  up(2);
  gl_renderer_set_cpu_auth_dual(1);
  vblank();  // the display shown: nothing dirty
  ASSERT_EQ(gl_renderer_present_rect_dirty(64, 64, 64, 64), 0);
  const Surfaces before = surfaces(64, 64, 64, 64);
  // Not committed: everything back.
  ASSERT_EQ(gl_renderer_local_view_begin(64, 64, 64, 64), 1) << reason();
  table().draw_flat_rect(64, 64, 64, 64, grey(31));
  EXPECT_EQ(gl_renderer_local_view_end(0), 1);
  EXPECT_TRUE(surfaces(64, 64, 64, 64) == before);
  EXPECT_EQ(gl_renderer_present_rect_dirty(64, 64, 64, 64), 0);
  // Committed: the drawing stays in the colour surface only.
  ASSERT_EQ(gl_renderer_local_view_begin(64, 64, 64, 64), 1) << reason();
  table().draw_flat_rect(64, 64, 64, 64, grey(31));
  EXPECT_EQ(gl_renderer_local_view_end(1), 1);
  const Surfaces after = surfaces(64, 64, 64, 64);
  EXPECT_NE(after.hr, before.hr);
  EXPECT_NEAR(double(after.hr[0]), 248.0, 8.0) << "the view's drawing";
  EXPECT_EQ(after.st, before.st);
  EXPECT_EQ(after.raw, before.raw);
  EXPECT_EQ(after.cpu, before.cpu);
  EXPECT_EQ(gl_renderer_present_rect_dirty(64, 64, 64, 64), 1);
  EXPECT_EQ(gl_renderer_present_rect_dirty(48, 64, 16, 16), 0) << "only the view's blocks";
  EXPECT_EQ(gl_renderer_local_view_end(1), 0) << "nothing open";
  EXPECT_EQ(gl_renderer_pass_end(0x8000, 1), 0);
}

TEST_F(GlPass, WritesOutsideTheRectangleAreJournaledAndRolledBack) {
  VirtualFrameClock clock;
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  up(1);
  table().fill_rect(300, 100, 64, 32, grey(5));
  const Surfaces before = surfaces(0, 0, 1024, 512);
  const uint64_t journaled = gl_renderer_pass_journaled();
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 2, 0), 1) << reason();
  table().fill_rect(312, 100, 16, 16, grey(31));  // half outside
  const uint16_t words[4] = {grey(31), grey(31), grey(31), grey(31)};
  GL_BACKEND.vram_transfer_in(600, 300, 2, 2, words);  // wholly outside, as the GPU core uploads
  EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 2);
  EXPECT_EQ(gl_renderer_pass_leaks(), 0u);
  gl_renderer_pass_end(0x8000, 1);
  const Surfaces after = surfaces(0, 0, 1024, 512);
  EXPECT_EQ(after.hr, before.hr);
  EXPECT_EQ(after.raw, before.raw);
  EXPECT_EQ(after.cpu, before.cpu);
  // Inside the rectangle nothing is journaled.
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 2, 1), 1) << reason();
  table().fill_rect(8, 100, 16, 16, grey(31));
  EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 2);
  gl_renderer_pass_end(0x8000, 0);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(GlPass, TheNextMatchingFrameShowsTheGenerationByPhase) {
  VirtualFrameClock clock;
  up(1);
  ASSERT_EQ(pass(true, 0x8000, 20), 1) << reason();
  // The guest's next frame at the same origin promotes the generation: the
  // two presents of its interval (phases 0.5 and 1) show the pass picture,
  // where hold mode alone would show the new frame twice.
  frame(12);
  const std::vector<uint32_t> shown = vblank();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NEAR(double(shown[0]), 20.0 * 8, 5.0) << "phase 0.5: the pass picture";
  EXPECT_NEAR(double(shown[1]), 20.0 * 8, 5.0) << "phase 1: the last picture";
  PassDiag d{};
  gl_renderer_pass_diag(&d);
  EXPECT_EQ(d.promotions, 1u);
  EXPECT_EQ(d.pass_presents, 2u);
  EXPECT_EQ(d.frame_images, 2u);
  int cur = -1;
  PassGenerationInfo g{};
  gl_renderer_pass_generation(0, &g, &cur, nullptr);
  ASSERT_GE(cur, 0);
  EXPECT_NEAR(double(picture_red(cur, 0)), 12.0 * 8, 4.0) << "the base picture is the promoting frame";
  // A frame without passes: the generation is dropped, hold shows the frame.
  frame(6);
  const std::vector<uint32_t> plain = vblank();
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_NEAR(double(plain[0]), 6.0 * 8, 3.0);
  gl_renderer_pass_diag(&d);
  EXPECT_EQ(d.unmatched_flips, 1u);
}

TEST_F(GlPass, DumpFoldersFollowTheScreenshotRule) {
  VirtualFrameClock clock;
  up(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gl_renderer_pass_dump_arm("../outside", 2), 0);
  EXPECT_EQ(gl_renderer_pass_dump_arm("/tmp/abs", 2), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("kelvantor: render-pass dump folder refused (../outside)"), std::string::npos) << log;
  EXPECT_EQ(gl_renderer_pass_dump_arm("", 2), 0);
  const std::string dir = "kv_pass_dump_" + std::to_string(::getpid());
  ASSERT_EQ(gl_renderer_pass_dump_arm(dir.c_str(), 1), 1);
  ASSERT_EQ(pass(true, 0x8000, 20), 1);
  frame(12);
  vblank();
  uint64_t written = 0, failed = 0;
  gl_renderer_pass_dump_counts(&written, &failed);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(failed, 0u);
  const std::string base = present_shot_resolve((dir + "/g000_00_a00000.png").c_str());
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(std::filesystem::exists(base)) << base;
  EXPECT_TRUE(std::filesystem::exists(present_shot_resolve((dir + "/g000_01_a32768.png").c_str())));
  const std::filesystem::path root = std::filesystem::path(base).parent_path().parent_path();
  std::filesystem::remove_all(std::filesystem::path(base).parent_path());
  // The folder replaced by a file after arming: each picture counts a
  // failure, logged once.
  const std::string blocked = dir + "_gone";
  ASSERT_EQ(gl_renderer_pass_dump_arm(blocked.c_str(), 1), 1);
  std::filesystem::remove_all(root / blocked);
  {
    std::FILE* f = std::fopen((root / blocked).string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(pass(true, 0x8000, 20), 1);
  frame(14);
  testing::internal::CaptureStderr();
  vblank();
  const std::string failed_log = testing::internal::GetCapturedStderr();
  gl_renderer_pass_dump_counts(&written, &failed);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(failed, 2u);
  size_t lines = 0;
  for (size_t at = failed_log.find("dump failed"); at != std::string::npos; at = failed_log.find("dump failed", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << failed_log;
  std::filesystem::remove(root / blocked);
}

}  // namespace
}  // namespace kelvantor::test::gl_pass_test

namespace kelvantor::test::gl_pass_test {
namespace {

TEST_F(GlPass, PlanningFollowsTheInterpolationSchedule) {
  VirtualFrameClock clock;
  up(1);
  uint32_t phases[16] = {}, wanted = 0;
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, nullptr, 16, &wanted), 0u);
  frame(11);
  vblank();
  // 120 presents/s from 60 frames/s: one present inside the next frame, at
  // its middle; the cost is unknown, so one pass measures it.
  ASSERT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 1u);
  EXPECT_EQ(wanted, 1u);
  EXPECT_NEAR(double(phases[0]), 32768.0, 2.0);
  RenderPassPlanDiag d{};
  gl_renderer_pass_plan_diag(&d);
  EXPECT_EQ(d.planned, 1u);
  EXPECT_GT(d.budget_ms, 0.0);
  EXPECT_NEAR(d.frame_ms, 1000.0 / 60.0, 0.01);
  // No present interval since: refused.
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0u);
  // Two frames ahead: two presents inside, at phases 1/4, 2/4 and 3/4.
  frame(12);
  vblank();
  EXPECT_EQ(gl_renderer_pass_plan(2, 0, phases, 16, &wanted), 1u) << "one pass while the cost is unknown";
  EXPECT_EQ(wanted, 3u);
}

}  // namespace
}  // namespace kelvantor::test::gl_pass_test

namespace kelvantor::test::gl_pass_test {
namespace {

// The native-wide surface based at the pass column, read whole.
std::vector<uint32_t> read_wide_surface(const GrBackend& t) {
  std::vector<uint32_t> px(size_t(428) * 240, 0);
  EXPECT_EQ(t.render_wide_display(px.data(), 428 * 4, 0, 0, 240), 428 * 240);
  return px;
}

TEST_F(GlPass, TheWideBandIsBackedUpAndPutBack) {
  VirtualFrameClock clock;
  up(1);
  const GrBackend t = table();
  t.wide_configure(428, 54);
  ASSERT_NE(t.wide_set_target(0), nullptr);
  t.wide_clear(0, 0, 512, 0x0000);
  t.draw_flat_triangle(20, 20, 200, 40, 60, 200, 0x001F);
  const std::vector<uint32_t> before = read_wide_surface(t);
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << reason();
  // Inside the picture and in the left margin of the wide surface.
  t.draw_flat_triangle(10, 10, 300, 20, 30, 230, 0x7C00);
  t.draw_flat_triangle(-40, 30, -10, 40, -30, 120, 0x03E0);
  const std::vector<uint32_t> during = read_wide_surface(t);
  EXPECT_NE(during[size_t(50) * 428 + 30], before[size_t(50) * 428 + 30]) << "the margin draw landed";
  gl_renderer_pass_end(0x8000, 1);
  const std::vector<uint32_t> after = read_wide_surface(t);
  int differing_px = 0;
  for (size_t i = 0; i < after.size(); ++i) differing_px += after[i] != before[i] ? 1 : 0;
  EXPECT_EQ(differing_px, 0);
  t.wide_configure(0, 0);
}

}  // namespace
}  // namespace kelvantor::test::gl_pass_test
