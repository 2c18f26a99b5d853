// Site tables: draw-distance clamp sites, mod immediate patches with their
// selections, the segment-miss ring and the game-text lookups.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/site_tables.h"

namespace {

class SiteTables : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_immediate_reset();
    psx_segment_miss_reset();
  }
  static void select(uint32_t group, uint32_t selection) {
    psx_mod_immediate_begin_activation();
    psx_mod_set_immediate_selector(group, selection);
    psx_mod_immediate_end_activation();
  }
};

TEST_F(SiteTables, OversizeClampTableKeepsTheFirstRowsSorted) {
  std::vector<PsxDrawDistanceClampSite> rows;
  for (uint32_t i = 0; i < 300; ++i) rows.push_back({0x80100000u - 4 * i, 0x24020000u | i, 2, int32_t(i)});
  testing::internal::CaptureStderr();
  psx_draw_distance_set_clamp_sites(rows.data(), 300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
  // Rows 0-255 stay whatever their address; row 256 onwards are gone.
  for (uint32_t i : {0u, 17u, 255u}) {
    const PsxDrawDistanceClampSite *r = psx_draw_distance_clamp_find(rows[i].address, rows[i].expected);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->max, int32_t(i));
    EXPECT_EQ(r->address, rows[i].address & 0x1FFFFFFFu);
  }
  EXPECT_EQ(psx_draw_distance_clamp_find(rows[256].address, rows[256].expected), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(rows[299].address, rows[299].expected), nullptr);
}

TEST_F(SiteTables, ClampSiteFoundInEverySegmentWithItsWordOnly) {
  const PsxDrawDistanceClampSite rows[] = {{0x80045678u, 0x8C820010u, 4, 4000}, {0x80045000u, 0x11111111u, 3, 1}};
  psx_draw_distance_set_clamp_sites(rows, 2);
  for (uint32_t a : {0x80045678u, 0x00045678u, 0xA0045678u}) {
    const PsxDrawDistanceClampSite *r = psx_draw_distance_clamp_find(a, 0x8C820010u);
    ASSERT_NE(r, nullptr) << std::hex << a;
    EXPECT_EQ(r->reg, 4u);
    EXPECT_EQ(r->max, 4000);
  }
  EXPECT_EQ(psx_draw_distance_clamp_find(0x80045678u, 0x8C820014u), nullptr);
  EXPECT_EQ(psx_draw_distance_clamp_find(0x8004567Cu, 0x8C820010u), nullptr);
}

TEST_F(SiteTables, ClampLiveFlagNeedsTheSwitchAndASite) {
  const PsxDrawDistanceClampSite row = {0x80045678u, 1, 4, 4000};
  psx_mod_set_draw_distance_clamp(1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0) << "no site";
  EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
  psx_draw_distance_set_clamp_sites(&row, 1);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
  psx_mod_set_draw_distance_clamp(0);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  psx_mod_set_draw_distance_clamp(5);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
  psx_draw_distance_set_clamp_sites(&row, 0);
  EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
  EXPECT_EQ(psx_draw_distance_clamp_site_count(), 0);
}

// addiu v0, v0, 5
constexpr uint32_t kAddiu5 = 0x24420005u;

TEST_F(SiteTables, InvalidImmediateRowsAreSkipped) {
  const PsxModImmediateSite rows[] = {
      {0x80010000u, kAddiu5, 64, 1, {1}},  // group out of range
      {0x80010004u, kAddiu5, 3, 0, {}},    // no values
      {0x80010008u, kAddiu5, 3, 16, {}},   // too many
      {0x8001000Cu, kAddiu5, 63, 15, {}},  // kept
      {0x80010010u, kAddiu5, 0, 1, {2}},   // kept
  };
  EXPECT_EQ(psx_mod_immediate_set_sites(rows, 5), 2);
  EXPECT_EQ(psx_mod_immediate_site_count(), 2);
  EXPECT_EQ(psx_mod_immediate_set_sites(rows, -1), 0);
}

TEST_F(SiteTables, OversizeImmediateTableIsCut) {
  std::vector<PsxModImmediateSite> rows(4100, PsxModImmediateSite{0x80010000u, kAddiu5, 1, 1, {9}});
  rows[4099].group = 99;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_immediate_set_sites(rows.data(), 4100), 4096);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: [[mod_immediate.sites]] lists 4100 sites; keeping the first 4096\n");
}

TEST_F(SiteTables, SelectionReplacesTheImmediate) {
  const PsxModImmediateSite rows[] = {
      {0x80020010u, 0x24420001u, 3, 2, {0x11, 0x22}},  // same address, other word
      {0x80020010u, kAddiu5, 3, 2, {7, 9}},
      {0x80020014u, kAddiu5, 4, 1, {0xFFFF}},
  };
  psx_mod_immediate_begin_session(0);
  ASSERT_EQ(psx_mod_immediate_set_sites(rows, 3), 3);
  EXPECT_EQ(g_psx_mod_immediate_live, 0) << "nothing selected";
  struct Case {
    uint32_t selection;
    uint32_t address, word, expected;
  } cases[] = {
      {2, 0x80020010u, kAddiu5, 0x24420009u},     {2, 0x00020010u, kAddiu5, 0x24420009u},
      {2, 0xA0020010u, kAddiu5, 0x24420009u},     {1, 0x80020010u, kAddiu5, 0x24420007u},
      {3, 0x80020010u, kAddiu5, kAddiu5},         {0, 0x80020010u, kAddiu5, kAddiu5},
      {2, 0x80020010u, 0x24420001u, 0x24420022u}, {2, 0x80020010u, 0x24420002u, 0x24420002u},
      {2, 0x80020018u, kAddiu5, kAddiu5},         {2, 0x80020014u, kAddiu5, kAddiu5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "selection " << c.selection << " at " << std::hex << c.address);
    select(3, c.selection);
    EXPECT_EQ(psx_mod_immediate_selector(3), c.selection);
    EXPECT_EQ(psx_mod_immediate_patch(c.address, c.word), c.expected);
  }
  select(4, 1);
  EXPECT_EQ(psx_mod_immediate_patch(0x80020014u, kAddiu5), 0x2442FFFFu);
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
}

TEST_F(SiteTables, SelectionsOnlyDuringActivationAndNeverOnline) {
  const PsxModImmediateSite row = {0x80020010u, kAddiu5, 3, 2, {7, 9}};
  psx_mod_immediate_begin_session(0);
  psx_mod_immediate_set_sites(&row, 1);
  EXPECT_EQ(psx_mod_set_immediate_selector(3, 2), 0) << "outside activation";
  EXPECT_EQ(psx_mod_immediate_selector(3), 0u);
  psx_mod_immediate_begin_activation();
  EXPECT_EQ(psx_mod_set_immediate_selector(64, 1), 0);
  EXPECT_EQ(psx_mod_set_immediate_selector(3, 16), 0);
  EXPECT_EQ(psx_mod_set_immediate_selector(3, 2), 1);
  EXPECT_EQ(psx_mod_immediate_select(3), 2u);
  EXPECT_EQ(psx_mod_immediate_select(64), 0u);
  psx_mod_immediate_end_activation();
  EXPECT_EQ(g_psx_mod_immediate_live, 1);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);

  psx_mod_immediate_begin_session(1);
  EXPECT_EQ(psx_mod_immediate_selector(3), 0u) << "a session starts with nothing selected";
  EXPECT_EQ(g_psx_mod_immediate_live, 0);
  psx_mod_immediate_begin_activation();
  EXPECT_EQ(psx_mod_set_immediate_selector(3, 0), 1) << "selecting nothing is allowed online";
  EXPECT_EQ(psx_mod_set_immediate_selector(3, 2), 0);
  psx_mod_immediate_end_activation();
  EXPECT_EQ(psx_mod_immediate_selector(3), 0u);
  EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
  psx_mod_immediate_reset();
  EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
  psx_mod_immediate_begin_activation();
  EXPECT_EQ(psx_mod_set_immediate_selector(3, 2), 1) << "reset leaves the online session";
}

TEST_F(SiteTables, GameTextLookupsAnswerZero) {
  uint32_t a = 1, b = 2, c = 3;
  EXPECT_EQ(psx_game_source_page_crc32(&a, &b, &c), 0);
  EXPECT_EQ(a + b + c, 0u);
  EXPECT_EQ(psx_game_source_page_crc32(nullptr, &b, nullptr), 0);
  EXPECT_EQ(psx_game_address_in_text(0x80010000u), 0);
  EXPECT_EQ(psx_game_text_native_ok(), 0);
  EXPECT_EQ(psx_game_text_native_ok_full(), 0);
}

// Code exists at KSEG0 0x80030000 and at physical 0x00000040 only.
std::set<uint32_t> g_code = {0x80030000u, 0x00000040u};
int has_code(uint32_t address) { return g_code.count(address) ? 1 : 0; }

TEST_F(SiteTables, SegmentMissHomeTriesTheAliasesInOrder) {
  struct Case {
    uint32_t address, home;
  } cases[] = {
      {0xA0030000u, 0x80030000u}, {0x00030000u, 0x80030000u}, {0x80030000u, 0},
      {0x80000040u, 0x00000040u}, {0xA0030004u, 0},           {0x00000040u, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(psx_segment_miss_home(c.address, has_code), c.home) << std::hex << c.address;
  EXPECT_EQ(psx_segment_miss_home(0xA0030000u, nullptr), 0u);
}

TEST_F(SiteTables, MissesAreRingedAndCountedOncePerTarget) {
  EXPECT_EQ(psx_segment_miss_note(0xA0030000u, has_code, 1, 2, 3), 0x80030000u);
  EXPECT_EQ(psx_segment_miss_note(0xA0030000u, has_code, 4, 5, 6), 0x80030000u);
  EXPECT_EQ(psx_segment_miss_note(0x80030000u, has_code, 0, 0, 0), 0u) << "has code itself";
  EXPECT_EQ(psx_segment_miss_note(0xA0031000u, has_code, 0, 0, 0), 0u) << "no alias has code";
  EXPECT_EQ(psx_segment_miss_note(0xA0030000u, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(psx_segment_miss_total(), 2u);
  EXPECT_EQ(psx_segment_miss_unique(), 1);
  PsxSegmentMissRecord r{};
  psx_segment_miss_get(&r, 1);
  EXPECT_EQ(r.seq, 1u);
  EXPECT_EQ(r.target, 0xA0030000u);
  EXPECT_EQ(r.home, 0x80030000u);
  EXPECT_EQ(r.c1 + r.c2 + r.c3, 15u);
  EXPECT_EQ(r.kind, 0u);

  psx_segment_miss_record_kind(0xBFC01000u, 0x9FC01000u, 0, 0, 0, 1);
  psx_segment_miss_record_kind(0xBFC01000u, 0x9FC01000u, 0, 0, 0, 1);
  psx_segment_miss_record_kind(0xBFC01000u, 0x9FC01000u, 0, 0, 0, 1);
  psx_segment_miss_record(0x00001000u, 0x80001000u, 0, 0, 0);  // ties with 0xA0030000 at 2, lower address
  psx_segment_miss_record(0x00001000u, 0x80001000u, 0, 0, 0);
  psx_segment_miss_record(0, 0x80000000u, 0, 0, 0);  // ringed only
  EXPECT_EQ(psx_segment_miss_total(), 8u);
  EXPECT_EQ(psx_segment_miss_unique(), 3);

  uint32_t addr[4] = {}, homes[4] = {}, kinds[4] = {};
  uint64_t counts[4] = {};
  ASSERT_EQ(psx_segment_miss_summary(addr, homes, counts, kinds, 4), 3);
  EXPECT_EQ(std::vector<uint32_t>(addr, addr + 3), (std::vector<uint32_t>{0xBFC01000u, 0x00001000u, 0xA0030000u}));
  EXPECT_EQ(std::vector<uint64_t>(counts, counts + 3), (std::vector<uint64_t>{3, 2, 2}));
  EXPECT_EQ(homes[0], 0x9FC01000u);
  EXPECT_EQ(kinds[0], 1u);
  EXPECT_STREQ(psx_segment_miss_kind_name(int(kinds[0])), "bios");
  EXPECT_STREQ(psx_segment_miss_kind_name(2), "game");
  EXPECT_STREQ(psx_segment_miss_kind_name(0), "game");
  EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, counts, nullptr, 1), 1);
  EXPECT_EQ(counts[0], 3u);

  psx_segment_miss_reset();
  EXPECT_EQ(psx_segment_miss_total(), 0u);
  EXPECT_EQ(psx_segment_miss_unique(), 0);
  EXPECT_EQ(psx_segment_miss_summary(addr, homes, counts, kinds, 4), 0);
  psx_segment_miss_get(&r, 1);
  EXPECT_EQ(r.target, 0u);
}

TEST_F(SiteTables, FullUniqueTableStillRingsEveryMiss) {
  for (uint32_t i = 0; i < 1100; ++i) psx_segment_miss_record(0x80100000u + 4 * i, 0x100000u + 4 * i, i, 0, 0);
  EXPECT_EQ(psx_segment_miss_unique(), 1024);
  EXPECT_EQ(psx_segment_miss_total(), 1100u);
  // Known targets still count once the table is full.
  psx_segment_miss_record(0x80100000u, 0, 0, 0, 0);
  uint64_t top = 0;
  uint32_t top_addr = 0;
  psx_segment_miss_summary(&top_addr, nullptr, &top, nullptr, 1);
  EXPECT_EQ(top, 2u);
  EXPECT_EQ(top_addr, 0x80100000u);
  // The ring wraps at 4096 records.
  for (uint32_t i = 0; i < 4096; ++i) psx_segment_miss_record(0x80200000u, 0, i, 0, 0);
  PsxSegmentMissRecord r{};
  psx_segment_miss_get(&r, 1101 + 4095);
  EXPECT_EQ(r.seq, 1101u + 4095u);
  EXPECT_EQ(r.c1, 4095u);
  psx_segment_miss_get(&r, 1100);
  EXPECT_EQ(r.seq, 1100u + 4096u) << "slot 1100 was written again";
  psx_segment_miss_get(&r, 1101);
  EXPECT_EQ(r.seq, 1101u) << "slot 1101 holds the oldest record";
}

}  // namespace
