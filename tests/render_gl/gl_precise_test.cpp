// Precise triangles: the depth-clear rules, seam widening with its
// attribute and depth re-derivation, the clipping of projected triangles
// (tables without a GPU); then depth testing, seams and perspective-correct
// projected triangles drawn by OpenGL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_projective.h"
#include "render_gl/gl_renderer.h"

namespace kelvantor::test::gl_precise_test {
namespace {

using Vram = std::vector<uint16_t>;
using namespace glr;

// ---- depth clears ------------------------------------------------------------

struct DepthStart {
  uint8_t used, need_clear;
  float last_avg, threshold;
};

void depth_state(const DepthStart& s) {
  s_depth_used = s.used;
  s_depth_need_clear = s.need_clear;
  s_depth_need_reason = -1;
  s_depth_last_avg = s.last_avg;
  s_pgxp_depth_threshold = s.threshold;
}

TEST(GlPreciseDepth, ClearRuleTable) {
  struct Case {
    DepthStart start;
    float mean;
    bool clear;
    int reason;  // pending reason afterwards (-1: none recorded)
  };
  const Case cases[] = {
      {{1, 1, 900.0f, 4096.0f}, 5000.0f, true, 3},    // a jump to farther depth
      {{1, 1, 5000.0f, 4096.0f}, 900.0f, false, -1},  // nearer: no clear
      {{1, 1, 900.0f, 4096.0f}, 4995.0f, false, -1},  // below the threshold
      {{1, 1, 900.0f, 0.0f}, 50000.0f, false, -1},    // threshold 0: never
      {{1, 1, 900.0f, -5.0f}, 50000.0f, false, -1},
      {{0, 1, 900.0f, 4096.0f}, 5000.0f, false, -1},  // depth not used yet
      {{1, 0, 900.0f, 4096.0f}, 1000.0f, true, -1},   // a pending clear (its reason kept)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "last " << c.start.last_avg << " mean " << c.mean << " threshold "
                                    << c.start.threshold);
    depth_state(c.start);
    const float z[3] = {c.mean, c.mean, c.mean};
    EXPECT_EQ(depth_rule(z), c.clear);
    EXPECT_EQ(s_depth_need_reason, c.reason);
    EXPECT_FLOAT_EQ(s_depth_last_avg, c.mean);
    EXPECT_EQ(s_depth_need_clear, 1);
  }
  s_pgxp_depth_threshold = 4096.0f;
}

TEST(GlPreciseDepth, ReasonsOneTwoFourOnlyAfterDepthWasUsed) {
  for (int reason : {1, 2, 4}) {
    SCOPED_TRACE(reason);
    depth_state({0, 1, 0.0f, 4096.0f});
    depth_note_reason(reason);
    EXPECT_EQ(s_depth_need_clear, 1) << "nothing recorded before a depth-tested triangle";
    EXPECT_EQ(s_depth_need_reason, -1);
    depth_state({1, 1, 0.0f, 4096.0f});
    depth_note_reason(reason);
    EXPECT_EQ(s_depth_need_clear, 0);
    EXPECT_EQ(s_depth_need_reason, reason);
    depth_note_reason(reason);  // a second one overwrites the same pending state
    EXPECT_EQ(s_depth_need_reason, reason);
  }
  depth_state({0, 1, 0.0f, 4096.0f});
  depth_note_reason(0);
  EXPECT_EQ(s_depth_need_clear, 0) << "reason 0 always";
  EXPECT_EQ(s_depth_need_reason, 0);
}

TEST(GlPreciseDepth, SettingsKeepTheirDefaultsWhenMalformed) {
  struct Case {
    const char* text;
    float want;
  };
  const Case cases[] = {{nullptr, 7.0f}, {"", 7.0f},    {"abc", 7.0f},   {"12x", 7.0f},
                        {"nan", 7.0f},   {"inf", 7.0f}, {"512", 512.0f}, {"0.25", 0.25f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(precise_env_float(c.text, 7.0f), c.want) << (c.text ? c.text : "-");
  setenv("PSX_PGXP_DEPTH_NEAR", "fast", 1);
  setenv("PSX_PGXP_DEPTH_TOL", "3", 1);
  setenv("PSX_PGXP_SEAM_PX", "-2", 1);
  precise_reset_env_for_test();
  EXPECT_FLOAT_EQ(depth_near_bound(), 1024.0f);
  EXPECT_FLOAT_EQ(depth_tolerance(), 0.5f) << "clamped";
  EXPECT_FLOAT_EQ(seam_px(), 1.0f);
  unsetenv("PSX_PGXP_DEPTH_NEAR");
  unsetenv("PSX_PGXP_DEPTH_TOL");
  unsetenv("PSX_PGXP_SEAM_PX");
  precise_reset_env_for_test();
  EXPECT_FLOAT_EQ(depth_tolerance(), 0.02f);
  // Widths by seam mode and output scale.
  EXPECT_FLOAT_EQ(seam_width(2, 3), 0.5f);
  EXPECT_FLOAT_EQ(seam_width(1, 4), 0.25f);
  EXPECT_FLOAT_EQ(seam_width(2, 1), 0.0f);
  EXPECT_FLOAT_EQ(seam_width(0, 3), 0.0f);
}

// ---- seams -------------------------------------------------------------------

double moved(float x0, float y0, float x1, float y1) { return std::hypot(double(x1) - x0, double(y1) - y0); }

TEST(GlPreciseSeam, CornersTakeTheirMitreUpToTwiceTheWidth) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char* name;
    float xs[3], ys[3];
    double want[3];  // each corner's displacement in widths
  };
  // An isosceles triangle with a 20-degree apex at corner 0: its base
  // corners are 80 degrees (mitre 1 / sin 40).
  const float apex = 100.0f, half = float(100.0 * std::tan(10.0 * pi / 180.0));
  const double m80 = 1.0 / std::sin(40.0 * pi / 180.0);
  const Case cases[] = {
      {"equilateral (60 degrees)", {0.0f, 100.0f, 50.0f}, {0.0f, 0.0f, float(50.0 * std::sqrt(3.0))}, {2.0, 2.0, 2.0}},
      {"20-degree apex", {0.0f, apex, apex}, {0.0f, -half, half}, {2.0, m80, m80}},
      {"the same, other winding", {0.0f, apex, apex}, {0.0f, half, -half}, {2.0, m80, m80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (float width : {0.5f, 0.25f}) {
      float xs[3], ys[3], w[9];
      std::memcpy(xs, c.xs, sizeof xs);
      std::memcpy(ys, c.ys, sizeof ys);
      ASSERT_EQ(seam_expand(xs, ys, w, width), 1);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(moved(c.xs[k], c.ys[k], xs[k], ys[k]), c.want[k] * width, 1e-3) << "corner " << k;
        // The weights give the new corner from the old ones and sum to 1.
        double x = 0, y = 0, sum = 0;
        for (int i = 0; i < 3; ++i) {
          x += double(w[3 * k + i]) * c.xs[i];
          y += double(w[3 * k + i]) * c.ys[i];
          sum += w[3 * k + i];
        }
        EXPECT_NEAR(x, xs[k], 1e-3);
        EXPECT_NEAR(y, ys[k], 1e-3);
        EXPECT_NEAR(sum, 1.0, 1e-5);
      }
      // Outward: the widened triangle is larger.
      const double a0 = (c.xs[1] - c.xs[0]) * (c.ys[2] - c.ys[0]) - (c.ys[1] - c.ys[0]) * (c.xs[2] - c.xs[0]);
      const double a1 = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (ys[1] - ys[0]) * (xs[2] - xs[0]);
      EXPECT_GT(std::fabs(a1), std::fabs(a0));
    }
  }
}

TEST(GlPreciseSeam, DegenerateTrianglesAndNoWidthStayAsTheyAre) {
  struct Case {
    const char* name;
    float xs[3], ys[3], width;
  };
  const Case cases[] = {
      {"width 0", {0, 10, 0}, {0, 0, 10}, 0.0f},
      {"negative width", {0, 10, 0}, {0, 0, 10}, -1.0f},
      {"collinear", {0, 10, 20}, {0, 10, 20}, 0.5f},
      {"tiny area", {0, 0.001f, 0}, {0, 0, 0.001f}, 0.5f},
      {"tiny edge", {0, 1000, 0}, {0, 0, 0.000005f}, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float xs[3], ys[3], w[9];
    std::memcpy(xs, c.xs, sizeof xs);
    std::memcpy(ys, c.ys, sizeof ys);
    EXPECT_EQ(seam_expand(xs, ys, w, c.width), 0);
    EXPECT_EQ(std::memcmp(xs, c.xs, sizeof xs), 0);
    EXPECT_EQ(std::memcmp(ys, c.ys, sizeof ys), 0);
  }
}

TEST(GlPreciseSeam, AttributesAndDepthsOfTheNewCorners) {
  const float w[9] = {1.2f, -0.1f, -0.1f, -0.1f, 1.2f, -0.1f, 0.0f, 0.5f, 0.5f};
  float attrs[3][2] = {{10, 1}, {20, 2}, {30, 3}};
  const float q[3] = {1.0f, 0.5f, 0.25f};
  float persp[3][2];
  std::memcpy(persp, attrs, sizeof attrs);
  seam_attr(w, &persp[0][0], 2, 2, q);
  EXPECT_NEAR(persp[0][0], 10.25 / 1.125, 1e-4);  // (12 - 1 - 0.75) / (1.2 - 0.05 - 0.025)
  EXPECT_NEAR(persp[2][0], (0.25 * 20 + 0.125 * 30) / 0.375, 1e-4);
  seam_attr(w, &attrs[0][0], 2, 2, nullptr);
  EXPECT_NEAR(attrs[0][0], 7.0, 1e-4);
  EXPECT_NEAR(attrs[0][1], 0.7, 1e-5);
  EXPECT_NEAR(attrs[2][0], 25.0, 1e-4);
  // Non-positive perspective sums fall back to the affine rule.
  float a2[3] = {10, 20, 30};
  const float zero_q[3] = {0, 0, 0};
  seam_attr(w, a2, 1, 1, zero_q);
  EXPECT_NEAR(a2[0], 7.0, 1e-4);

  struct Case {
    float z[3];
    float w0[3];  // corner 0's weights
    float want;
  };
  const Case cases[] = {
      {{2000, 2000, 2000}, {1.2f, -0.1f, -0.1f}, 2000.0f},
      {{100, 200, 300}, {-5, 3, 3}, 100.0f},                     // reciprocal sum <= 0: the old depth
      {{60000, 65000, 65000}, {-0.5f, 0.75f, 0.75f}, 65535.0f},  // clamped to 65535
      {{60000, 70000, 70000}, {-0.5f, 0.75f, 0.75f}, float(1.0 / (-0.5 / 60000 + 1.5 / 70000))},  // 2^31 ceiling
      {{0.5f, 2, 2}, {1, 0, 0}, 1.0f},                                                            // at least 1
  };
  for (const Case& c : cases) {
    float weights[9] = {c.w0[0], c.w0[1], c.w0[2], 0, 1, 0, 0, 0, 1};
    float out[3];
    seam_depths(weights, c.z, out);
    EXPECT_NEAR(out[0], c.want, c.want * 1e-5) << c.z[0];
    EXPECT_NEAR(out[1], std::clamp(c.z[1], 1.0f, 2147483648.0f), 1e-2);
  }
}

// ---- clipping ------------------------------------------------------------------

GlProjectedVertex pv(double x, double y, double w, double u = 0, double v = 0) {
  return GlProjectedVertex{{x * w, y * w, w, u, v, 1, 1, 1}};
}

TEST(GlProjectedClip, BehindTheNearPlaneCrossingAndBounds) {
  GlProjectedVertex out[9];
  const GlProjectedVertex behind[3] = {pv(10, 10, 0.5), pv(50, 10, 0.9), pv(10, 50, 0.2)};
  EXPECT_EQ(clip_projected(behind, -1, 1025, -1, 513, out), 0);

  // One vertex behind w = 1: a quad, drawn as a fan of two.
  const GlProjectedVertex crossing[3] = {pv(10, 10, 0.5, 0, 0), pv(50, 10, 2, 100, 0), pv(10, 50, 2, 0, 100)};
  ASSERT_EQ(clip_projected(crossing, -1, 1025, -1, 513, out), 4);
  int at_near = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(out[i].v[2], 1.0 - 1e-12);
    if (std::fabs(out[i].v[2] - 1.0) < 1e-12) {
      ++at_near;
      // w from 0.5 to 2 reaches 1 a third of the way: every component moves
      // by the same fraction.
      EXPECT_NEAR(out[i].v[3] + out[i].v[4], 100.0 / 3.0, 1e-9);
    }
  }
  EXPECT_EQ(at_near, 2);

  // The right and bottom bounds cut in clip space (x <= right * w).
  const GlProjectedVertex wide[3] = {pv(100, 100, 2), pv(900, 100, 3), pv(100, 400, 1.5)};
  const int n = clip_projected(wide, 50, 300, 50, 200, out);
  ASSERT_GE(n, 3);
  for (int i = 0; i < n; ++i) {
    const double x = out[i].v[0] / out[i].v[2], y = out[i].v[1] / out[i].v[2];
    EXPECT_LE(x, 300 + 1e-9);
    EXPECT_LE(y, 200 + 1e-9);
    EXPECT_GE(x, 50 - 1e-9);
  }
  // Wholly inside: unchanged.
  const GlProjectedVertex inside[3] = {pv(100, 100, 2), pv(120, 100, 3), pv(100, 130, 1.5)};
  ASSERT_EQ(clip_projected(inside, 0, 1024, 0, 512, out), 3);
  int found = 0;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) found += std::memcmp(out[i].v, inside[k].v, sizeof out[i].v) == 0 ? 1 << k : 0;
  EXPECT_EQ(found, 7) << "the same three vertices";
}

// ---- with OpenGL ---------------------------------------------------------------

class GlPrecise : public GlTest {
 protected:
  void TearDown() override {
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    GlTest::TearDown();
  }
  void up(int scale) {
    vram_ = patterned_vram(75);
    bring_up(vram_.data(), scale);
  }
  Vram native() {
    gl_renderer_sync_cpu();
    return vram_;
  }
  Vram vram_;
};

int32_t fx16(double v) { return int32_t(std::lround(v * 65536.0)); }

// A precise flat triangle at depth z.
void precise_flat(const GrBackend& t, const double p[6], float z, uint16_t colour) {
  t.set_precise_triangle(1, fx16(p[0]), fx16(p[1]), fx16(p[2]), fx16(p[3]), fx16(p[4]), fx16(p[5]));
  t.set_depth_triangle(1, z, z, z);
  t.draw_flat_triangle(int(p[0]), int(p[1]), int(p[2]), int(p[3]), int(p[4]), int(p[5]), colour);
}

// A precise textured triangle sampling a 16x16 block of one colour.
void precise_textured(const GrBackend& t, const double p[6], float z, int u0) {
  t.set_precise_triangle(1, fx16(p[0]), fx16(p[1]), fx16(p[2]), fx16(p[3]), fx16(p[4]), fx16(p[5]));
  t.set_depth_triangle(1, z, z, z);
  t.draw_textured_triangle(int(p[0]), int(p[1]), u0, 0, int(p[2]), int(p[3]), u0 + 15, 0, int(p[4]), int(p[5]), u0, 15,
                           0, 0, uint16_t(10 | 2 << 7));
}

TEST_F(GlPrecise, DepthTestedTrianglesGiveTheSamePictureInEitherOrder) {
  const double a[6] = {20, 20, 180, 40, 60, 160};
  const double b[6] = {30, 150, 170, 20, 150, 170};
  for (int textured = 0; textured < 2; ++textured) {
    SCOPED_TRACE(textured ? "textured" : "flat");
    Vram pictures[2];
    for (int order = 0; order < 2; ++order) {
      up(2);
      const GrBackend t = table();
      base_draw_state(t, true);
      std::vector<uint16_t> block(32 * 16);
      for (int i = 0; i < 32 * 16; ++i) block[size_t(i)] = (i % 32) < 16 ? 0x001F : 0x03E0;
      t.vram_transfer_in(640, 0, 32, 16, block.data());
      t.fill_rect(0, 0, 256, 256, 0x4210);
      gl_renderer_set_pgxp_depth(1);
      // Near (2000) red, far (5000) green: a jump below the clear threshold.
      auto draw = [&](int which) {
        if (which == 0) textured ? precise_textured(t, a, 2000.0f, 0) : precise_flat(t, a, 2000.0f, 0x001F);
        else textured ? precise_textured(t, b, 5000.0f, 16) : precise_flat(t, b, 5000.0f, 0x03E0);
      };
      draw(order);
      draw(1 - order);
      pictures[order] = native();
      shut_down();
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
    // The overlap shows the near triangle.
    EXPECT_EQ(pictures[0][size_t(60) * 1024 + 100] & 0x7FFF, 0x001F);
    EXPECT_EQ(pictures[1][size_t(60) * 1024 + 100] & 0x7FFF, 0x001F);
    EXPECT_EQ(pictures[0][size_t(150) * 1024 + 150] & 0x7FFF, 0x03E0) << "the far one where it is alone";
  }
}

TEST_F(GlPrecise, ADepthJumpClearsAndCountsItsReason) {
  up(2);
  const GrBackend t = table();
  base_draw_state(t);
  gl_renderer_set_pgxp_depth(1);
  const double a[6] = {20, 20, 180, 40, 60, 160};
  const uint64_t clears = s_depth_clears, jumps = s_depth_clear_reason[3];
  precise_flat(t, a, 2000.0f, 0x001F);
  EXPECT_EQ(s_depth_clears, clears + 1) << "the first depth-tested triangle clears";
  precise_flat(t, a, 9000.0f, 0x03E0);  // farther by more than 4096: a new scene
  EXPECT_EQ(s_depth_clears, clears + 2);
  EXPECT_EQ(s_depth_clear_reason[3], jumps + 1);
  EXPECT_EQ(native()[size_t(60) * 1024 + 100] & 0x7FFF, 0x03E0) << "the far triangle after the clear";
  // Below the near bound the triangle is not depth-tested.
  const uint64_t tested = s_depth_tris;
  precise_flat(t, a, 500.0f, 0x7C00);
  EXPECT_EQ(s_depth_tris, tested);
}

// Background pixels along the shared edge of two triangles 0.3 px apart.
int seam_gaps(int seam_mode) {
  const GrBackend t = *gl_backend_get();
  base_draw_state(t);
  t.fill_rect(0, 0, 256, 256, 0x7C00);
  gl_renderer_set_pgxp_depth(1);
  gl_renderer_set_pgxp_seam(seam_mode);
  const double first[6] = {10, 10, 110, 10, 10, 110};
  const double second[6] = {110.3, 10.3, 110.3, 110.3, 10.3, 110.3};
  precise_flat(t, first, 2000.0f, 0x03E0);
  precise_flat(t, second, 2000.0f, 0x03E0);
  const int s = 3;
  std::vector<uint32_t> px(size_t(100 * s) * 100 * s);
  int w = 0, h = 0;
  EXPECT_EQ(gl_read_display_argb(10, 10, 100, 100, px.data(), 100 * s * 4, int(px.size()), &w, &h), int(px.size()));
  int gaps = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Near the diagonal x + y = 100 (native, from the corner at 10, 10),
      // away from the outer edges.
      const double nx = (x + 0.5) / s, ny = (y + 0.5) / s;
      if (std::fabs(nx + ny - 100.6) > 2.0 || nx < 5 || ny < 5 || nx > 95 || ny > 95) continue;
      const uint32_t c = px[size_t(y) * w + x];
      if ((c & 0xFF) > 0x80 && (c >> 8 & 0xFF) < 0x40) ++gaps;  // the blue background
    }
  return gaps;
}

TEST_F(GlPrecise, SeamModeTwoClosesTheCrackBetweenNeighbours) {
  up(3);
  EXPECT_GT(seam_gaps(0), 20) << "without widening the background shows along the edge";
  shut_down();
  up(3);
  const uint64_t widened = s_seam_tris;
  EXPECT_EQ(seam_gaps(2), 0);
  EXPECT_EQ(s_seam_tris, widened + 2);
}

// ---- projected triangles -----------------------------------------------------

struct Corner {
  double x, y, w, u, v;
};

// Perspective-correct (u, v) at native point (px, py) of triangle abc, or
// false outside it (with a margin of one pixel).
bool persp_uv(const Corner& a, const Corner& b, const Corner& c, double px, double py, double* u, double* v) {
  const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  double l[3];
  const Corner* p[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    const Corner& s = *p[(i + 1) % 3];
    const Corner& e = *p[(i + 2) % 3];
    l[i] = ((e.x - s.x) * (py - s.y) - (e.y - s.y) * (px - s.x)) / area;
    const double edge = std::hypot(e.x - s.x, e.y - s.y);
    if (l[i] * std::fabs(area) / edge < 1.5) return false;
  }
  double d = 0, nu = 0, nv = 0;
  for (int i = 0; i < 3; ++i) {
    d += l[i] / p[i]->w;
    nu += l[i] * p[i]->u / p[i]->w;
    nv += l[i] * p[i]->v / p[i]->w;
  }
  *u = nu / d;
  *v = nv / d;
  return true;
}

uint16_t texel_word(int u, int v) { return uint16_t(((u * 7 + v * 13) & 0x3FF) | (v & 31) << 10 | 1); }

void upload_texture(const GrBackend& t) {
  std::vector<uint16_t> tex(64 * 64);
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 64; ++u) tex[size_t(v) * 64 + u] = texel_word(u, v);
  t.vram_transfer_in(640, 0, 64, 64, tex.data());
}

void draw_quad(const Corner q[4]) {
  auto vtx = [](const Corner& c) { return GlProjectedVertex{{c.x * c.w, c.y * c.w, c.w, c.u, c.v, 1, 1, 1}}; };
  const GlProjectedVertex t1[3] = {vtx(q[0]), vtx(q[1]), vtx(q[2])};
  const GlProjectedVertex t2[3] = {vtx(q[1]), vtx(q[3]), vtx(q[2])};
  const uint16_t tpage = 10 | 2 << 7;
  EXPECT_EQ(gl_renderer_draw_projected_triangle(t1, tpage, 0, 0, 1, -1, 1), 1);
  EXPECT_EQ(gl_renderer_draw_projected_triangle(t2, tpage, 0, 0, 1, -1, 1), 1);
}

const Corner kQuad[4] = {{40, 30, 1, 0, 0}, {280, 40, 2, 63.9, 0}, {30, 200, 3, 0, 63.9}, {300, 220, 4, 63.9, 63.9}};

TEST_F(GlPrecise, ProjectedQuadSamplesThePerspectiveCorrectTexel) {
  up(1);
  const GrBackend t = table();
  base_draw_state(t, true);
  upload_texture(t);
  EXPECT_EQ(gl_renderer_projective_supported(), 0) << "no native-wide target is current";
  draw_quad(kQuad);
  const Vram v = native();
  int checked = 0, affine_differs = 0;
  const int tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      for (const auto& tri : tris) {
        double u = 0, vv = 0;
        if (!persp_uv(kQuad[tri[0]], kQuad[tri[1]], kQuad[tri[2]], x, y, &u, &vv)) continue;
        if (std::fabs(u - std::round(u)) < 0.1 || std::fabs(vv - std::round(vv)) < 0.1) continue;
        const uint16_t want = texel_word(int(u), int(vv));
        ASSERT_EQ(v[size_t(y) * 1024 + x] & 0x7FFF, want) << "pixel " << x << "," << y << " uv " << u << "," << vv;
        ++checked;
        // The affine texel differs here often enough for the test to see it.
        Corner a = kQuad[tri[0]], b = kQuad[tri[1]], c = kQuad[tri[2]];
        a.w = b.w = c.w = 1;
        double au = 0, av = 0;
        if (persp_uv(a, b, c, x, y, &au, &av) && (int(au) != int(u) || int(av) != int(vv))) ++affine_differs;
      }
    }
  EXPECT_GT(checked, 20000);
  EXPECT_GT(affine_differs, checked / 4);
}

TEST_F(GlPrecise, ProjectedTrianglesBehindOrNotFiniteDrawNothing) {
  up(1);
  const GrBackend t = table();
  base_draw_state(t, true);
  upload_texture(t);
  const Vram before = native();
  const GlProjectedVertex behind[3] = {pv(10, 10, 0.5), pv(90, 10, 0.9), pv(10, 90, 0.7)};
  EXPECT_EQ(gl_renderer_draw_projected_triangle(behind, 10 | 2 << 7, 0, 0, 1, -1, 1), 0);
  GlProjectedVertex bad[3] = {pv(10, 10, 2), pv(90, 10, 2), pv(10, 90, 2)};
  bad[1].v[3] = std::nan("");
  EXPECT_EQ(gl_renderer_draw_projected_triangle(bad, 10 | 2 << 7, 0, 0, 1, -1, 1), 0);
  bad[1].v[3] = 0;
  bad[2].v[2] = INFINITY;
  EXPECT_EQ(gl_renderer_draw_projected_triangle(bad, 10 | 2 << 7, 0, 0, 1, -1, 1), 0);
  EXPECT_EQ(gl_renderer_draw_projected_triangle(nullptr, 0, 0, 0, 1, -1, 1), 0);
  EXPECT_TRUE(native() == before);
}

TEST_F(GlPrecise, RecordedProjectedTrianglesMatchTheDirectPath) {
  Vram results[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    up(2);
    gr_use_table(&GL_BACKEND, 1);
    if (threaded) {
      ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    }
    const GrBackend t = table();
    base_draw_state(t, true);
    upload_texture(t);
    draw_quad(kQuad);
    gl_renderer_render_thread_sync("precise_test");
    results[threaded] = native();
    gl_renderer_render_thread_stop();
    shut_down();
    gr_use_table(nullptr, 0);
  }
  EXPECT_TRUE(results[0] == results[1]);
}

}  // namespace
}  // namespace kelvantor::test::gl_precise_test
