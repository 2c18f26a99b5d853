// Software display readout and the widescreen surfaces.
#include "sw_raster_fixture.h"

namespace {

class SwWide : public SwRaster {
 protected:
  void TearDown() override {
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    SwRaster::TearDown();
  }
  // Surface pixel (x, y) of the surface keyed `base` at scale 1.
  static uint32_t surface_px(int base, int x, int y) {
    std::vector<uint32_t> row(static_cast<size_t>(sw_wide_width()));
    if (sw_render_wide_display(row.data(), int(row.size() * 4), base, y, 1) == 0) return 0;
    return row[size_t(x)];
  }
};

TEST_F(SwRaster, ReadoutExpandsChannelsAndWraps) {
  clear_vram();
  px(1023, 511) = 0x7FFF;
  px(0, 511) = 0x8000;
  px(1023, 0) = 0x0010;
  px(0, 0) = 0x7C00;
  uint32_t out[3 * 2] = {};
  EXPECT_EQ(sw_render_display(out, 3 * 4, 1023, 511, 2, 2), 4);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  EXPECT_EQ(out[1], 0xFF000000u) << "the mask bit is ignored";
  EXPECT_EQ(out[3], 0xFF840000u) << "red 16";
  EXPECT_EQ(out[4], 0xFF0000FFu);
  EXPECT_EQ(out[2], 0u) << "the pitch leaves the rest of the row alone";
  EXPECT_EQ(sw_render_display(out, 12, 0, 0, 0, 2), 0);
  // Without a high-resolution surface the high-resolution readout is the
  // plain one.
  uint32_t hr[4] = {};
  EXPECT_EQ(sw_render_display_hires(hr, 8, 1023, 511, 2, 2), 4);
  EXPECT_EQ(hr[0], 0xFFFFFFFFu);
}

TEST_F(SwWide, SurfacesAreKeyedByFrameBufferUpToFour) {
  sw_wide_configure(400, 40);
  for (int base : {0, 320, 640, 960}) EXPECT_NE(sw_wide_set_target(base), nullptr) << base;
  EXPECT_EQ(sw_wide_set_target(100), nullptr) << "a fifth frame buffer gets no surface";
  clear_vram();
  sw_draw_flat_rect(110, 0, 4, 1, 0x7FFF);
  EXPECT_EQ(px(110, 0), 0x7FFF) << "VRAM is still drawn";
  EXPECT_EQ(sw_render_wide_display(nullptr, 0, 100, 0, 1), 0);
  EXPECT_NE(sw_wide_set_target(320), nullptr) << "a known key is found again";
}

TEST_F(SwWide, FlatRectanglesCoveringThePictureCoverTheMargins) {
  sw_wide_configure(400, 40);
  ASSERT_NE(sw_wide_set_target(0), nullptr);
  sw_draw_flat_rect(0, 5, 320, 1, 0x7FFF);  // the whole 4:3 picture
  EXPECT_EQ(surface_px(0, 0, 5), 0xFFFFFFFFu);
  EXPECT_EQ(surface_px(0, 399, 5), 0xFFFFFFFFu);
  sw_draw_flat_rect(0, 6, 319, 1, 0x7FFF);  // one short: shifted by the offset only
  EXPECT_EQ(surface_px(0, 39, 6), 0xFF000000u);
  EXPECT_EQ(surface_px(0, 40, 6), 0xFFFFFFFFu);
  EXPECT_EQ(surface_px(0, 358, 6), 0xFFFFFFFFu);
  EXPECT_EQ(surface_px(0, 359, 6), 0xFF000000u);
  // Lines land shifted as well; a view shift moves them further.
  sw_wide_set_view(1, 5, 0, 0);
  sw_draw_line(0, 7, 0, 7, 0x001F);
  EXPECT_EQ(surface_px(0, 45, 7), 0xFFFF0000u);
}

TEST_F(SwWide, ConfigureKeepsContentForTheSameWidth) {
  sw_wide_configure(400, 40);
  ASSERT_NE(sw_wide_clear(0, 2, 1, 0x001F), nullptr);
  sw_wide_configure(400, 30);
  EXPECT_EQ(surface_px(0, 123, 2), 0xFFFF0000u) << "same width: contents kept";
  sw_wide_configure(420, 30);
  EXPECT_EQ(sw_render_wide_display(nullptr, 0, 0, 0, 1), 0) << "new width: surfaces freed";
  uint32_t row[420];
  EXPECT_EQ(sw_render_wide_display(row, sizeof row, 0, 0, 1), 0);
  sw_wide_configure(0, 10);
  EXPECT_EQ(sw_wide_width(), 0);
  EXPECT_EQ(sw_wide_set_target(0), nullptr) << "widescreen off";
}

TEST_F(SwWide, ReadoutClampsRowsAndDumpChecksCapacity) {
  sw_wide_configure(8, 2);
  ASSERT_NE(sw_wide_clear(0, 511, 1, 0x7FFF), nullptr);
  std::vector<uint32_t> out(8 * 20, 0);
  EXPECT_EQ(sw_render_wide_display(out.data(), 8 * 4, 0, 500, 20), 8 * 20);
  EXPECT_EQ(out[10 * 8], 0xFF000000u) << "row 510";
  EXPECT_EQ(out[11 * 8], 0xFFFFFFFFu) << "row 511";
  EXPECT_EQ(out[19 * 8 + 7], 0xFFFFFFFFu) << "rows past the end repeat row 511";
  std::vector<uint32_t> full(8 * 512);
  int w = -1, h = -1;
  EXPECT_EQ(sw_wide_dump_full(full.data(), uint32_t(full.size() - 1), &w, &h, 0), 0);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(sw_wide_dump_full(full.data(), uint32_t(full.size()), &w, &h, 0), 8 * 512);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 512);
  EXPECT_EQ(full[511 * 8], 0xFFFFFFFFu);
}

TEST_F(SwWide, MarginClearsFillOnlyTheMargins) {
  sw_wide_configure(400, 40);
  sw_wide_clear_margins(0, 3, 2, 0x7FFF, 1);
  EXPECT_EQ(surface_px(0, 39, 3), 0xFFFFFFFFu);
  EXPECT_EQ(surface_px(0, 40, 3), 0xFF000000u);
  EXPECT_EQ(surface_px(0, 399, 4), 0xFF000000u);
  sw_wide_clear_margins(0, 3, 2, 0x7FFF, 2);
  EXPECT_EQ(surface_px(0, 360, 4), 0xFFFFFFFFu);
  EXPECT_EQ(surface_px(0, 359, 4), 0xFF000000u);
  EXPECT_EQ(surface_px(0, 0, 5), 0xFF000000u);
}

TEST_F(SwWide, FeedbackCopiesNonZeroPixelsBetweenSurfaces) {
  sw_wide_configure(400, 40);
  ASSERT_NE(sw_wide_set_target(320), nullptr);
  ASSERT_NE(sw_wide_clear(0, 0, 4, 0), nullptr);  // source surface, all zero
  sw_wide_feedback_rect(0, 0, 0, 320, 0, 8, 2, 128, 128, 128, 1, -1);
  EXPECT_EQ(surface_px(320, 40, 0), 0xFF000000u) << "zero pixels are skipped";
  sw_wide_clear(0, 1, 1, rgb15(8, 0, 0));  // source row 1
  sw_set_semi_transparency(1, 1);
  sw_wide_feedback_rect(0, 0, 0, 320, 0, 8, 2, 128, 128, 128, 1, -1);
  EXPECT_EQ(surface_px(320, 40, 1), 0xFF420000u) << "mode -1: replaced";
  EXPECT_EQ(surface_px(320, 48, 1), 0xFF000000u) << "eight columns only";
  sw_wide_feedback_rect(0, 0, 0, 320, 0, 8, 2, 128, 128, 128, 1, 1);
  EXPECT_EQ(surface_px(320, 40, 1), 0xFF840000u) << "mode 1: added";
  sw_wide_set_target(320);
  clear_vram();
  px(0, 0) = rgb15(4, 0, 0);
  sw_draw_flat_rect(0, 0, 1, 1, rgb15(4, 0, 0));
  EXPECT_EQ(px(0, 0), rgb15(8, 0, 0)) << "the caller's blend mode is restored";
  sw_set_semi_transparency(0, 0);
}

}  // namespace

namespace {

TEST_F(SwWide, EmittedTilesLandInTheBandOfTheSelectedSurface) {
  clear_vram();
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) px(u, v) = rgb15(u + 1, v, 0);
  px(0, 0) |= 0x8000;  // semi-transparent texel
  sw_wide_configure(400, 40);
  sw_wide_emit_tile(0, -30, 0, 0, 0, 0, 0, 2 << 7, 0x808080, 0, 0, 0);
  EXPECT_EQ(surface_px(0, 10, 0), 0u) << "no surface selected: nothing drawn";
  ASSERT_NE(sw_wide_set_target(0), nullptr);
  // Tile at x -30 lands in the left margin (column 10); rows beyond the
  // 240-row band starting at 230 are cut.
  sw_wide_emit_tile(230, -30, 232, 0, 0, 0, 0, 2 << 7, 0x808080, 0, 0, 1);
  EXPECT_EQ(surface_px(0, 10, 232), 0xFF080000u) << "texel (0, 0), raw";
  EXPECT_EQ(surface_px(0, 25, 239), 0xFF843900u) << "texel (15, 7)";
  EXPECT_EQ(surface_px(0, 26, 232), 0xFF000000u);
  EXPECT_EQ(surface_px(0, 10, 231), 0xFF000000u) << "above the tile";
  sw_wide_emit_tile(0, -30, 466, 0, 0, 0, 0, 2 << 7, 0x808080, 0, 0, 1);
  EXPECT_EQ(surface_px(0, 10, 470), 0xFF000000u) << "outside the band";
  // A semi-transparent texel blends; the settings stay in force afterwards.
  sw_wide_emit_tile(230, -30, 232, 0, 0, 0, 0, 2 << 7, 0x808080, 1, 1, 1);
  EXPECT_EQ(surface_px(0, 10, 232), 0xFF100000u) << "added onto itself";
  px(500, 0) = rgb15(1, 0, 0);
  sw_draw_flat_rect(500, 0, 1, 1, rgb15(1, 0, 0));
  EXPECT_EQ(px(500, 0), rgb15(2, 0, 0));
  sw_set_semi_transparency(0, 0);
}

}  // namespace
