// Widescreen tag and role tables: freshness, content guards, eviction and
// the refusals of every tagger.
#include <cmath>
#include <limits>

#include "core/cpu_state.h"
#include "ws_fixture.h"

namespace {

uint32_t read_half_ram(uint32_t addr) {
  uint32_t w = 0;
  psx_peek_word(addr & ~3u, &w);
  return (addr & 2) ? w >> 16 : w & 0xFFFF;
}

class WsTags : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    show_display();
    s_frame_count = 5000;
  }
  void sprite_tag(uint32_t node) {
    CPUState cpu{};
    cpu.gpr[4] = node;
    cpu.read_half = read_half_ram;
    psx_ws_sprite_tag(&cpu);
  }
};

const std::initializer_list<uint32_t> kTile = {0x7C808080u, 0x00100010u, 0x00000000u};

TEST_F(WsTags, ZeroWordGuard) {
  EXPECT_EQ(ws_prepass_packet_guard(nullptr, 0).hash, 0x44BD2BD473CCF799ull);
  const uint32_t w[2] = {1, 2};
  EXPECT_NE(ws_prepass_packet_guard(w, 2).hash, ws_prepass_packet_guard(w, 1).hash);
}

TEST_F(WsTags, SpriteTagsLiveThreeFrames) {
  gpu_ws_configure(16, 9, 0x80050000u, 0, 1);
  psx_host_write_word(0x80050000u, 0xFFF6u);  // anchor -10
  put_node(kNode, kTile);
  sprite_tag(kNode);
  EXPECT_EQ(ws_scene.last_tag_stamp, 5000);
  executing(kNode, kTile);
  struct Step {
    uint64_t frame;
    int tagged;
  };
  for (const Step s : {Step{5000, 1}, Step{5001, 1}, Step{5002, 1}, Step{5003, 0}, Step{4999, 0}}) {
    s_frame_count = s.frame;
    EXPECT_EQ(psx_ws_prim_is_tagged(), s.tagged) << "frame " << s.frame;
  }
  gpu_ws_configure(16, 9, 0x80050000u, 0, 0);
  s_frame_count = 5000;
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "mode 0";
  gpu_ws_configure(16, 9, 0, 0, 1);
  const int32_t stamp = ws_scene.last_tag_stamp;
  s_frame_count = 5010;
  sprite_tag(kNode);
  EXPECT_EQ(ws_scene.last_tag_stamp, stamp) << "no anchor address: no sprite tagging";
}

TEST_F(WsTags, RewrittenContentRefusesScreenTags) {
  gpu_ws_configure(16, 9, 0x80050000u, 0, 1);
  put_node(kNode, kTile);
  gpu_ws_tag_screen_prim(kNode, 160);
  executing(kNode, kTile);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
  executing(kNode, {0x7C808080u, 0x00200010u, 0x00000000u});
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "the packet now holds other words";
  gpu_ws_configure(16, 9, 0x80050000u, 0, 1);
  sprite_tag(kNode);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "a sprite tag has no guard";
  // Tiled and stretched screen tags check their own arguments.
  put_node(kNode + 0x100, kTile);
  executing(kNode + 0x100, kTile);
  gpu_ws_tag_tiled_strip(kNode + 0x100, 0, 8, 16);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "period below the tile width";
  gpu_ws_tag_stretched_prim(kNode + 0x100, 10, 10, 0, 1);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "empty stretch";
  gpu_ws_tag_tiled_strip(kNode + 0x100, 0, 32, 16);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
}

TEST_F(WsTags, NinthKeyOnOneHomeSlotEvictsIt) {
  gpu_ws_configure(16, 9, 0x80050000u, 0, 1);
  // Nodes 0x4000 apart share their home slot.
  for (uint32_t i = 0; i < 9; ++i) {
    put_node(kNode + i * 0x4000u, kTile);
    sprite_tag(kNode + i * 0x4000u);
  }
  for (uint32_t i = 0; i < 9; ++i) {
    executing(kNode + i * 0x4000u, kTile);
    EXPECT_EQ(psx_ws_prim_is_tagged(), i == 0 ? 0 : 1) << "node " << i;
  }
}

TEST_F(WsTags, RepeatAndRadialRefusals) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  const std::initializer_list<uint32_t> rect = {0x64808080u, 0x00000000u, 0x00000000u | 0u, 0x00100020u};
  put_node(kNode, rect);
  executing(kNode, rect);
  struct RepeatCase {
    const char* name;
    uint32_t uv, size;
    int32_t period;
    int32_t found;
  };
  const RepeatCase cases[] = {
      {"period 0", 0, 0x00100020u, 0, 0},
      {"period 4097", 0, 0x00100020u, 4097, 0},
      {"257 wide", 0, 0x00100101u, 16, 0},
      {"u 200 and 100 wide", 200, 0x00100064u, 16, 0},
      {"512 high", 0, 0x02000020u, 16, 0},
      {"u 100 and 100 wide", 100, 0x00100064u, 16, 16},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    ws_tags_empty();
    const std::initializer_list<uint32_t> words = {0x64808080u, 0, c.uv, c.size};
    put_node(kNode, words);
    executing(kNode, words);
    gpu_ws_tag_repeat_rect(kNode, c.period);
    EXPECT_EQ(ws_repeat_rect_tag_lookup(0, kNode + 4, 4, 5000), c.found);
  }
  EXPECT_EQ(ws_repeat_rect_tag_lookup(0, kNode + 4, 4, 5003), 0) << "stale";
  gpu_ws_tag_feedback_rect(kNode);
  EXPECT_EQ(ws_repeat_rect_tag_lookup(1, kNode + 4, 4, 5000), 1);

  const std::initializer_list<uint32_t> quad = {0x28000000u, 0, 0x00000010u, 0x00100000u, 0x00100010u};
  put_node(kNode, quad);
  executing(kNode, quad);
  for (float bad : {0.5f, 65.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    gpu_ws_tag_radial_screen_mask_quad(kNode, bad);
    EXPECT_EQ(ws_radial_screen_mask_lookup(kNode + 4, 5, 5000), 0.0f) << bad;
  }
  gpu_ws_tag_radial_screen_mask_quad(kNode, 2.5f);
  EXPECT_EQ(ws_radial_screen_mask_lookup(kNode + 4, 5, 5000), 2.5f);
  gpu_ws_configure(4, 3, 0, 0, 2);
  ws_tags_empty();
  gpu_ws_tag_radial_screen_mask_quad(kNode, 2.5f);
  EXPECT_EQ(ws_radial_screen_mask_lookup(kNode + 4, 5, 5000), 0.0f) << "4:3 native wide tags nothing";
}

TEST_F(WsTags, CommandReaderAndHudRequests) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  struct Case {
    const char* name;
    uint32_t addr;
    uint32_t first_word;
    bool stored;
  };
  const Case cases[] = {
      {"drawing command", kNode, 0x7C808080u, true},
      {"no-op word", kNode, 0x00000000u, false},
      {"environment word", kNode, 0xE1000000u, false},
      {"transfer word", kNode, 0xA0000000u, false},
      {"unaligned node", kNode + 2, 0x7C808080u, false},
      {"node outside RAM", 0x9F801000u, 0x7C808080u, false},
      {"last RAM word with a 3-word command", 0x801FFFF8u, 0x7C808080u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ws_tags_empty();
    if (c.addr == kNode) put_node(c.addr, {c.first_word, 0x00100010u, 0});
    if (c.addr == 0x801FFFF8u) psx_host_write_word(c.addr + 4, c.first_word);
    uint64_t before[6], after[6];
    gpu_ws_get_tag_stats(before, nullptr);
    gpu_ws_tag_hud_prim(c.addr, -5);
    gpu_ws_get_tag_stats(after, nullptr);
    EXPECT_EQ(after[0], before[0] + 1) << "every request counts";
    EXPECT_EQ(after[1], before[1] + (c.stored ? 0 : 1));
    gpu_core::gp0_cmd_buf[0] = c.first_word;
    gpu_core::gp0_cmd_buf[1] = 0x00100010u;
    gpu_core::gp0_cmd_buf[2] = 0;
    int32_t selector = 9;
    EXPECT_EQ(ws_hud_anchor_lookup_result_ex(kWsHudAnchorTags, (c.addr + 4) & 0x1FFFFFFFu, 3, 5000, &selector,
                                             nullptr),
              c.stored ? 1 : 0);
    if (c.stored) {
      EXPECT_EQ(selector, -1) << "the selector's sign";
    }
  }
  gpu_ws_get_tag_stats(nullptr, nullptr);
  uint64_t roles[6] = {1, 1, 1, 1, 1, 1};
  gpu_ws_get_role_stats(roles, nullptr);
  EXPECT_EQ(roles[5], 0u);
}

TEST_F(WsTags, BackgroundTagsAndTheBackdropQuery) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  const std::initializer_list<uint32_t> rect = {0x64808080u, 0, 0, 0x00F00140u};
  put_node(kNode, rect);
  uint64_t start[6], bg[6];
  gpu_ws_get_tag_stats(nullptr, start);
  gpu_ws_tag_background_prim(kNode);
  EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
  executing(kNode, rect);
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
  executing(kNode, {0x64808080u, 0, 0, 0x00F00100u});
  EXPECT_EQ(psx_ws_prim_in_backdrop(), 0) << "content changed";
  gpu_ws_get_tag_stats(nullptr, bg);
  EXPECT_EQ(bg[0] - start[0], 1u);
  EXPECT_EQ(bg[2] - start[2], 1u) << "one match";
  EXPECT_EQ(bg[3] - start[3], 1u) << "one content change";
  const std::initializer_list<uint32_t> semi = {0x22000000u, 0, 0x10, 0x00100000u};
  put_node(kNode + 0x40, semi);
  gpu_ws_tag_background_prim(kNode + 0x40);
  gpu_ws_get_tag_stats(nullptr, bg);
  EXPECT_EQ(bg[1] - start[1], 1u) << "a semi-transparent polygon is refused";
  s_frame_count = 5003;
  EXPECT_EQ(gpu_ws_background_stretch_active(), 0);
  gpu_reset_state(0);
  EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0) << "the reset empties the tables";
}

TEST_F(WsTags, RoleWritesClearTheOtherRole) {
  const std::initializer_list<uint32_t> tri = {0x20000000u, 0, 0x10, 0x00100000u};
  put_node(kNode, tri);
  executing(kNode, tri);
  gpu_ws_tag_world_primitive(kNode, 1);
  EXPECT_EQ(ws_tagged_world_primitive(), 1);
  gpu_ws_tag_hud_primitive(kNode, 1);
  EXPECT_EQ(ws_tagged_world_primitive(), 1) << "both roles in one frame";
  s_frame_count = 5001;
  gpu_ws_tag_hud_primitive(kNode, -3);
  EXPECT_EQ(ws_tagged_world_primitive(), 0) << "a HUD role in a later frame clears the world flag";
  gpu_ws_tag_world_primitive(kNode, 7);
  EXPECT_EQ(ws_tagged_world_primitive(), 1);
  s_frame_count = 5004;
  EXPECT_EQ(ws_tagged_world_primitive(), 0) << "stale";
}

TEST_F(WsTags, GteScreenCoordinates) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  gpu_ws_note_gte_sxy(-3, 7);
  EXPECT_EQ(gpu_ws_set_gte_sxy_tracking(1), 1);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(-3, 7), 0) << "noted before tracking";
  gpu_ws_note_gte_sxy(-3, 7);
  s_frame_count = 5008;
  EXPECT_EQ(gpu_ws_gte_sxy_recent(-3, 7), 1);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(-4, 7), 0);
  s_frame_count = 5009;
  EXPECT_EQ(gpu_ws_gte_sxy_recent(-3, 7), 0);
  gpu_ws_set_gte_sxy_tracking(0);
}

}  // namespace
