// Temporal frame blending on the test program's hidden window and a virtual
// frame clock: the validity of the rates, presents per capture and their
// phases, the change-adaptive and hold modes, the flip-aware source,
// suspension, and the render thread's refusal while blending is on. Every
// shown picture is read back at the swap, through the swap seam.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/color_lut.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "support/virtual_frame_clock.h"
#include "ui_ingame/host_osd.h"

namespace kelvantor::test::gl_blend_test {
namespace {

constexpr int kW = 320, kH = 240;

// Red at three columns of the middle row, per swap.
struct Shown {
  uint32_t left, middle, right;
};
std::vector<Shown> g_shown;

int reading_swap(double* took) {
  *took = 0.0;
  uint8_t px[kW * 4];
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, kH / 2, kW, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  g_shown.push_back({px[40 * 4], px[160 * 4], px[280 * 4]});
  return 1;
}

struct Diag {
  uint32_t enabled = 0, suspended = 0, valid = 0;
  double host = 0, target = 0;
  uint64_t blended = 0;
};
Diag diag() {
  Diag d;
  gl_renderer_interpolation_diag(&d.enabled, &d.suspended, &d.valid, &d.host, &d.target, &d.blended);
  return d;
}

TEST(GlBlendRates, OnlyValidRatesEnableBlending) {
  struct Case {
    int enable, mode;
    double host, target, source;
    double want_target;
    std::string line;
  } cases[] = {
      {1, 0, 144, 0, 60, 144,
       "kelvantor: GL temporal frame blending enabled: 144.0 presents/s from 60.000 guest frames/s on the render "
       "thread (linear blend; no motion vectors)\n"},
      {1, 1, 60, 120, 200, 200,
       "kelvantor: GL temporal frame blending enabled: 200.0 presents/s from 200.000 guest frames/s on the render "
       "thread (change-adaptive blend; no motion vectors)\n"},
      {1, 2, 120, 0, 29.97, 120,
       "kelvantor: GL temporal frame blending enabled: 120.0 presents/s from 29.970 guest frames/s on the render "
       "thread (hold, in-between frames from render passes; no motion vectors)\n"},
      {1, 0, 144, 0, 0.5, 0, "kelvantor: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {1, 0, 144, 1200, 60, 0, "kelvantor: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {1, 0, 144, 0, 1001, 0, "kelvantor: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {1, 0, 144, 0, std::nan(""), 0, "kelvantor: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {0, 0, 144, 0, 60, 0, "kelvantor: GL temporal frame blending disabled (host 144.0 Hz)\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const int printed = gl_renderer_set_interpolation(c.enable, c.mode, c.host, c.target, c.source);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, c.line);
    EXPECT_EQ(printed, int(c.line.size()));
    const Diag d = diag();
    EXPECT_EQ(d.enabled, c.want_target > 0 ? 1u : 0u) << c.source;
    EXPECT_DOUBLE_EQ(d.target, c.want_target) << c.source;
    EXPECT_DOUBLE_EQ(d.host, c.host);
  }
  EXPECT_EQ(gl_renderer_set_interpolation_blend(2), 1);
  EXPECT_EQ(gl_renderer_set_interpolation_blend(1), 0);
  gl_renderer_set_interpolation(0, 0, 60, 0, 60);
}

class GlBlend : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    KelvantorV4::host_osd::reset_for_tests();
    gl_renderer_test_reset_swap_state();
    gl_renderer_test_swap_seam(reading_swap);
    glr::pfx_reset_for_test();
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_scanlines(false, 0.5f);
    gl_renderer_set_interpolation_source(0);
    gl_renderer_set_interpolation_suspended(0);
    g_shown.clear();
  }
  void TearDown() override {
    gl_renderer_set_interpolation(0, 0, 60, 0, 60);
    gl_renderer_set_interpolation_source(0);
    gl_renderer_set_interpolation_suspended(0);
    GlTest::TearDown();
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_test_reset_swap_state();
    KelvantorV4::host_osd::reset_for_tests();
  }
  void up() {
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), 1);
    size_test_window(kW, kH);
    g_shown.clear();
  }
  // A guest frame: three vertical strips of grey levels (5-bit), drawn as
  // primitives so that the present-dirty map sees them.
  void frame(int left, int middle, int right) {
    const GrBackend t = table();
    auto grey = [](int v) { return uint16_t(v | v << 5 | v << 10); };
    t.draw_flat_rect(0, 0, 107, kH, grey(left));
    t.draw_flat_rect(107, 0, 106, kH, grey(middle));
    t.draw_flat_rect(213, 0, 107, kH, grey(right));
  }
  // One VBlank's present; the pictures it showed.
  std::vector<Shown> vblank() {
    g_shown.clear();
    gl_renderer_present_vram(0, 0, kW, kH, 0, 1);
    return g_shown;
  }
  std::vector<uint16_t> vram_;
};

TEST_F(GlBlend, ThirtyToOneTwentyShowsFourBlendedPresentsPerCapture) {
  up();
  VirtualFrameClock clock;
  gl_renderer_set_interpolation(1, 0, 120, 120, 30);
  const uint64_t blended0 = diag().blended;
  frame(0, 0, 0);
  const uint64_t records0 = gl_renderer_pres_total();
  const std::vector<Shown> first = vblank();
  ASSERT_EQ(first.size(), 4u);
  for (const Shown& s : first) EXPECT_EQ(s.middle, 0u) << "one capture shows unblended";
  frame(31, 31, 31);
  clock.clear_waits();
  const std::vector<Shown> second = vblank();
  ASSERT_EQ(second.size(), 4u);
  const double phases[4] = {0.25, 0.5, 0.75, 1.0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(double(second[i].middle), 255.0 * phases[i], 1.5) << i;
  // Each present waited for its own time, a target period apart, then the
  // interval's end; the records are blended pairs.
  const std::vector<VirtualFrameClock::Wait>& waits = clock.waits();
  ASSERT_EQ(waits.size(), 4u) << "the fourth present falls on the interval end";
  for (size_t i = 1; i < waits.size(); ++i)
    EXPECT_NEAR(double(waits[i].deadline - waits[i - 1].deadline), double(clock.frequency()) / 120.0, 1.0);
  ASSERT_EQ(gl_renderer_pres_total(), records0 + 8);
  for (uint64_t seq = records0; seq < records0 + 8; ++seq) {
    PresRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(seq, &r), 1);
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.src_w, kW);
  }
  const Diag d = diag();
  EXPECT_EQ(d.valid, 2u);
  EXPECT_EQ(d.blended - blended0, 8u);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

TEST_F(GlBlend, ChangeAdaptiveSnapsWhereTheFramesDifferMuch) {
  up();
  VirtualFrameClock clock;
  struct Case {
    int mode;
    uint32_t left_lo, left_hi, middle_lo, middle_hi, right_lo, right_hi;
  } cases[] = {
      // Phase 0.3, the colours shown widened. Left: 132 -> 148 (apart by
      // 0.063, under 0.08): alpha 0.3. Middle: 0 -> 33 (0.129, between):
      // alpha below 0.3. Right: 0 -> 255: the previous frame.
      {1, 136, 138, 3, 9, 0, 0},
      // Linear blending mixes everything at 0.3.
      {0, 136, 138, 9, 10, 75, 77},
  };
  for (const auto& c : cases) {
    gl_renderer_set_interpolation(1, c.mode, 100, 100, 30);
    frame(16, 0, 0);
    vblank();
    frame(18, 4, 31);
    clock.advance_ms(1000.0);  // a fresh interval: its first present is at phase 0.3
    const std::vector<Shown> shown = vblank();
    ASSERT_GE(shown.size(), 1u);
    EXPECT_GE(shown[0].left, c.left_lo) << c.mode;
    EXPECT_LE(shown[0].left, c.left_hi) << c.mode;
    EXPECT_GE(shown[0].middle, c.middle_lo) << c.mode;
    EXPECT_LE(shown[0].middle, c.middle_hi) << c.mode;
    EXPECT_GE(shown[0].right, c.right_lo) << c.mode;
    EXPECT_LE(shown[0].right, c.right_hi) << c.mode;
    gl_renderer_set_interpolation(0, 0, 100, 0, 30);
  }
}

TEST_F(GlBlend, HoldModeShowsTheCurrentCapture) {
  up();
  VirtualFrameClock clock;
  gl_renderer_set_interpolation(1, 2, 120, 120, 30);
  frame(0, 0, 0);
  vblank();
  frame(31, 20, 10);
  const std::vector<Shown> shown = vblank();
  ASSERT_EQ(shown.size(), 4u);
  for (const Shown& s : shown) {
    EXPECT_EQ(s.left, color_widen5(31));
    EXPECT_EQ(s.middle, color_widen5(20));
    EXPECT_EQ(s.right, color_widen5(10));
  }
}

TEST_F(GlBlend, AFlipAwareSourceCapturesOnlyNewFrames) {
  up();
  VirtualFrameClock clock;
  gl_renderer_set_interpolation(1, 0, 120, 120, 60);
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: GL temporal blending follows guest frame flips (flip-aware source)\n");
  // The guest shows each frame for two VBlanks.
  uint64_t captures0 = 0, duplicates0 = 0;
  gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, &duplicates0);
  size_t presents = 0;
  for (int f = 0; f < 4; ++f) {
    frame(f * 8, f * 8, f * 8);
    presents += vblank().size();
    presents += vblank().size();
  }
  int32_t source = 0;
  uint32_t period = 0;
  uint64_t captures = 0, duplicates = 0;
  gl_renderer_interpolation_source_diag(&source, &period, &captures, &duplicates);
  EXPECT_EQ(source, 1);
  EXPECT_EQ(captures - captures0, 4u);
  EXPECT_EQ(duplicates - duplicates0, 4u);
  EXPECT_EQ(period, 2u);
  EXPECT_EQ(presents, 16u) << "two presents per VBlank at 120 from 60";
  // The second VBlank of a frame shows the second half of the blend: the
  // last one ends on the current frame.
  frame(31, 31, 31);
  const std::vector<Shown> a = vblank();
  const std::vector<Shown> b = vblank();
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  const double from = color_widen5(24), to = color_widen5(31);
  EXPECT_NEAR(double(a[0].middle), from + (to - from) * 0.25, 1.5);
  EXPECT_NEAR(double(a[1].middle), from + (to - from) * 0.5, 1.5);
  EXPECT_NEAR(double(b[1].middle), to, 1.0);
}

TEST_F(GlBlend, SuspensionResetsAndTheNextPresentsShowSingleFrames) {
  up();
  VirtualFrameClock clock;
  gl_renderer_set_interpolation(1, 0, 120, 120, 30);
  frame(0, 0, 0);
  vblank();
  frame(31, 31, 31);
  vblank();
  ASSERT_EQ(diag().valid, 2u);
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(diag().valid, 0u);
  EXPECT_EQ(diag().suspended, 1u);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  frame(10, 10, 10);
  const uint64_t before = gl_renderer_pres_total();
  const std::vector<Shown> plain = vblank();
  ASSERT_EQ(plain.size(), 1u) << "suspended: an ordinary present";
  PresRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(before, &r), 1);
  EXPECT_EQ(r.kind, 0);
  gl_renderer_set_interpolation_suspended(0);
  frame(20, 20, 20);
  const std::vector<Shown> single = vblank();
  ASSERT_EQ(single.size(), 4u);
  for (const Shown& s : single) EXPECT_EQ(s.middle, color_widen5(20)) << "one capture: the frame alone";
  frame(30, 30, 30);
  const std::vector<Shown> pair = vblank();
  ASSERT_EQ(pair.size(), 4u);
  EXPECT_NEAR(double(pair[0].middle), color_widen5(20) + (color_widen5(30) - color_widen5(20)) * 0.25, 1.5)
      << "blending again from the second capture";
}

TEST_F(GlBlend, TheRenderThreadRefusesToStartWhileBlendingIsOn) {
  up();
  if (gl_renderer_render_thread_active()) gl_renderer_render_thread_stop();
  gr_use_table(&GL_BACKEND, 1);  // the GPU core draws through OpenGL
  gl_renderer_set_interpolation(1, 0, 120, 0, 60);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
  EXPECT_EQ(gl_renderer_render_thread_active(), 0);
  gl_renderer_set_interpolation(0, 0, 120, 0, 60);
  EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
  EXPECT_EQ(gl_renderer_render_thread_active(), 1);
  gl_renderer_render_thread_stop();
  if (!gl_render_thread_forced()) gr_use_table(nullptr, 0);
}

}  // namespace
}  // namespace kelvantor::test::gl_blend_test
