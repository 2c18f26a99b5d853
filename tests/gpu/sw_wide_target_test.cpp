// Drawing onto a selected widescreen surface: vertex shift, clip pads,
// precise placement and the backdrop stretch of x positions.
#include <vector>

#include "gpu/sw_raster.h"
#include "sw_raster_fixture.h"

namespace {

class SwWideTarget : public SwRaster {
 protected:
  // A surface W = 400 wide shadowing the frame buffer at x 320, with the
  // 4:3 picture 40 pixels from its left edge.
  void select(int scale) {
    sw_renderer_set_scale(scale);
    surface_.assign(size_t(400 * scale) * size_t(512 * scale), 0);
    sw::g_wide_cur = surface_.data();
    sw::g_wide_w = 400;
    sw::g_wide_off = 40;
    sw::g_wide_cur_base = 320;
    sw::view_shift = 0;
    sw::view_pad_left = 0;
    sw::view_pad_right = 0;
    stride_ = 400 * scale;
  }
  void TearDown() override {
    sw::g_wide_cur = nullptr;
    sw::g_wide_w = sw::g_wide_off = sw::g_wide_cur_base = 0;
    sw::view_shift = sw::view_pad_left = sw::view_pad_right = 0;
    g_ws_bd_stretch_pct = 0;
    SwRaster::TearDown();
  }
  uint16_t at(int x, int y) const { return surface_[size_t(y) * size_t(stride_) + size_t(x)]; }
  std::vector<uint16_t> surface_;
  int stride_ = 0;
};

TEST_F(SwWideTarget, TrianglesShiftByOffsetMinusBase) {
  select(1);
  // VRAM x 330 lies 10 pixels into the frame buffer: surface x 50.
  sw_draw_flat_triangle(330, 5, 334, 5, 330, 9, 0x1F);
  EXPECT_EQ(px(330, 5), 0x1F);
  EXPECT_EQ(at(50, 5), 0x1F);
  EXPECT_EQ(at(49, 5), 0);
  EXPECT_EQ(at(53, 5), 0x1F);
  EXPECT_EQ(at(54, 5), 0);
  // A primitive left of the frame buffer lands in the left margin.
  sw_draw_flat_triangle(290, 20, 294, 20, 290, 24, 0x3E0);
  EXPECT_EQ(at(10, 20), 0x3E0);
  // The view shift moves it further; pads clip it.
  sw::view_shift = 5;
  sw::view_pad_left = 16;
  sw_draw_flat_triangle(290, 40, 300, 40, 290, 50, 0x7C00);
  EXPECT_EQ(at(15, 40), 0);
  EXPECT_EQ(at(16, 40), 0x7C00);
  EXPECT_EQ(at(24, 40), 0x7C00);
  EXPECT_EQ(at(25, 40), 0);
}

TEST_F(SwWideTarget, PreciseVerticesPlaceTheWideCopyAtScale) {
  select(2);
  // x16 = 330.5 -> round(2 x 330.5) = 661, plus 2 x (40 - 320) = -560: 101.
  const int32_t x16 = (330 << 16) | 0x8000;
  sw_set_precise_triangle(1, x16, 0, x16 + (4 << 16), 0, x16, 4 << 16);
  sw_draw_flat_triangle(330, 0, 334, 0, 330, 4, 0x1F);
  EXPECT_EQ(at(100, 0), 0);
  EXPECT_EQ(at(101, 0), 0x1F);
  // Without the hint: 2 x (330 - 280) = 100.
  sw_draw_flat_triangle(330, 100, 334, 100, 330, 104, 0x1F);
  EXPECT_EQ(at(99, 200), 0);
  EXPECT_EQ(at(100, 200), 0x1F);
}

TEST_F(SwWideTarget, BackdropStretchAroundThePictureCentre) {
  select(1);
  sw::g_wide_w = 400;
  sw::g_wide_off = 40;
  sw::g_wide_cur_base = 0;  // centre 0 + 320 / 2 = 160
  g_ws_bd_stretch_pct = 125;
  EXPECT_EQ(sw::backdrop_stretch_x(0), -40);
  EXPECT_EQ(sw::backdrop_stretch_x(160), 160);
  EXPECT_EQ(sw::backdrop_stretch_x(320), 360);
  EXPECT_EQ(sw::backdrop_stretch_x(1), -39) << "-38.75 rounds away from zero";
  g_ws_bd_stretch_pct = 0;  // stretch the 4:3 picture to the surface: 400 / 320
  EXPECT_EQ(sw::backdrop_stretch_x(0), -40);
  EXPECT_EQ(sw::backdrop_stretch_x(2), -38) << "-37.5 rounds away from zero";
  // Nothing is tagged as background here, so drawing never stretches.
  EXPECT_FALSE(sw::backdrop_stretch_applies());
}

}  // namespace
