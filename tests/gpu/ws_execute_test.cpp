// The widescreen side of GP0 command execution: margin clears per draw
// target, the backdrop scan, and a native-wide picture drawn through the
// software renderer.
#include <vector>

#include "gpu/ws_view.h"
#include "support/argb_golden.h"
#include "ws_fixture.h"

namespace {

class WsExecute : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    show_display();
    gpu_ws_set_full_2d(1);  // a widened scene
    s_frame_count = 7000;
  }
  void TearDown() override {
    g_bg2d_host_generation = 0;
    WsTest::TearDown();
  }
  static void triangle(int x) { gp0({0x20000000u, xy(x, 10), xy(x + 20, 10), xy(x, 30)}); }
  // A raw textured rectangle of variable size.
  static void backdrop(int x, int y, int w, int h) {
    gp0({0x65000000u, xy(x, y), 0u, uint32_t(h) << 16 | uint32_t(w)});
  }
};

TEST_F(WsExecute, MarginsClearedOncePerTargetAndGeneration) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  g_bg2d_host_base = 0x00060000u;
  g_bg2d_host_size = 64;
  auto& rec = record();
  g_bg2d_host_generation = 11;
  triangle(0);
  triangle(40);
  EXPECT_EQ(rec.calls_named("wide_clear_margins"), Calls{"wide_clear_margins(0, 0, 240, 0, 3)"});
  rec.clear();
  g_bg2d_host_generation = 12;
  triangle(0);
  triangle(40);
  EXPECT_EQ(rec.calls_named("wide_clear_margins"), Calls{"wide_clear_margins(0, 0, 240, 0, 3)"})
      << "a new generation clears again";
  EXPECT_EQ(rec.calls_named("wide_set_view").size(), 2u) << "every command sets the view";
  // A draw target off every display start is never cleared.
  draw_area(512, 16, 831, 255);
  rec.clear();
  g_bg2d_host_generation = 13;
  triangle(0);
  EXPECT_EQ(rec.calls_named("wide_clear_margins").size(), 0u);
  // Nor while the frame is shown at 4:3, nor without a host arena or view.
  draw_area(0, 0, 319, 239);
  g_bg2d_host_generation = 14;
  gpu_ws_set_full_2d(0);
  rec.clear();
  triangle(0);
  EXPECT_EQ(rec.calls_named("wide_clear_margins").size(), 0u);
  gpu_ws_set_full_2d(1);
  g_bg2d_host_size = 0;
  rec.clear();
  triangle(0);
  EXPECT_EQ(wide_calls(rec).size(), 0u);
}

TEST_F(WsExecute, BlankingClearsTheRevealedMargins) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_write_gp1(0x05000000u | 640u);
  gpu_write_gp1(0x05000000u);
  auto& rec = record();
  gpu_write_gp1(0x03000001u);
  EXPECT_EQ(rec.calls_named("wide_clear_margins").size(), 0u) << "clearing on reveal is off";
  gpu_write_gp1(0x03000000u);
  gpu_ws_set_clear_reveal(1);
  gpu_write_gp1(0x03000001u);
  EXPECT_EQ(rec.calls_named("wide_clear_margins"),
            (Calls{"wide_clear_margins(0, 0, 512, 0, 3)", "wide_clear_margins(640, 0, 512, 0, 3)"}));
  rec.clear();
  gpu_write_gp1(0x03000001u);
  EXPECT_EQ(rec.calls_named("wide_clear_margins").size(), 0u) << "already blank";
}

TEST_F(WsExecute, FillClearsTheWideRowsOfADisplayStart) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  auto& rec = record();
  gp0({0x020000FFu, 0x00100000u, 0x00200140u});
  EXPECT_EQ(rec.calls_named("wide_clear"), Calls{"wide_clear(0, 16, 32, 31)"});
  rec.clear();
  gp0({0x020000FFu, 0x00100200u, 0x00200140u});
  EXPECT_EQ(rec.calls_named("wide_clear").size(), 0u) << "x 512 is no display start";
  gpu_ws_configure(16, 9, 0, 0, 1);
  rec.clear();
  gp0({0x020000FFu, 0x00100000u, 0x00200140u});
  EXPECT_EQ(rec.calls_named("wide_clear").size(), 0u) << "stretch mode has no wide surface";
}

TEST_F(WsExecute, BackdropScanGeometryAndPositives) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  backdrop(0, 0, 320, 240);
  EXPECT_EQ(ws_bdx.origin, -53);
  EXPECT_EQ(ws_bdx.columns, 54);
  EXPECT_EQ(ws_bdx.row_height, 8);
  EXPECT_EQ(ws_bdx.rows, 30);
  EXPECT_EQ(ws_bdx.coverage[6], 0u);
  EXPECT_EQ(ws_bdx.coverage[7], 0x3FFFFFFFu) << "first visible column";
  EXPECT_EQ(ws_bdx.coverage[46], 0x3FFFFFFFu) << "last visible column";
  EXPECT_EQ(ws_bdx.coverage[47], 0u);
  const uint64_t evaluations = ws_bdx.evaluations, positives = ws_bdx.positives;
  triangle(0);  // the first polygon ends the collection
  EXPECT_EQ(ws_bdx.evaluations, evaluations + 1);
  EXPECT_EQ(ws_bdx.positives, positives + 1);
  EXPECT_EQ(ws_bdx.covered, 1);
  EXPECT_EQ(ws_bdx.coverage_pct, 100);
  EXPECT_EQ(ws_bdx.margin_gap, 1);
  EXPECT_EQ(ws_bdx.left_pct, 0);
  EXPECT_EQ(ws_bdx.sustained, 0);
  s_frame_count = 7001;
  backdrop(0, 0, 320, 240);
  triangle(0);
  EXPECT_EQ(ws_bdx.sustained, 1);
  EXPECT_EQ(ws_bdx_veto(7001), 1);
  WsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.bdx_veto, 1);
  EXPECT_EQ(d.bdx_min_x0, 0);
  EXPECT_EQ(d.bdx_max_x1, 320);
  EXPECT_EQ(ws_bdx_veto(7008), 0) << "7 frames later";

  struct Case {
    const char* name;
    int x, w;
    bool positive;
  };
  const Case cases[] = {
      {"spanning -53..379 covers the margins", -53, 432, false},
      {"ending at 373 leaves the last column open", -53, 426, true},
      {"a polygon first: nothing recorded", 0, 0, false},
  };
  uint64_t frame = 7100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_frame_count = frame++;
    const uint64_t before = ws_bdx.positives, evals = ws_bdx.evaluations;
    if (c.w > 0) backdrop(c.x, 0, c.w, 240);
    triangle(0);
    EXPECT_EQ(ws_bdx.positives - before, c.positive ? 1u : 0u);
    EXPECT_EQ(ws_bdx.evaluations - evals, c.w > 0 ? 1u : 0u);
  }
  // A rectangle covering columns only partly marks those whose centres it holds.
  s_frame_count = frame++;
  backdrop(-53 + 5, 0, 8, 8);  // centre of column 0 is -49; of column 1, -41
  EXPECT_EQ(ws_bdx.coverage[0], 0u);
  EXPECT_EQ(ws_bdx.coverage[1], 1u);
  // The frame counter going back clears the record.
  s_frame_count = 7000;
  backdrop(0, 0, 8, 8);
  EXPECT_EQ(ws_bdx.sustained, 0);
  EXPECT_EQ(ws_bdx.evaluations, 0u);
}

TEST_F(WsExecute, BackdropVetoPresentsFourThree) {
  static const uint32_t values[1] = {1};
  psx_host_write_word(0x80010000u, 1);
  gpu_ws_set_gameplay_state_gate(0x80010000u, values, 1);
  gpu_ws_set_full_2d(0);
  gpu_ws_configure(16, 9, 0, 0, 2);
  // Overhangs would widen the frame; two backdrop frames veto that once the
  // overhang evidence is a week old.
  for (uint64_t f = 7000; f < 7002; ++f) {
    s_frame_count = f;
    for (int i = 0; i < 4; ++i) triangle(-40);
  }
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  for (uint64_t f = 7010; f < 7012; ++f) {
    s_frame_count = f;
    backdrop(0, 0, 320, 240);
    triangle(0);
  }
  EXPECT_EQ(ws_bdx.sustained, 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// The software renderer draws a triangle left of the 4:3 picture into the
// native-wide surface while VRAM clips it.
TEST_F(WsExecute, NativeWidePictureThroughTheSoftwareRenderer) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0x02404040u, 0u, 0x00F00140u});                                   // grey picture
  gp0({0x200000FFu, xy(-40, 20), xy(-10, 20), xy(-40, 60)});             // red, left margin
  gp0({0x2000FF00u, xy(300, 100), xy(350, 100), xy(300, 150)});          // green, crosses the right edge
  gp0({0x60FF0000u, xy(100, 180), 0x00200040u});                         // blue, inside
  std::vector<uint32_t> px(size_t(426) * 240, 0);
  ASSERT_EQ(gr_render_wide_display(px.data(), 426 * 4, 0, 0, 240), 426 * 240);
  auto at = [&](int x, int y) { return px[size_t(y) * 426 + size_t(x)] & 0xFFFFFFu; };
  EXPECT_EQ(at(53 - 40 + 1, 21), 0xFF0000u) << "red in the left margin";
  EXPECT_EQ(at(53 + 330, 105), 0x00FF00u) << "green past the right edge of the picture";
  EXPECT_EQ(at(53 + 100, 181), 0x0000FFu) << "blue inside the picture";
  EXPECT_EQ(at(53 + 10, 10), 0x424242u) << "the 4:3 picture itself";
  for (int x = 0; x < 1024; ++x)
    EXPECT_NE(gpu_vram_peek(uint32_t(x), 21), 0x001Fu) << "VRAM clips the red triangle at " << x;
  EXPECT_TRUE(kelvantor::test::argb_matches_golden("ws_native_wide_picture", px.data(), 426, 240, 426 * 4,
                                                      0x78f0968eef45e891ull));
}

}  // namespace
