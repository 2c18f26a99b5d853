// The ordering-table prepass of automatic UI squashing on lists built in
// guest RAM and walked by DMA channel 2: what becomes an interface item, the
// node cap, validation against a rewritten list, grouping, the split-screen
// shared UI and the debug report.
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/mod_arena.h"
#include "devices/dma.h"
#include "gpu/ws_auto_ui.h"
#include "gpu/ws_view.h"
#include "support/argb_golden.h"
#include "support/machine_boot.h"
#include "ws_fixture.h"

namespace {

constexpr uint32_t kTable = 0x00080000u;  // the ordering table's empty nodes
constexpr uint32_t kPrims = 0x00090000u;  // payload nodes, 0x40 apart

using Words = std::vector<uint32_t>;

// A list of nodes, each empty (a bucket) or with a payload, linked in order.
struct OtList {
  std::vector<Words> nodes;
  std::vector<uint32_t> addr;
  uint32_t build() {
    addr.clear();
    uint32_t table = kTable, prim = kPrims;
    for (const Words& n : nodes) {
      addr.push_back(n.empty() ? table : prim);
      (n.empty() ? table : prim) += n.empty() ? 4 : 0x40;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      const uint32_t next = i + 1 < nodes.size() ? addr[i + 1] : 0xFFFFFFu;
      psx_host_write_word(addr[i], uint32_t(nodes[i].size()) << 24 | (next & 0xFFFFFFu));
      for (size_t k = 0; k < nodes[i].size(); ++k) psx_host_write_word(addr[i] + 4 + 4 * uint32_t(k), nodes[i][k]);
    }
    return addr.empty() ? 0xFFFFFFu : addr[0];
  }
};

Words rect(int x, int y, int w, int h) { return {0x60404040u, uint32_t(y << 16 | (x & 0xFFFF)), uint32_t(h << 16 | w)}; }
Words quad(int x, int y, int w, int h) {
  return {0x28202020u, uint32_t(y << 16 | x), uint32_t(y << 16 | (x + w)), uint32_t((y + h) << 16 | x),
          uint32_t((y + h) << 16 | (x + w))};
}
Words triangle(int x, int y) {
  return {0x20202020u, uint32_t(y << 16 | x), uint32_t(y << 16 | (x + 10)), uint32_t((y + 10) << 16 | x)};
}

class WsPrepass : public WsTest {
 protected:
  void SetUp() override {
    kelvantor::test::reset_machine_core(kelvantor::test::zero_bios_image().c_str());
    psx_device_ops_set(psx_device_ops_default());
    WsTest::SetUp();
    dma_init();
    show_display();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    ws_xnum = 3;
    ws_xden = 4;
    gpu_ws_set_auto_ui_squash(1);
    s_frame_count = 6000;
  }
  void TearDown() override {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_auto_ui_in_place(0);
    dma_init();
    WsTest::TearDown();
  }
  // Starts channel 2 on the list; held, the walk ends before this returns.
  static void walk(uint32_t start) {
    dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | (8u << 8));
    dma_write(0x1F8010A0u, start);
    dma_write(0x1F8010A4u, 0);
    dma_write(0x1F8010A8u, 0x01000401u);
  }
  static Calls draws(const kelvantor::test::RecordingBackend& rec) {
    Calls out;
    for (const std::string& c : rec.calls())
      if (c.rfind("draw_", 0) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(WsPrepass, FrontBucketItemsAreSqueezedTheSceneIsNot) {
  OtList l;
  l.nodes = {{}, triangle(100, 100), {}, rect(10, 200, 40, 10), rect(280, 10, 30, 10)};
  auto& rec = record();
  walk(l.build());
  ASSERT_EQ(ws_ui.item_count, 2u);
  EXPECT_EQ(ws_ui.rank, 1);
  EXPECT_EQ(draws(rec), (Calls{"draw_flat_triangle(100, 100, 110, 100, 100, 110, 4228)",
                               "draw_flat_rect(8, 200, 30, 10, 8456)", "draw_flat_rect(290, 10, 23, 10, 8456)"}))
      << "left item toward 0, right item toward 320";
  EXPECT_EQ(ws_ui.transform_count, 2u);
}

TEST_F(WsPrepass, WhatBecomesAnItem) {
  struct Case {
    const char* name;
    std::vector<Words> nodes;
    uint32_t items, too_big;
  } cases[] = {
      {"before the first empty node", {rect(10, 10, 20, 10), {}, rect(50, 10, 20, 10)}, 1, 0},
      {"a 320-wide fade quad", {{}, quad(0, 0, 320, 240)}, 0, 1},
      {"a 200 x 100 panel", {{}, rect(60, 60, 200, 100)}, 0, 1},
      {"a 200 x 20 bar", {{}, rect(60, 200, 200, 20)}, 1, 0},
      {"only triangles in front", {{}, triangle(10, 10)}, 0, 0},
      {"a triangle enclosed by a kept panel", {{}, quad(10, 10, 40, 40), triangle(15, 15)}, 2, 0},
  };
  for (const Case& c : cases) {
    OtList l;
    l.nodes = c.nodes;
    walk(l.build());
    EXPECT_EQ(ws_ui.item_count, c.items) << c.name;
    EXPECT_EQ(ws_ui.reject[3], c.too_big) << c.name;
  }
  // The item before the first empty node is not the one kept.
  OtList l;
  l.nodes = {rect(10, 10, 20, 10), {}, rect(50, 10, 20, 10)};
  walk(l.build());
  ASSERT_EQ(ws_ui.item_count, 1u);
  EXPECT_EQ(ws_ui_prepass[0].packet_key, psx_gpu_packet_key(l.addr[2] + 4));
}

TEST_F(WsPrepass, NodeCapAndCycles) {
  // 8,193 nodes: one cap rejection and no items.
  OtList l;
  l.nodes = {{}, rect(10, 10, 20, 10)};
  l.nodes.resize(8193);
  walk(l.build());
  EXPECT_EQ(ws_ui.item_count, 0u);
  EXPECT_EQ(ws_ui.reject[4], 1u);
  l.nodes.resize(8192);
  walk(l.build());
  EXPECT_EQ(ws_ui.item_count, 1u) << "8,192 nodes are walked";
  // A list that links back to itself stops at the cap.
  psx_host_write_word(kTable, 0x00000000u | (kTable + 4));
  psx_host_write_word(kTable + 4, 0x00000000u | kTable);
  gpu_ws_prepass_linked_list(kTable);
  EXPECT_EQ(ws_ui.reject[4], 1u);
  EXPECT_EQ(ws_ui.node_count, 0u);
}

TEST_F(WsPrepass, RewrittenListDiscardsThePrepass) {
  OtList l;
  l.nodes = {{}, {}, rect(10, 200, 40, 10)};
  auto& rec = record();
  const uint32_t start = l.build();
  // Not held: the walk proceeds with guest cycles, after the rewrite.
  psx_in_device_service = 1;
  walk(start);
  psx_in_device_service = 0;
  ASSERT_EQ(ws_ui.item_count, 1u);
  const uint32_t stale_before = ws_ui.stale_why[5];
  psx_host_write_word(l.addr[2] + 8, uint32_t(200 << 16 | 12));  // x 10 -> 12
  dma_advance(200);
  EXPECT_EQ(ws_ui.stale_why[5], stale_before + 1);
  EXPECT_EQ(ws_ui.item_count, 0u);
  EXPECT_EQ(ws_ui.stale_addr, psx_gpu_packet_key(l.addr[2]));
  EXPECT_EQ(draws(rec), Calls{"draw_flat_rect(12, 200, 40, 10, 8456)"}) << "drawn unsquashed";
  // Unchanged, the same list is squeezed.
  rec.clear();
  walk(start);
  EXPECT_EQ(draws(rec), Calls{"draw_flat_rect(9, 200, 30, 10, 8456)"});
}

TEST_F(WsPrepass, RanksOfTheWalk) {
  OtList l;
  l.nodes = {{}, rect(10, 10, 20, 10), {}, rect(100, 10, 20, 10)};
  walk(l.build());
  EXPECT_EQ(gpu_ws_linked_list_rank(), -1) << "outside a walk";
  EXPECT_EQ(ws_ui.rank, 1);
  ASSERT_EQ(ws_ui.item_count, 1u);
  EXPECT_EQ(ws_ui_prepass[0].rank, 1);
  ASSERT_EQ(ws_ui.rankdrop_count, 1u);
  EXPECT_EQ(ws_ui.rankdrop[0].rank, 0) << "the first payload was at rank 0";
  gpu_ws_begin_linked_list();
  std::vector<int32_t> ranks;
  for (size_t i = 0; i < l.nodes.size(); ++i) {
    gpu_set_gp0_linked_list_node(l.addr[i], uint32_t(l.nodes[i].size()));
    if (!l.nodes[i].empty()) ranks.push_back(gpu_ws_linked_list_rank());
  }
  gpu_ws_end_linked_list();
  EXPECT_EQ(ranks, (std::vector<int32_t>{0, 1}));
}

TEST_F(WsPrepass, Grouping) {
  struct Case {
    const char* name;
    std::vector<WsUiGroupRecord> in;
    std::vector<uint32_t> groups;
  } cases[] = {
      {"equal keys 24 apart", {{7, 0, 10, 0, 10, 0, 0}, {9, 200, 10, 100, 10, 0, 0}, {7, 34, 10, 50, 10, 0, 0}},
       {0, 1, 0}},
      {"equal keys 25 apart", {{7, 0, 10, 0, 10, 0, 0}, {9, 200, 10, 100, 10, 0, 0}, {7, 35, 10, 50, 10, 0, 0}},
       {0, 1, 2}},
      {"joined through a third",
       {{1, 0, 10, 0, 10, 0, 0}, {2, 100, 10, 22, 8, 0, 0}, {3, 5, 100, 12, 8, 0, 0}},
       {1, 1, 1}},  // 0 joins 2, then 2's set goes under 1
  };
  for (Case& c : cases) {
    ASSERT_EQ(ws_ui_group_assign(c.in.data(), uint32_t(c.in.size()), 320, 0, 0), 0);
    std::vector<uint32_t> groups;
    for (const auto& r : c.in) groups.push_back(r.group);
    EXPECT_EQ(groups, c.groups) << c.name;
  }
  // Thirds anchors of groups, the in-place centre and the dense layout.
  std::vector<WsUiGroupRecord> r = {{1, 10, 20, 0, 10, 0, 0}, {2, 150, 20, 100, 10, 0, 0}, {3, 290, 20, 200, 10, 0, 0}};
  ws_ui_group_assign(r.data(), 3, 320, 0, 0);
  EXPECT_EQ(std::vector<int32_t>({r[0].anchor, r[1].anchor, r[2].anchor}), (std::vector<int32_t>{0, 160, 320}));
  ws_ui_group_assign(r.data(), 3, 320, 0, 1);
  EXPECT_EQ(r[1].anchor, 160);
  EXPECT_EQ(r[0].anchor, 20);
  ws_ui_group_assign(r.data(), 3, 320, 1, 0);
  EXPECT_EQ(std::vector<uint32_t>({r[0].group, r[1].group, r[2].group}), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(r[2].anchor, 160);
  EXPECT_NE(ws_ui_group_assign(r.data(), 0, 320, 0, 0), 0);
  EXPECT_NE(ws_ui_group_assign(r.data(), 3, 0, 0, 0), 0);
}

TEST_F(WsPrepass, SharedUiIsDrawnForEachHalf) {
  gpu_ws_set_netplay_local_viewport(1, 0);
  split_frame();
  draw_area(0, 0, 319, 239);
  ASSERT_EQ(ws_split_recent(), 1);
  const int32_t w = ws_disp_w();
  OtList l;
  l.nodes = {{}, rect(w / 2 - 10, 100, 20, 10)};
  auto& rec = record();
  walk(l.build());
  ASSERT_EQ(ws_ui.item_count, 1u);
  EXPECT_EQ(ws_ui_prepass[0].centred, 1);
  EXPECT_EQ(ws_ui_prepass[0].anchor, w / 2);
  const Calls d = draws(rec);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_NE(d[0], d[1]) << "one copy for each half";
  EXPECT_EQ(ws_shared_ui_copy, -1);
  gpu_ws_set_netplay_local_viewport(0, 0);
}

TEST_F(WsPrepass, ReportNeverPassesItsSize) {
  OtList l;
  l.nodes = {{}, rect(10, 10, 20, 10), {}, rect(100, 10, 20, 10)};
  walk(l.build());
  std::vector<char> big(8192);
  const uint32_t full = psx_ws_ui_groups_json(big.data(), uint32_t(big.size()));
  ASSERT_GT(full, 0u);
  const std::string text(big.data(), full);
  const auto parsed = nlohmann::json::parse("{" + text + "}");
  EXPECT_EQ(parsed["items"].size(), 1u);
  EXPECT_EQ(parsed["rank_dropped"].size(), 1u);
  EXPECT_EQ(parsed["rank"], 1);
  const std::string open_dropped = "\"rank_dropped\":[", open_items = "],\"items\":[";
  const size_t d0 = text.find(open_dropped) + open_dropped.size(), d1 = text.find(open_items);
  const size_t i0 = d1 + open_items.size();
  const size_t fixed = text.size() - (d1 - d0) - (text.size() - 1 - i0);
  for (uint32_t size = 0; size <= full + 1; ++size) {
    std::vector<char> buf(size + 16, 'X');
    const uint32_t n = psx_ws_ui_groups_json(buf.data(), size);
    for (size_t k = size; k < buf.size(); ++k) ASSERT_EQ(buf[k], 'X') << "size " << size;
    if (size <= fixed) {
      ASSERT_EQ(n, 0u) << "size " << size;
      continue;
    }
    ASSERT_LT(n, size);
    ASSERT_EQ(buf[n], '\0');
    ASSERT_NO_THROW(nlohmann::json::parse("{" + std::string(buf.data(), n) + "}")) << "size " << size;
  }
  std::vector<char> exact(fixed + 1);
  EXPECT_EQ(psx_ws_ui_groups_json(exact.data(), uint32_t(exact.size())), fixed);
  EXPECT_EQ(psx_ws_ui_groups_json(nullptr, 100), 0u);
  // Entries are added only while 120 (dropped) or 220 (items) bytes stay
  // free: one byte more than the text keeps the dropped entry, not the item.
  std::vector<char> whole(full + 220);
  EXPECT_EQ(psx_ws_ui_groups_json(whole.data(), uint32_t(whole.size())), full);
  const uint32_t cut = psx_ws_ui_groups_json(whole.data(), full + 1);
  const auto partial = nlohmann::json::parse("{" + std::string(whole.data(), cut) + "}");
  EXPECT_EQ(partial["rank_dropped"].size(), 1u);
  EXPECT_EQ(partial["items"].size(), 0u);
}

}  // namespace

namespace {

// The VRAM of the 320 x 240 display as 0xAARRGGBB.
std::vector<uint32_t> display_argb() {
  std::vector<uint32_t> px(size_t(320) * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint32_t v = gpu_vram_peek(uint32_t(x), uint32_t(y));
      px[size_t(y) * 320 + size_t(x)] = 0xFF000000u | (v & 31) << 19 | ((v >> 5) & 31) << 11 | ((v >> 10) & 31) << 3;
    }
  return px;
}

// A stretch 16:9 frame through the software renderer: a shaded 3D layer in
// the back bucket and two HUD bars in the front bucket.
TEST_F(WsPrepass, PictureSqueezesTheHudNotTheScene) {
  gp0({0x02404040u, 0u, 0x00F00140u});
  OtList l;
  l.nodes = {{},
             {0x300000FFu, uint32_t(40 << 16 | 60), 0x0000FF00u, uint32_t(40 << 16 | 260), 0x00FF0000u,
              uint32_t(190 << 16 | 160)},
             {},
             rect(10, 200, 60, 12),
             {0x60FF0000u, uint32_t(10 << 16 | 250), uint32_t(12 << 16 | 60)}};
  l.nodes[3][0] = 0x600000FFu;  // red bar, left
  walk(l.build());
  ASSERT_EQ(ws_ui.item_count, 2u);
  const std::vector<uint32_t> px = display_argb();
  auto at = [&](int x, int y) { return px[size_t(y) * 320 + size_t(x)] & 0xFFFFFFu; };
  EXPECT_EQ(at(8, 205), 0xF80000u) << "left bar starts at S(10)";
  EXPECT_EQ(at(52, 205), 0xF80000u);
  EXPECT_EQ(at(53, 205), 0x404040u) << "and is 45 wide, not 60";
  EXPECT_EQ(at(7, 205), 0x404040u);
  EXPECT_EQ(at(267, 15), 0x0000F8u) << "right bar keeps its distance to the right edge";
  EXPECT_EQ(at(311, 15), 0x0000F8u);
  EXPECT_EQ(at(312, 15), 0x404040u);
  EXPECT_EQ(at(266, 15), 0x404040u);
  EXPECT_NE(at(61, 41), 0x404040u) << "the scene keeps its corners";
  EXPECT_NE(at(258, 41), 0x404040u);
  EXPECT_TRUE(kelvantor::test::argb_matches_golden("ws_auto_ui_picture", px.data(), 320, 240, 320 * 4,
                                                      0x1d56d6d2a2c975b8ull));
}

}  // namespace

namespace {

// The prepass is part of the presentation state an extra render pass saves
// and restores.
TEST_F(WsPrepass, PresentationCopyKeepsThePrepass) {
  OtList l;
  l.nodes = {{}, rect(10, 200, 40, 10)};
  walk(l.build());
  ASSERT_EQ(ws_ui.item_count, 1u);
  WsDebugInfo info;
  gpu_ws_get_debug(&info);
  EXPECT_EQ(info.prepass_rank, 0);
  std::vector<uint8_t> saved(gpu_ws_presentation_size());
  gpu_ws_presentation_copy(saved.data());
  ws_ui_prepass_discard(1, 0);
  EXPECT_EQ(ws_ui.item_count, 0u);
  gpu_ws_presentation_restore(saved.data());
  ASSERT_EQ(ws_ui.item_count, 1u);
  EXPECT_EQ(ws_ui.rank, 0);
  EXPECT_EQ(ws_ui_first_item(psx_gpu_packet_key(l.addr[1] + 4)), 0);
  gpu_ws_get_debug(&info);
  EXPECT_EQ(info.prepass_rank, 0);
}

}  // namespace
