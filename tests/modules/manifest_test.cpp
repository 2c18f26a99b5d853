// Module cache files: manifest grammar and validation, module names,
// directory segments, the resident marker and the backend tier choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "modules/overlay_manifest.h"

namespace {

const std::string kF = "F 80010000 DEADBEEF\nR 80010000 10\n";

struct ManifestCase {
  const char *what;
  std::string text;
  bool valid;
};

class ManifestGrammar : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestGrammar, AcceptsOrRefuses) {
  const ManifestCase &c = GetParam();
  OverlayManifest m;
  m.pair_id = 99;
  EXPECT_EQ(overlay_manifest_parse_text(c.text, &m), c.valid) << c.what;
  if (!c.valid) {
    EXPECT_EQ(m.pair_id, 99u) << "a refused manifest reports nothing";
  }
}

std::string ranges(int n) {
  std::string s = "F 80010000 1\n";
  for (int i = 0; i < n; ++i) {
    char b[64];
    std::snprintf(b, sizeof b, "R %08X 4\n", 0x80010000u + 8u * unsigned(i));
    s += b;
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestGrammar,
    ::testing::Values(
        ManifestCase{"plain record", kF, true},
        ManifestCase{"no line feed at the end", "F 80010000 1\nR 80010000 4", true},
        ManifestCase{"comments, blank lines, CR line ends", "# hi\r\n\r\n  \tF 80010000 1\r\nR 80010000 4\r\n", true},
        ManifestCase{"S before F", "S 80000000\n" + kF, true},
        ManifestCase{"S after F", kF + "S 80000000\n", false},
        ManifestCase{"S of another segment value", "S 20000000\n" + kF, false},
        ManifestCase{"S twice", "S 80000000\nS 80000000\n" + kF, false},
        ManifestCase{"R before any F is ignored", "R 80020000 4\n" + kF, true},
        ManifestCase{"P twice with the same value", "P 1\nP 1\n" + kF, false},
        ManifestCase{"P of 16 digits", "P 1122334455667788\n" + kF, true},
        ManifestCase{"P of 17 digits", "P 11223344556677889\n" + kF, false},
        ManifestCase{"F with a third field", "F 80010000 1 2\nR 80010000 4\n", false},
        ManifestCase{"F followed by a letter is no record", "Foo bar\n" + kF, true},
        ManifestCase{"nine hex digits", "F 080010000 1\nR 80010000 4\n", false},
        ManifestCase{"a non-hex character", "F 8001000G 1\nR 80010000 4\n", false},
        ManifestCase{"F with a missing field", "F 80010000\nR 80010000 4\n", false},
        ManifestCase{"sixteen ranges", ranges(16), true},
        ManifestCase{"seventeen ranges", ranges(17), false},
        ManifestCase{"zero-length range", "F 80010000 1\nR 80010000 0\n", false},
        ManifestCase{"same entry twice", kF + "F 80010000 2\nR 80010000 4\n", false},
        ManifestCase{"entry outside its ranges", "F 80010000 1\nR 80020000 4\n", false},
        ManifestCase{"range past 8 MiB", "F 807FFFFC 1\nR 807FFFFC 8\n", false},
        ManifestCase{"no F at all", "# nothing\n", false},
        ManifestCase{"empty file", "", false},
        ManifestCase{"a record without ranges", "F 80020000 1\n" + kF, false},
        ManifestCase{"physical range start in the last record", "F 80010000 1\nR 00010000 4\n", false},
        ManifestCase{"physical range start in an earlier record", "F 80020000 1\nR 00020000 4\n" + kF, true},
        ManifestCase{"entry segment differs from S", "S 00000000\n" + kF, false},
        ManifestCase{"kuseg entry under S 0", "S 0\nF 00010000 1\nR 80010000 4\n", true},
        ManifestCase{"a byte of 0x80 or above in a comment", "# caf\xC3\xA9\n" + kF, false},
        ManifestCase{"a NUL byte", std::string("# a\0b\n", 6) + kF, false},
        ManifestCase{"a comment of 129 characters", "#" + std::string(128, 'x') + "\n" + kF, false},
        ManifestCase{"a comment of 128 characters", "#" + std::string(127, 'x') + "\n" + kF, true},
        ManifestCase{"a line past 159 characters", "#" + std::string(200, 'x') + "\n" + kF, false}));

TEST(Manifest, ReportsSegmentPairAndProvenance) {
  struct Row {
    std::string header;
    int kind;
  } rows[] = {{"", 0},
              {"# kelvantor overlay provenance hosted-v1\n", 1},
              {"# kelvantor overlay provenance orphan-v1\r\n", 2},
              {"# kelvantor overlay provenance other\n", -1},
              {"# kelvantor overlay provenance hosted-v1\n# kelvantor overlay provenance hosted-v1\n", -1}};
  for (const Row &r : rows) {
    OverlayManifest m;
    ASSERT_TRUE(overlay_manifest_parse_text(r.header + "S A0000000\nP 00000000CAFEF00D\nF A0010000 1\nR 80010000 8\n", &m));
    EXPECT_EQ(m.provenance, r.kind) << r.header;
    EXPECT_EQ(m.segment, 0xA0000000u);
    EXPECT_EQ(m.paired, 1);
    EXPECT_EQ(m.pair_id, 0xCAFEF00Dull);
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(m.records[0].entry, 0xA0010000u);
    EXPECT_EQ(m.records[0].range_start[0], 0x80010000u);
    EXPECT_EQ(m.records[0].range_len[0], 8u);
    EXPECT_EQ(m.records[0].present, 1);
  }
  OverlayManifest m;
  ASSERT_TRUE(overlay_manifest_parse_text(kF, &m));
  EXPECT_EQ(m.segment, 0x80000000u);
  EXPECT_EQ(m.paired, 0);
}

TEST(Manifest, UnreadableFileYieldsNothing) {
  OverlayManifest m;
  EXPECT_FALSE(overlay_manifest_parse("/nonexistent/x.ranges", &m));
  EXPECT_EQ(overlay_manifest_path_of("/a/b/00010000_00000000.so"), "/a/b/00010000_00000000.ranges");
}

TEST(Manifest, StructuralTestOfOneRecord) {
  auto rec = [](uint32_t entry, std::initializer_list<std::pair<uint32_t, uint32_t>> rs) {
    OverlayManifestEntry e{};
    e.entry = entry;
    e.present = 1;
    for (auto [s, l] : rs) {
      e.range_start[e.range_count] = s;
      e.range_len[e.range_count++] = l;
    }
    return e;
  };
  struct Row {
    const char *what;
    OverlayManifestEntry e;
    int valid;
  } rows[] = {
      {"plain", rec(0x80010000, {{0x80010000, 8}}), 1},
      {"kseg1 entry, KSEG0 ranges", rec(0xA0010004, {{0x80010000, 8}}), 1},
      {"entry at the last word", rec(0x80010004, {{0x80010000, 8}}), 1},
      {"entry past the last word", rec(0x80010008, {{0x80010000, 8}}), 0},
      {"misaligned entry", rec(0x80010002, {{0x80010000, 8}}), 0},
      {"entry segment 0x20000000", rec(0x20010000, {{0x80010000, 8}}), 0},
      {"physical range start", rec(0x80010000, {{0x00010000, 8}}), 0},
      {"length not a multiple of 4", rec(0x80010000, {{0x80010000, 6}}), 0},
      {"overlapping ranges", rec(0x80010000, {{0x80010000, 8}, {0x80010004, 8}}), 0},
      {"range ends at 8 MiB", rec(0x807FFFF8, {{0x807FFFF8, 8}}), 1},
      {"range passes 8 MiB", rec(0x807FFFF8, {{0x807FFFF8, 12}}), 0},
      {"no ranges", rec(0x80010000, {}), 0},
  };
  for (const Row &r : rows) EXPECT_EQ(overlay_manifest_entry_valid(&r.e), r.valid) << r.what;
  OverlayManifestEntry absent = rows[0].e;
  absent.present = 0;
  EXPECT_EQ(overlay_manifest_entry_valid(&absent), 0);
}

TEST(ModuleNames, ShapesThatCount) {
  struct Row {
    const char *name;
    int ok;
    uint32_t region;
    uint32_t second;
  } rows[] = {
      {"00098000_0000ABCD.so", 1, 0x98000, 0xABCD},
      {"0009a000_deadbeef.so", 1, 0x9A000, 0xDEADBEEF},
      {"00098000_00000001_FFFFFFFF.so", 1, 0x98000, 1},
      {"00098000_00000000.SO", 0, 0, 0},
      {"00098000-00000000.so", 0, 0, 0},
      {"00098000_0000000.so", 0, 0, 0},
      {"00098000_000000000.so", 0, 0, 0},
      {"00098000_00000001_FFFFFFFG.so", 0, 0, 0},
      {"00098000_00000001-FFFFFFFF.so", 0, 0, 0},
      {"00098000_00000000.ranges", 0, 0, 0},
  };
  for (const Row &r : rows) {
    uint32_t region = 0, second = 0;
    EXPECT_EQ(overlay_module_name_parse(r.name, &region, &second), r.ok) << r.name;
    if (r.ok) {
      EXPECT_EQ(region, r.region) << r.name;
      EXPECT_EQ(second, r.second) << r.name;
    }
  }
}

TEST(ModuleNames, SegmentFromTheDirectory) {
  EXPECT_EQ(overlay_path_segment("/c/g/gcc/x/tag/00098000_00000000.so"), 0x80000000u);
  EXPECT_EQ(overlay_path_segment("/c/g/gcc/x/tag/seg-kuseg/00098000_00000000.so"), 0x00000000u);
  EXPECT_EQ(overlay_path_segment("/c/g/gcc/x/tag/SEG-KSEG1/00098000_00000000.so"), 0xA0000000u);
  EXPECT_EQ(overlay_path_segment("/c/g/gcc/x/tag/seg-kseg0/00098000_00000000.so"), 0x80000000u);
}

TEST(ModuleNames, ResidentMarkerInTheFirst255Bytes) {
  namespace fs = std::filesystem;
  const std::string dir = ::testing::TempDir() + "kv_resident_" + std::to_string(getpid());
  fs::create_directories(dir);
  const std::string so = dir + "/00001000_00000000.so";
  const std::string marker = dir + "/00001000_00000000.resident";
  EXPECT_EQ(overlay_path_bios_resident(so.c_str()), 0) << "no marker file";
  std::ofstream(marker) << "header\nkelvantor bios resident shard v1\n";
  EXPECT_EQ(overlay_path_bios_resident(so.c_str()), 1);
  std::ofstream(marker, std::ios::trunc) << std::string(240, ' ') << "kelvantor bios resident shard v1";
  EXPECT_EQ(overlay_path_bios_resident(so.c_str()), 0) << "marker crosses byte 255";
  EXPECT_EQ(overlay_path_bios_resident((dir + "/00001000_00000000.dll").c_str()), 0);
  fs::remove_all(dir);
}

TEST(Backend, RequestEnvironmentAndToolchain) {
  struct Row {
    const char *env;
    const char *request;
    int toolchain;
    int effective;
  } rows[] = {
      {nullptr, "gcc", 0, 1},        {nullptr, "tcc", 1, 3},         {nullptr, "auto-no-gcc", 1, 3},
      {nullptr, nullptr, 1, 1},      {nullptr, "", 0, 3},            {nullptr, "whatever", 1, 1},
      {"tcc", "gcc", 1, 3},          {"gcc", "tcc", 0, 1},           {"auto-no-gcc", "gcc", 1, 3},
      {"auto", "tcc", 1, 1},         {"bogus", "tcc", 1, 3},         {"", "tcc", 1, 3},
  };
  for (const Row &r : rows) {
    if (r.env)
      setenv("PSX_OVERLAY_BACKEND", r.env, 1);
    else
      unsetenv("PSX_OVERLAY_BACKEND");
    overlay_backend_reset_for_tests();
    EXPECT_EQ(overlay_backend_active(), 0);
    EXPECT_EQ(overlay_backend_resolve(r.request, r.toolchain), r.effective)
        << (r.env ? r.env : "-") << " / " << (r.request ? r.request : "-");
    EXPECT_EQ(overlay_backend_active(), r.effective);
  }
  unsetenv("PSX_OVERLAY_BACKEND");
  overlay_backend_reset_for_tests();
  const char *names[] = {"auto", "gcc", "auto", "tcc", "auto-no-gcc", "auto"};
  for (int code = 0; code < 6; ++code) EXPECT_STREQ(overlay_backend_name(code), names[code]);
}

}  // namespace
