// The [widescreen] family of game.toml: every key and entry rule with its
// message, the values and defaults the loader produces, and the reading
// order that decides which fault a file with several reports.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "config_fixture.h"
#include "ws_words.h"

namespace {

using KelvantorV4::GameConfig;
using kelvantor::test::hex8;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace kelvantor::test::ws_words;

std::string site2(const char* table, uint32_t address, uint32_t expected, const std::string& more = "") {
  return fmt::format("[[{}]]\naddress = \"{}\"\nexpected = \"{}\"\n{}", table, hex8(address), hex8(expected), more);
}

std::string sxy(const std::string& kind, const std::string& regs, const std::vector<uint32_t>& addrs,
                const std::vector<uint32_t>& words, uint32_t consumer, uint32_t consumer_word) {
  std::string a, w;
  for (uint32_t v : addrs) a += (a.empty() ? "\"" : ", \"") + hex8(v) + "\"";
  for (uint32_t v : words) w += (w.empty() ? "\"" : ", \"") + hex8(v) + "\"";
  return fmt::format(
      "[[widescreen.cull.sxy]]\nkind = \"{}\"\nvertex_regs = {}\nfold_addresses = [{}]\nfold_expected = [{}]\n"
      "consumer_address = \"{}\"\nconsumer_expected = \"{}\"\n",
      kind, regs, a, w, hex8(consumer), hex8(consumer_word));
}

constexpr uint32_t kA = 0x80010100;

// The SXY tri of the edge-case list: AND at A, A + 8, A + 16, branch at A + 20.
std::string good_tri(uint32_t consumer_word = 0) {
  return sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {word(kAnd0), word(kAnd1), word(kAnd2)}, kA + 20,
             consumer_word ? consumer_word : word(kBeqF));
}

// An aspect-cone table whose keys `over` replaces or adds ("key = value"
// lines), followed by `sites`.
std::string cone(const std::vector<std::pair<std::string, std::string>>& over, const std::string& sites) {
  std::vector<std::pair<std::string, std::string>> keys = {
      {"forward_addr", "\"0x800A0000\""},
      {"object_type_offset", "12"},
      {"object_reg", "16"},
      {"x_reg", "8"},
      {"z_reg", "9"},
      {"y_reg", "10"},
      {"queue_count_addrs", "[\"0x800B0000\", \"0x800B0002\", \"0x800B0004\"]"},
      {"queue_capacities", "[64, 32, 16]"},
      {"queue_type_masks", "[\"0x0F\", \"0xF0\", \"0x100\"]"},
  };
  for (const auto& [k, v] : over) {
    bool replaced = false;
    for (auto& kv : keys)
      if (kv.first == k) kv.second = v, replaced = true;
    if (!replaced) keys.emplace_back(k, v);
  }
  std::string text = "[widescreen.cull.aspect_cone]\n";
  for (const auto& [k, v] : keys)
    if (v != "-") text += k + " = " + v + "\n";
  return text + sites;
}

std::string cone_site(uint32_t address, uint32_t expected, const std::string& more = "") {
  return site2("widescreen.cull.aspect_cone.sites", address, expected, more);
}

class WidescreenTables : public kelvantor::test::RuntimeTables {
 protected:
  GameConfig cfg(const std::string& tables) { return load(std::string(kelvantor::test::kMinimalGame) + tables); }
};

TEST_F(WidescreenTables, NoWidescreenTableGivesTheDefaults) {
  const GameConfig c = cfg("");
  EXPECT_TRUE(c.ws_native_wide);
  EXPECT_TRUE(c.ws_offer);
  EXPECT_FALSE(c.ws_offer_ultrawide || c.ws_adaptive_view || c.ws_auto_ui_squash || c.ws_hud_sprt_squash ||
               c.ws_auto_ui_in_place || c.ws_auto_ui_proportional || c.ws_full_2d || c.ws_nw_full_mirror ||
               c.ws_clear_reveal || c.cull_auto_screen_x || c.cull_auto_backdrop);
  EXPECT_EQ(c.ws_sprite_anchor_addr, 0u);
  EXPECT_EQ(c.ws_nw_textured_edge_scale, 0);
  EXPECT_TRUE(c.ws_signed_x_bounds.empty() && c.ws_sprite_tag_funcs.empty() && c.ws_gameplay_state_values.empty());
  EXPECT_EQ(c.cull_screen_w_imms, (std::vector<uint32_t>{320, 321}));
  EXPECT_EQ(c.cull_screen_h_imms, (std::vector<uint32_t>{224, 241}));
  EXPECT_EQ(c.cull_clip_edge_width, 0);
  EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
  EXPECT_EQ(c.bg2d_ring_base, 0x800A21B8u);
  EXPECT_EQ(c.bg2d_map_size_addr, 0x800CD338u);
  EXPECT_EQ(c.bg2d_layer_stride_addr, 0x8008EC10u);
  EXPECT_EQ(c.bg2d_ring_cols, 64u);
  EXPECT_EQ(c.bg2d_layer_count, 3u);
  EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
  EXPECT_EQ(c.bg2d_packet_cap, 1000u);
  EXPECT_EQ(c.aspect_cone.forward_offsets, (std::array<uint32_t, 3>{0, 2, 4}));
  EXPECT_EQ(c.aspect_cone.forward_addr, 0u);
  EXPECT_TRUE(c.aspect_cone_sites.empty());

  // An empty [widescreen] table keeps the same values, bg2d defaults included.
  const GameConfig e = cfg("[widescreen]\n");
  EXPECT_TRUE(e.ws_native_wide && e.ws_offer);
  EXPECT_EQ(e.bg2d_ring_base, 0x800A21B8u);
  EXPECT_EQ(e.cull_screen_w_imms, (std::vector<uint32_t>{320, 321}));
}

TEST_F(WidescreenTables, TopLevelKeysEveryRuleWithItsMessage) {
  const std::string w = "[widescreen]\n";
  auto bound = [](uint32_t address, uint32_t expected) {
    return site2("widescreen.signed_x_bound", address, expected);
  };
  check({
      {w + "sprite_tag_funcs = []\n", ""},
      {w + "sprite_tag_funcs = [\"0x80012000\"]\n", "{file}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {w + "sprite_tag_funcs = [\"0x80012000\"]\nsprite_anchor_addr = \"0\"\n",
       "{file}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
      {w + "sprite_tag_funcs = [\"0x80012000\"]\nsprite_anchor_addr = \"0x800F0000\"\n", ""},
      {w + "auto_ui_anchor = \"edges\"\n", ""},
      {w + "auto_ui_anchor = \"in_place\"\n", ""},
      {w + "auto_ui_anchor = \"Edges\"\n",
       "{file}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
      {w + "auto_ui_anchor = \" edges\"\n",
       "{file}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \" edges\""},
      {w + "auto_ui_size = \"proportional\"\n", ""},
      {w + "auto_ui_size = \"Original\"\n",
       "{file}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"Original\""},
      {w + "gameplay_state_addr = \"0x800C0000\"\n",
       "{file}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {w + "gameplay_state_values = [\"1\"]\n",
       "{file}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
      {w + "gameplay_state_addr = \"0x800C0000\"\ngameplay_state_values = []\n",
       "{file}: [widescreen] gameplay_state_values must not be empty"},
      {w + "nw_left_hud_packet_lo = \"0x80100000\"\n",
       "{file}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
      {w + "nw_left_hud_packet_hi = \"0x80100000\"\n",
       "{file}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
      {w + "nw_left_hud_packet_lo = \"0x80100000\"\nnw_left_hud_packet_hi = \"0x80100000\"\n",
       "{file}: [widescreen] nw_left_hud_packet range is empty or reversed"},
      {w + "nw_left_hud_packet_lo = \"0x80100004\"\nnw_left_hud_packet_hi = \"0x80100000\"\n",
       "{file}: [widescreen] nw_left_hud_packet range is empty or reversed"},
      {w + "nw_left_hud_packet_lo = \"0x80100000\"\nnw_left_hud_packet_hi = \"0x80100001\"\n", ""},
      {w + "nw_textured_edge_scale = 0\n", ""},
      {w + "nw_textured_edge_scale = 100\n", ""},
      {w + "nw_textured_edge_scale = 400\n", ""},
      {w + "nw_textured_edge_scale = 99\n", "{file}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {w + "nw_textured_edge_scale = 401\n", "{file}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {w + "nw_textured_edge_scale = -1\n", "{file}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
      {bound(0x80010000, word(kAddiuNeg53)), ""},
      {bound(0x80010000, word(kOri320)), ""},
      {bound(0x80010000, word(kLui)), ""},
      {bound(0x80010000, with_rs(word(kLui), 7)), ""},  // LUI takes no rs rule
      {bound(0x80010000, word(kSlti320)), "{file}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
      {bound(0x80010000, word(kAddiuRs5)),
       "{file}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {bound(0x80010000, with_rs(word(kOri320), 3)),
       "{file}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
      {bound(0x80010000, word(kAddiuZero)),
       "{file}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
      {bound(0x80010000, word(kAddiuImm0)),
       "{file}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
      {bound(0x80010000, word(kLui)) + bound(0xA0010000, word(kOri320)),
       "{file}: duplicate [[widescreen.signed_x_bound]] address 0xA0010000"},
      {bound(0x80010000, word(kLui)) + bound(0x00010000, word(kOri320)),
       "{file}: duplicate [[widescreen.signed_x_bound]] address 0x00010000"},
      {bound(0x80010000, word(kLui)) + bound(0x80010004, word(kOri320)), ""},
  });
}

TEST_F(WidescreenTables, TopLevelValuesReachTheRecord) {
  std::string gate_values;
  for (int i = 0; i < 20; ++i) gate_values += fmt::format("{}\"0x{:X}\"", i ? ", " : "", i + 1);
  std::string bounds;
  for (uint32_t i = 0; i < 70; ++i) bounds += site2("widescreen.signed_x_bound", 0x80020000 + 4 * i, word(kLui));
  const GameConfig c = cfg(fmt::format(R"([widescreen]
sprite_tag_funcs = ["0x80012000", "0x80011000"]
sprite_anchor_addr = "0x800F0000"
hud_sprt_squash = true
auto_ui_squash = true
auto_ui_anchor = "in_place"
auto_ui_size = "proportional"
full_2d = true
gte_game_mode = true
precise_nclip = true
gameplay_state_addr = "0x800C0000"
gameplay_state_values = [{}]
native_wide = false
nw_hud_corners = true
nw_left_hud_packet_lo = "0x80100000"
nw_left_hud_packet_hi = "0x80108000"
nw_backdrop = true
clear_reveal = true
nw_flat_backdrop = true
nw_phase_backdrop = true
nw_textured_edges = true
nw_textured_edge_scale = 250
nw_full_mirror = true
offer = false
offer_ultrawide = true
adaptive_view = true
{})",
                                       gate_values, bounds));
  EXPECT_EQ(c.ws_sprite_tag_funcs, (std::vector<uint32_t>{0x80012000, 0x80011000}));
  EXPECT_EQ(c.ws_sprite_anchor_addr, 0x800F0000u);
  EXPECT_TRUE(c.ws_hud_sprt_squash && c.ws_auto_ui_squash && c.ws_auto_ui_in_place && c.ws_auto_ui_proportional);
  EXPECT_TRUE(c.ws_full_2d && c.ws_gte_game_mode && c.ws_precise_nclip);
  EXPECT_EQ(c.ws_gameplay_state_addr, 0x800C0000u);
  ASSERT_EQ(c.ws_gameplay_state_values.size(), 20u);  // all load; the gate keeps 16
  EXPECT_EQ(c.ws_gameplay_state_values[19], 20u);
  EXPECT_FALSE(c.ws_native_wide);
  EXPECT_TRUE(c.ws_nw_hud_corners);
  EXPECT_EQ(c.ws_nw_left_hud_packet_lo, 0x80100000u);
  EXPECT_EQ(c.ws_nw_left_hud_packet_hi, 0x80108000u);
  EXPECT_TRUE(c.ws_nw_backdrop && c.ws_clear_reveal && c.ws_nw_flat_backdrop && c.ws_nw_phase_backdrop &&
              c.ws_nw_textured_edges && c.ws_nw_full_mirror);
  EXPECT_EQ(c.ws_nw_textured_edge_scale, 250);
  EXPECT_FALSE(c.ws_offer);
  EXPECT_TRUE(c.ws_offer_ultrawide && c.ws_adaptive_view);
  ASSERT_EQ(c.ws_signed_x_bounds.size(), 70u);  // more than the layer's 64 load
  EXPECT_EQ(c.ws_signed_x_bounds[69].address, 0x80020000u + 4 * 69);
  EXPECT_EQ(c.ws_signed_x_bounds[69].expected, word(kLui));
}

TEST_F(WidescreenTables, TomlTypeErrorsAreTheLibrarysOwn) {
  for (const char* tables : {"[widescreen]\nnative_wide = 1\n", "[widescreen]\nsprite_anchor_addr = 5\n",
                             "[widescreen]\ncull = 1\n",
                             "[widescreen.cull]\nclip_edge_width = \"8\"\n",
                             "[[widescreen.cull.keep]]\naddress = \"0x80010000\"\nexpected = \"0x28820140\"\n"}) {
    const std::string message = error(tables);
    EXPECT_THAT(message, StartsWith("[error] toml::")) << tables;
    EXPECT_THAT(message, ::testing::AnyOf(HasSubstr("bad_cast"), HasSubstr("key"))) << tables;
  }
  // A top-level "widescreen" that is not a table.
  EXPECT_THAT(error_of("widescreen = 3\n" + std::string(kelvantor::test::kMinimalGame)), StartsWith("[error] toml::"));
  EXPECT_EQ(error("[widescreen]\nsprite_anchor_addr = \"zz\"\n").rfind(
                "config field 'widescreen.sprite_anchor_addr' at line 13: expected hex string, got 'zz'", 0),
            0u);
}

TEST_F(WidescreenTables, CullListsAndScalars) {
  const std::string c = "[widescreen.cull]\n";
  check({
      {c + "clip_edge_width = 0\n", "{file}: [widescreen.cull] clip_edge_width must be 1..1024"},
      {c + "clip_edge_width = 1025\n", "{file}: [widescreen.cull] clip_edge_width must be 1..1024"},
      {c + "clip_edge_width = 1\n", ""},
      {c + "clip_edge_width = 1024\n", ""},
      {c + "guard_pixels = 256\n", ""},
      {c + "guard_pixels = 257\n", "{file}: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {c + "guard_pixels = -1\n", "{file}: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {c + "activation_guard_pixels = 257\n", "{file}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
      {c + "bias_sites = [\"0x80010001\", \"0x80010001\", \"0xA0010001\"]\n", ""},  // no rule at load
  });
  EXPECT_THAT(error(c + "slti_lower_sites = [\"0x80010000\", \"x\"]\n"),
              StartsWith("config field 'widescreen.cull.slti_lower_sites' at line 13: expected hex string, got 'x'"));

  // Every address list in its member, as written, duplicates and all.
  static const char* kKeys[] = {"bias_sites", "bias_lower_sites", "range_sites", "a1_sites", "screen_x_sites",
                                "slti_sites", "slti_lower_sites", "bltz_sites", "negsub_sites", "vxrange_sites",
                                "depth_sites", "plane_nx_sites", "xclip_load_sites", "nclip_keep_sites",
                                "nclip_exact_sites", "branch_keep_sites", "bgez_sites", "clip_edge_x_load_sites"};
  std::string text = c;
  for (int i = 0; i < 18; ++i) text += fmt::format("{} = [\"0x{:08X}\", \"0x{:08X}\"]\n", kKeys[i], 0x80010000 + i, 0x1000 + i);
  text += "guard_pixels = 7\nactivation_guard_pixels = 9\nscreen_w_imms = [\"0x200\"]\nscreen_h_imms = []\n"
          "auto_screen_x = true\nauto_backdrop = true\nclip_edge_width = 300\n";
  const GameConfig g = cfg(text);
  const std::vector<uint32_t> GameConfig::*kMembers[] = {
      &GameConfig::cull_bias_sites,        &GameConfig::cull_bias_lower_sites, &GameConfig::cull_range_sites,
      &GameConfig::cull_a1_sites,          &GameConfig::cull_screen_x_sites,   &GameConfig::cull_slti_sites,
      &GameConfig::cull_slti_lower_sites,  &GameConfig::cull_bltz_sites,       &GameConfig::cull_negsub_sites,
      &GameConfig::cull_vxrange_sites,     &GameConfig::cull_depth_sites,      &GameConfig::cull_plane_nx_sites,
      &GameConfig::cull_xclip_load_sites,  &GameConfig::cull_nclip_keep_sites, &GameConfig::cull_nclip_exact_sites,
      &GameConfig::cull_branch_keep_sites, &GameConfig::cull_bgez_sites,       &GameConfig::cull_clip_edge_x_load_sites};
  for (int i = 0; i < 18; ++i)
    EXPECT_EQ(g.*kMembers[i], (std::vector<uint32_t>{uint32_t(0x80010000 + i), uint32_t(0x1000 + i)})) << kKeys[i];
  EXPECT_EQ(g.cull_guard_pixels, 7);
  EXPECT_EQ(g.cull_activation_guard_pixels, 9);
  EXPECT_EQ(g.cull_screen_w_imms, (std::vector<uint32_t>{0x200}));
  EXPECT_TRUE(g.cull_screen_h_imms.empty());
  EXPECT_TRUE(g.cull_auto_screen_x && g.cull_auto_backdrop);
  EXPECT_EQ(g.cull_clip_edge_width, 300);

  std::string many = c + "bias_sites = [";
  for (int i = 0; i < 300; ++i) many += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80010000 + 4 * i);
  EXPECT_EQ(cfg(many + "]\n").cull_bias_sites.size(), 300u);
}

TEST_F(WidescreenTables, MaskedRejectAndPackedX) {
  auto mr = [](uint32_t address, uint32_t expected, const char* mask = "0x8000") {
    return site2("widescreen.cull.masked_reject", address, expected, fmt::format("reject_mask = \"{}\"\n", mask));
  };
  auto px = [](uint32_t address, uint32_t expected) { return site2("widescreen.cull.packed_x", address, expected); };
  const std::string bad_mr = "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask";
  check({
      {mr(0x80010000, word(kBneZero)), ""},
      {mr(0x80010000, word(kBneReg)), bad_mr},
      {mr(0x80010000, word(kBltz)), ""},
      {mr(0x80010000, word(kBgez)), bad_mr},
      {mr(0x80010002, word(kBneZero)), bad_mr},
      {mr(0x80010000, word(kBneZero), "0"), bad_mr},
      {mr(0x80010000, with_rs(word(kBltz), 0)), bad_mr},
      {mr(0x80010000, word(kBneZero)) + mr(0x00010000, word(kBltz)), "duplicate masked_reject address"},
      {px(0x80010000, word(kSltu)), ""},
      {px(0x80010000, word(kSltuRs0)), "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
      {px(0x80010000, word(kSlt)), "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
      {px(0x80010001, word(kSltu)), "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
      {px(0x80010000, word(kSltu)) + px(0xA0010000, word(kSltu)), "duplicate packed_x address"},
  });
  // 256 entries pass; the 257th fails after its own record check.
  std::string text;
  for (uint32_t i = 0; i < 256; ++i) text += mr(0x80010000 + 4 * i, word(kBneZero));
  EXPECT_EQ(cfg(text).cull_masked_reject_sites.size(), 256u);
  EXPECT_EQ(error(text + mr(0x80011000, word(kBneZero))), "masked_reject supports at most 256 sites");
  EXPECT_EQ(error(text + mr(0x80011000, word(kBgez))), bad_mr);
  std::string packed;
  for (uint32_t i = 0; i < 257; ++i) packed += px(0x80010000 + 4 * i, word(kSltu));
  EXPECT_EQ(error(packed), "packed_x supports at most 256 sites");

  const GameConfig g = cfg(mr(0x80010008, word(kBltz), "0xFFFF0000") + px(0x8001000C, word(kSltu)));
  ASSERT_EQ(g.cull_masked_reject_sites.size(), 1u);
  EXPECT_EQ(g.cull_masked_reject_sites[0].address, 0x80010008u);
  EXPECT_EQ(g.cull_masked_reject_sites[0].expected, word(kBltz));
  EXPECT_EQ(g.cull_masked_reject_sites[0].reject_mask, 0xFFFF0000u);
  ASSERT_EQ(g.cull_packed_x_sites.size(), 1u);
  EXPECT_EQ(g.cull_packed_x_sites[0].expected, word(kSltu));
}

TEST_F(WidescreenTables, KeepScaleAndAngle) {
  auto keep = [](uint32_t address, uint32_t expected, int result) {
    return site2("widescreen.cull.keep", address, expected, fmt::format("result = {}\n", result));
  };
  auto scale = [](uint32_t address, uint32_t expected, const char* operand, int half) {
    return site2("widescreen.cull.scale", address, expected,
                 fmt::format("operand = \"{}\"\nhalf_extent = {}\n", operand, half));
  };
  auto angle = [](uint32_t address, uint32_t expected) { return site2("widescreen.cull.angle", address, expected); };
  const std::string bad_angle =
      "{file}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]";
  check({
      {keep(0x80010000, word(kSlti320), 1), ""},
      {keep(0x80010000, word(kSltiu), 0), ""},
      {keep(0x80010000, word(kSlt), 0), ""},
      {keep(0x80010001, word(kSltu), 1), ""},  // no alignment rule for keep
      {keep(0x80010000, word(kSlti320), 2), "{file}: [[widescreen.cull.keep]] result must be 0 or 1"},
      {keep(0x80010000, word(kSlti320), -1), "{file}: [[widescreen.cull.keep]] result must be 0 or 1"},
      {keep(0x80010000, word(kAngle1), 2), "{file}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
      {keep(0x80010000, word(kSlti320), 1) + keep(0xA0010000, word(kSlt), 0),
       "{file}: duplicate [[widescreen.cull.keep]] address 0xA0010000"},
      {scale(0x80010000, word(kSlt), "rs", 160), ""},
      {scale(0x80010000, word(kSltu), "rt", 1024), ""},
      {scale(0x80010000, word(kSlt), "RS", 160), "{file}: [[widescreen.cull.scale]] operand must be rs or rt"},
      {scale(0x80010000, word(kSlti320), "rs", 0), "{file}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
      {scale(0x80010000, word(kSlt), "rs", 1025), "{file}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
      {scale(0x80010000, word(kSlti320), "rs", 160), "{file}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
      {scale(0x80010000, word(kSlt), "rs", 160) + scale(0x00010000, word(kSlt), "rt", 16),
       "{file}: duplicate [[widescreen.cull.scale]] address 0x00010000"},
      {angle(0x80010000, word(kAddiuImm0)), bad_angle},
      {angle(0x80010000, word(kAngle1)), ""},
      {angle(0x80010000, word(kAngle1023)), ""},
      {angle(0x80010000, word(kAddi512)), ""},
      {angle(0x80010000, word(kAngle1024)), bad_angle},
      {angle(0x80010000, word(kAngleRs5)), bad_angle},
      {angle(0x80010000, word(kAddiuNeg53)), bad_angle},
      {angle(0x80010002, word(kAngle1)), "{file}: cull-angle address 0x80010002 is not instruction-aligned"},
      {angle(0x80010000, word(kAngle1)) + angle(0xA0010000, word(kAngle1023)),
       "{file}: duplicate cull-angle address 0xA0010000"},
      // One address may appear once in each of keep, scale and angle.
      {keep(0x80010000, word(kSlt), 1) + scale(0x80010000, word(kSlt), "rs", 8) + angle(0x80010000, word(kAngle1)),
       ""},
  });
  const GameConfig g = cfg(keep(0x80010000, word(kSlt), 1) + scale(0x80010010, word(kSltu), "rt", 160) +
                           angle(0x80010020, word(kAngle1023)));
  ASSERT_EQ(g.cull_keep_sites.size(), 1u);
  EXPECT_EQ(g.cull_keep_sites[0].result, 1u);
  ASSERT_EQ(g.cull_scale_sites.size(), 1u);
  EXPECT_EQ(g.cull_scale_sites[0].operand, 1u);
  EXPECT_EQ(g.cull_scale_sites[0].half_extent, 160u);
  EXPECT_EQ(g.cull_scale_sites[0].address, 0x80010010u);
  ASSERT_EQ(g.cull_angle_sites.size(), 1u);
  EXPECT_EQ(g.cull_angle_sites[0].expected, word(kAngle1023));
}

TEST_F(WidescreenTables, SxyFoldRulesOneMutationEach) {
  const std::string p = "{file}: [[widescreen.cull.sxy]] ";
  const uint32_t a0 = word(kAnd0), a1 = word(kAnd1), a2 = word(kAnd2), beq = word(kBeqF);
  check({
      {good_tri(), ""},
      {good_tri(word(kBneF)), ""},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 32, beq), ""},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 36, beq),
       p + "consumer_address must be within 4 instructions of the last AND"},
      {sxy("quad", "[4, 5, 6, 8]", {kA, kA + 8, kA + 16, kA + 60}, {a0, a1, a2, word(kAndQuad)}, kA + 64, beq), ""},
      {sxy("quad", "[4, 5, 6, 8]", {kA, kA + 8, kA + 16, kA + 64}, {a0, a1, a2, word(kAndQuad)}, kA + 68, beq),
       p + "the AND fold spans more than 16 instructions"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {word(kAndMaskVertex), a1, a2}, kA + 20, beq),
       p + "first AND 0x00851024 must combine vertex register 4 with a separate mask register"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {word(kAndMaskZero), a1, a2}, kA + 20, beq),
       p + "first AND 0x00801024 must combine vertex register 4 with a separate mask register"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {word(kAndMaskF), a1, a2}, kA + 20, beq),
       p + "first AND 0x00821024 must combine vertex register 4 with a separate mask register"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, word(kAndOtherRd), a2}, kA + 20, beq),
       p + "fold_expected 0x00451824 must be `and r, ...` with the same destination as the first AND"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, word(kOr), a2}, kA + 20, beq),
       p + "fold_expected 0x00451025 must be `and r, ...` with the same destination as the first AND"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, word(kAndNoF), a2}, kA + 20, beq),
       p + "fold_expected 0x00A81024 must combine vertex register 5 with the fold register 2"},
      {sxy("tri", "[4, 6, 5]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "fold_expected 0x00451024 does not read vertex register 6"},
      {sxy("tri", "[4, 2, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "vertex register 2 is the fold register"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {with_rd(a0, 0), a1, a2}, kA + 20, beq),
       p + "the AND fold must not write $zero"},
      {sxy("tri", "[4, 5, 4]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq), p + "vertex_regs must be distinct"},
      {sxy("tri", "[0, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "vertex_regs: 0 is not a GPR 1..31"},
      {sxy("tri", "[4, -3, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "vertex_regs: -3 is not a GPR 1..31"},
      {sxy("tri", "[4, 5, 32]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "vertex_regs: 32 is not a GPR 1..31"},
      {sxy("quad", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8}, {a0, a1, a2}, kA + 20, beq),
       p + "tri needs exactly 3 vertex_regs, fold_addresses and fold_expected"},
      {sxy("Tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq), p + "kind must be \"tri\" or \"quad\""},
      {sxy("tri", "[4, 5, 6]", {kA, kA, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "0x80010100 must follow 0x80010100"},
      {sxy("tri", "[4, 5, 6]", {kA, 0xA0010108, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "0xA0010108 must be word-aligned and in the segment of the first AND"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 6, kA + 16}, {a0, a1, a2}, kA + 20, beq),
       p + "0x80010106 must be word-aligned and in the segment of the first AND"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, word(kBeqReg)),
       p + "consumer_expected 0x1045FFDE must be beq/bne of the fold register 2 against $zero"},
      {sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, word(kBltz)),
       p + "consumer_expected 0x0480FFF6 must be beq/bne of the fold register 2 against $zero"},
      // Shared fold or consumer addresses, also in another segment's form.
      {good_tri() + sxy("tri", "[4, 5, 6]", {0x00010100, 0x00010108, 0x00010110}, {a0, a1, a2}, 0x00010114, beq),
       p + "address 0x00010100 is already used by another sxy site"},
      {good_tri() + sxy("tri", "[4, 5, 6]", {kA - 0x20, kA - 0x18, kA - 0x10}, {a0, a1, a2}, 0x80010114, beq),
       p + "address 0x80010114 is already used by another sxy site"},
  });
  EXPECT_THAT(error(sxy("tri", "[4, 5, 6]", {kA, kA + 8, kA + 16}, {a0, a1, a2}, kA + 20, beq) +
                    "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [4, 5, 6]\nfold_addresses = [\"q\"]\n"
                    "fold_expected = []\nconsumer_address = \"0\"\nconsumer_expected = \"0\"\n"),
              StartsWith("config field 'widescreen.cull.sxy.fold_addresses' at line 22: expected hex string, got 'q'"));

  // 64 entries pass; the 65th fails after passing every other check.
  std::string text;
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t b = 0x80020000 + 0x40 * i;
    text += sxy("tri", "[4, 5, 6]", {b, b + 8, b + 16}, {a0, a1, a2}, b + 20, beq);
  }
  const GameConfig g = cfg(text);
  ASSERT_EQ(g.cull_sxy_sites.size(), 64u);
  const KelvantorV4::WidescreenSxyCullSite& s = g.cull_sxy_sites[63];
  EXPECT_EQ(s.vertex_count, 3u);
  EXPECT_EQ(s.fold_addresses, (std::vector<uint32_t>{0x80020FC0, 0x80020FC8, 0x80020FD0}));
  EXPECT_EQ(s.fold_expected, (std::vector<uint32_t>{a0, a1, a2}));
  EXPECT_EQ(s.vertex_regs, (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(s.consumer_address, 0x80020FD4u);
  EXPECT_EQ(s.consumer_expected, beq);
  EXPECT_EQ(error(text + sxy("tri", "[4, 5, 6]", {0x80030000, 0x80030008, 0x80030010}, {a0, a1, a2}, 0x80030014, beq)),
            "{file}: [[widescreen.cull.sxy]] supports at most 64 sites");
}

TEST_F(WidescreenTables, AspectConeRules) {
  const std::string t = "{file}: [widescreen.cull.aspect_cone] ";
  const std::string s = "{file}: [[widescreen.cull.aspect_cone.sites]] ";
  const std::string one = cone_site(0x80010000, word(kSlti300));
  check({
      {cone({}, one), ""},
      {cone({}, ""), t + "requires at least one [[...sites]] entry"},
      {cone({{"sites", "[]"}}, ""), ""},
      {cone({{"forward_offsets", "[4, 0, 2]"}}, one), ""},
      {cone({{"forward_offsets", "[0, 2, 2]"}}, one),
       t + "forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)"},
      {cone({{"forward_offsets", "[0, 2]"}}, one), t + "forward_offsets must contain exactly three values"},
      {cone({{"forward_offsets", "[0, -2, 4]"}}, one), t + "forward_offsets values must be non-negative"},
      {cone({{"forward_addr", "\"0x800A0001\""}}, one), t + "forward_addr must be halfword-aligned"},
      {cone({{"object_type_offset", "65536"}}, one), t + "object_type_offset must be in [0, 65535]"},
      {cone({{"object_type_offset", "-1"}}, one), t + "object_type_offset must be in [0, 65535]"},
      {cone({{"object_type_offset", "65535"}}, one), ""},
      {cone({{"x_reg", "40"}}, one), t + "register indices must be in [0, 31]"},
      {cone({{"y_reg", "-1"}}, one), t + "register indices must be in [0, 31]"},
      {cone({{"hysteresis_pixels", "257"}}, one), t + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
      {cone({{"queue_reserve", "-1"}}, one), t + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
      {cone({{"queue_reserve", "16"}, {"queue_capacities", "[64, 16, 32]"}}, one),
       t + "queue_reserve must be smaller than every queue capacity"},
      {cone({{"queue_capacities", "[64, 32768, 32]"}}, one), t + "queue_capacities values must be in [1, 32767]"},
      {cone({{"queue_capacities", "[0, 32, 16]"}}, one), t + "queue_capacities values must be in [1, 32767]"},
      {cone({{"queue_capacities", "[64, 32]"}}, one), t + "queue_capacities must contain exactly three values"},
      {cone({{"queue_count_addrs", "[\"0x800B0000\", \"0x800B0003\", \"0x800B0004\"]"}}, one),
       t + "queue_count_addrs values must be halfword-aligned"},
      {cone({{"queue_type_masks", "[\"0x0F\", \"0xF0\"]"}}, one), t + "queue_type_masks must contain exactly three values"},
      {cone({{"queue_type_masks", "[\"0x0000000F\", \"0x000000F0\", \"0x00000101\"]"}}, one),
       t + "queue_type_masks must not overlap"},
      {cone({{"queue_type_masks", "[\"0x0000000F\", \"0x0000001F\", \"0x00000100\"]"}}, one),
       t + "queue_type_masks must not overlap"},
      {cone({}, cone_site(0x80010000, word(kSlti1024))),
       s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone({}, cone_site(0x80010000, word(kSlt))), s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone({}, cone_site(0x80010000, word(kSlt), "cosine_threshold = 500\n")), ""},
      {cone({}, cone_site(0x80010000, word(kSlt), "cosine_threshold = 1024\n")),
       s + "cosine_threshold must be in [1, 1023] (and is required for SLT)"},
      {cone({}, cone_site(0x80010000, word(kSltu), "cosine_threshold = 500\n")), s + "expected must be signed SLTI or SLT"},
      {cone({}, cone_site(0x80010000, word(kSltiu))), s + "expected must be signed SLTI or SLT"},
      {cone({}, cone_site(0x80010000, word(kSlti300), "x_reg = 40\n")), s + "x_reg must be in [0, 31]"},
      {cone({}, cone_site(0x80010000, word(kSlti300), "object_reg = -1\n")), s + "object_reg must be in [0, 31]"},
      {cone({}, cone_site(0x80010002, word(kSlti300))), "{file}: aspect-cone address 0x80010002 is not instruction-aligned"},
      {cone({}, one + cone_site(0xA0010000, word(kSlti300))), "{file}: duplicate aspect-cone address 0xA0010000"},
  });

  const GameConfig g = cfg(cone({{"forward_offsets", "[4, 0, 2]"}, {"hysteresis_pixels", "24"}, {"queue_reserve", "8"}},
                                one + cone_site(0x80010010, word(kSlt),
                                                "cosine_threshold = 700\nx_reg = 11\nqueue_guard = false\n")));
  const KelvantorV4::WidescreenAspectCone& a = g.aspect_cone;
  EXPECT_EQ(a.forward_addr, 0x800A0000u);
  EXPECT_EQ(a.forward_offsets, (std::array<uint32_t, 3>{4, 0, 2}));
  EXPECT_EQ(a.object_type_offset, 12u);
  EXPECT_EQ(a.object_reg, 16u);
  EXPECT_EQ(a.hysteresis_pixels, 24u);
  EXPECT_EQ(a.queue_reserve, 8u);
  EXPECT_EQ(a.queue_count_addrs, (std::array<uint32_t, 3>{0x800B0000, 0x800B0002, 0x800B0004}));
  EXPECT_EQ(a.queue_capacities, (std::array<uint32_t, 3>{64, 32, 16}));
  EXPECT_EQ(a.queue_type_masks, (std::array<uint32_t, 3>{0x0F, 0xF0, 0x100}));
  ASSERT_EQ(g.aspect_cone_sites.size(), 2u);
  const KelvantorV4::WidescreenAspectConeSite& s0 = g.aspect_cone_sites[0];
  EXPECT_EQ(s0.cosine_threshold, 300u);  // the SLTI's immediate
  EXPECT_EQ(s0.object_reg, 16u);         // the table's registers
  EXPECT_EQ(s0.x_reg, 8u);
  EXPECT_EQ(s0.z_reg, 9u);
  EXPECT_EQ(s0.y_reg, 10u);
  EXPECT_TRUE(s0.queue_guard);
  const KelvantorV4::WidescreenAspectConeSite& s1 = g.aspect_cone_sites[1];
  EXPECT_EQ(s1.cosine_threshold, 700u);
  EXPECT_EQ(s1.x_reg, 11u);
  EXPECT_EQ(s1.object_reg, 16u);
  EXPECT_FALSE(s1.queue_guard);
}

TEST_F(WidescreenTables, BackgroundsBackdropAndDome) {
  const std::string b = "[widescreen.bg2d]\n";
  check({
      {b + "ring_cols = 1\n", ""},
      {b + "ring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
      {b + "ring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
      {b + "layer_count = -3\n", "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
      {b + "packet_cap = 4294967296\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
      {b + "packet_cap = 4294967295\n", ""},
  });
  EXPECT_THAT(error("[widescreen]\nbg2d = 4\n"), StartsWith("[error] toml::"));
  EXPECT_THAT(error(b + "cap_site = \"nope\"\n"),
              StartsWith("config field 'widescreen.bg2d.cap_site' at line 13: expected hex string, got 'nope'"));

  std::string x_sites, domes;
  for (int i = 0; i < 20; ++i) x_sites += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80030000 + 4 * i);
  for (int i = 0; i < 40; ++i) domes += fmt::format("{}\"0x{:08X}\"", i ? ", " : "", 0x80040000 + 8 * i);
  const GameConfig g = cfg(fmt::format(R"([widescreen.bg2d]
count_site = "0x80050000"
startcol_site = "0x80050004"
startx_site = "0x80050008"
stream_left_site = "0x8005000C"
stream_right_site = "0x80050010"
bufbase_site = "0x80050014"
cap_site = "0x80050018"
layer_base = "0"
map_size_addr = "0x800E0000"
ring_cols = 128
layer_count = 2
layer_struct_stride = 96
packet_cap = 2000
init_func = "0x80051000"
[widescreen.backdrop]
x_sites = [{}]
unsquash_funcs = ["0x80060000"]
[widescreen.dome]
call_sites = [{}]
)",
                                       x_sites, domes));
  EXPECT_EQ(g.bg2d_count_site, 0x80050000u);
  EXPECT_EQ(g.bg2d_startcol_site, 0x80050004u);
  EXPECT_EQ(g.bg2d_startx_site, 0x80050008u);
  EXPECT_EQ(g.bg2d_stream_left_site, 0x8005000Cu);
  EXPECT_EQ(g.bg2d_stream_right_site, 0x80050010u);
  EXPECT_EQ(g.bg2d_bufbase_site, 0x80050014u);
  EXPECT_EQ(g.bg2d_cap_site, 0x80050018u);
  EXPECT_EQ(g.bg2d_layer_base, 0u);  // "0" stores 0, not the default
  EXPECT_EQ(g.bg2d_ring_base, 0x800A21B8u);
  EXPECT_EQ(g.bg2d_map_size_addr, 0x800E0000u);
  EXPECT_EQ(g.bg2d_layer_stride_addr, 0x8008EC10u);
  EXPECT_EQ(g.bg2d_ring_cols, 128u);
  EXPECT_EQ(g.bg2d_layer_count, 2u);
  EXPECT_EQ(g.bg2d_layer_struct_stride, 96u);
  EXPECT_EQ(g.bg2d_packet_cap, 2000u);
  EXPECT_EQ(g.bg2d_init_func, 0x80051000u);
  ASSERT_EQ(g.backdrop_x_sites.size(), 20u);
  EXPECT_EQ(g.backdrop_x_sites[19], 0x80030000u + 76);
  EXPECT_EQ(g.backdrop_unsquash_funcs, (std::vector<uint32_t>{0x80060000}));
  ASSERT_EQ(g.dome_call_sites.size(), 40u);
  EXPECT_EQ(g.dome_call_sites[39], 0x80040000u + 8 * 39);
}

TEST_F(WidescreenTables, SeveralFaultsReportTheEarliestInReadingOrder) {
  const std::string keep_bad = site2("widescreen.cull.keep", 0x80010000, word(kSlti320), "result = 5\n");
  const std::string angle_bad = site2("widescreen.cull.angle", 0x80010000, word(kAngle1024));
  const std::string cone_bad = cone({{"x_reg", "99"}}, cone_site(0x80010000, word(kSlti300)));
  const std::string bg_bad = "[widescreen.bg2d]\nring_cols = 3\n";
  const std::string top_bad = "[widescreen]\nnw_textured_edge_scale = 7\n";
  const std::string dd_bad = "[[draw_distance.clamp]]\naddress = \"0x80010002\"\nexpected = \"0\"\nreg = 1\nmax = 1\n";
  // TOML lets the tables come in any order in the file; the reading order decides.
  EXPECT_EQ(error(bg_bad + cone_bad + angle_bad + keep_bad + top_bad),
            "{file}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
  EXPECT_EQ(error(bg_bad + cone_bad + angle_bad + keep_bad), "{file}: [[widescreen.cull.keep]] result must be 0 or 1");
  EXPECT_EQ(error(bg_bad + cone_bad + angle_bad),
            "{file}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
  EXPECT_EQ(error(bg_bad + cone_bad), "{file}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]");
  EXPECT_EQ(error(dd_bad + "[widescreen.cull]\nguard_pixels = 999\n"),
            "{file}: [widescreen.cull] guard_pixels must be in [0, 256]");
  // Within the cull table: masked_reject before guard pixels before the imms.
  EXPECT_EQ(error("[widescreen.cull]\nguard_pixels = 999\nscreen_w_imms = [\"zz\"]\n" +
                  site2("widescreen.cull.masked_reject", 0x80010000, word(kBneReg), "reject_mask = \"1\"\n")),
            "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
}

}  // namespace
