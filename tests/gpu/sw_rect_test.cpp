// Software rectangles, sprites, lines, fills, copies and CPU transfers.
#include "sw_raster_fixture.h"

namespace {

constexpr uint16_t kDirect = 2 << 7;  // 15-bit texture page at x 0, y 0

// 15-bit texels u + 1 along row v of page 0.
void texture_row(uint16_t* vram, int v) {
  for (int u = 0; u < 256; ++u) vram[v * 1024 + u] = uint16_t(u + 1);
}

std::vector<uint16_t> row_of(uint16_t* vram, int x, int y, int n) {
  std::vector<uint16_t> out;
  for (int i = 0; i < n; ++i) out.push_back(vram[y * 1024 + ((x + i) & 1023)]);
  return out;
}

TEST_F(SwRaster, FillWrapsAndIgnoresMaskAndBlending) {
  clear_vram();
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_clear();
  px(1021, 3) = 0x8000;
  sw_set_mask_bits(1, 1);
  sw_set_semi_transparency(1, 1);
  sw_fill_rect(1020, 3, 8, 2, 0x1234);
  sw_set_mask_bits(0, 0);
  sw_set_semi_transparency(0, 0);
  for (int y : {3, 4}) {
    EXPECT_EQ(row_of(vram, 1020, y, 8), std::vector<uint16_t>(8, 0x1234)) << y;
    EXPECT_EQ(px(1019, y), 0);
    EXPECT_EQ(px(4, y), 0);
  }
  EXPECT_EQ(px(1020, 5), 0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
  sw_fill_rect(0, 0, 4, 0, 0x7FFF);
  EXPECT_EQ(px(0, 0), 0) << "zero height fills nothing";
}

TEST_F(SwRaster, CopiesBufferOneRowAtATime) {
  clear_vram();
  for (int i = 0; i < 5; ++i) px(i, 10) = uint16_t(i + 1);
  sw_copy_rect(0, 10, 1, 10, 4, 1);
  EXPECT_EQ(row_of(vram, 0, 10, 5), (std::vector<uint16_t>{1, 1, 2, 3, 4})) << "shifted right by one";
  for (int i = 0; i < 4; ++i) {
    px(i, 20) = uint16_t(0x100 + i);
    px(i, 21) = uint16_t(0x200 + i);
  }
  sw_copy_rect(0, 20, 0, 21, 4, 2);
  EXPECT_EQ(row_of(vram, 0, 21, 4), (std::vector<uint16_t>{0x100, 0x101, 0x102, 0x103}));
  EXPECT_EQ(row_of(vram, 0, 22, 4), (std::vector<uint16_t>{0x100, 0x101, 0x102, 0x103})) << "old row 21 is lost";
  // Wrap on both axes, and the mask rules.
  px(1023, 511) = 0x0042;
  px(0, 0) = 0x8001;
  px(1, 0) = 0x0000;
  sw_set_mask_bits(1, 1);
  sw_copy_rect(1023, 511, 0, 0, 2, 1);  // source 1023 and 0 of row 511
  sw_set_mask_bits(0, 0);
  EXPECT_EQ(px(0, 0), 0x8001) << "masked destination kept";
  EXPECT_EQ(px(1, 0), uint16_t(px(0, 511) | 0x8000));
}

TEST_F(SwRaster, LinesWalkBresenhamWithBothEnds) {
  clear_vram();
  sw_draw_line(0, 0, 3, 1, 0x7FFF);
  EXPECT_EQ(picture(0, 0, 4, 2), (std::vector<std::string>{"##..", "..##"}));
  clear_vram();
  sw_draw_line(5, 5, 5, 5, 0x001F);
  EXPECT_EQ(picture(4, 4, 3, 3), (std::vector<std::string>{"...", ".#.", "..."}));
  // Reversed direction, steep.
  clear_vram();
  sw_draw_line(1, 3, 0, 0, 0x7FFF);
  EXPECT_EQ(picture(0, 0, 2, 4), (std::vector<std::string>{"#.", "#.", ".#", ".#"}));
}

TEST_F(SwRaster, ShadedLinesStepTheirColours) {
  clear_vram();
  sw_draw_shaded_line(0, 0, 0, 4, 0, 31);
  EXPECT_EQ(row_of(vram, 0, 0, 5), (std::vector<uint16_t>{0, 7, 15, 23, 31}));
  sw_draw_shaded_line(0, 1, rgb15(31, 0, 4), 3, 1, rgb15(0, 31, 0));
  EXPECT_EQ(row_of(vram, 0, 1, 4), (std::vector<uint16_t>{rgb15(31, 0, 4), rgb15(21, 10, 3), rgb15(11, 20, 2),
                                                          rgb15(0, 31, 0)}));
  sw_draw_shaded_line(9, 9, 5, 9, 9, 6);
  EXPECT_EQ(px(9, 9), 5) << "a single point takes the first colour";
}

TEST_F(SwRaster, SpritesWrapTheTextureAndMirrorWhenStretchedBackwards) {
  clear_vram();
  texture_row(vram, 0);
  sw_set_color_modulation(0, 0, 0, 1);
  sw_draw_textured_rect(500, 100, 10, 2, 250, 0, 0, 0, kDirect);
  EXPECT_EQ(row_of(vram, 500, 100, 10), (std::vector<uint16_t>{251, 252, 253, 254, 255, 256, 1, 2, 3, 4}));
  sw_draw_textured_rect_scaled(500, 200, 16, 1, 16, 0, 0, 1, 0, 0, kDirect);
  std::vector<uint16_t> want;
  for (int j = 0; j < 16; ++j) want.push_back(uint16_t(17 - j));
  EXPECT_EQ(row_of(vram, 500, 200, 16), want) << "texels 16 down to 1";
  sw_draw_textured_rect_scaled(500, 201, 8, 1, 0, 0, 16, 1, 0, 0, kDirect);
  EXPECT_EQ(row_of(vram, 500, 201, 8), (std::vector<uint16_t>{1, 3, 5, 7, 9, 11, 13, 15})) << "squeezed";
  // Modulated: 0x80 is neutral, 0x40 halves.
  sw_set_color_modulation(0x40, 0x80, 0x80, 0);
  vram[0] = rgb15(20, 20, 20);
  sw_draw_textured_rect(0, 300, 1, 1, 0, 0, 0, 0, kDirect);
  EXPECT_EQ(px(0, 300), rgb15(10, 20, 20));
  sw_set_color_modulation(0x80, 0x80, 0x80, 0);
  sw_draw_textured_rect(0, 301, 0, 5, 0, 0, 0, 0, kDirect);
  EXPECT_EQ(px(0, 301), 0) << "zero width draws nothing";
}

TEST_F(SwRaster, RectanglesClipToTheDrawArea) {
  clear_vram();
  sw_set_draw_area(2, 2, 5, 4);
  sw_draw_flat_rect(0, 0, 8, 8, 0x7FFF);
  sw_set_draw_area(0, 0, 1023, 511);
  EXPECT_EQ(picture(0, 0, 8, 6), (std::vector<std::string>{"........", "........", "..####..", "..####..",
                                                            "..####..", "........"}));
}

TEST_F(SwRaster, TransfersWrapAndPixelsRoundTrip) {
  clear_vram();
  const uint16_t in[4] = {0x8001, 2, 3, 4};
  sw_set_mask_bits(1, 1);
  sw_vram_transfer_in(1022, 7, 4, 1, in);
  sw_set_mask_bits(0, 0);
  EXPECT_EQ(px(1022, 7), 0x8001) << "stored unchanged";
  EXPECT_EQ(px(1023, 7), 2);
  EXPECT_EQ(px(0, 7), 3);
  EXPECT_EQ(px(1, 7), 4);
  uint16_t out[4] = {};
  sw_vram_transfer_out(1022, 7, 4, 1, out);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 4), std::vector<uint16_t>(in, in + 4));
  sw_vram_write(1024 + 5, 512 + 6, 0x0ABC);
  EXPECT_EQ(px(5, 6), 0x0ABC);
  EXPECT_EQ(sw_vram_read(5 + 2048, 6 - 512), 0x0ABC);
}

TEST_F(SwRaster, HighResolutionSurfaceFollowsVramOperations) {
  sw_renderer_set_scale(2);
  int w = 0, h = 0;
  const uint16_t* hr = sw_hires_surface(&w, &h);
  ASSERT_NE(hr, nullptr);
  ASSERT_EQ(w, 2048);
  sw_fill_rect(1023, 0, 1, 1, 0x0111);
  EXPECT_EQ(hr[2046], 0x0111);
  EXPECT_EQ(hr[2047 + 2048], 0x0111);
  sw_vram_write(3, 3, 0x0222);
  EXPECT_EQ(hr[6 * 2048 + 7], 0x0222);
  sw_copy_rect(3, 3, 10, 3, 1, 1);
  EXPECT_EQ(hr[7 * 2048 + 21], 0x0222);
  sw_draw_line(0, 10, 1, 10, 0x0333);
  EXPECT_EQ(hr[21 * 2048 + 3], 0x0333);
  const uint16_t in[2] = {0x0444, 0x0555};
  sw_vram_transfer_in(1023, 20, 2, 1, in);
  EXPECT_EQ(hr[41 * 2048 + 2047], 0x0444);
  EXPECT_EQ(hr[41 * 2048 + 1], 0x0555);
  uint32_t argb[16];
  EXPECT_EQ(sw_render_display_hires(argb, 4 * 4, 0, 10, 2, 2), 16);
  EXPECT_EQ(argb[0], 0xFF9CCE00u) << "0x0333: red 19, green 25, blue 0";
}

}  // namespace
