// Draw-distance clamps, mod immediate sites, the netplay local viewport and
// the VSync-query tables of game.toml, and their hand-off to the runtime.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/title_handoff.h"
#include "config/config_hash.h"
#include "asm_words.h"
#include "config_fixture.h"
#include "core/site_tables.h"
#include "core/vsync_query.h"
#include "gpu/ws_local_viewport.h"

// The site words below share names (word, kLui, with_rs, ...) with the
// [widescreen] tests' words of ws_words.h: a namespace of this file's own keeps
// them from shadowing those in a translation unit shared with other tests.
namespace title_sites_test {
namespace {

using KelvantorV4::GameConfig;
using KelvantorV4::ModImmediateSite;
using kelvantor::test::hex8;
using kelvantor::test::RuntimeTables;

// Indexes into the words assembled from tests/config/site_words.S.
enum Word {
  kAddiu, kSll, kLui, kSllv, kAddu, kNor, kSltu, kSwr, kLwr, kLw, kOri, kSrav, kSra, kSub, kSlt, kXori,
  kBeq, kMult, kMfhi, kJ, kLb, kSw, kAddiuV0, kSlti, kSb, kWordCount
};

uint32_t word(Word w) {
  static const std::vector<uint32_t> words = kelvantor::test::assembled_words("site_words.bin");
  EXPECT_GE(words.size(), size_t(kWordCount)) << "site_words.bin missing or short";
  return words.size() > size_t(w) ? words[w] : 0;
}

// An assembled word with one field replaced: the rs field of an SLL, or the
// opcode 39 that names no R3000 instruction (taken over LWR's operands).
uint32_t with_rs(uint32_t w, uint32_t rs) { return (w & ~(31u << 21)) | rs << 21; }
uint32_t with_opcode(uint32_t w, uint32_t op) { return (w & 0x03FFFFFFu) | op << 26; }

std::string clamp(uint32_t address, uint32_t expected, const std::string& reg, const std::string& max) {
  return fmt::format("[[draw_distance.clamp]]\naddress = \"{}\"\nexpected = \"{}\"\nreg = {}\nmax = {}\n",
                     hex8(address), hex8(expected), reg, max);
}

std::string site(uint32_t address, uint32_t expected, const std::string& group, const std::string& values) {
  return fmt::format("[[mod_immediate.sites]]\naddress = \"{}\"\nexpected = \"{}\"\ngroup = {}\nvalues = {}\n",
                     hex8(address), hex8(expected), group, values);
}

TEST(DrawDistanceClampReads, SourceRegistersByInstructionForm) {
  struct Row {
    uint32_t word;
    uint32_t reg;
    bool reads;
    const char* what;
  };
  const Row rows[] = {
      {word(kAddiu), 4, true, "ADDIU rs"},
      {word(kAddiu), 5, false, "ADDIU rt only"},
      {word(kOri), 5, true, "ORI rs"},
      {word(kXori), 5, true, "XORI rs"},
      {word(kSlti), 9, true, "SLTI rs"},
      {word(kSll), 6, true, "SLL rt"},
      {word(kSll), 5, false, "SLL rd"},
      {with_rs(word(kSll), 9), 9, false, "SLL rs field"},
      {word(kSra), 6, true, "SRA rt"},
      {word(kLui), 4, false, "LUI rt"},
      {word(kLui), 0, false, "LUI reg 0"},
      {word(kSllv), 6, true, "SLLV rt"},
      {word(kSllv), 7, true, "SLLV rs"},
      {word(kSllv), 5, false, "SLLV rd"},
      {word(kSrav), 7, true, "SRAV rs"},
      {word(kAddu), 6, true, "ADDU rs"},
      {word(kAddu), 7, true, "ADDU rt"},
      {word(kAddu), 5, false, "ADDU rd"},
      {word(kNor), 7, true, "NOR rt"},
      {word(kSltu), 6, true, "SLTU rs"},
      {word(kSub), 7, true, "SUB rt"},
      {word(kSlt), 6, true, "SLT rs"},
      {word(kLw), 5, false, "LW base"},
      {word(kSw), 4, false, "SW value"},
      {word(kBeq), 4, false, "BEQ"},
      {word(kMult), 4, false, "MULT"},
      {word(kMfhi), 4, false, "MFHI"},
      {word(kJ), 0, false, "J"},
      {word(kAddiuV0), 2, true, "ADDIU rs = rt"},
      {word(kAddiu), 32, false, "reg 32"},
      {word(kAddiu), 36, false, "reg 32 + 4"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(KelvantorV4::draw_distance_clamp_reads(r.word, r.reg), r.reads) << r.what << " " << hex8(r.word);
  }
}

TEST(ModImmediateSiteError, RulesInOrder) {
  const std::string kAlign = "address is not instruction-aligned";
  const std::string kRam = "address is not main RAM";
  const std::string kClass = "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
  const std::string kGroup = "group must be 0..63";
  const std::string kNone = "values must list at least one immediate";
  const std::string kMany = "at most 15 values";
  const std::vector<uint16_t> one{1};
  const std::vector<uint16_t> fifteen(15, 7), sixteen(16, 7);
  struct Row {
    ModImmediateSite site;
    std::string error;
  };
  const Row rows[] = {
      {{0x80010000, word(kAddiu), 0, one}, ""},
      {{0xA01FFFFC, word(kLui), 63, fifteen}, ""},
      {{0x00010000, word(kLwr), 1, one}, ""},
      {{0x80010000, word(kLb), 1, one}, ""},
      {{0x80010000, word(kSb), 1, one}, ""},
      {{0x80010000, word(kSw), 1, one}, ""},
      {{0x80010002, word(kAddiu), 0, one}, kAlign},
      {{0x80010001, word(kSll), 99, {}}, kAlign},
      {{0xBFC00002, word(kAddiu), 0, one}, kAlign},
      {{0xBFC00000, word(kSll), 0, one}, kRam},
      {{0x80800000, word(kAddiu), 0, one}, kRam},
      {{0x00800000, word(kAddiu), 0, one}, kRam},
      {{0x1F800000, word(kAddiu), 0, one}, kRam},
      {{0xC0000000, word(kAddiu), 0, one}, kRam},
      {{0x80010000, with_opcode(word(kLwr), 39), 0, one}, kClass},
      {{0x80010000, word(kSwr), 0, one}, kClass},
      {{0x80010000, word(kSll), 0, one}, kClass},
      {{0x80010000, word(kBeq), 0, one}, kClass},
      {{0x80010000, word(kSllv), 64, {}}, kClass},
      {{0x80010000, word(kAddiu), 64, {}}, kGroup},
      {{0x80010000, word(kAddiu), 0, {}}, kNone},
      {{0x80010000, word(kAddiu), 0, sixteen}, kMany},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(KelvantorV4::mod_immediate_site_error(r.site), r.error)
        << hex8(r.site.address) << " " << hex8(r.site.expected);
  }
}

using DrawDistanceLoad = RuntimeTables;

TEST_F(DrawDistanceLoad, EveryCheckWithItsMessage) {
  const uint32_t addiu = word(kAddiu), lui = word(kLui), sll = word(kSll);
  const std::string at = "{file}: draw-distance clamp at 0x80010000: ";
  check({
      {clamp(0x80010000, addiu, "4", "2147483647"), ""},
      {clamp(0x80010000, addiu, "4", "-2147483648"), ""},
      {clamp(0x80010000, sll, "6", "100"), ""},
      {clamp(0x80010000, addiu, "5", "1"), at + "expected " + hex8(addiu) + " must be an ALU instruction that reads reg 5"},
      {clamp(0x80010000, lui, "4", "1"), at + "expected " + hex8(lui) + " must be an ALU instruction that reads reg 4"},
      {clamp(0x80010000, with_rs(sll, 9), "9", "1"),
       at + "expected " + hex8(with_rs(sll, 9)) + " must be an ALU instruction that reads reg 9"},
      {clamp(0x80010000, lui, "0", "1"), at + "reg must be 1..31"},
      {clamp(0x80010000, addiu, "32", "1"), at + "reg must be 1..31"},
      {clamp(0x80010000, addiu, "4", "2147483648"), at + "max is not a signed 32-bit value"},
      {clamp(0x80010000, addiu, "4", "-2147483649"), at + "max is not a signed 32-bit value"},
      {clamp(0x80010000, lui, "0", "2147483648"), at + "reg must be 1..31"},
      {clamp(0x80010002, lui, "0", "1"), "{file}: draw-distance clamp address 0x80010002 is not instruction-aligned"},
      {clamp(0x80010000, addiu, "4", "1") + clamp(0xA0010000, addiu, "4", "1"),
       "{file}: duplicate draw-distance clamp address 0xA0010000"},
      {clamp(0x80010000, addiu, "4", "1") + clamp(0x00010000, sll, "6", "1"),
       "{file}: duplicate draw-distance clamp address 0x00010000"},
  });
}

TEST_F(DrawDistanceLoad, RecordsInFileOrderAsWrittenAndMissingKeysFail) {
  const GameConfig cfg = load(std::string(kelvantor::test::kMinimalGame) + clamp(0xA0020000, word(kSllv), "7", "-5") +
                              clamp(0x80010000, word(kAddiu), "4", "4000"));
  ASSERT_EQ(cfg.draw_distance_clamps.size(), 2u);
  EXPECT_EQ(cfg.draw_distance_clamps[0].address, 0xA0020000u);
  EXPECT_EQ(cfg.draw_distance_clamps[0].expected, word(kSllv));
  EXPECT_EQ(cfg.draw_distance_clamps[0].reg, 7u);
  EXPECT_EQ(cfg.draw_distance_clamps[0].max, -5);
  EXPECT_EQ(cfg.draw_distance_clamps[1].address, 0x80010000u);
  EXPECT_EQ(cfg.draw_distance_clamps[1].max, 4000);
  EXPECT_TRUE(load(kelvantor::test::kMinimalGame).draw_distance_clamps.empty());

  const std::string no_max = "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"" +
                             hex8(word(kAddiu)) + "\"\nreg = 4\n";
  EXPECT_NE(error(no_max).find("max"), std::string::npos) << error(no_max);
  const std::string bad_hex = "[[draw_distance.clamp]]\naddress = \"zz\"\nexpected = \"0\"\nreg = 4\nmax = 1\n";
  EXPECT_NE(error(bad_hex).find("config field 'draw_distance.clamp.address'"), std::string::npos);
  const std::string reg_text = "[[draw_distance.clamp]]\naddress = \"0x80010000\"\nexpected = \"" +
                               hex8(word(kAddiu)) + "\"\nreg = \"4\"\nmax = 1\n";
  EXPECT_FALSE(error(reg_text).empty());
  const std::string no_values = "[[mod_immediate.sites]]\naddress = \"0x80010000\"\nexpected = \"" +
                                hex8(word(kAddiu)) + "\"\ngroup = 1\n";
  EXPECT_NE(error(no_values).find("values"), std::string::npos) << error(no_values);
}

using ModImmediateLoad = RuntimeTables;

TEST_F(ModImmediateLoad, EveryCheckWithItsMessage) {
  const uint32_t addiu = word(kAddiu), lw = word(kLw);
  const std::string at = "{file}: mod_immediate site 0x80010000: ";
  check({
      {site(0x80010000, addiu, "0", "[-1, 65535, -32768]"), ""},
      {site(0x80010000, addiu, "0", "[65536]"), at + "value 65536 does not fit 16 bits"},
      {site(0x80010000, addiu, "0", "[-32769]"), at + "value -32769 does not fit 16 bits"},
      {site(0x80010000, addiu, "64", "[70000]"), at + "value 70000 does not fit 16 bits"},
      {site(0x80010000, addiu, "0", "[]"), at + "values must list at least one immediate"},
      {site(0x80010000, addiu, "0", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]"), ""},
      {site(0x80010000, addiu, "0", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"), at + "at most 15 values"},
      {site(0x80010000, addiu, "64", "[1]"), at + "group must be 0..63"},
      {site(0x80010000, addiu, "-1", "[1]"), at + "group must be 0..63"},
      {site(0x80010000, addiu, "4294967297", "[1]"), at + "group must be 0..63"},
      {site(0xBFC00000, addiu, "0", "[1]"), "{file}: mod_immediate site 0xBFC00000: address is not main RAM"},
      {site(0x80800000, addiu, "0", "[1]"), "{file}: mod_immediate site 0x80800000: address is not main RAM"},
      {site(0x80010003, word(kSwr), "0", "[1]"),
       "{file}: mod_immediate site 0x80010003: address is not instruction-aligned"},
      {site(0x80010000, with_opcode(word(kLwr), 39), "0", "[1]"),
       at + "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {site(0x80010000, word(kSwr), "0", "[1]"),
       at + "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)"},
      {site(0x80010000, addiu, "0", "[1]") + site(0x80010000, lw, "1", "[2]"), ""},
      {site(0x80010000, addiu, "0", "[1]") + site(0x80010000, addiu, "1", "[2]"),
       "{file}: duplicate mod_immediate site 0x80010000"},
      {site(0x80010000, addiu, "0", "[1]") + site(0xA0010000, addiu, "0", "[1]"),
       "{file}: duplicate mod_immediate site 0xA0010000"},
  });
}

TEST_F(ModImmediateLoad, ValuesStoredAs16BitsInFileOrderAndTypeErrors) {
  const GameConfig cfg =
      load(std::string(kelvantor::test::kMinimalGame) + site(0x80010000, word(kAddiu), "5", "[-1, 65535, -32768, 3]") +
           site(0x80010000, word(kLw), "63", "[8]"));
  ASSERT_EQ(cfg.mod_immediate_sites.size(), 2u);
  EXPECT_EQ(cfg.mod_immediate_sites[0].group, 5u);
  EXPECT_EQ(cfg.mod_immediate_sites[0].values, (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0x8000, 3}));
  EXPECT_EQ(cfg.mod_immediate_sites[1].expected, word(kLw));
  EXPECT_EQ(cfg.mod_immediate_sites[1].values, (std::vector<uint16_t>{8}));

  for (const char* values : {"[1, 2.5]", "[1, \"2\"]", "[true]"}) {
    const std::string message = error(site(0x80010000, word(kAddiu), "0", values));
    EXPECT_FALSE(message.empty()) << values;
    EXPECT_EQ(message.find("mod_immediate site"), std::string::npos) << "the reader's type error: " << message;
  }
}

using LocalViewportLoad = RuntimeTables;

TEST_F(LocalViewportLoad, EveryCheckWithItsMessage) {
  const auto net = [](const std::string& keys) { return "[netplay]\n" + keys; };
  const std::string layout = "local_viewport = \"vertical_split\"\n";
  const std::string proj = "local_viewport_renderer = \"projection\"\n";
  std::string seventeen = "local_viewport_width_sites = [";
  for (int i = 0; i < 17; ++i) seventeen += fmt::format("\"0x{:08X}\",", 0x80010000 + 4 * i);
  seventeen += "]\n";
  check({
      {net("local_viewport = \"\"\n"), ""},
      {net("local_viewport = \"Horizontal\"\n"), "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {net(layout + "local_viewport_aspect = \"4:3\"\n"),
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
      {net("local_viewport_aspect = \"ADAPTIVE\"\n"), "[netplay] local_viewport_aspect requires local_viewport"},
      {net("local_viewport_renderer = \"projection\"\n"), "[netplay] local_viewport_renderer requires local_viewport"},
      {net(layout + "local_viewport_renderer = \"\"\n"),
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
      {net(layout + "local_viewport_renderer = \"Wide\"\n"),
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got 'wide'"},
      {net(layout + "local_viewport_width_sites = [\"0x80010000\"]\n"),
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {net(layout + "local_viewport_renderer = \"native_wide\"\nlocal_viewport_width_sites = [\"0x80010000\"]\n"),
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {net(layout + proj + seventeen), "[netplay] local_viewport_width_sites supports at most 16 sites"},
      {net(layout + proj + "local_viewport_width_sites = [\"0x80010002\"]\n"),
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {net(layout + proj + "local_viewport_width_sites = [\"0x00800000\"]\n"),
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {net(layout + proj + "local_viewport_width_sites = [\"0x80800000\"]\n"),
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {net(layout + proj + "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n"),
       "[netplay] duplicate local_viewport_width_sites address"},
      {net(layout + proj + "local_viewport_width_sites = [\"0xA0010000\", \"0x80010000\"]\n"),
       "[netplay] duplicate local_viewport_width_sites address"},
      {net(layout + "local_viewport_state_addr = \"0x80090000\"\n"),
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {net(layout + "local_viewport_state_values = [\"1\"]\n"),
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {net("local_viewport_state_addr = \"0x80090000\"\nlocal_viewport_state_values = [\"1\"]\n"),
       "[netplay] local_viewport_state_addr requires local_viewport"},
      {net(layout + "local_viewport_state_addr = \"0x80090000\"\nlocal_viewport_state_values = []\n"),
       "[netplay] local_viewport_state_values must not be empty"},
  });
}

TEST_F(LocalViewportLoad, MembersLowercasedAndInFileOrder) {
  const GameConfig off = load(std::string(kelvantor::test::kMinimalGame) + "[netplay]\nlocal_viewport = \"\"\n");
  EXPECT_EQ(off.netplay_local_viewport, "");
  EXPECT_EQ(off.netplay_local_viewport_state_addr, 0u);
  const GameConfig cfg = load(std::string(kelvantor::test::kMinimalGame) +
                              "[netplay]\nlocal_viewport = \"Vertical_Split\"\nlocal_viewport_aspect = \"ADAPTIVE\"\n"
                              "local_viewport_renderer = \"Projection\"\n"
                              "local_viewport_width_sites = [\"0xA0010010\", \"0x80010000\"]\n"
                              "local_viewport_state_addr = \"0x80090000\"\nlocal_viewport_state_values = [\"3\", \"1\"]\n");
  EXPECT_EQ(cfg.netplay_local_viewport, "vertical_split");
  EXPECT_EQ(cfg.netplay_local_viewport_aspect, "adaptive");
  EXPECT_EQ(cfg.netplay_local_viewport_renderer, "projection");
  EXPECT_EQ(cfg.netplay_local_viewport_width_sites, (std::vector<uint32_t>{0xA0010010, 0x80010000}));
  EXPECT_EQ(cfg.netplay_local_viewport_state_addr, 0x80090000u);
  EXPECT_EQ(cfg.netplay_local_viewport_state_values, (std::vector<uint32_t>{3, 1}));
}

using VsyncQueryLoad = RuntimeTables;

TEST_F(VsyncQueryLoad, AllFiveAddressesOrNone) {
  const char* keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr", "timer1_cache_addr"};
  const std::string together =
      "{file}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
      "timer1_cache_addr must be set together";
  for (int missing = 0; missing < 5; ++missing) {
    std::string text = "[load_accel.vsync_query]\n";
    for (int k = 0; k < 5; ++k)
      if (k != missing) text += fmt::format("{} = \"0x8001{:04X}\"\n", keys[k], 16 * k);
    EXPECT_EQ(error(text), together) << keys[missing];
  }
  const GameConfig dropped = load(std::string(kelvantor::test::kMinimalGame) +
                                  "[load_accel.vsync_query]\nevent_horizon_sites = [\"0x80010000\"]\n"
                                  "event_horizon_any = true\n");
  EXPECT_TRUE(dropped.vsync_query_event_horizon_sites.empty());
  EXPECT_FALSE(dropped.vsync_query_event_horizon_any);
  EXPECT_EQ(dropped.vsync_query_func, 0u);
  EXPECT_EQ(error("[load_accel.vsync_query]\nfunc = \"xyz\"\ncounter_addr = \"1\"\ngpustat_ptr_addr = \"2\"\n"
                  "timer1_ptr_addr = \"3\"\ntimer1_cache_addr = \"4\"\n")
                .rfind("config field 'load_accel.vsync_query.func'", 0),
            0u);
}

TEST_F(VsyncQueryLoad, ListsKeptWholeInFileOrder) {
  const GameConfig cfg = load(std::string(kelvantor::test::kMinimalGame) +
                              "[load_accel.vsync_query]\nfunc = \"0x80031000\"\ncounter_addr = \"0x80090010\"\n"
                              "gpustat_ptr_addr = \"0x80090014\"\ntimer1_ptr_addr = \"0x80090018\"\n"
                              "timer1_cache_addr = \"0x8009001C\"\n"
                              "event_horizon_sites = [\"0x80040008\", \"0\", \"0x80040008\", \"0x80020000\"]\n"
                              "event_horizon_extra_sites = [\"0x80050000\"]\nevent_horizon_any = true\n");
  EXPECT_EQ(cfg.vsync_query_func, 0x80031000u);
  EXPECT_EQ(cfg.vsync_query_counter_addr, 0x80090010u);
  EXPECT_EQ(cfg.vsync_query_gpustat_ptr_addr, 0x80090014u);
  EXPECT_EQ(cfg.vsync_query_timer1_ptr_addr, 0x80090018u);
  EXPECT_EQ(cfg.vsync_query_timer1_cache_addr, 0x8009001Cu);
  EXPECT_EQ(cfg.vsync_query_event_horizon_sites, (std::vector<uint32_t>{0x80040008, 0, 0x80040008, 0x80020000}));
  EXPECT_EQ(cfg.vsync_query_event_horizon_extra_sites, (std::vector<uint32_t>{0x80050000}));
  EXPECT_TRUE(cfg.vsync_query_event_horizon_any);
  const GameConfig none = load(kelvantor::test::kMinimalGame);
  EXPECT_TRUE(none.vsync_query_event_horizon_sites.empty());
  EXPECT_FALSE(none.vsync_query_event_horizon_any);
}

TEST_F(ModImmediateLoad, HashCoversImmediatesButNotClamps) {
  const std::string base = kelvantor::test::kMinimalGame;
  const uint32_t plain = KelvantorV4::overlay_codegen_config_hash(load(base));
  EXPECT_EQ(KelvantorV4::overlay_codegen_config_hash(load(base + clamp(0x80010000, word(kAddiu), "4", "9"))), plain);
  EXPECT_NE(KelvantorV4::overlay_codegen_config_hash(load(base + site(0x80010000, word(kAddiu), "0", "[9]"))), plain);
}

// Start-up's hand-offs from a loaded file into the runtime tables.
class TitleHandoff : public RuntimeTables {
 protected:
  void SetUp() override {
    RuntimeTables::SetUp();
    clear();
  }
  void TearDown() override {
    clear();
    RuntimeTables::TearDown();
  }
  static void clear() {
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_immediate_reset();
    psx_vsync_query_hle_reset_for_tests();
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
  }
  GameConfig title(const std::string& tables) { return load(std::string(kelvantor::test::kMinimalGame) + tables); }
};

TEST_F(TitleHandoff, ClampsAndImmediatesReachTheRuntimeTables) {
  const GameConfig cfg = title(clamp(0xA0020004, word(kSllv), "7", "-5") + clamp(0x80010000, word(kAddiu), "4", "4000") +
                              site(0x80030000, word(kAddiu), "3", "[100, -2, 7]") +
                              site(0x00030004, word(kLw), "0", "[0x40]"));
  KelvantorV4::hand_draw_distance_clamps(cfg);
  ASSERT_EQ(psx_draw_distance_clamp_site_count(), 2);
  const PsxDrawDistanceClampSite* a = psx_draw_distance_clamp_find(0x00020004, word(kSllv));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->reg, 7u);
  EXPECT_EQ(a->max, -5);
  const PsxDrawDistanceClampSite* b = psx_draw_distance_clamp_find(0xA0010000, word(kAddiu));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->max, 4000);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000, word(kSllv)), nullptr);

  ASSERT_EQ(KelvantorV4::hand_mod_immediate_sites(cfg), 2);
  psx_mod_immediate_begin_activation();
  ASSERT_EQ(psx_mod_set_immediate_selector(3, 2), 1);
  psx_mod_immediate_end_activation();
  EXPECT_EQ(psx_mod_immediate_patch(0x80030000, word(kAddiu)), (word(kAddiu) & 0xFFFF0000u) | 0xFFFEu);
  EXPECT_EQ(psx_mod_immediate_patch(0x80030004, word(kLw)), word(kLw)) << "group 0 left at selector 0";
  EXPECT_EQ(psx_mod_immediate_patch(0x80030000, word(kLw)), word(kLw)) << "another word at the address";
}

TEST_F(TitleHandoff, LocalViewportReachesTheWidescreenLayer) {
  std::string values = "[";
  for (int i = 0; i < 20; ++i) values += fmt::format("\"0x{:X}\",", i + 1);
  values += "]";
  const GameConfig cfg = title("[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"21:9\"\n"
                               "local_viewport_renderer = \"projection\"\n"
                               "local_viewport_width_sites = [\"0xA0010010\", \"0x80010000\"]\n"
                               "local_viewport_state_addr = \"0x80090000\"\nlocal_viewport_state_values = " +
                               values + "\n");
  gpu_ws_set_local_viewport_native_wide(1);
  KelvantorV4::apply_netplay_local_viewport(cfg);
  EXPECT_EQ(g_netplay_local_viewport, 1);
  EXPECT_EQ(g_netplay_local_viewport_aspect, 2);
  EXPECT_EQ(g_netplay_local_viewport_projection, 1);
  EXPECT_EQ(ws_local_viewport_native, 0) << "projection renderer";
  ASSERT_EQ(ws_local_width_count, 2);
  EXPECT_EQ(ws_local_width_sites[0], 0x00010010u);
  EXPECT_EQ(ws_local_width_sites[1], 0x00010000u);
  EXPECT_EQ(ws_local_viewport_state_addr, 0x80090000u);
  ASSERT_EQ(ws_local_viewport_state_value_count, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ws_local_viewport_state_values[i], uint32_t(i + 1));

  struct Row {
    std::string keys;
    int32_t layout, aspect, projection, native;
  };
  const Row rows[] = {
      {"local_viewport = \"vertical_split\"\n", 1, 0, 0, 1},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n"
       "local_viewport_aspect = \"16:9\"\n", 1, 1, 0, 1},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"adaptive\"\n", 1, 3, 0, 1},
      {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"fixed\"\n", 1, 4, 0, 1},
      {"local_viewport = \"\"\n", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    KelvantorV4::apply_netplay_local_viewport(title("[netplay]\n" + r.keys));
    EXPECT_EQ(g_netplay_local_viewport, r.layout) << r.keys;
    EXPECT_EQ(g_netplay_local_viewport_aspect, r.aspect) << r.keys;
    EXPECT_EQ(g_netplay_local_viewport_projection, r.projection) << r.keys;
    EXPECT_EQ(ws_local_viewport_native, r.native) << r.keys;
    EXPECT_EQ(ws_local_width_count, 0) << r.keys;
    EXPECT_EQ(ws_local_viewport_state_value_count, 0) << r.keys;
  }
}

TEST_F(TitleHandoff, EventHorizonSitesRegisteredOneByOne) {
  std::string extra = "[";
  for (int i = 0; i < 50; ++i) extra += fmt::format("\"0x{:08X}\",", 0x80200000 + 8 * i);
  extra += "]";
  const GameConfig cfg = title("[load_accel.vsync_query]\nfunc = \"0x80031000\"\ncounter_addr = \"0x80090010\"\n"
                               "gpustat_ptr_addr = \"0x80090014\"\ntimer1_ptr_addr = \"0x80090018\"\n"
                               "timer1_cache_addr = \"0x8009001C\"\n"
                               "event_horizon_sites = [\"0x80040008\", \"0\", \"0x80040008\", \"0x80020000\"]\n"
                               "event_horizon_extra_sites = " + extra + "\n");
  KelvantorV4::register_vsync_query_sites(cfg);
  char text[1024];
  psx_vsync_query_hle_stats_json(text, sizeof text);
  const std::string stats = text;
  EXPECT_NE(stats.find("\"horizon_sites\":2,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"extra_horizon_sites\":48,"), std::string::npos) << stats;
  EXPECT_NE(stats.find("\"horizon_any\":0,"), std::string::npos) << "the switch is stored only: " << stats;
}

}  // namespace
}  // namespace title_sites_test
