// The faithful drawing path: pixel writer arithmetic, caches and their costs,
// triangles from the gradient formulas worked here, lines, fills, copies and
// rectangles, and the source-texture snapshot part.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_source.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_raster.h"
#include "gpu/sw_renderer.h"
#include "gpu/sw_source.h"

namespace {

class SwSource : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
    vram_ = gpu_get_vram();
    std::memset(vram_, 0, 1024 * 512 * 2);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 0);
    sw_source_texture_control(0, 0);
  }
  void TearDown() override {
    gr_set_mask_bits(0, 0);
    gpu_init();
  }
  uint16_t& at(int x, int y) { return vram_[y * 1024 + x]; }
  static int red(uint16_t p) { return p & 31; }
  int written(int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += at(x, y) != 0;
    return n;
  }
  uint16_t* vram_ = nullptr;
};

// A pixel context reading the texture record `tex` in `mode`.
SourcePixelContext textured(const SourceTriangleTexture& tex, int mode) {
  SourcePixelContext ctx{};
  ctx.texture_mode = mode;
  ctx.texture = &tex;
  return ctx;
}

TEST_F(SwSource, DitherOnMidGreyAndClampsAtTheEdges) {
  SourcePixelContext ctx{};
  ctx.texture_mode = 2;
  ctx.dither = 1;
  ASSERT_EQ(source_put_pixel(&ctx, 0, 10, 0, 102, 102, 102, 0, 0), 1);
  EXPECT_EQ(red(at(0, 10)), (102 - 4) >> 3);  // 12
  source_put_pixel(&ctx, 2, 10, 1, 102, 102, 102, 0, 0);
  EXPECT_EQ(red(at(2, 10)), (102 + 3) >> 3);  // 13
  source_put_pixel(&ctx, 2, 11, 1, 255, 255, 255, 0, 0);
  EXPECT_EQ(red(at(2, 11)), 31);
  source_put_pixel(&ctx, 0, 11, 0, 2, 2, 2, 0, 0);
  EXPECT_EQ(red(at(0, 11)), 0);
  ctx.dither = 0;
  source_put_pixel(&ctx, 0, 12, 0, 102, 102, 102, 0, 0);
  EXPECT_EQ(at(0, 12), uint16_t(12 | 12 << 5 | 12 << 10));
  // The whole matrix row by row at component 100.
  ctx.dither = 1;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      source_put_pixel(&ctx, 100 + col, 20 + row, row, 100, 100, 100, 0, 0);
      EXPECT_EQ(red(at(100 + col, 20 + row)), (100 + source_dither_offset[row][col]) >> 3) << row << "," << col;
    }
}

TEST_F(SwSource, ModulationAtTheSaturationEdge) {
  SourceTriangleTexture tex{};
  tex.page = 0x100;  // 15-bit, page 0
  SourcePixelContext ctx = textured(tex, 2);
  at(0, 0) = uint16_t(31 | 16 << 5 | 1 << 10);
  source_put_pixel(&ctx, 0, 300, 0, 128, 200, 255, 0, 0);
  const uint16_t p = at(0, 300);
  EXPECT_EQ(p & 31, (31 * 128 >> 4) >> 3);         // 248 -> 31
  EXPECT_EQ((p >> 5) & 31, (16 * 200 >> 4) >> 3);  // 200 -> 25
  EXPECT_EQ((p >> 10) & 31, (1 * 255 >> 4) >> 3);  // 15 -> 1
  source_put_pixel(&ctx, 1, 300, 0, 255, 255, 255, 0, 0);
  EXPECT_EQ(at(1, 300) & 31, 31);  // 494 clamps to 255
  tex.raw = 1;
  at(0, 0) = 0x8123;
  sw_source_texture_control(2, 0);  // VRAM changed behind the texture cache
  source_put_pixel(&ctx, 2, 300, 0, 10, 10, 10, 0, 0);
  EXPECT_EQ(at(2, 300), 0x8123);
}

TEST_F(SwSource, TransparentTexelWritesNothingEvenWithMaskSetting) {
  gr_set_mask_bits(1, 0);
  SourceTriangleTexture tex{};
  tex.page = 0x100;
  SourcePixelContext ctx = textured(tex, 2);
  EXPECT_EQ(source_put_pixel(&ctx, 5, 300, 0, 128, 128, 128, 0, 0), 0);
  EXPECT_EQ(at(5, 300), 0);
}

TEST_F(SwSource, TexelWithoutBit15IsNeverBlended) {
  gr_set_semi_transparency(1, 1);
  SourceTriangleTexture tex{};
  tex.page = 0x100;
  tex.raw = 1;
  SourcePixelContext ctx = textured(tex, 2);
  at(0, 0) = 0x0004;
  at(1, 0) = 0x8004;
  at(0, 300) = 0x0003;
  at(1, 300) = 0x0003;
  source_put_pixel(&ctx, 0, 300, 0, 0, 0, 0, 0, 0);
  source_put_pixel(&ctx, 1, 300, 0, 0, 0, 0, 1, 0);
  EXPECT_EQ(at(0, 300), 0x0004);
  EXPECT_EQ(at(1, 300), 0x8007);  // additive, bit 15 kept
}

TEST_F(SwSource, NeighbouringFourBitTexelsShareOneCacheMiss) {
  SourceTriangleTexture tex{};
  tex.page = 0x000;
  SourcePixelContext ctx = textured(tex, 0);
  at(1, 0) = 0x0011;  // u' 4 and 5: index 1 of the second pixel
  sw_source_texture_control(2, 0);
  // Palette entry 1 comes from the CLUT; load one at row 500.
  at(1, 500) = 0x7FFF;
  uint32_t cost = 0;
  const uint32_t words[3] = {0x7C808080u, 0, (500u << 6) << 16 | 4u};  // 16x16 textured rect, u 4
  SourceBlockDraw q{};
  q.words = words;
  q.draw_mode = 0;
  q.x = 0;
  q.y = 300;
  q.clip_right = 1;  // two pixels: u 4 and 5
  q.clip_bottom = 300;
  q.clip_top = 300;
  ASSERT_EQ(sw_draw_source_block(&q, &cost), 1);
  EXPECT_EQ(cost, 16u + 4u);      // CLUT of 16 entries, one miss
  EXPECT_EQ(at(0, 300), 0x7FFF);  // 31 x 128 >> 4 = 248 per channel
  EXPECT_EQ(at(1, 300), 0x7FFF);
  ASSERT_EQ(sw_draw_source_block(&q, &cost), 1);
  EXPECT_EQ(cost, 0u);  // same key, same line
}

TEST_F(SwSource, ClutLoadsAreCountedOncePerKey) {
  struct Row {
    uint32_t page, clut, expect_first;
  } rows[] = {{0x000, 500u << 6, 16}, {0x080, 500u << 6, 256}, {0x000, (500u << 6) | 1, 16}};
  for (const Row& r : rows) {
    sw_source_texture_control(4, r.page);  // invalidates CLUT and lines
    const uint32_t words[3] = {0x7C808080u, 0, r.clut << 16};
    SourceBlockDraw q{};
    q.words = words;
    q.draw_mode = r.page;
    q.y = 300;
    q.clip_right = 0;
    q.clip_top = q.clip_bottom = 300;
    uint32_t cost = 0;
    ASSERT_EQ(sw_draw_source_block(&q, &cost), 1);
    EXPECT_EQ(cost, r.expect_first + 4) << std::hex << r.page;
    sw_draw_source_block(&q, &cost);
    EXPECT_EQ(cost, 0u);
    SwSourceCacheInfo info{};
    sw_source_cache_info(&info);
    EXPECT_EQ(info.clut_key, r.clut & 0x7FFF);
    EXPECT_EQ(info.clut_size, r.expect_first);
  }
  // A triangle with another key loads again, even when it draws nothing.
  SourceTriangleTexture tex{};
  tex.page = 0x000;
  tex.clut = uint16_t(500u << 6);
  tex.first_triangle = 1;
  const int32_t xs[3] = {0, 1024, 0}, ys[3] = {0, 0, 4};
  const uint32_t colours[3] = {0x808080, 0x808080, 0x808080};
  uint32_t cost = 0;
  ASSERT_EQ(sw_draw_source_triangle(xs, ys, colours, 0, 0, 0, 0, &tex, &cost), 1);  // 1024 wide: nothing drawn
  EXPECT_EQ(cost, 16u);
  EXPECT_EQ(written(0, 0, 1023, 8), 0);
}

TEST_F(SwSource, TextureControlKeepsOrDropsTheCache) {
  sw_source_texture_control(3, 0x185);
  SourceTriangleTexture tex{};
  tex.page = 0x105;
  SourcePixelContext ctx = textured(tex, 2);
  at(5 * 64, 0) = 1;
  source_put_pixel(&ctx, 0, 300, 0, 128, 128, 128, 0, 0);
  SwSourceCacheInfo info{};
  sw_source_cache_info(&info);
  ASSERT_EQ(info.valid_lines, 1u);
  EXPECT_EQ(sw_source_texture_control(5, 0x105), 0x105u);  // same place, both not 4-bit
  sw_source_cache_info(&info);
  EXPECT_EQ(info.valid_lines, 1u);
  EXPECT_EQ(info.control_page, 0x105u);
  sw_source_texture_control(5, 0x005);
  sw_source_cache_info(&info);
  EXPECT_EQ(info.valid_lines, 0u);
  EXPECT_EQ(info.control_page, 0x005u);
}

// Value of attribute a at (x, y) by the gradient formulas, from base vertex M.
int expected(const int64_t x[3], const int64_t y[3], const int64_t a[3], int64_t px, int64_t py) {
  const int64_t d = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  const int64_t dx = (((y[2] - y[0]) * (a[1] - a[0]) - (y[1] - y[0]) * (a[2] - a[0])) * 4096) / d;
  const int64_t dy = (((x[1] - x[0]) * (a[2] - a[0]) - (x[2] - x[0]) * (a[1] - a[0])) * 4096) / d;
  const int m = x[2] < std::min(x[0], x[1]) ? 2 : x[0] < x[1] ? 0 : x[2] == x[1] ? 2 : 1;
  return int((a[m] * 4096 + 2048 + (px - x[m]) * dx + (py - y[m]) * dy) >> 12) & 255;
}

TEST_F(SwSource, GouraudTrianglesFollowTheGradientsFromTheirBaseVertex) {
  struct Case {
    int64_t x[3], y[3], r[3];
    int probe_x, probe_y;
  } cases[] = {
      {{0, 8, 0}, {100, 100, 108}, {0, 255, 0}, 4, 100},         // base 0
      {{8, 0, 4}, {100, 100, 108}, {200, 10, 90}, 4, 103},       // base 1
      {{20, 30, 2}, {100, 110, 104}, {17, 99, 250}, 10, 104},    // base 2
      {{0, 600, 10}, {100, 102, 104}, {255, 0, 128}, 300, 102},  // wide and flat
  };
  for (const Case& c : cases) {
    std::memset(vram_, 0, 1024 * 512 * 2);
    const int32_t xs[3] = {int32_t(c.x[0]), int32_t(c.x[1]), int32_t(c.x[2])};
    const int32_t ys[3] = {int32_t(c.y[0]), int32_t(c.y[1]), int32_t(c.y[2])};
    const uint32_t colours[3] = {uint32_t(c.r[0]), uint32_t(c.r[1]), uint32_t(c.r[2])};
    uint32_t cost = 99;
    ASSERT_EQ(sw_draw_source_triangle(xs, ys, colours, 1, 0, 0, 0, nullptr, &cost), 1);
    EXPECT_EQ(cost, 0u);
    const uint16_t p = at(c.probe_x, c.probe_y);
    ASSERT_NE(p, 0) << c.probe_x << "," << c.probe_y;
    EXPECT_EQ(red(p), expected(c.x, c.y, c.r, c.probe_x, c.probe_y) >> 3);
  }
  // Row 100 of the first triangle: x 0..7, red (2048 + x * 130560) >> 12.
  std::memset(vram_, 0, 1024 * 512 * 2);
  const int32_t xs[3] = {0, 8, 0}, ys[3] = {100, 100, 108};
  const uint32_t colours[3] = {0, 255, 0};
  sw_draw_source_triangle(xs, ys, colours, 1, 0, 0, 0, nullptr, nullptr);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(red(at(x, 100)), ((2048 + x * 130560) >> 12) >> 3) << x;
  EXPECT_EQ(at(8, 100), 0);
}

TEST_F(SwSource, NegativeTextureStepsSampleBackwards) {
  for (int v = 80; v <= 100; ++v) at(0, v) = uint16_t(0x8000 | v);
  SourceTriangleTexture tex{};
  tex.page = 0x100;
  tex.raw = 1;
  tex.coords[0] = 0 | 100 << 8;
  tex.coords[1] = 0 | 84 << 8;
  tex.coords[2] = 0 | 100 << 8;
  const int32_t xs[3] = {0, 16, 0}, ys[3] = {300, 300, 316};
  const uint32_t colours[3] = {0x808080, 0, 0};
  uint32_t cost = 0;
  ASSERT_EQ(sw_draw_source_triangle(xs, ys, colours, 0, 0, 0, 0, &tex, &cost), 1);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(at(x, 300), uint16_t(0x8000 | (100 - x))) << x;
  EXPECT_GT(cost, 0u);  // texture-cache misses, no CLUT in 15-bit mode
  EXPECT_EQ(cost % 4, 0u);
}

TEST_F(SwSource, LinesInEveryOctantIncludingTheReversedStart) {
  const int dirs[8][2] = {{10, 3}, {3, 10}, {-3, 10}, {-10, 3}, {-10, -3}, {-3, -10}, {3, -10}, {10, -3}};
  for (const auto& d : dirs) {
    std::memset(vram_, 0, 1024 * 512 * 2);
    const uint32_t words[3] = {0x40FFFFFFu, 0, (uint32_t(d[1]) & 0x7FF) << 16 | (uint32_t(d[0]) & 0x7FF)};
    SourceBlockDraw q{};
    q.words = words;
    q.x = 100;
    q.y = 100;
    q.clip_right = 1023;
    q.clip_bottom = 511;
    uint32_t cost = 1;
    ASSERT_EQ(sw_draw_source_block(&q, &cost), 1);
    EXPECT_EQ(cost, 0u);
    EXPECT_EQ(written(80, 80, 120, 120), 11) << d[0] << "," << d[1];
    EXPECT_NE(at(100, 100), 0) << d[0] << "," << d[1];
    EXPECT_NE(at(100 + d[0], 100 + d[1]), 0) << d[0] << "," << d[1];
  }
  // Flat from (10, 10) to (0, 10): drawn from vertex 1, x 0..10.
  std::memset(vram_, 0, 1024 * 512 * 2);
  const uint32_t shaded[4] = {0x500000FFu, 10u << 16 | 10u, 0x000000u, 10u << 16 | 0u};
  SourceBlockDraw q{};
  q.x = 10;
  q.y = 10;
  q.clip_right = 1023;
  q.clip_bottom = 511;
  uint32_t cost = 0;
  q.words = shaded;
  sw_draw_source_block(&q, &cost);
  EXPECT_EQ(written(0, 10, 20, 10), 10);  // the black end writes colour 0
  for (int x = 1; x <= 10; ++x) EXPECT_NE(at(x, 10), 0) << x;
  // Colour runs from vertex 1 (black) to vertex 0 (red): accumulators step by
  // (255 x 4096) / 10 from 2048.
  for (int x = 0; x <= 10; ++x) EXPECT_EQ(red(at(x, 10)), ((2048 + x * ((255 * 4096) / 10)) >> 12) >> 3) << x;
}

TEST_F(SwSource, FillRoundsItsWidthAndWrapsAtColumn1024) {
  const uint32_t words[3] = {0x02FF0000u | 0xF8u, 5u << 16 | 0x3F8u, 2u << 16 | 20u};
  SourceBlockDraw q{};
  q.words = words;
  uint32_t cost = 0;
  gr_set_mask_bits(1, 1);
  at(0x3F0, 5) = 0x8000;  // no mask test
  ASSERT_EQ(sw_draw_source_block(&q, &cost), 1);
  const uint16_t colour = uint16_t(31 | 31 << 10);
  EXPECT_EQ(at(0x3EF, 5), 0);
  for (int x = 0x3F0; x < 1024; ++x) EXPECT_EQ(at(x, 5), colour) << x;
  for (int x = 0; x < 16; ++x) EXPECT_EQ(at(x, 6), colour) << x;
  EXPECT_EQ(at(16, 5), 0);
  EXPECT_EQ(written(0, 4, 1023, 7), 64);
}

TEST_F(SwSource, CopyOfWidthZeroIsAFullRowWithMaskSetAndCheck) {
  for (int x = 0; x < 1024; ++x) at(x, 10) = uint16_t(x + 1);
  at(7, 20) = 0x8001;
  gr_set_mask_bits(1, 1);
  const uint32_t words[4] = {0x80000000u, 10u << 16 | 0u, 20u << 16 | 0u, 1u << 16 | 0u};
  SourceBlockDraw q{};
  q.words = words;
  uint32_t cost = 0;
  ASSERT_EQ(sw_draw_source_block(&q, &cost), 1);
  for (int x = 0; x < 1024; ++x) {
    if (x == 7) EXPECT_EQ(at(x, 20), 0x8001);
    else EXPECT_EQ(at(x, 20), uint16_t((x + 1) | 0x8000)) << x;
  }
  EXPECT_EQ(at(0, 21), 0);
}

TEST_F(SwSource, RectanglesWithTextureFlipsAndClipping) {
  for (int u = 0; u < 64; ++u) at(u, 0) = uint16_t(0x8000 | (u + 1));
  const uint32_t words[4] = {0x65000000u, 0, 0x00000020u, 1u << 16 | 16u};  // raw textured, 16x1, U 32
  SourceBlockDraw q{};
  q.words = words;
  q.draw_mode = 0x100 | 1u << 12;  // 15-bit page 0, X flip
  q.x = 100;
  q.y = 300;
  q.clip_left = 103;
  q.clip_right = 110;
  q.clip_top = 0;
  q.clip_bottom = 511;
  uint32_t cost = 0;
  ASSERT_EQ(sw_draw_source_block(&q, &cost), 1);
  EXPECT_EQ(at(102, 300), 0);
  for (int x = 103; x <= 110; ++x) EXPECT_EQ(at(x, 300), uint16_t(0x8000 | ((((32 | 1) - (x - 100)) & 255) + 1))) << x;
  EXPECT_EQ(at(111, 300), 0);
  // Y flip walks v down from V; a skipped field row stays empty.
  std::memset(vram_ + 300 * 1024, 0, 1024 * 2);
  for (int v = 0; v < 4; ++v) at(0, 40 - v) = uint16_t(0x8000 | (v + 1));
  const uint32_t tall[4] = {0x65000000u, 0, 40u << 8, 4u << 16 | 1u};
  q.words = tall;
  q.draw_mode = 0x100 | 1u << 13;
  q.clip_left = 0;
  q.skip = 1;
  q.field_parity = 1;
  sw_draw_source_block(&q, &cost);
  EXPECT_EQ(at(100, 300), 0x8001);
  EXPECT_EQ(at(100, 301), 0);
  EXPECT_EQ(at(100, 302), 0x8003);
  EXPECT_EQ(at(100, 303), 0);
}

TEST_F(SwSource, RefusedWhileAHighResolutionSurfaceExists) {
  sw_renderer_set_scale(2);
  const uint32_t words[3] = {0x02FFFFFFu, 0, 1u << 16 | 16u};
  SourceBlockDraw q{};
  q.words = words;
  uint32_t cost = 5;
  EXPECT_EQ(sw_draw_source_block(&q, &cost), 0);
  EXPECT_EQ(cost, 0u);
  sw_renderer_set_scale(1);
  EXPECT_EQ(sw_draw_source_block(&q, &cost), 1);
}

// The drawing time of a primitive is the same whether the faithful path
// draws it, only counts it, or another resolution draws it: the same cache
// misses and CLUT loads, from the same cache state, with VRAM untouched by
// the count. Textured rectangles and triangles in every texture depth, with
// a texture window, and untextured shapes (no cache time at all).
TEST_F(SwSource, DrawingTimeIsTheSameCountedDrawnOrDrawnAtAnotherScale) {
  for (int i = 0; i < 1024 * 512; ++i) vram_[i] = uint16_t((i * 2654435761u) >> 17);
  const std::vector<uint16_t> image(vram_, vram_ + 1024 * 512);
  struct Row {
    const char *what;
    bool triangle;
    uint32_t page;  // E1 texture page and depth
    uint32_t window;
    std::vector<uint32_t> words;  // a block's words (rectangles, lines, fills)
    int32_t xs[3], ys[3];
    uint32_t coords[3];
    bool textured;
  };
  const uint32_t clut = (480u << 6) | 2u;
  const Row rows[] = {
      {"4-bit rectangle", false, 0x00A, 0, {0x64808080u, 0, clut << 16 | 0x0000u, 200u << 16 | 256u}, {}, {}, {}, true},
      {"8-bit rectangle", false, 0x08A, 0, {0x64808080u, 0, clut << 16 | 0x1030u, 90u << 16 | 130u}, {}, {}, {}, true},
      {"15-bit rectangle", false, 0x10A, 0, {0x64808080u, 0, 0x2010u, 64u << 16 | 64u}, {}, {}, {}, true},
      {"4-bit rectangle, windowed", false, 0x00A, 0x000F7u, {0x64808080u, 0, clut << 16, 100u << 16 | 200u},
       {}, {}, {}, true},
      {"4-bit triangle", true, 0x00A, 0, {}, {10, 300, 40}, {5, 60, 250}, {0x0000u, 0x20FFu, 0xFF10u}, true},
      {"8-bit triangle", true, 0x08A, 0, {}, {700, 420, 900}, {30, 200, 260}, {0x1010u, 0xF080u, 0x40F0u}, true},
      {"flat triangle", true, 0, 0, {}, {0, 200, 90}, {0, 10, 150}, {}, false},
      {"flat rectangle", false, 0, 0, {0x60FF00FFu, 0, 50u << 16 | 70u}, {}, {}, {}, false},
      {"line", false, 0, 0, {0x40FFFFFFu, 0, 100u << 16 | 300u}, {}, {}, {}, false},
  };
  for (const Row &r : rows) {
    SourceTriangleTexture tex{};
    tex.texture_window = r.window;
    tex.page = uint16_t(r.page);
    tex.clut = uint16_t(clut);
    tex.first_triangle = 1;
    for (int i = 0; i < 3; ++i) tex.coords[i] = r.coords[i];
    const uint32_t colours[3] = {0x808080u, 0x404040u, 0x20C020u};
    SourceBlockDraw q{};
    q.words = r.words.data();
    q.draw_mode = r.page;
    q.texture_window = r.window;
    q.x = 5;
    q.y = 7;
    q.clip_right = 1023;
    q.clip_bottom = 511;
    // 0 draw, 1 count, 2 through the dispatch at scale 2, 3 at scale 4.
    uint32_t costs[4] = {};
    SwSourceCacheInfo caches[4] = {};
    for (int way = 0; way < 4; ++way) {
      std::memcpy(vram_, image.data(), image.size() * 2);
      sw_source_texture_control(0, 0);
      gr_source_texture_control(4, r.page);
      sw_renderer_set_scale(way >= 2 ? 2 * (way - 1) : 1);
      const SourceTriangleTexture *t = r.textured ? &tex : nullptr;
      int drawn;
      if (r.triangle) {
        drawn = way == 0   ? sw_draw_source_triangle(r.xs, r.ys, colours, 1, 1, 0, 0, t, &costs[way])
                : way == 1 ? sw_count_source_triangle(r.xs, r.ys, colours, 1, 1, 0, 0, t, &costs[way])
                           : gr_draw_source_triangle(r.xs, r.ys, colours, 1, 1, 0, 0, t, &costs[way]);
      } else {
        drawn = way == 0   ? sw_draw_source_block(&q, &costs[way])
                : way == 1 ? sw_count_source_block(&q, &costs[way])
                           : gr_draw_source_block(&q, &costs[way]);
      }
      sw_source_cache_info(&caches[way]);
      sw_renderer_set_scale(1);
      if (way == 0) {
        EXPECT_EQ(drawn, 1) << r.what;
        EXPECT_NE(std::memcmp(vram_, image.data(), image.size() * 2), 0) << r.what << ": the draw wrote nothing";
      } else {
        EXPECT_EQ(drawn, way == 1 ? 1 : 0) << r.what << ", way " << way;
        EXPECT_EQ(std::memcmp(vram_, image.data(), image.size() * 2), 0) << r.what << ", way " << way << " wrote";
      }
    }
    for (int way = 1; way < 4; ++way) {
      EXPECT_EQ(costs[way], costs[0]) << r.what << ", way " << way;
      EXPECT_EQ(caches[way].valid_lines, caches[0].valid_lines) << r.what << ", way " << way;
      EXPECT_EQ(caches[way].clut_key, caches[0].clut_key) << r.what << ", way " << way;
      EXPECT_EQ(caches[way].clut_size, caches[0].clut_size) << r.what << ", way " << way;
    }
    if (r.textured) {
      EXPECT_GT(costs[0], 64u) << r.what << ": a textured draw with cache misses";
    } else {
      EXPECT_EQ(costs[0], 0u) << r.what;
    }
  }
}

TEST_F(SwSource, SnapshotPartRoundTripsAndRefusesBadFields) {
  at(1, 500) = 0x1234;
  const uint32_t words[3] = {0x7C808080u, 0, (500u << 6) << 16};
  SourceBlockDraw q{};
  q.words = words;
  q.clip_right = 3;
  q.y = 300;
  q.clip_top = q.clip_bottom = 300;
  uint32_t cost = 0;
  sw_draw_source_block(&q, &cost);
  ASSERT_EQ(sw_source_texture_snapshot_bytes(), 4624u);
  std::vector<uint8_t> part(4624);
  sw_source_texture_snapshot_write(part.data());
  struct Row {
    const char* name;
    uint32_t offset, value;
  } rows[] = {{"clut size 32", 4612, 32}, {"clut valid 2", 4616, 2}, {"clut key 0x10000", 4608, 0x10000},
              {"page bit 5", 4620, 0x20}, {"line tag", 0, 0x80000},  {"line valid 2", 12, 2}};
  for (const Row& r : rows) {
    std::vector<uint8_t> bad = part;
    std::memcpy(bad.data() + r.offset, &r.value, 4);
    EXPECT_EQ(sw_source_texture_snapshot_read(bad.data(), 4624, 1), 0) << r.name;
  }
  EXPECT_EQ(sw_source_texture_snapshot_read(part.data(), 4623, 1), 0);
  sw_source_texture_control(0, 0);
  std::vector<uint8_t> cleared(4624);
  sw_source_texture_snapshot_write(cleared.data());
  EXPECT_NE(cleared, part);
  // Cut at a line, inside a line, at the palette and its four words, or with
  // bytes left over: refused, and the caches keep what they hold.
  std::vector<uint8_t> longer = part;
  longer.resize(4628, 0);
  for (uint32_t length : {0u, 4u, 12u, 16u, 4094u, 4096u, 4608u, 4612u, 4620u, 4625u, 4628u}) {
    std::vector<uint8_t> after(4624);
    EXPECT_EQ(sw_source_texture_snapshot_read(longer.data(), length, 1), 0) << length;
    EXPECT_EQ(sw_source_texture_snapshot_read(longer.data(), length, 0), 0) << length;
    sw_source_texture_snapshot_write(after.data());
    EXPECT_EQ(after, cleared) << length;
  }
  ASSERT_EQ(sw_source_texture_snapshot_read(part.data(), 4624, 1), 1);
  std::vector<uint8_t> again(4624);
  sw_source_texture_snapshot_write(again.data());
  EXPECT_EQ(again, part);
}

}  // namespace
