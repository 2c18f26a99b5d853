// Widescreen transforms of vertices and quads (stretch scale, thirds
// anchors, UI size factor, radial masks, screen tags, full-screen rectangles,
// backdrops, HUD roles) and the native-wide view with the streamed
// background columns of a synthetic 2D level.
#include <cmath>
#include <cstring>

#include "gpu/gr_backend.h"
#include "gpu/ws_auto_ui.h"
#include "gpu/ws_transforms.h"
#include "gpu/ws_view.h"
#include "ws_fixture.h"

namespace {

class WsTransform : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    show_display();
    gpu_ws_set_full_2d(1);  // every frame is widened gameplay
    s_frame_count = 3000;
    ws_view_reset();
  }
  void TearDown() override {
    ws_view_reset();
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_auto_ui_proportional(0);
    WsTest::TearDown();
  }
  static void stretch_3_4() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    ws_xnum = 3;
    ws_xden = 4;
  }
};

const std::initializer_list<uint32_t> kFlatQuad = {0x28000000u, 0u, 0x00000140u, 0x00F00000u, 0x00F00140u};

TEST_F(WsTransform, NumericExamples) {
  stretch_3_4();
  // S(d), scaled(w) and the thirds anchor of a 20-wide box.
  struct Scale {
    int32_t d, s;
  };
  for (const Scale c : {Scale{10, 8}, Scale{-10, -8}, Scale{2, 2}, Scale{-2, -2}, Scale{0, 0}})
    EXPECT_EQ(ws_scale_distance(c.d), c.s) << "S(" << c.d << ")";
  EXPECT_EQ(ws_scaled_width(16), 12);
  EXPECT_EQ(ws_scaled_width(1), 1);
  struct Third {
    int32_t x, anchor;
  };
  for (const Third t : {Third{10, 0}, Third{150, 160}, Third{300, 320}})
    EXPECT_EQ(ws_thirds_anchor(t.x, 20, 0, 320), t.anchor) << "x " << t.x;
  // UI size factor: 16:9 keeps sizes, 21:9 shrinks by sqrt(4/3 * 4/7).
  gpu_ws_set_auto_ui_proportional(1);
  EXPECT_DOUBLE_EQ(ws_auto_ui_size(), 1.0);
  ws_xnum = 4;
  ws_xden = 7;
  EXPECT_NEAR(ws_auto_ui_size(), 0.873, 0.0005);
  gpu_ws_set_auto_ui_proportional(0);
  EXPECT_DOUBLE_EQ(ws_auto_ui_size(), 1.0) << "proportional off";
}

TEST_F(WsTransform, RadialMaskScalesAboutTheCentre) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  put_node(kNode, kFlatQuad);
  gpu_ws_tag_radial_screen_mask_quad(kNode, 2.0f);
  executing(kNode, kFlatQuad);
  int32_t xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
  ASSERT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
  EXPECT_EQ(xs[0], -160);
  EXPECT_EQ(ys[0], -120);
  EXPECT_EQ(xs[3], 480);
  EXPECT_EQ(ys[3], 360);
  // Stale three frames later: untouched and not matched.
  s_frame_count += 3;
  int32_t sx[4] = {0, 320, 0, 320}, sy[4] = {0, 0, 240, 240};
  EXPECT_EQ(ws_nw_radial_mask_transform(sx, sy), 0);
  EXPECT_EQ(sx[0], 0);
  EXPECT_EQ(sy[0], 0);
}

TEST_F(WsTransform, ScreenTagStretchesBetweenAnchors) {
  stretch_3_4();
  struct Case {
    int32_t anchor, value;
    int32_t in[4], out[4];
  } cases[] = {
      {0, 320, {0, 160, 320, 80}, {0, 160, 320, 80}},
      {160, 160, {0, 160, 320, 80}, {40, 160, 280, 100}},
  };
  for (const Case& c : cases) {
    put_node(kNode, kFlatQuad);
    gpu_ws_tag_stretched_prim(kNode, 0, 320, c.anchor, c.value);
    executing(kNode, kFlatQuad);
    int32_t xs[4];
    std::memcpy(xs, c.in, sizeof(xs));
    ws_screen_transform_quad(xs);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(xs[i], c.out[i]) << "anchor " << c.anchor << " vertex " << i;
  }
  // A plain screen tag scales about its anchor.
  put_node(kNode + 0x100, kFlatQuad);
  gpu_ws_tag_screen_prim(kNode + 0x100, 320);
  executing(kNode + 0x100, kFlatQuad);
  int32_t xs[4] = {0, 320, 300, 160};
  ws_screen_transform_quad(xs);
  EXPECT_EQ(xs[0], 80);
  EXPECT_EQ(xs[1], 320);
  EXPECT_EQ(xs[2], 305);
  EXPECT_EQ(xs[3], 200);
}

TEST_F(WsTransform, FullScreenRectanglesAndBackdrops) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_EQ(ws_nw_configured_offset(), 53);
  int32_t x = 0, w = 320;
  ws_expand_fullscreen_rect(&x, 0, &w, 240);
  EXPECT_EQ(x, -53);
  EXPECT_EQ(w, 426);
  x = 1;  // not reaching the left edge
  w = 320;
  ws_expand_fullscreen_rect(&x, 0, &w, 240);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(w, 320);
  gpu_core::gp0_cmd_source_addr = 0xFFFFFFFFu;
  gpu_ws_set_nw_backdrop(1);
  int32_t xs[4] = {-2, 322, -2, 322}, ys[4] = {0, 0, 239, 239};
  ws_nw_backdrop_stretch_quad(xs, ys);
  EXPECT_EQ(xs[0], -56);
  EXPECT_EQ(xs[1], 376);
  int32_t low_x[4] = {-2, 322, -2, 322}, low_y[4] = {0, 0, 63, 63};
  ws_nw_backdrop_stretch_quad(low_x, low_y);
  EXPECT_EQ(low_x[0], -2) << "63 high is no backdrop";
  EXPECT_EQ(low_x[1], 322);
  gpu_ws_set_nw_backdrop(0);
  ws_nw_backdrop_stretch_quad(xs + 0, ys);
  EXPECT_EQ(xs[0], -56) << "switched off: unchanged";
}

TEST_F(WsTransform, HudRoleMovesByTheRevealLessTheViewShift) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  put_node(kNode, kFlatQuad);
  gpu_ws_tag_hud_primitive(kNode, 1);
  executing(kNode, kFlatQuad);
  EXPECT_EQ(ws_nw_hud_shift(10, 20), 53);
  gpu_ws_set_manual_view_anchor(1, 10);
  EXPECT_EQ(ws_nw_hud_shift(10, 20), 43);
  int32_t xs[3] = {10, 30, 20};
  ws_nw_hud_shift_vertices(xs, 3);
  EXPECT_EQ(xs[0], 53);
  EXPECT_EQ(xs[1], 73);
  gpu_ws_tag_hud_primitive(kNode, -1);
  EXPECT_EQ(ws_nw_hud_shift(10, 20), -63);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(ws_nw_hud_shift(10, 20), 0) << "stretch mode shifts nothing";
}

TEST_F(WsTransform, ManualAndCameraViews) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  int32_t v[5];
  gpu_ws_set_manual_view_anchor(1, 200);
  ASSERT_EQ(ws_view_sampled(v), 1);
  EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{106, 0, 53, 0, 0}));
  // Camera-driven: halfwords at the camera, bounds and the active byte.
  const uint32_t cam = 0x80050000u, lo = 0x80050004u, hi = 0x80050008u, on = 0x8005000Cu;
  gpu_ws_set_view_anchor(cam, lo, hi, on);
  EXPECT_EQ(ws_view_sampled(v), 0) << "the sample is forgotten";
  psx_host_write_word(on, 1);
  struct Case {
    int32_t cam, lo, hi;
    std::vector<int32_t> view;
  } cases[] = {
      {1000, 0, 4000, {53, 53, 0, 0, 0}},
      {10, 0, 4000, {10, 96, -43, 0, 0}},
      {10, 0, 15, {10, 5, 2, 45, 46}},
      {5000, 0, 4000, {53, 53, 0, 0, 0}},  // outside its bounds
  };
  for (const Case& c : cases) {
    psx_host_write_word(cam, uint32_t(c.cam) & 0xFFFF);
    psx_host_write_word(lo, uint32_t(c.lo) & 0xFFFF);
    psx_host_write_word(hi, uint32_t(c.hi) & 0xFFFF);
    ws_view_sample();
    ASSERT_EQ(ws_view_sampled(v), 1);
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), c.view) << "camera " << c.cam;
  }
  psx_host_write_word(on, 0);
  ws_view_sample();
  ws_view_sampled(v);
  EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{53, 53, 0, 0, 0})) << "view inactive";
  s_frame_count += 2;
  EXPECT_EQ(ws_view_sampled(v), 0) << "two frames old";
}

// The mod entry sets the manual anchor (clamped either way) and tells the
// backend; clearing it forgets the view when no camera drives it.
TEST_F(WsTransform, ModViewAnchorEntrySetsAndClearsTheManualView) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  auto& rec = record();
  int32_t v[5];
  struct Case {
    int32_t anchor;
    std::vector<int32_t> view;
    std::string call;
  } cases[] = {
      {-200, {0, 106, -53, 0, 0}, "wide_set_view(1, -53, 0, 0)"},
      {20, {73, 33, 20, 0, 0}, "wide_set_view(1, 20, 0, 0)"},
  };
  for (const Case& c : cases) {
    rec.clear();
    psx_mod_set_widescreen_view_anchor(1, c.anchor);
    ASSERT_EQ(ws_view_sampled(v), 1) << c.anchor;
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), c.view) << c.anchor;
    EXPECT_EQ(wide_calls(rec), (Calls{c.call}));
  }
  rec.clear();
  psx_mod_set_widescreen_view_anchor(0, 0);
  EXPECT_EQ(ws_view_sampled(v), 0) << "cleared";
  EXPECT_EQ(wide_calls(rec), (Calls{"wide_set_view(0, 0, 0, 0)"}));
  rec.clear();
  psx_mod_set_widescreen_view_anchor(0, 0);
  EXPECT_TRUE(wide_calls(rec).empty()) << "clearing again tells the backend nothing";
}

TEST_F(WsTransform, WideDisplaysDisableEveryHook) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_write_gp1(0x08000002u);  // 512 wide
  gpu_ws_set_manual_view_anchor(1, 20);
  EXPECT_EQ(ws_view_enabled(), 0);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
  EXPECT_EQ(psx_ws_bg2d_startcol(3, 0x3F), 3);
  EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
  EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
  EXPECT_EQ(psx_ws_bg2d_undercap(999, 5), 0);
  gpu_write_gp1(0x08000001u);
  EXPECT_EQ(ws_view_enabled(), 1);
}

// A one-layer level: layer records, ring, map and tiles in RAM, the map and
// tile pointers in the scratchpad.
class WsLevel : public WsTransform {
 protected:
  static constexpr uint32_t kLayers = 0x80100000u, kRing = 0x80110000u, kRowLen = 0x80120000u,
                            kStride = 0x80120004u, kMap = 0x80130000u, kTiles = 0x80140000u;
  void SetUp() override {
    WsTransform::SetUp();
    gpu_ws_configure(16, 9, 0, 0, 2);
    for (uint32_t a = kLayers; a < kTiles + 0x2000; a += 4) psx_host_write_word(a, 0);
    ASSERT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kRowLen, kStride, 64, 1, 84, 1000), 0);
    psx_host_write_half(kLayers + 10, 40);  // scroll x
    psx_host_write_half(kLayers + 14, 20);  // scroll y
    psx_host_write_byte(kLayers + 77, 0);   // first block column
    psx_host_write_byte(kLayers + 78, 3);   // last block column
    psx_host_write_byte(kLayers + 82, 0x80);
    psx_host_write_byte(kRowLen, 4);
    psx_host_write_half(kStride, 64);
    psx_host_write_word(0x1F800004u, kMap);
    psx_host_write_word(0x1F800008u, kTiles);
    for (uint32_t n = 0; n < 2; ++n)
      for (uint32_t k = 0; k < 4; ++k) psx_host_write_byte(kMap + k + n * 4, (k + n * 4) % 5);
    for (uint32_t b = 0; b < 5; ++b)
      for (uint32_t t = 0; t < 256; ++t) psx_host_write_half(kTiles + b * 512 + t * 2, b * 1000 + t + 1);
  }
  static uint32_t ring_half(uint32_t col, uint32_t row) {
    uint32_t w = 0;
    const uint32_t a = kRing + (col + row * 64) * 2;
    psx_peek_word(a & ~3u, &w);
    return (a & 2) ? w >> 16 : w & 0xFFFF;
  }
};

TEST_F(WsLevel, RefillThenValidateFindsNoMismatch) {
  EXPECT_EQ(psx_ws_bg2d_cols(21), 21 + 4 + 4) << "a 53-pixel reveal streams four columns a side";
  EXPECT_EQ(gpu_ws_zelk_refill_cols(), 21 + 2 + 4) << "two left columns lie left of x 0";
  uint32_t mismatches = 99;
  EXPECT_EQ(gpu_ws_zelk_validate(&mismatches), 21u * 18u);
  EXPECT_EQ(mismatches, 0u);
  // Column at x 40 (ring column 2), y 4: block 0 row 0 holds tile 0 rows.
  EXPECT_EQ(ring_half(2, 0), 0u * 1000 + 2 + 0 * 16 + 1);
  psx_host_write_half(kRing + (2 + 5 * 64) * 2, 0x7777);
  gpu_ws_zelk_validate(&mismatches);
  EXPECT_EQ(mismatches, 1u);
}

TEST_F(WsLevel, ColumnFillEdgesAndRefusals) {
  uint32_t count = 0, diff = 0;
  // Past the last block, a level that does not wrap: 2, ring untouched.
  const uint32_t before = ring_half(0, 0);
  EXPECT_EQ(bg2d_fill_column(0, 4 * 256, 0, 4 * 256, 1, &count, &diff), 2);
  EXPECT_EQ(ring_half(0, 0), before);
  EXPECT_EQ(bg2d_fill_column(0, -1, 0, 0, 1, &count, &diff), 0);
  // A tile pointer past guest RAM: refused without writing.
  psx_host_write_word(0x1F800008u, 0x80FF0000u);
  EXPECT_EQ(bg2d_fill_column(0, 64, 0, 0, 1, &count, &diff), 0);
  EXPECT_EQ(ring_half(4, 0), 0u);
  psx_host_write_word(0x1F800008u, kTiles);
  EXPECT_EQ(bg2d_fill_column(0, 64, 0, 0, 1, &count, &diff), 1);
  EXPECT_EQ(ring_half(4, 0), 5u);
  // Layouts reaching past guest RAM are refused and streaming stays off.
  EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kRowLen, kStride, 64, 0xFFFFFFFFu, 84, 1000), 1);
  EXPECT_EQ(bg2d_fill_column(0, 64, 0, 0, 1, &count, &diff), 0);
  EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, 0x801FFF00u, kRowLen, kStride, 64, 1, 84, 1000), 1);
  EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kRowLen, kStride, 64, 1, 84, 1000), 0);
}

TEST_F(WsTransform, StartColumnWrapsUnderTheTitleMask) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_zelk_set_freshfix(0);
  gpu_ws_set_manual_view_anchor(1, 27);  // left reveal 80: five columns
  EXPECT_EQ(psx_ws_zelk_bg_startcol(3), 62);
  EXPECT_EQ(psx_ws_zelk_bg_startx(100), 20);
  EXPECT_EQ(psx_ws_zelk_bg_stream_right(100), 100 + 16 * 2) << "right reveal 26: two columns";
  EXPECT_EQ(psx_ws_zelk_bg_cols(21), 28);
  EXPECT_EQ(psx_ws_zelk_bg_undercap(999), 1);
  EXPECT_EQ(psx_ws_zelk_bg_bufbase(77), 77);
  gpu_ws_bg2d_set_host_arena(0x00060000u, 64);
  EXPECT_EQ(psx_ws_zelk_bg_startcol(3), 3) << "a host arena streams no extra columns";
  gpu_ws_bg2d_set_host_arena(0x00060010u, 64);
  EXPECT_EQ(g_bg2d_host_size, 0u) << "unaligned arena refused";
}

}  // namespace
