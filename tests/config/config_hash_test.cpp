// The code-generation configuration hash: the fed stream for a known
// configuration, and the invariances the compiled-module cache relies on.
#include <gtest/gtest.h>

#include "config/config_hash.h"
#include "config_fixture.h"

namespace {

using KelvantorV4::GameConfig;
using KelvantorV4::overlay_codegen_config_hash;
using kelvantor::test::ConfigProject;
using kelvantor::test::kMinimalGame;

// The stream written out by hand, item by item, as the outside code
// generator feeds it.
struct Stream {
  uint32_t h = 0x8FA669A6;
  Stream& b(uint8_t v) {
    h ^= v;
    h *= 16777619u;
    return *this;
  }
  Stream& u(uint32_t v) { return b(v & 0xFF).b((v >> 8) & 0xFF).b((v >> 16) & 0xFF).b(v >> 24); }
  Stream& t(const std::string& s) {
    for (char c : s) b(static_cast<uint8_t>(c));
    return b(0);
  }
  Stream& empty(const std::string& s) { return t(s).u(0); }
};

// Everything up to and including the aspect-cone settings for a default
// configuration whose mod lists are given.
Stream default_prefix(const std::vector<uint32_t>& entry_funcs, const std::vector<uint32_t>& mod_sites) {
  Stream s;
  s.empty("sprite_tag_funcs").t("mod_function_entry_funcs").u(uint32_t(entry_funcs.size()));
  for (uint32_t v : entry_funcs) s.u(v);
  if (!mod_sites.empty()) {
    s.t("mod_instruction_sites").u(uint32_t(mod_sites.size()));
    for (uint32_t v : mod_sites) s.u(v);
  }
  s.empty("cull_bias");
  for (const char* tag : {"cull_range", "cull_a1", "cull_screen_x", "cull_slti", "cull_slti_lower", "cull_bltz",
                          "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx", "cull_xclip_load",
                          "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"}) {
    s.empty(tag);
  }
  s.t("cull_w_imms").u(2).u(320).u(321).t("cull_h_imms").u(2).u(224).u(241);
  s.empty("backdrop_x").empty("backdrop_unsquash");
  s.t("flags").u(0).u(0).u(0).u(0).u(0);
  s.empty("signed_x_bounds").empty("cull_keep").empty("cull_angle").empty("aspect_cone");
  for (int i = 0; i < 17; ++i) s.u(0);  // forward_addr and sixteen settings, default offsets
  return s;
}

TEST(ConfigHash, DefaultConfigurationFeedsEveryAlwaysPresentItem) {
  const GameConfig cfg;
  Stream s = default_prefix({}, {});
  s.empty("instruction_patches").t("load_charge_batch").u(0).u(0).t("standin_stamp").u(9);
  EXPECT_EQ(overlay_codegen_config_hash(cfg), s.h);
  EXPECT_NE(s.h, 0x8FA669A6u);
}

TEST(ConfigHash, TablesOfTheLoaderAreFedInOrder) {
  GameConfig cfg;
  cfg.mod_function_entry_funcs = {0x80020000, 0x80010000, 0x80020000};
  cfg.mod_instruction_sites = {0x80030000};
  cfg.patches = {{"b", 0x80010010, 0x11, 0x22, "note"}, {"a", 0x00010000, 0x33, 0x44, ""}};
  cfg.load_charge_batch = true;
  cfg.load_charge_batch_funcs = {0x80050000, 0x80040000, 0x80050000};
  Stream s = default_prefix({0x80010000, 0x80020000}, {0x80030000});
  s.t("instruction_patches").u(2).u(0x00010000).u(0x33).u(0x44).u(0x00010010).u(0x11).u(0x22);
  s.t("load_charge_batch").u(1).u(3).u(0x80040000).u(0x80050000).u(0x80050000).t("standin_stamp").u(9);
  EXPECT_EQ(overlay_codegen_config_hash(cfg), s.h);
}

TEST(ConfigHash, Invariances) {
  const GameConfig base;
  const uint32_t h0 = overlay_codegen_config_hash(base);
  auto hash = [](auto&& change) {
    GameConfig c;
    change(c);
    return overlay_codegen_config_hash(c);
  };
  // Sorted and de-duplicated lists.
  EXPECT_EQ(hash([](GameConfig& c) { c.cull_bias_sites = {0x80010000, 0x80010000}; }),
            hash([](GameConfig& c) { c.cull_bias_sites = {0x80010000}; }));
  EXPECT_EQ(hash([](GameConfig& c) { c.cull_bias_sites = {2, 1}; }), hash([](GameConfig& c) { c.cull_bias_sites = {1, 2}; }));
  EXPECT_NE(hash([](GameConfig& c) { c.cull_bias_sites = {1}; }), h0);
  // Physical blocks: KSEG0 and KUSEG forms are one site.
  EXPECT_EQ(hash([](GameConfig& c) { c.patches = {{"p", 0x80010000, 1, 2, ""}}; }),
            hash([](GameConfig& c) { c.patches = {{"other id", 0x00010000, 1, 2, "other note"}}; }));
  EXPECT_EQ(hash([](GameConfig& c) { c.cull_masked_reject_sites = {{0x80010000, 1, 2}}; }),
            hash([](GameConfig& c) { c.cull_masked_reject_sites = {{0x00010000, 1, 2}}; }));
  EXPECT_EQ(hash([](GameConfig& c) { c.cull_packed_x_sites = {{0xA0010000, 1}}; }),
            hash([](GameConfig& c) { c.cull_packed_x_sites = {{0x00010000, 1}}; }));
  EXPECT_EQ(hash([](GameConfig& c) { c.mod_immediate_sites = {{0x80010000, 1, 2, {3}}}; }),
            hash([](GameConfig& c) { c.mod_immediate_sites = {{0x00010000, 1, 2, {3}}}; }));
  // Blocks fed as stored: the segment form matters.
  EXPECT_NE(hash([](GameConfig& c) { c.cull_keep_sites = {{0x80010000, 1, 0}}; }),
            hash([](GameConfig& c) { c.cull_keep_sites = {{0x00010000, 1, 0}}; }));
  EXPECT_NE(hash([](GameConfig& c) { c.ws_signed_x_bounds = {{0x80010000, 1}}; }),
            hash([](GameConfig& c) { c.ws_signed_x_bounds = {{0x00010000, 1}}; }));
  // Items skipped while empty; the others always feed their tag.
  EXPECT_EQ(hash([](GameConfig& c) { c.cull_bgez_sites = {}; }), h0);
  EXPECT_NE(hash([](GameConfig& c) { c.cull_bgez_sites = {4}; }), h0);
  // The clip-edge width counts only with clip-edge sites.
  EXPECT_EQ(hash([](GameConfig& c) { c.cull_clip_edge_width = 512; }), h0);
  EXPECT_NE(hash([](GameConfig& c) { c.cull_clip_edge_x_load_sites = {8}; c.cull_clip_edge_width = 512; }),
            hash([](GameConfig& c) { c.cull_clip_edge_x_load_sites = {8}; }));
  EXPECT_EQ(hash([](GameConfig& c) { c.cull_clip_edge_x_load_sites = {8}; c.cull_clip_edge_width = 320; }),
            hash([](GameConfig& c) { c.cull_clip_edge_x_load_sites = {8}; }));
  // Forward offsets: the default order feeds nothing extra; another order does.
  EXPECT_EQ(hash([](GameConfig& c) { c.aspect_cone.forward_offsets = {0, 2, 4}; }), h0);
  EXPECT_NE(hash([](GameConfig& c) { c.aspect_cone.forward_offsets = {2, 0, 4}; }), h0);
  // Duplicates of the batch list count twice; the switch itself is hashed.
  EXPECT_NE(hash([](GameConfig& c) { c.load_charge_batch_funcs = {5, 5}; }),
            hash([](GameConfig& c) { c.load_charge_batch_funcs = {5}; }));
  EXPECT_NE(hash([](GameConfig& c) { c.load_charge_batch = true; }), h0);
  // Lists the code generator alone uses are not hashed.
  EXPECT_EQ(hash([](GameConfig& c) {
              c.hot_funcs = {1};
              c.data_shard_funcs = {2};
              c.out_stem = "x";
              c.strict = false;
            }),
            h0);
}

TEST(ConfigHash, EffectiveClipEdgeWidth) {
  GameConfig c;
  EXPECT_EQ(KelvantorV4::effective_clip_edge_width(c), 320u);
  c.cull_screen_w_imms = {0x200};
  EXPECT_EQ(KelvantorV4::effective_clip_edge_width(c), 512u);
  c.cull_screen_w_imms.clear();
  EXPECT_EQ(KelvantorV4::effective_clip_edge_width(c), 320u);
  c.cull_clip_edge_width = 1024;
  EXPECT_EQ(KelvantorV4::effective_clip_edge_width(c), 1024u);
}

using ConfigHashOfFiles = ConfigProject;

TEST_F(ConfigHashOfFiles, FilesThatSetTheHashedTables) {
  auto hash_of = [&](const std::string& extra) { return overlay_codegen_config_hash(load(std::string(kMinimalGame) + extra)); };
  const uint32_t plain = hash_of("");
  EXPECT_EQ(plain, overlay_codegen_config_hash(GameConfig{}));
  EXPECT_EQ(hash_of("mod_instruction_sites = []\n"), plain);
  EXPECT_NE(hash_of("mod_instruction_sites = [\"0x80010000\"]\n"), plain);
  EXPECT_EQ(hash_of("mod_function_entry_funcs = [\"0x80010000\", \"0x80010000\"]\n"),
            hash_of("mod_function_entry_funcs = [\"0x80010000\"]\n"));
  const std::string patch = "[[recompiler.patch]]\nid = \"p\"\naddress = \"{}\"\nexpected = \"0x1\"\nreplacement = \"0x2\"\n";
  auto patch_at = [&](const std::string& address) {
    std::string p = patch;
    p.replace(p.find("{}"), 2, address);
    return p;
  };
  EXPECT_EQ(hash_of(patch_at("0x80010000")), hash_of(patch_at("0x00010000")));
  EXPECT_NE(hash_of(patch_at("0x80010000")), hash_of(patch_at("0x80010004")));
  EXPECT_NE(hash_of(patch_at("0x80010000")), plain);
  // The batch switch without its own list hashes the hot functions.
  EXPECT_EQ(hash_of("hot_funcs = [\"0x80011000\"]\nload_charge_batch = true\n"),
            hash_of("load_charge_batch = true\nload_charge_batch_funcs = [\"0x80011000\"]\n"));
  EXPECT_EQ(hash_of("hot_funcs = [\"0x80011000\"]\n"), plain);
}

}  // namespace
