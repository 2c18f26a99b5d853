// The widescreen steps of GP0 decoding on a recording renderer: HUD-tagged
// quads in stretch mode, letterbox masks, split-screen dividers, tiled,
// repeated and feedback sprites in the margins, and host background tiles.
#include <vector>

#include "gpu/ws_transforms.h"
#include "gpu/ws_view.h"
#include "ws_fixture.h"

namespace {

class WsDecode : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    show_display();
    gpu_ws_set_full_2d(1);
    s_frame_count = 4000;
    ws_view_reset();
  }
  void TearDown() override {
    ws_view_reset();
    WsTest::TearDown();
  }
  static void put_node(uint32_t node, const std::vector<uint32_t>& words) {
    psx_host_write_word(node, 0x00FFFFFFu);
    uint32_t a = node + 4;
    for (uint32_t w : words) {
      psx_host_write_word(a, w);
      a += 4;
    }
  }
  // Sends the command of the node at `node` as DMA would: from guest memory.
  static void send_from(uint32_t node, const std::vector<uint32_t>& words) {
    uint32_t a = node + 4;
    for (uint32_t w : words) {
      gpu_set_gp0_source(a);
      gpu_write_gp0(w);
      a += 4;
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
  }
  static void stretch_3_4() {
    gpu_ws_configure(16, 9, 0, 0, 1);
    ws_xnum = 3;
    ws_xden = 4;
  }
  // Every draw call of the log.
  static Calls draws(const kelvantor::test::RecordingBackend& rec) {
    Calls out;
    for (const std::string& c : rec.calls())
      if (c.rfind("draw_", 0) == 0 || c.rfind("wide_disable", 0) == 0 || c.rfind("wide_feedback", 0) == 0)
        out.push_back(c);
    return out;
  }
  // A split layout with the local half (0..159) as the draw area.
  static void local_half() {
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_frame();
    draw_area(0, 0, 159, 239);
    ASSERT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  }
};

// A textured quad from (x0, 100) to (x1, 116) with texels 0..40 x 0..16.
std::vector<uint32_t> textured_quad(int x0, int x1) {
  return {0x2C808080u, uint32_t(100 << 16 | (x0 & 0xFFFF)), 0x00000000u,
                         uint32_t(100 << 16 | (x1 & 0xFFFF)), 0x00000028u, uint32_t(116 << 16 | (x0 & 0xFFFF)),
                         0x00001000u, uint32_t(116 << 16 | (x1 & 0xFFFF)), 0x00001028u};
}

TEST_F(WsDecode, HudTaggedQuadsKeepTheirEdgesInStretch) {
  stretch_3_4();
  auto& rec = record();
  struct Case {
    int x0, x1, selector;
    std::string rect;
  } cases[] = {
      {0, 40, -1, "draw_textured_rect_scaled(0, 100, 30, 16, 0, 0, 40, 16, 0, 0, 0)"},
      {280, 320, 1, "draw_textured_rect_scaled(290, 100, 30, 16, 0, 0, 40, 16, 0, 0, 0)"},
      {140, 180, 0, "draw_textured_rect_scaled(145, 100, 30, 16, 0, 0, 40, 16, 0, 0, 0)"},
  };
  for (const Case& c : cases) {
    const auto words = textured_quad(c.x0, c.x1);
    put_node(kNode, words);
    gpu_ws_tag_hud_prim(kNode, c.selector);
    rec.clear();
    send_from(kNode, words);
    EXPECT_EQ(draws(rec), Calls{c.rect}) << "selector " << c.selector;
  }
  // Untagged, the same quad keeps its stretched coordinates.
  const auto words = textured_quad(0, 40);
  put_node(kNode + 0x100, words);
  rec.clear();
  send_from(kNode + 0x100, words);
  EXPECT_EQ(draws(rec), Calls{"draw_textured_rect(0, 100, 40, 16, 0, 0, 0, 0, 0)"});
}

TEST_F(WsDecode, LetterboxMaskFillsTheMargins) {
  gpu_ws_configure(11, 6, 0, 0, 2);
  ASSERT_EQ(ws_nw_configured_offset(), 60);
  auto& rec = record();
  auto bar = [](int y0, int y1) {
    return std::vector<uint32_t>{0x28000000u, uint32_t(y0 << 16 | 0xFFFC), uint32_t(y0 << 16 | 324),
                                           uint32_t(y1 << 16 | 0xFFFC), uint32_t(y1 << 16 | 324)};
  };
  // Touching the bottom edge only: a fill on each side, then the bar.
  put_node(kNode, bar(200, 240));
  gpu_ws_tag_screen_mask_quad(kNode);
  send_from(kNode, bar(200, 240));
  const Calls d = draws(rec);
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(d[0], "draw_flat_rect(-60, 200, 56, 40, 0)");
  EXPECT_EQ(d[1], "draw_flat_rect(324, 200, 56, 40, 0)");
  EXPECT_EQ(d[2].rfind("draw_flat_triangle(-4, 200", 0), 0u) << d[2];
  // Touching both edges: no bar fill; the left column fill, then the bar as
  // one full-screen rectangle reaching into both margins.
  put_node(kNode + 0x100, bar(0, 240));
  gpu_ws_tag_screen_mask_quad(kNode + 0x100);
  rec.clear();
  send_from(kNode + 0x100, bar(0, 240));
  EXPECT_EQ(draws(rec), (Calls{"draw_flat_rect(-60, 0, 56, 240, 0)", "draw_flat_rect(-64, 0, 448, 240, 0)"}));
  // Untagged, the low bar gets no fill.
  put_node(kNode + 0x200, bar(200, 240));
  rec.clear();
  send_from(kNode + 0x200, bar(200, 240));
  EXPECT_EQ(rec.calls_named("draw_flat_rect").size(), 0u);
}

TEST_F(WsDecode, DividerDrawnOnceOnTheUnwidenedTarget) {
  local_half();
  auto& rec = record();
  auto quad = [](uint32_t colour) {
    return std::vector<uint32_t>{0x28000000u | colour, 159u, 161u, uint32_t(240 << 16 | 159),
                                           uint32_t(240 << 16 | 161)};
  };
  put_node(kNode, quad(0));
  send_from(kNode, quad(0));
  const Calls black = rec.calls();
  ASSERT_GE(black.size(), 3u);
  EXPECT_EQ(draws(rec), (Calls{"wide_disable_target()", "draw_flat_rect(159, 0, 2, 240, 0)"}));
  EXPECT_EQ(rec.calls_named("set_semi_transparency"), Calls{"set_semi_transparency(0, 0)"});
  rec.clear();
  send_from(kNode, quad(0x808080u));
  EXPECT_EQ(rec.calls_named("wide_disable_target").size(), 0u);
  EXPECT_EQ(rec.calls_named("draw_flat_triangle").size(), 2u) << "grey goes the normal way";
  // The same for a monochrome line and rectangle.
  rec.clear();
  gp0({0x40000000u, 160u, uint32_t(239 << 16 | 160)});
  EXPECT_EQ(draws(rec), (Calls{"wide_disable_target()", "draw_line(160, 0, 160, 239, 0)"}));
  rec.clear();
  gp0({0x60000000u, 159u, uint32_t(240 << 16 | 2)});
  EXPECT_EQ(draws(rec), (Calls{"wide_disable_target()", "draw_flat_rect(159, 0, 2, 240, 0)"}));
}

TEST_F(WsDecode, TiledSpritesFallBackWhenTooMany) {
  stretch_3_4();
  auto& rec = record();
  auto sprite = [](int w) {
    return std::vector<uint32_t>{0x64808080u, uint32_t(20 << 16 | 0), 0x00000000u,
                                           uint32_t(16 << 16 | uint32_t(w))};
  };
  // Period 4: 106 tiles across the view are drawn one by one.
  put_node(kNode, sprite(4));
  gpu_ws_tag_tiled_strip(kNode, 0, 4, 4);
  send_from(kNode, sprite(4));
  const Calls tiles = rec.calls_named("draw_textured_rect_scaled");
  EXPECT_GT(tiles.size(), 100u);
  EXPECT_EQ(tiles[0], "draw_textured_rect_scaled(0, 20, 3, 16, 0, 0, 4, 16, 0, 0, 0)");
  EXPECT_EQ(rec.calls_named("draw_textured_rect").size(), 0u);
  // Period 3: 142 tiles are too many; one sprite of the tile width, scaled.
  put_node(kNode + 0x100, sprite(3));
  gpu_ws_tag_tiled_strip(kNode + 0x100, 0, 3, 3);
  rec.clear();
  send_from(kNode + 0x100, sprite(3));
  EXPECT_EQ(draws(rec), Calls{"draw_textured_rect_scaled(0, 20, 2, 16, 0, 0, 3, 16, 0, 0, 0)"});
}

TEST_F(WsDecode, RepeatedSpritesIntoTheMargins) {
  local_half();
  const int32_t m = draw_area_wide_x_margin();
  ASSERT_EQ(m, 133);
  auto& rec = record();
  auto sprite = [](int x) {
    return std::vector<uint32_t>{0x64808080u, uint32_t(20 << 16 | uint32_t(x)), 0x00000000u,
                                           uint32_t(8 << 16 | 256u)};
  };
  struct Case {
    int x;
    size_t draws;
  } cases[] = {{0, 1 + 128}, {1, 1}};  // 128 margin spans fit, 129 do not
  for (const Case& c : cases) {
    put_node(kNode, sprite(c.x));
    gpu_ws_tag_repeat_rect(kNode, 6);
    rec.clear();
    send_from(kNode, sprite(c.x));
    EXPECT_EQ(rec.calls_named("draw_textured_rect").size(), c.draws) << "x " << c.x;
  }
}

TEST_F(WsDecode, FeedbackSpritesNeedADirectColourPage) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_GE(gpu_core::ws_fb_n, 1);
  auto& rec = record();
  const std::vector<uint32_t> sprite = {0x64808080u, uint32_t(30 << 16 | 300u), 0x00000000u,
                                                  uint32_t(10 << 16 | 40u)};
  put_node(kNode, sprite);
  gpu_ws_tag_feedback_rect(kNode);
  struct Case {
    uint32_t colours;
    Calls feedback;
  } cases[] = {
      {2, {"wide_feedback_rect(0, 20, 0, 320, 30, 53, 10, 128, 128, 128, 0, -1)"}},
      {1, {}},
      {0, {}},
  };
  for (const Case& c : cases) {
    gp0({0xE1000000u | c.colours << 7});
    rec.clear();
    send_from(kNode, sprite);
    EXPECT_EQ(rec.calls_named("wide_feedback_rect"), c.feedback) << "page colours " << c.colours;
    EXPECT_EQ(rec.calls_named("draw_textured_rect").size(), 1u);
  }
}

TEST_F(WsDecode, HostBackgroundTiles) {
  constexpr uint32_t kSlot = 0x00060000u;
  gpu_ws_bg2d_set_host_arena(kSlot, 64);
  auto& rec = record();
  struct Case {
    uint32_t tag, bank_word;
    Calls draws;
  } cases[] = {
      {0x4B5A4247u, 0x00050000u, {"draw_textured_rect(100, 50, 16, 16, 8, 4, 0, 0, 0)"}},
      {0x4B5A4248u, 0x00000000u, {"draw_textured_rect(100, 50, 16, 16, 8, 4, 0, 0, 0)"}},
      {0x4B5A4248u, 0x00050000u, {}},  // a texture bank needs OpenGL
      {0xCB5A4247u, 0x00000000u, {"draw_textured_rect_scaled(100, 50, 16, 16, 23, 4, 7, 20, 0, 0, 0)"}},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> words = {0x7C808080u, uint32_t(50 << 16 | 100u), 0x00000408u};
    psx_host_write_word(kSlot, 0x00FFFFFFu);
    psx_host_write_word(kSlot + 16, c.bank_word);
    psx_host_write_word(kSlot + 28, c.tag);
    uint32_t a = kSlot + 4;
    for (uint32_t w : words) psx_host_write_word(a, w), a += 4;
    psx_host_write_word(kSlot + 16, c.bank_word);
    rec.clear();
    send_from(kSlot, words);
    EXPECT_EQ(draws(rec), c.draws) << std::hex << c.tag << " " << c.bank_word;
  }
  gpu_ws_bg2d_set_host_arena(0, 0);
}

}  // namespace
