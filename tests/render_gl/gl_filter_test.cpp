// Texture filtering of the OpenGL backend: the filter code each vertex
// carries, and what the bilinear, stable, edge-directed and level-of-detail
// reads draw for magnified and minified 15-bit textures (transparent texels
// stay transparent, texels of the other bit-15 kind do not mix in).
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

namespace kelvantor::test {
namespace {

constexpr int kPageX = 896;                      // 15-bit page 14, row 0
constexpr uint16_t kTpage15 = 14 | 2 << 7;
constexpr uint16_t kBackground = 0x0421;         // (1, 1, 1), no mask bit
constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;

int red(uint16_t w) { return w & 31; }
int blue(uint16_t w) { return (w >> 10) & 31; }

class GlFilter : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    vram_.assign(1024 * 512, kBackground);
    bring_up(vram_.data(), 1);
    base_draw_state(GL_BACKEND, true);
  }
  void TearDown() override {
    GL_BACKEND.set_texture_filter(0);
    gl_renderer_set_texture_lod(0, 1);
    GlTest::TearDown();
  }
  // A w x h texture at the page origin, texel (u, v) = fn(u, v).
  void texture(int w, int h, const std::function<uint16_t(int, int)>& fn) {
    std::vector<uint16_t> t(size_t(w) * size_t(h));
    for (int v = 0; v < h; ++v)
      for (int u = 0; u < w; ++u) t[size_t(v * w + u)] = fn(u, v);
    GL_BACKEND.vram_transfer_in(kPageX, 0, w, h, t.data());
  }
  // Texels [0, tw) x [0, th) onto the screen rectangle at (x, y) of w x h,
  // as two triangles; `precise` supplies precise positions for each.
  void quad(int x, int y, int w, int h, int tw, int th, bool precise) {
    const int tris[2][3][4] = {{{x, y, 0, 0}, {x + w, y, tw, 0}, {x, y + h, 0, th}},
                               {{x + w, y, tw, 0}, {x, y + h, 0, th}, {x + w, y + h, tw, th}}};
    for (const auto& t : tris) {
      if (precise)
        GL_BACKEND.set_precise_triangle(1, t[0][0] << 16, t[0][1] << 16, t[1][0] << 16, t[1][1] << 16,
                                        t[2][0] << 16, t[2][1] << 16);
      GL_BACKEND.draw_textured_triangle(t[0][0], t[0][1], t[0][2], t[0][3], t[1][0], t[1][1], t[1][2], t[1][3],
                                        t[2][0], t[2][1], t[2][2], t[2][3], 0, 0, kTpage15);
    }
  }
  uint16_t at(int x, int y) const { return vram_[size_t(y) * 1024 + size_t(x)]; }
  void clear_screen() {
    GL_BACKEND.fill_rect(0, 0, 256, 128, kBackground);
    gl_renderer_sync_cpu();
  }
  std::vector<uint16_t> vram_;
};

TEST_F(GlFilter, VertexFilterCodes) {
  struct Case {
    int filter, lod;
    bool precise;
    float code;
  };
  const Case cases[] = {
      {0, 0, false, 0},  {1, 0, false, 1}, {2, 0, false, 0},  {2, 0, true, 2},  {3, 0, true, 3},
      {0, 1, false, 0},  {0, 1, true, 16}, {2, 1, true, 18},  {1, 1, true, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.filter << " lod " << c.lod << " precise " << c.precise);
    GL_BACKEND.set_texture_filter(c.filter);
    gl_renderer_set_texture_lod(c.lod, 4);
    gl_renderer_sync_cpu();
    ASSERT_EQ(glr::tex_batch_count(), 0);
    if (c.precise) GL_BACKEND.set_precise_triangle(1, 0, 0, 8 << 16, 0, 0, 8 << 16);
    GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, kTpage15);
    ASSERT_EQ(glr::tex_batch_count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(glr::tex_batch_data()[i].filter, c.code) << i;
  }
}

// Left half transparent (0), right half opaque black with bit 15, drawn 4x
// magnified: well inside each half every filter leaves the background or
// draws exactly 0x8000.
TEST_F(GlFilter, TransparentTexelsStayTransparentInEveryFilter) {
  texture(8, 8, [](int u, int) { return uint16_t(u < 4 ? 0 : 0x8000); });
  struct Case {
    int filter, lod;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{0, 1}, Case{2, 1}}) {
    SCOPED_TRACE(testing::Message() << "filter " << c.filter << " lod " << c.lod);
    clear_screen();
    GL_BACKEND.set_texture_filter(c.filter);
    gl_renderer_set_texture_lod(c.lod, 4);
    quad(16, 16, 32, 32, 8, 8, true);
    gl_renderer_sync_cpu();
    for (int y = 18; y < 46; ++y) {
      for (int x = 16; x < 26; ++x) ASSERT_EQ(at(x, y), kBackground) << x << "," << y;
      for (int x = 38; x < 46; ++x) ASSERT_EQ(at(x, y), 0x8000) << x << "," << y;
    }
  }
}

TEST_F(GlFilter, BilinearBlendsAcrossTheTexelBoundary) {
  texture(2, 2, [](int u, int) { return u == 0 ? kRed : kBlue; });
  for (int filter : {0, 1}) {
    SCOPED_TRACE(filter);
    clear_screen();
    GL_BACKEND.set_texture_filter(filter);
    GL_BACKEND.draw_textured_rect_scaled(0, 0, 32, 16, 0, 0, 2, 2, 0, 0, kTpage15);
    gl_renderer_sync_cpu();
    std::set<uint16_t> colours;
    int last_red = 31;
    for (int x = 0; x < 32; ++x) {
      const uint16_t w = at(x, 8);
      ASSERT_NE(w, kBackground) << x;
      colours.insert(w);
      EXPECT_LE(red(w), last_red) << "red falls from left to right, x " << x;
      last_red = red(w);
      EXPECT_NEAR(red(w) + blue(w), 31, 1) << x;
    }
    if (filter == 0)
      EXPECT_EQ(colours, (std::set<uint16_t>{kRed, kBlue}));
    else
      EXPECT_GE(colours.size(), 5u) << "a ramp between the two texels";
  }
}

// A straight vertical edge has nothing to smooth; a diagonal staircase gets
// blended corners.
TEST_F(GlFilter, EdgeDirectedSmoothsDiagonalsOnly) {
  GL_BACKEND.set_texture_filter(3);
  struct Case {
    const char* name;
    std::function<uint16_t(int, int)> fn;
    bool blends;
  };
  const Case cases[] = {
      {"vertical edge", [](int u, int) { return u < 4 ? kRed : kBlue; }, false},
      {"diagonal staircase", [](int u, int v) { return u > v ? kRed : kBlue; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_screen();
    texture(8, 8, c.fn);
    GL_BACKEND.draw_textured_rect_scaled(0, 0, 64, 64, 0, 0, 8, 8, 0, 0, kTpage15);
    gl_renderer_sync_cpu();
    int blended = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint16_t w = at(x, y);
        ASSERT_NE(w, kBackground) << x << "," << y;
        if (w != kRed && w != kBlue) ++blended;
      }
    if (c.blends)
      EXPECT_GT(blended, 16);
    else
      EXPECT_EQ(blended, 0);
  }
}

// A 32x32 checker minified onto 8x8 pixels by precise triangles: nearest
// keeps pure texels; the stable read and the level-of-detail average mix
// red and blue, but only texels of the base texel's bit-15 kind.
TEST_F(GlFilter, StableAndLevelOfDetailAverageMinifiedTexels) {
  struct Case {
    const char* name;
    int filter, lod;
    uint16_t blue_texel;
    bool mixes;
  };
  const Case cases[] = {
      {"nearest", 0, 0, kBlue, false},
      {"stable", 2, 0, kBlue, true},
      {"level of detail", 0, 1, kBlue, true},
      {"stable, blue of the other kind", 2, 0, kBlue | 0x8000, false},
      {"level of detail, blue of the other kind", 0, 1, kBlue | 0x8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_screen();
    texture(32, 32, [&](int u, int v) { return ((u + v) & 1) ? c.blue_texel : kRed; });
    GL_BACKEND.set_texture_filter(c.filter);
    gl_renderer_set_texture_lod(c.lod, 4);
    quad(0, 0, 8, 8, 32, 32, true);
    gl_renderer_sync_cpu();
    int mixed = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint16_t w = at(x, y);
        ASSERT_NE(w, kBackground) << x << "," << y;
        if (red(w) > 4 && blue(w) > 4) ++mixed;
      }
    if (c.mixes)
      EXPECT_GT(mixed, 32);
    else
      EXPECT_EQ(mixed, 0);
  }
}

}  // namespace
}  // namespace kelvantor::test
