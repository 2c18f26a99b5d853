// Native-widescreen surfaces of the OpenGL renderer through the backend's
// wide slots: the band copy and margins, the software renderer's wide
// surface, slot limits, read-outs, target stencils, live scale steps, the
// render thread and the wide present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/gpu_timeline.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_projective.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_wide.h"

namespace kelvantor::test::gl_wide_test {
namespace {

using Vram = std::vector<uint16_t>;
using namespace glr;

TEST(GlWideTables, NotedDrawsAblationAndTargetRectangles) {
  // A slot that looks allocated (no GL call is made by these).
  g_wide_w = 428;
  g_wide_off = 54;
  s_wide_fbo[0] = 77;
  s_wide_base[0] = 0;
  s_wst_x0[0] = s_wst_x1[0] = s_wst_y0[0] = s_wst_y1[0] = 0;
  const float verts[3][2] = {{10.2f, 30.0f}, {20.7f, 40.5f}, {15.0f, 35.0f}};
  wst_note_draw(77, &verts[0][0], 3, 2, 54, 0, 1.0f, 0.0f);
  EXPECT_EQ(s_wst_x0[0], 62);
  EXPECT_EQ(s_wst_x1[0], 78);
  EXPECT_EQ(s_wst_y0[0], 28);
  EXPECT_EQ(s_wst_y1[0], 44);
  // A mask-tested draw, another target or no vertices: nothing.
  const float far[1][2] = {{300.0f, 300.0f}};
  wst_note_draw(77, &far[0][0], 1, 2, 54, 1, 1.0f, 0.0f);
  wst_note_draw(78, &far[0][0], 1, 2, 54, 0, 1.0f, 0.0f);
  wst_note_draw(77, &far[0][0], 0, 2, 54, 0, 1.0f, 0.0f);
  EXPECT_EQ(s_wst_x1[0], 78);
  // Growing to the bounding box, clamped to the surface.
  wst_add(0, 400, 500, 500, 600);
  EXPECT_EQ(s_wst_x1[0], 428);
  EXPECT_EQ(s_wst_y1[0], 512);
  EXPECT_EQ(s_wst_x0[0], 62);
  wst_add(7, 0, 0, 10, 10);  // no such slot
  // A stretched draw: x scale 2 about centre 100.
  s_wst_x0[0] = s_wst_x1[0] = 0;
  const float near[2][2] = {{90.0f, 0.0f}, {110.0f, 1.0f}};
  wst_note_draw(77, &near[0][0], 2, 2, 0, 0, 2.0f, 100.0f);
  EXPECT_EQ(s_wst_x0[0], 78);
  EXPECT_EQ(s_wst_x1[0], 123);
  s_wide_fbo[0] = 0;
  s_wide_base[0] = -1;
  g_wide_w = g_wide_off = 0;

  const int ablate[][2] = {{0, 0}, {3, 3}, {5, 0}, {-1, 0}, {2, 2}, {4, 0}};
  for (const auto& a : ablate) EXPECT_EQ(gl_renderer_set_ws_ablate(a[0]), a[1]) << a[0];
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
  EXPECT_EQ(gl_renderer_set_wide_fast(7), 1);
  EXPECT_EQ(gl_renderer_set_wide_fast(0), 0);
  EXPECT_EQ(gl_renderer_set_wide_fast(1), 1);
}

class GlWide : public GlTest {
 protected:
  void TearDown() override {
    gl_renderer_set_ws_ablate(0);
    gl_renderer_set_wide_fast(1);
    gl_renderer_render_thread_stop();
    GlTest::TearDown();
    gl_renderer_set_dynamic_resolution(0);  // the renderer keeps it past shutdown
    gr_use_table(nullptr, 0);
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_WIDE_STENCIL_FULL");
  }
  void up(int scale, uint32_t seed = 428) {
    vram_ = patterned_vram(seed);
    bring_up(vram_.data(), scale);
  }
  // Up at `scale` with a 428-wide surface (margins 54) cleared and the
  // target at base 0.
  GrBackend wide_up(int scale) {
    up(scale);
    const GrBackend t = table();
    base_draw_state(t);
    t.wide_configure(428, 54);
    EXPECT_NE(t.wide_set_target(0), nullptr);
    t.wide_clear(0, 0, 512, 0x0000);
    return t;
  }
  Vram vram_;
};

struct Wide {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

Wide read_wide(const GrBackend& t, int base, int rows, int scale) {
  Wide out;
  out.w = 428 * scale;
  out.h = rows * scale;
  out.px.assign(size_t(out.w) * out.h, 0);
  EXPECT_EQ(t.render_wide_display(out.px.data(), out.w * 4, base, 0, rows), out.w * out.h);
  return out;
}

// Flat triangles: one inside the band, one left of it, one right of it.
void wide_scene(const GrBackend& t) {
  t.fill_rect(0, 0, 320, 240, 0x1084);
  t.draw_flat_triangle(20, 20, 200, 40, 60, 200, 0x001F);
  t.draw_flat_triangle(-40, 30, -10, 40, -30, 120, 0x03E0);
  t.draw_flat_triangle(330, 50, 370, 60, 340, 150, 0x7C00);
}

TEST_F(GlWide, BandComesFromTheInternalSurfaceAndMarginsTakeTheOutsideDraws) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const GrBackend t = wide_up(scale);
    wide_scene(t);
    const Wide wide = read_wide(t, 0, 240, scale);
    std::vector<uint32_t> inner(size_t(320 * scale) * 240 * scale);
    int ow = 0, oh = 0;
    ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, inner.data(), 320 * scale * 4, int(inner.size()), &ow, &oh),
              int(inner.size()));
    for (int y = 0; y < 240 * scale; ++y)
      for (int x = 0; x < 320 * scale; ++x)
        ASSERT_EQ(wide.at(54 * scale + x, y), inner[size_t(y) * ow + x]) << x << "," << y;
    // The triangle at x = -40 lands in the left margin (wide-local 14..44),
    // the one right of the picture in the right margin.
    EXPECT_EQ(wide.at(30 * scale, 50 * scale) & 0xFFFFFF, 0x00F800u) << "left margin (green)";
    EXPECT_EQ(wide.at(0, 50 * scale) & 0xFFFFFF, 0u);
    EXPECT_NE(wide.at(400 * scale, 80 * scale) & 0xFFFFFF, 0u) << "right margin";
    shut_down();
  }
}

TEST_F(GlWide, MatchesTheSoftwareRenderersWideSurfaceAtScaleOne) {
  const GrBackend t = wide_up(1);
  t.wide_clear_margins(0, 0, 240, 0x4210, 3);
  wide_scene(t);
  const Wide gl = read_wide(t, 0, 240, 1);
  shut_down();

  Vram sw_vram = patterned_vram(428);
  sw_renderer_init(sw_vram.data());
  sw_renderer_set_scale(1);
  sw_set_draw_area(0, 0, 1023, 511);
  sw_set_draw_offset(0, 0);
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(0, 0);
  sw_wide_configure(428, 54);
  ASSERT_NE(sw_wide_set_target(0), nullptr);
  sw_wide_clear(0, 0, 512, 0x0000);
  sw_wide_clear_margins(0, 0, 240, 0x4210, 3);
  sw_fill_rect(0, 0, 320, 240, 0x1084);
  sw_draw_flat_triangle(20, 20, 200, 40, 60, 200, 0x001F);
  sw_draw_flat_triangle(-40, 30, -10, 40, -30, 120, 0x03E0);
  sw_draw_flat_triangle(330, 50, 370, 60, 340, 150, 0x7C00);
  std::vector<uint32_t> sw(size_t(428) * 240);
  ASSERT_EQ(sw_render_wide_display(sw.data(), 428 * 4, 0, 0, 240), 428 * 240);
  sw_wide_configure(0, 0);
  int differ = 0;
  // The margins: the band is the internal surface's on OpenGL (fast path).
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 428; x = x == 53 ? 374 : x + 1)
      if ((gl.at(x, y) & 0xF8F8F8) != (sw[size_t(y) * 428 + x] & 0xF8F8F8) && differ++ < 5)
        ADD_FAILURE() << x << "," << y << " gl " << std::hex << gl.at(x, y) << " sw " << sw[size_t(y) * 428 + x];
  EXPECT_EQ(differ, 0);
}

TEST_F(GlWide, SlotsReadOutsAndLimits) {
  up(2);
  const GrBackend t = table();
  base_draw_state(t);
  t.wide_configure(428, 54);
  for (int base : {0, 320, 640, 960}) EXPECT_NE(t.wide_set_target(base), nullptr) << base;
  EXPECT_EQ(t.wide_set_target(100), nullptr) << "a fifth base gets no target";
  EXPECT_NE(t.wide_set_target(320), nullptr) << "a known base keeps its slot";
  t.wide_configure(428, 60);
  EXPECT_NE(s_wide_fbo[3], 0u) << "a margin change keeps the surfaces";
  t.wide_configure(400, 40);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s_wide_fbo[i], 0u) << "a width change frees every slot";
  t.wide_configure(428, 54);
  ASSERT_NE(t.wide_set_target(0), nullptr);
  t.wide_clear(0, 0, 512, 0xFFFF);

  const int w = 428 * 2, h = 1024;
  std::vector<uint32_t> all(size_t(w) * h, 0xDEADBEEFu);
  int ow = 0, oh = 0;
  EXPECT_EQ(t.wide_dump_full(all.data(), uint32_t(w * (h - 1)), &ow, &oh, 0), w * (h - 1));
  EXPECT_EQ(ow, w);
  EXPECT_EQ(oh, h - 1);
  EXPECT_EQ(all[size_t(w) * (h - 1)], 0xDEADBEEFu) << "the last row is not written";
  EXPECT_EQ(t.wide_dump_full(all.data(), 0, &ow, &oh, 0), 0) << "capacity 0 writes nothing";
  EXPECT_EQ(t.wide_dump_full(all.data(), uint32_t(w - 1), &ow, &oh, 0), 0) << "not one row fits";
  EXPECT_EQ(t.wide_dump_full(all.data(), uint32_t(w * h), &ow, &oh, 640), 0) << "no slot";
  EXPECT_EQ(t.wide_dump_full(all.data(), uint32_t(w * h), &ow, &oh, 0), w * h);
  EXPECT_EQ(all[0] >> 24, 0xFFu) << "alpha is the mask bit";

  // Margin clears by side; none when the margins meet.
  t.wide_clear_margins(0, 0, 10, 0x001F, 1);
  t.wide_clear_margins(0, 10, 10, 0x03E0, 2);
  const Wide m = read_wide(t, 0, 20, 2);
  EXPECT_EQ(m.at(10, 5) & 0xFFFFFF, 0xF80000u);
  EXPECT_EQ(m.at(800, 5) & 0xFFFFFF, 0xF8F8F8u);
  EXPECT_EQ(m.at(800, 25) & 0xFFFFFF, 0x00F800u);
  EXPECT_EQ(m.at(10, 25) & 0xFFFFFF, 0xF8F8F8u);
  t.wide_configure(428, 214);
  t.wide_clear_margins(0, 0, 10, 0x001F, 3);
  EXPECT_EQ(read_wide(t, 0, 10, 2).at(800, 5) & 0xFFFFFF, 0xF8F8F8u);
  // Width 0: native widescreen off.
  t.wide_configure(0, 0);
  EXPECT_EQ(g_wide_w, 0);
  EXPECT_EQ(t.wide_set_target(0), nullptr);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
}

TEST_F(GlWide, SurfaceBeyondTheLimitPresentsFourThirdsOnce) {
  setenv("PSX_GL_MAX_DIM", "1100", 1);
  up(1);
  const GrBackend t = table();
  t.wide_configure(1000, 340);
  EXPECT_NE(t.wide_set_target(0), nullptr);
  shut_down();
  up(1);
  const GrBackend u = table();
  u.wide_configure(1200, 440);
  testing::internal::CaptureStdout();
  EXPECT_EQ(u.wide_set_target(0), nullptr);
  EXPECT_EQ(u.wide_set_target(320), nullptr);
  EXPECT_EQ(u.wide_clear(0, 0, 10, 0), nullptr);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "kelvantor: GL native-wide surface 1200x512 at 1x exceeds the GPU limit 1100; presenting 4:3\n");
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
}

// A mask-checked draw in the margins keeps the pixels whose mask bit was set
// by a texture (the stencil rebuilt from alpha when the check turns on).
void mask_margin_case(const GrBackend& t, Wide* out) {
  base_draw_state(t, true);
  std::vector<uint16_t> tex(16 * 16);
  for (int i = 0; i < 256; ++i) tex[size_t(i)] = (i / 16) < 8 ? uint16_t(0x8000 | 0x001F) : uint16_t(0x001F);
  t.vram_transfer_in(640, 0, 16, 16, tex.data());
  t.wide_configure(428, 54);
  ASSERT_NE(t.wide_set_target(0), nullptr);
  t.wide_clear(0, 0, 512, 0x0000);
  t.draw_textured_rect(-40, 20, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
  t.set_mask_bits(0, 1);
  t.draw_flat_rect(-45, 10, 30, 40, 0x03E0);
  t.set_mask_bits(0, 0);
  *out = read_wide(t, 0, 60, 2);
}

TEST_F(GlWide, MaskCheckedMarginDrawIsBlockedExactlyWhereTheBitIsSet) {
  for (const char* full : {"0", "1"}) {
    SCOPED_TRACE(full);
    setenv("PSX_GL_WIDE_STENCIL_FULL", full, 1);
    up(2);
    Wide w;
    mask_margin_case(table(), &w);
    // Texture rows 0..7 carry the mask bit (wide-local x 14..29, y 20..27).
    for (int y = 20; y < 36; ++y)
      for (int x = 14; x < 30; ++x) {
        const uint32_t c = w.at(x * 2 + 1, y * 2 + 1) & 0xFFFFFF;
        EXPECT_EQ(c, y < 28 ? 0xF80000u : 0x00F800u) << x << "," << y;
      }
    EXPECT_EQ(w.at(10 * 2, 15 * 2) & 0xFFFFFF, 0x00F800u) << "outside the texture the draw lands";
    shut_down();
  }
}

TEST_F(GlWide, LiveStepsCarryTheWideSurface) {
  const GrBackend t = wide_up(2);
  wide_scene(t);
  t.draw_gouraud_triangle(-50, 200, 0x001F, -5, 215, 0x7C00, -30, 300, 0x03E0);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 2);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  const Wide before = read_wide(t, 0, 512, 2);
  ASSERT_EQ(gl_renderer_set_internal_scale_live(3), 3);
  DynresStats st{};
  gl_renderer_dynres_stats(&st);
  EXPECT_GE(st.wide_reallocs, 3u);
  const Wide after = read_wide(t, 0, 512, 3);
  // Margins: every new sub-pixel from the old one at the same place in the
  // same native pixel.
  for (int y = 0; y < after.h; ++y)
    for (int x = 0; x < 54 * 3; ++x) {
      const int ox = (x / 3) * 2 + (x % 3) * 2 / 3, oy = (y / 3) * 2 + (y % 3) * 2 / 3;
      ASSERT_EQ(after.at(x, y), before.at(ox, oy)) << x << "," << y;
    }
  EXPECT_NE(t.wide_set_target(0), nullptr) << "the slot is still the target's";
}

// One channel of a 15-bit colour as the surfaces hold it.
float basis(int k) { return s_accurate_blend ? float(k * 8) / 255.0f : float(k) / 31.0f; }
int to8(float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The 8-bit RGB a feedback of source colour `src` over destination `dst`
// gives, by the blending arithmetic of each semi-transparency mode.
uint32_t feedback_expect(uint16_t src, uint16_t dst, int mode, int raw, const int mod[3]) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    float sv = basis((src >> (5 * c)) & 31);
    if (!raw) sv = std::clamp(sv * float(mod[c]) / 255.0f * 2.0f, 0.0f, 1.0f);
    const float dv = basis((dst >> (5 * c)) & 31);
    const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f, quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
    float v = sv;
    if (mode >= 0) {
      switch (mode & 3) {
        case 0: v = half * sv + half * dv; break;
        case 1: v = sv + dv; break;
        case 2: v = dv - sv; break;
        default: v = dv + quarter * sv; break;
      }
    }
    out |= uint32_t(to8(v)) << (16 - 8 * c);
  }
  return out;
}

void expect_near_rgb(uint32_t got, uint32_t want, const std::string& what) {
  for (int sh : {0, 8, 16}) {
    const int g = int((got >> sh) & 0xFF), w = int((want >> sh) & 0xFF);
    EXPECT_LE(std::abs(g - w), 1) << what << std::hex << " got " << got << " want " << want;
  }
}

// Feedback rectangles: a rectangle of the wide surface at base 320 drawn
// into the target at base 0, in the left margin (wide-local 14..33, rows
// 10..19), by every mode, raw and modulated.
TEST_F(GlWide, FeedbackRectanglesFollowTheBlendArithmetic) {
  constexpr uint16_t kSrc = 8 | 16 << 5 | 24 << 10 | 0x8000, kDst = 20 | 10 << 5 | 4 << 10 | 0x8000;
  const int mod[3] = {64, 128, 255};
  struct Case {
    int mode, raw;
  } cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {-1, 0}, {0, 0}, {1, 0}, {6, 1}};
  for (int scale : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " mode " << c.mode << " raw " << c.raw);
      const GrBackend t = wide_up(scale);
      ASSERT_NE(t.wide_set_target(320), nullptr);
      t.wide_clear(320, 0, 512, kSrc);
      t.wide_clear(320, 0, 2, 0x0000);  // rows 0..1: the transparent word
      ASSERT_NE(t.wide_set_target(0), nullptr);
      t.wide_clear(0, 0, 512, kDst);
      for (int i = 0; i < 4; ++i) s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
      // Source column 280 is wide-local 14 of the base-320 surface; rows
      // 8.. of the source land on rows 10.. (the first two rows of the
      // rectangle come from the transparent rows 0..1 when sy = 0).
      t.wide_feedback_rect(320, 280, 0, -40, 8, 20, 12, mod[0], mod[1], mod[2], c.raw, c.mode);
      // The drawn rectangle joins the target's stencil rectangle.
      const int slot = wide_slot_of(g_wide_cur);
      ASSERT_GE(slot, 0);
      EXPECT_EQ(s_wst_x0[slot], 14);
      EXPECT_EQ(s_wst_x1[slot], 34);
      EXPECT_EQ(s_wst_y0[slot], 8);
      EXPECT_EQ(s_wst_y1[slot], 20);
      const Wide w = read_wide(t, 0, 40, scale);
      const uint32_t want = feedback_expect(kSrc, kDst, c.mode, c.raw, mod);
      const uint32_t dst = feedback_expect(kDst, kDst, -1, 1, mod);
      for (int y : {10, 15, 19})
        for (int x : {14, 20, 33})
          expect_near_rgb(w.at(x * scale + scale - 1, y * scale), want, "inside ");
      expect_near_rgb(w.at(14 * scale, 8 * scale), dst, "transparent source word ");
      expect_near_rgb(w.at(13 * scale, 12 * scale), dst, "left of the rectangle ");
      expect_near_rgb(w.at(34 * scale, 12 * scale), dst, "right of the rectangle ");
      expect_near_rgb(w.at(20 * scale, 20 * scale), dst, "below the rectangle ");
      shut_down();
    }
  }
}

TEST_F(GlWide, FeedbackRectangleRefusalsAndRepeats) {
  const GrBackend t = wide_up(2);
  constexpr uint16_t kA = 21 | 13 << 5 | 7 << 10 | 0x8000, kB = 3 | 30 << 5 | 17 << 10 | 0x8000;
  const int mod[3] = {128, 128, 128};
  ASSERT_NE(t.wide_set_target(320), nullptr);
  t.wide_clear(320, 0, 512, kA);
  ASSERT_NE(t.wide_set_target(0), nullptr);
  t.wide_clear(0, 0, 512, kB);
  const uint32_t b8 = feedback_expect(kB, kB, -1, 1, mod);
  // Nothing drawn: the source is the target itself, no surface has the
  // source base, an empty size, no target.
  t.wide_feedback_rect(0, 0, 0, -40, 0, 20, 20, 128, 128, 128, 1, -1);
  t.wide_feedback_rect(640, 0, 0, -40, 0, 20, 20, 128, 128, 128, 1, -1);
  t.wide_feedback_rect(320, 280, 0, -40, 0, 0, 20, 128, 128, 128, 1, -1);
  t.wide_feedback_rect(320, 280, 0, -40, 0, 20, 0, 128, 128, 128, 1, -1);
  t.wide_disable_target();
  t.wide_feedback_rect(320, 280, 0, -40, 0, 20, 20, 128, 128, 128, 1, -1);
  ASSERT_NE(t.wide_set_target(0), nullptr);
  expect_near_rgb(read_wide(t, 0, 20, 2).at(30, 10), b8, "refused feedback drew ");

  // Ten mode-0 feedbacks of a surface holding the destination's own
  // colour leave its 5-bit colour unchanged (no drift brighter), and
  // ping-ponging two surfaces never goes above the brighter start.
  ASSERT_NE(t.wide_set_target(320), nullptr);
  t.wide_clear(320, 0, 512, kB);
  ASSERT_NE(t.wide_set_target(0), nullptr);
  for (int i = 0; i < 10; ++i) t.wide_feedback_rect(320, 280, 0, -40, 0, 20, 20, 128, 128, 128, 0, 0);
  const Wide same = read_wide(t, 0, 20, 2);
  EXPECT_EQ(same.at(30, 10) & 0xF8F8F8, b8 & 0xF8F8F8) << std::hex << same.at(30, 10);
  t.wide_clear(320, 0, 512, kA);
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(t.wide_set_target(i & 1 ? 320 : 0), nullptr);
    t.wide_feedback_rect(i & 1 ? 0 : 320, i & 1 ? -40 : 280, 0, i & 1 ? 280 : -40, 0, 20, 20, 128, 128, 128, 0, 0);
  }
  const uint32_t a8 = feedback_expect(kA, kA, -1, 1, mod);
  const Wide ping = read_wide(t, 0, 20, 2);
  for (int sh : {0, 8, 16})
    EXPECT_LE((ping.at(30, 10) >> sh) & 0xF8, std::max((a8 >> sh) & 0xF8, (b8 >> sh) & 0xF8)) << sh;
}

// Commands 22 to 28 recorded for the render thread leave the same wide
// surface as the direct path.
void wide_sequence(const GrBackend& t) {
  base_draw_state(t, true);
  std::vector<uint16_t> tex(64 * 64);
  for (int i = 0; i < 64 * 64; ++i) tex[size_t(i)] = uint16_t((i * 37) & 0x7FFF) | 1;
  t.vram_transfer_in(640, 0, 64, 64, tex.data());
  t.wide_configure(428, 54);
  t.wide_set_view(0, 0, 0, 0);
  t.wide_set_target(0);
  t.wide_clear(0, 0, 512, 0x0421);
  t.wide_clear_margins(0, 0, 100, 0x4210, 1);
  wide_scene(t);
  const GlProjectedVertex tri[3] = {{{-50.0 * 2, 30.0 * 2, 2, 0, 0, 1, 1, 1}},
                                    {{100.0 * 3, 40.0 * 3, 3, 63, 0, 1, 1, 1}},
                                    {{-20.0 * 1.5, 200.0 * 1.5, 1.5, 0, 63, 1, 1, 1}}};
  EXPECT_EQ(gl_renderer_draw_projected_triangle(tri, 10 | 2 << 7, 0, 0, 1, -1, 1), 1);
  t.wide_set_target(320);
  t.wide_clear(320, 0, 512, 0x7C00);
  t.wide_feedback_rect(0, -40, 20, 280, 30, 30, 100, 100, 160, 200, 0, 1);
  t.wide_disable_target();
  t.draw_flat_triangle(-40, 300, -10, 310, -30, 400, 0x03E0);  // no target: VRAM only
}

TEST_F(GlWide, RenderThreadGivesTheDirectPicture) {
  std::vector<uint32_t> dumps[2][2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    up(2);
    gr_use_table(&GL_BACKEND, 1);
    if (threaded) ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const GrBackend t = table();
    wide_sequence(t);
    gl_renderer_render_thread_sync("wide_test");
    for (int k = 0; k < 2; ++k) {
      dumps[threaded][k].assign(size_t(856) * 1024, 0);
      int w = 0, h = 0;
      EXPECT_EQ(GL_BACKEND.wide_dump_full(dumps[threaded][k].data(), 856 * 1024, &w, &h, k * 320), 856 * 1024);
    }
    gl_renderer_render_thread_stop();
    shut_down();
    gr_use_table(nullptr, 0);
  }
  EXPECT_TRUE(dumps[0][0] == dumps[1][0]);
  EXPECT_TRUE(dumps[0][1] == dumps[1][1]);
}

TEST_F(GlWide, WidePresentShowsTheTargetAndRecordsItsPath) {
  const GrBackend t = wide_up(2);
  wide_scene(t);
  EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, 0), 0) << "no target has that base";
  const uint64_t noted = gpu_timeline_total();
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
  PresRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
  EXPECT_EQ(r.kind, 1);
  // The timeline notes one present of path 1 at the surface's base and row.
  ASSERT_EQ(gpu_timeline_total(), noted + 1);
  GpuTimelineEvent e{};
  ASSERT_EQ(gpu_timeline_get(noted, &e), 1);
  EXPECT_EQ(e.kind, 6);
  EXPECT_EQ(e.arg, 1u);
  EXPECT_EQ(e.value, 0u);
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 16, 200, 0), 1);
  ASSERT_EQ(gpu_timeline_get(noted + 1, &e), 1);
  EXPECT_EQ(e.value, 16u << 16);
  EXPECT_EQ(r.src_w, 428);
  EXPECT_EQ(gl_renderer_projective_supported(), 1) << "a target is current";
  t.wide_disable_target();
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
}

}  // namespace
}  // namespace kelvantor::test::gl_wide_test
