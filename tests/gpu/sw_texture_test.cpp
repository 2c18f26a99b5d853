// Software texture sampling and textured triangles.
#include "sw_raster_fixture.h"

namespace {

constexpr uint16_t tpage(int page_x, int page_y, int depth) { return uint16_t(page_x | page_y << 4 | depth << 7); }

TEST_F(SwRaster, IndexedTexelsComeFromTheRightColumns) {
  clear_vram();
  // 4-bit, page 5 (column 320), u = 7: bits 12-15 of column 321.
  px(321, 3) = 0xA000;
  px(0 + 10, 500) = 0x1234;  // CLUT at (0, 500), index 10
  EXPECT_EQ(texel_fetch(7, 3, tpage(5, 0, 0), 0, 500), 0x1234);
  // 8-bit, u = 255 on page 15 (column 960): the word at (960 + 127) & 1023 = 63.
  px(63, 4) = 0xC700;  // high byte 0xC7 for an odd u
  px(16 + 0xC7, 200) = 0x7C1F;
  EXPECT_EQ(texel_fetch(255, 4, tpage(15, 0, 1), 16, 200), 0x7C1F);
  // A CLUT at x 1016 with index 15 reads column 7.
  px(64, 0) = 0x000F;
  px(7, 9) = 0x4321;
  EXPECT_EQ(texel_fetch(0, 0, tpage(1, 0, 0), 1016, 9), 0x4321);
  // 15-bit direct on the lower page half: row v + 256, bit 15 passes.
  px(128 + 5, 256 + 6) = 0x8421;
  EXPECT_EQ(texel_fetch(5, 6, tpage(2, 1, 2), 0, 0), 0x8421);
  EXPECT_EQ(texel_fetch(5, 6, tpage(2, 1, 3), 0, 0), 0x8421);
}

TEST_F(SwRaster, TextureWindowRewritesCoordinates) {
  clear_vram();
  // Mask x 0x1F, offset x 0x03: u = 200 becomes (200 & 7) | 0x18 = 0x18.
  sw_set_texture_window(0x1F | (0x03 << 10));
  px(0x18, 0) = 0x1111;
  px(200, 0) = 0x2222;
  EXPECT_EQ(texel_fetch(200, 0, tpage(0, 0, 2), 0, 0), 0x1111);
  // Mask y: v = 13 with mask 1 and offset 1 -> (13 & ~8) | 8 = 13; v = 5 -> 13.
  sw_set_texture_window((1 << 5) | (1 << 15));
  px(3, 13) = 0x3333;
  EXPECT_EQ(texel_fetch(3, 5, tpage(0, 0, 2), 0, 0), 0x3333);
  sw_set_texture_window(0);
  EXPECT_EQ(texel_fetch(200, 0, tpage(0, 0, 2), 0, 0), 0x2222);
}

TEST_F(SwRaster, BilinearSamplingRules) {
  clear_vram();
  sw_rect_uv_limits(0, 0, 256, 256);  // the whole page may be read
  int32_t lim[4];
  sw_uv_limits(lim);
  ASSERT_EQ(lim[0], 0);
  ASSERT_EQ(lim[2], 255);
  const uint16_t page = tpage(4, 0, 2);  // direct texels at column 256
  auto tex = [&](int u, int v) -> uint16_t& { return px(256 + u, v); };
  // Base transparent: transparent whatever the neighbours hold.
  tex(10, 10) = 0;
  tex(9, 10) = tex(11, 10) = tex(10, 9) = tex(10, 11) = rgb15(31, 31, 31);
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 10.2f, 10.2f), 0);
  // Only the base opaque: the base texel exactly.
  tex(20, 20) = 0x8000 | rgb15(8, 16, 24);
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 20.1f, 20.9f), 0x8000 | rgb15(8, 16, 24));
  // An exact texel centre reads the base alone.
  tex(30, 30) = rgb15(4, 4, 4);
  tex(31, 30) = tex(30, 31) = tex(31, 31) = tex(29, 30) = tex(30, 29) = tex(29, 29) = rgb15(28, 28, 28);
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 30.5f, 30.5f), rgb15(4, 4, 4));
  // Halfway to the right neighbour: equal weights of base and H.
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 31.0f, 30.5f), rgb15(16, 16, 16));
  // Semi-transparency bit by weight: half the weight carries it -> set.
  tex(40, 40) = 0x8000 | rgb15(10, 0, 0);
  tex(41, 40) = rgb15(20, 0, 0);
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 41.0f, 40.5f), 0x8000 | rgb15(15, 0, 0));
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 41.25f, 40.5f) & 0x8000, 0);
  // Limits keep the neighbours inside the primitive's texels: with u limited
  // to 30..30 the right neighbour is the base itself.
  sw_rect_uv_limits(30, 0, 0, 256);
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 31.0f, 30.5f), rgb15(4, 4, 4));
  // A texture window turns the limits off.
  sw_set_texture_window(0x1F | (0x03 << 10) | (0x1F << 5) | (0x03 << 15));
  tex(0x18 | 6, 0x18 | 6) = rgb15(2, 2, 2);
  tex(0x18 | 7, 0x18 | 6) = rgb15(6, 6, 6);
  EXPECT_EQ(texel_fetch_bilinear(page, 0, 0, 7.0f, 6.5f), rgb15(4, 4, 4));
  sw_set_texture_window(0);
}

TEST_F(SwRaster, TexelLimitsForRectanglesAndTriangles) {
  struct RectCase {
    int u, du, lo, hi;
  } rects[] = {{200, 100, 0, 255}, {16, 16, 16, 31}, {40, -8, 33, 40}, {5, 0, 5, 5}, {250, 5, 250, 254}};
  for (const auto& c : rects) {
    sw_rect_uv_limits(c.u, 0, c.du, 1);
    int32_t lim[4];
    sw_uv_limits(lim);
    EXPECT_EQ(lim[0], c.lo) << "u " << c.u << " du " << c.du;
    EXPECT_EQ(lim[2], c.hi) << "u " << c.u << " du " << c.du;
  }
  // u 10, 10, 40 growing only along x: 10..39; along x and y: 10..40.
  const int32_t xs[3] = {0, 0, 30}, ys[3] = {0, 30, 0};
  const int32_t along_x[3] = {10, 10, 40}, vs[3] = {0, 30, 0};
  sw_tri_uv_limits(xs, ys, along_x, vs);
  int32_t lim[4];
  sw_uv_limits(lim);
  EXPECT_EQ(lim[0], 10);
  EXPECT_EQ(lim[2], 39);
  EXPECT_EQ(lim[1], 0);
  EXPECT_EQ(lim[3], 29) << "v grows only along y";
  const int32_t both[3] = {10, 25, 40};
  sw_tri_uv_limits(xs, ys, both, vs);
  sw_uv_limits(lim);
  EXPECT_EQ(lim[0], 10);
  EXPECT_EQ(lim[2], 40);
  // Mirrored (D negative): the narrowing moves to the other end.
  const int32_t xm[3] = {0, 30, 0}, ym[3] = {0, 0, 30}, um[3] = {10, 40, 10};
  sw_tri_uv_limits(xm, ym, um, vs);
  sw_uv_limits(lim);
  EXPECT_EQ(lim[0], 10);
  EXPECT_EQ(lim[2], 39);
}

// A uniform 15-bit texture page at (512, 0): every texel has the same value,
// so the drawn colours do not depend on interpolation.
class SwTextured : public SwRaster {
 protected:
  void fill_page(uint16_t texel) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 64; ++x) px(512 + x, y) = texel;
  }
  void draw(uint16_t texel) {
    clear_vram(rgb15(8, 8, 8));
    fill_page(texel);
    sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, tpage(8, 0, 2));
  }
};

TEST_F(SwTextured, ModulationRawTransparencyAndBlendingPerTexel) {
  struct Case {
    const char* name;
    int mod, raw, semi, mode, mask_set;
    uint16_t texel, expect;
  } cases[] = {
      {"neutral", 128, 0, 0, 0, 0, rgb15(20, 10, 5), rgb15(20, 10, 5)},
      {"doubled clamps", 255, 0, 0, 0, 0, rgb15(20, 10, 5), rgb15(31, 19, 9)},
      {"zero gives black", 0, 0, 0, 0, 0, rgb15(20, 10, 5), 0},
      {"raw ignores modulation", 0, 1, 0, 0, 0, rgb15(20, 10, 5), rgb15(20, 10, 5)},
      {"transparent texel", 128, 0, 0, 0, 1, 0x0000, rgb15(8, 8, 8)},
      {"opaque texel not blended", 128, 0, 1, 1, 0, rgb15(20, 10, 5), rgb15(20, 10, 5)},
      {"flagged texel blended", 128, 0, 1, 1, 0, uint16_t(0x8000 | rgb15(20, 10, 5)), uint16_t(0x8000 | rgb15(28, 18, 13))},
      {"mask set", 128, 0, 0, 0, 1, rgb15(1, 2, 3), uint16_t(0x8000 | rgb15(1, 2, 3))},
      {"black flagged texel drawn", 128, 0, 0, 0, 0, 0x8000, 0x8000},
  };
  for (const auto& c : cases) {
    sw_set_color_modulation(c.mod, c.mod, c.mod, c.raw);
    sw_set_semi_transparency(c.semi, c.mode);
    sw_set_mask_bits(c.mask_set, 0);
    draw(c.texel);
    EXPECT_EQ(px(1, 1), c.expect) << c.name;
    EXPECT_EQ(px(7, 7), rgb15(8, 8, 8)) << c.name << ": outside the triangle";
  }
}

TEST_F(SwTextured, MaskCheckKeepsFlaggedDestinations) {
  clear_vram(0x8000 | rgb15(1, 1, 1));
  fill_page(rgb15(9, 9, 9));
  sw_set_mask_bits(1, 1);
  sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, tpage(8, 0, 2));
  EXPECT_EQ(px(1, 1), 0x8000 | rgb15(1, 1, 1));
}

TEST_F(SwTextured, ShadedTexturedModulatesByVertexColours) {
  clear_vram();
  fill_page(rgb15(16, 16, 16));
  const uint32_t grey = 0x808080, red = 0x0000FF;
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, grey, 8, 0, 8, 0, grey, 0, 8, 0, 8, grey, 0, 0, tpage(8, 0, 2), 0);
  EXPECT_EQ(px(2, 2), rgb15(16, 16, 16));
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, red, 8, 0, 8, 0, red, 0, 8, 0, 8, red, 0, 0, tpage(8, 0, 2), 0);
  EXPECT_EQ(px(2, 2), rgb15(31, 0, 0));
  sw_draw_shaded_textured_triangle(0, 0, 0, 0, red, 8, 0, 8, 0, red, 0, 8, 0, 8, red, 0, 0, tpage(8, 0, 2), 1);
  EXPECT_EQ(px(2, 2), rgb15(16, 16, 16)) << "raw ignores the shade";
}

TEST_F(SwRaster, TexturedTriangleMapsTexelsAcrossASprite) {
  // A 16 x 16 direct texture with a distinct value per texel, drawn 1:1 by
  // two triangles: every pixel shows the texel at its own position.
  clear_vram();
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) px(768 + u, v) = uint16_t(1 + u + 16 * v);
  const uint16_t page = tpage(12, 0, 2);
  sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, page);
  sw_draw_textured_triangle(116, 100, 16, 0, 116, 116, 16, 16, 100, 116, 0, 16, 0, 0, page);
  int exact = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int got = px(100 + x, 100 + y);
      ASSERT_NE(got, 0) << x << "," << y;
      const int u = (got - 1) % 16, v = (got - 1) / 16;
      // Affine interpolation may land one texel short on the diagonal.
      EXPECT_LE(std::abs(u - x), 1) << x << "," << y;
      EXPECT_LE(std::abs(v - y), 1) << x << "," << y;
      exact += (u == x && v == y);
    }
  }
  EXPECT_GE(exact, 200);
}

TEST_F(SwRaster, PerspectiveHintOfEqualWeightsEqualsAffine) {
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 64; ++u) px(768 + u, v) = uint16_t(1 + (u * 7 + v * 13) % 32000);
  const uint16_t page = tpage(12, 0, 2);
  auto draw = [&] { sw_draw_textured_triangle(10, 300, 3, 5, 70, 310, 60, 9, 20, 370, 11, 61, 0, 0, page); };
  draw();
  std::vector<uint16_t> affine(vram + 300 * 1024, vram + 380 * 1024);
  for (int i = 300 * 1024; i < 380 * 1024; ++i) vram[i] = 0;
  const uint32_t counted = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  draw();
  EXPECT_EQ(sw_perspective_triangle_count(), counted + 1);
  EXPECT_TRUE(std::equal(affine.begin(), affine.end(), vram + 300 * 1024));
  // A weight of 0.0 makes the hint unusable, and it is not counted.
  sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(sw_perspective_triangle_count(), counted + 1);
  // Unequal weights change the mapping.
  for (int i = 300 * 1024; i < 380 * 1024; ++i) vram[i] = 0;
  sw_set_perspective_triangle(1, 1.0f, 0.25f, 4.0f);
  draw();
  EXPECT_FALSE(std::equal(affine.begin(), affine.end(), vram + 300 * 1024));
}

TEST_F(SwRaster, FilteredTriangleBlendsNeighbours) {
  clear_vram();
  // Two-texel checker of black-ish and white: filtering produces in-between
  // values that nearest sampling never does.
  for (int v = 0; v < 32; ++v)
    for (int u = 0; u < 32; ++u) px(768 + u, v) = ((u + v) & 1) ? rgb15(31, 31, 31) : rgb15(1, 1, 1);
  const uint16_t page = tpage(12, 0, 2);
  auto count_mid = [&] {
    int mid = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) {
        const int r = px(200 + x, 200 + y) & 31;
        mid += (r > 1 && r < 31);
      }
    return mid;
  };
  sw_draw_textured_triangle(200, 200, 0, 0, 264, 200, 31, 0, 200, 264, 0, 31, 0, 0, page);
  EXPECT_EQ(count_mid(), 0);
  sw_set_texture_filter(1);
  sw_draw_textured_triangle(200, 200, 0, 0, 264, 200, 31, 0, 200, 264, 0, 31, 0, 0, page);
  sw_set_texture_filter(0);
  EXPECT_GT(count_mid(), 500);
}

}  // namespace
