// Opening DuckStation-layout packs: the root, the bounded walk, entries and
// ambiguity, load notes, the info record and the walk limits.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "duck_fixtures.h"
#include "textures/duck_texture_pack_impl.h"

namespace fs = std::filesystem;
using ducktest::Opened;
using ducktest::p4_upload_name;
using ducktest::TempDir;
using ducktest::write_file;

TEST(DuckTexturePackScan, RootTable) {
  TempDir dir;
  write_file(dir.path() / "plain.txt");
  struct Row {
    std::string root;
    bool null_root;
    std::string error;
  } rows[] = {
      {"", true, "texture pack root is unset"},
      {"", false, "texture pack root is unset"},
      {(dir.path() / "plain.txt").string(), false, "texture pack root is not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.root);
    DuckTexturePack* pack = reinterpret_cast<DuckTexturePack*>(&dir);  // stale value is cleared
    char error[128] = "stale";
    EXPECT_EQ(duck_texture_pack_create(row.null_root ? nullptr : row.root.c_str(), &pack, error, sizeof error), 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_STREQ(error, row.error.c_str());
  }
  char error[128] = "stale";
  EXPECT_EQ(duck_texture_pack_create(dir.path().c_str(), nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "texture pack root is unset");

  Opened missing;
  missing.open(dir.path() / "does-not-exist");
  ASSERT_EQ(missing.result, 1);
  EXPECT_EQ(missing.info.replacements, 0u);
  EXPECT_EQ(missing.info.ignored, 0u);
  EXPECT_EQ(missing.message, "");
}

TEST(DuckTexturePackScan, ReplacementsFolderGivenItselfInAnyCase) {
  for (const char* folder : {"replacements", "REPLACEMENTS", "RePlacements"}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    write_file(dir.path() / folder / p4_upload_name(1));
    write_file(dir.path() / folder / "nested" / p4_upload_name(2, ".webp"));
    write_file(dir.path() / "config.yaml", "ReplacementScaleLinearFilter: true\n");
    Opened parent, itself, trailing;
    itself.open(dir.path() / folder);
    ASSERT_EQ(itself.result, 1) << itself.error;
    EXPECT_EQ(itself.info.replacements, 2u);
    EXPECT_EQ(std::string(itself.info.root), dir.path().string());
    EXPECT_EQ(duck_texture_pack_linear_filter(itself.pack), 1);  // the parent's config.yaml
    EXPECT_EQ(itself.pack->dumps_dir, dir.path() / "dumps");
    if (std::string(folder) == "replacements") {
      parent.open(dir.path());
      ASSERT_EQ(parent.result, 1);
      EXPECT_EQ(parent.info.replacements, 2u);
      EXPECT_EQ(std::string(parent.info.root), std::string(itself.info.root));
      ASSERT_EQ(parent.pack->entries.size(), itself.pack->entries.size());
      for (size_t i = 0; i < parent.pack->entries.size(); ++i)
        EXPECT_EQ(parent.pack->entries[i].path, itself.pack->entries[i].path);
      EXPECT_EQ(duck_texture_pack_linear_filter(parent.pack), 1);
    }
    // A trailing separator takes the folder itself as the root.
    trailing.open((dir.path() / folder).string() + "/");
    ASSERT_EQ(trailing.result, 1);
    EXPECT_EQ(trailing.info.replacements, 0u);
  }
}

TEST(DuckTexturePackScan, EntriesIndexesAndAmbiguity) {
  TempDir dir;
  const fs::path rep = dir.path() / "replacements";
  write_file(rep / p4_upload_name(0xAB));
  write_file(rep / p4_upload_name(0xAB, ".jpg"));  // same name, other extension
  const std::string upper = p4_upload_name(0xABCDEF);
  std::string lower = upper;
  for (size_t i = 13; i < 29; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  write_file(rep / upper);
  write_file(rep / "b" / lower);  // same name, other hex case
  const std::string page = "texpage-P8-00000000000000C1-00000000000000AA-128x256-16-0-64x32-P0-255.png";
  write_file(rep / page);
  Opened opened;
  opened.open(dir.path());
  ASSERT_EQ(opened.result, 1);
  EXPECT_EQ(opened.info.replacements, 3u);
  EXPECT_EQ(opened.info.ambiguous, 2u);
  EXPECT_EQ(opened.info.ignored, 0u);
  const DuckTexturePack& pack = *opened.pack;
  size_t flagged = 0;
  for (const auto& entry : pack.entries) flagged += entry.ambiguous ? 1 : 0;
  EXPECT_EQ(flagged, 2u);
  // The first file in path order keeps the name.
  const auto ab = pack.upload_index[0].find(0xAB);
  ASSERT_NE(ab, pack.upload_index[0].end());
  ASSERT_EQ(ab->second.size(), 1u);
  EXPECT_EQ(pack.entries[ab->second[0]].path, (rep / p4_upload_name(0xAB, ".jpg")).string());
  const auto hexcase = pack.upload_index[0].find(0xABCDEF);
  ASSERT_NE(hexcase, pack.upload_index[0].end());
  EXPECT_EQ(pack.entries[hexcase->second[0]].path, (rep / "b" / lower).string());
  const uint64_t group_key = (uint64_t(16) << 48) | (uint64_t(0) << 32) | (uint64_t(64) << 16) | 32;
  const auto group = pack.page_groups[1].find(group_key);
  ASSERT_NE(group, pack.page_groups[1].end());
  EXPECT_EQ(group->second.rect.width, 64u);
  EXPECT_EQ(group->second.by_hash.at(0xC1).size(), 1u);
}

TEST(DuckTexturePackScan, NotesTable) {
  struct Row {
    std::vector<std::string> files;
    std::string notes;
    uint64_t replacements;
  } rows[] = {
      {{"texupload-readme.txt"}, "unsupported replacement image format", 0},
      {{"readme.txt", "other.png", "Texupload-x.png"}, "", 0},
      {{"vram-write-0123456789ABCDEF-64x64.png"}, "invalid or unsupported replacement filename", 0},
      {{"texpage-broken.png"}, "invalid or unsupported replacement filename", 0},
      {{"texupload-P4-0123456789ABCDEF-00000000000000AA-64x256-0-0-256x256-P0-15.bmp"},
       "unsupported replacement image format", 0},
  };
  for (const Row& row : rows) {
    TempDir dir;
    for (const std::string& f : row.files) write_file(dir.path() / "replacements" / f);
    Opened opened;
    opened.open(dir.path());
    ASSERT_EQ(opened.result, 1);
    EXPECT_EQ(opened.message, row.notes) << row.files[0];
    EXPECT_EQ(opened.info.replacements, row.replacements);
  }
}

TEST(DuckTexturePackScan, NestingLimit) {
  TempDir dir;
  fs::path deep = dir.path() / "replacements";
  for (int i = 0; i < 16; ++i) deep /= "d" + std::to_string(i);
  write_file(deep / p4_upload_name(16));                  // depth 16: noted, registered
  write_file(deep / "d16" / p4_upload_name(17));          // depth 17: never seen
  write_file(deep / "d16" / "texupload-broken.png");
  Opened opened;
  opened.open(dir.path());
  ASSERT_EQ(opened.result, 1);
  EXPECT_EQ(opened.info.replacements, 1u);
  // Two entries sit at depth 16: the file and the folder d16.
  EXPECT_EQ(opened.info.ignored, 2u);
  EXPECT_EQ(opened.message, "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
  EXPECT_EQ(opened.pack->upload_index[0].count(16), 1u);
}

TEST(DuckTexturePackScan, SymlinkedFolderIsNotWalked) {
  TempDir dir, outside;
  write_file(outside.path() / p4_upload_name(5));
  fs::create_directories(dir.path() / "replacements");
  fs::create_directory_symlink(outside.path(), dir.path() / "replacements" / "link");
  fs::create_symlink(outside.path() / p4_upload_name(5), dir.path() / "replacements" / p4_upload_name(6));
  Opened opened;
  opened.open(dir.path());
  ASSERT_EQ(opened.result, 1);
  // The linked file counts (a regular file after links); the linked folder is not entered.
  EXPECT_EQ(opened.info.replacements, 1u);
  EXPECT_EQ(opened.pack->upload_index[0].count(6), 1u);
}

TEST(DuckTexturePackScan, NotesStopGrowingWhileTheCountGoesOn) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) write_file(dir.path() / "replacements" / ("texupload-" + std::to_string(i) + ".txt"));
  Opened opened;
  opened.open(dir.path());
  ASSERT_EQ(opened.result, 1);
  EXPECT_EQ(opened.info.ignored, 300u);
  const std::string one = "unsupported replacement image format";
  EXPECT_GT(opened.message.size(), 2047u);
  EXPECT_LE(opened.message.size(), 2048u + 2 + one.size());
  // The last note appended started at or below 2047 characters.
  EXPECT_LE(opened.message.size() - one.size() - 2, 2047u);
}

TEST(DuckTexturePackScan, InfoMessageWithOnlyADumpError) {
  TempDir dir;
  Opened opened;
  opened.open(dir.path());
  ASSERT_EQ(opened.result, 1);
  ducktex::set_worker_error_for_test(*opened.pack, "cannot write dump");
  opened.refresh();
  EXPECT_EQ(opened.message, "; cannot write dump");
  opened.pack->error = "texture dump could not be finalized";
  opened.refresh();
  EXPECT_EQ(opened.message, "; texture dump could not be finalized; cannot write dump");
  ducktex::set_worker_error_for_test(*opened.pack, "");

  DuckTexturePackInfo info;
  std::memset(&info, 0x77, sizeof info);
  duck_texture_pack_get_info(nullptr, &info);
  const DuckTexturePackInfo zero{};
  EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
  duck_texture_pack_get_info(opened.pack, nullptr);
  DuckTexturePackConfig config;
  std::memset(&config, 0x77, sizeof config);
  duck_texture_pack_get_config(nullptr, &config);
  const DuckTexturePackConfig zero_config{};
  EXPECT_EQ(std::memcmp(&config, &zero_config, sizeof config), 0);
  EXPECT_EQ(duck_texture_pack_revision(nullptr), 0u);
  EXPECT_EQ(duck_texture_pack_revision(opened.pack), 1u);
  EXPECT_EQ(duck_texture_pack_linear_filter(nullptr), 0);
  EXPECT_EQ(duck_texture_pack_flush_dumps(nullptr, nullptr, 0), -1);
  duck_texture_pack_destroy(nullptr);
}

class DuckScanLimits : public ::testing::Test {
 protected:
  void TearDown() override { ducktex::set_scan_limits_for_test(0, 0, 0); }
};

TEST_F(DuckScanLimits, NamedConstants) {
  EXPECT_EQ(ducktex::kScanVisitLimit, 1048576u);
  EXPECT_EQ(ducktex::kScanFileLimit, 262144u);
  EXPECT_EQ(ducktex::kScanEntryLimit, 262144u);
}

TEST_F(DuckScanLimits, EachLimitGivesItsMessageAndNoPack) {
  TempDir dir;
  for (int i = 0; i < 4; ++i) write_file(dir.path() / "replacements" / p4_upload_name(0x100 + i));
  write_file(dir.path() / "replacements" / "readme.txt");
  struct Row {
    uint64_t visits, files, entries;
    const char* error;
  } rows[] = {
      {4, 0, 0, "texture replacement directory scan limit exceeded"},
      {0, 3, 0, "texture replacement file limit (262144) exceeded"},
      {0, 0, 3, "texture replacement entry limit (262144) exceeded"},
      {5, 4, 4, nullptr},  // exactly at every limit still opens
  };
  for (const Row& row : rows) {
    ducktex::set_scan_limits_for_test(row.visits, row.files, row.entries);
    DuckTexturePack* pack = reinterpret_cast<DuckTexturePack*>(&dir);
    char error[128] = "stale";
    const int result = duck_texture_pack_create(dir.path().c_str(), &pack, error, sizeof error);
    if (row.error == nullptr) {
      EXPECT_EQ(result, 1);
      ASSERT_NE(pack, nullptr);
      EXPECT_EQ(pack->entries.size(), 4u);
      duck_texture_pack_destroy(pack);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pack, nullptr);
    EXPECT_STREQ(error, row.error);
  }
}

TEST_F(DuckScanLimits, AliasesCountAgainstTheEntryLimit) {
  TempDir dir;
  write_file(dir.path() / "replacements" / p4_upload_name(1));
  write_file(dir.path() / "config.yaml",
             "Aliases:\n  " + p4_upload_name(2, "") + ": " + p4_upload_name(1) + "\n");
  ducktex::set_scan_limits_for_test(0, 0, 1);
  Opened opened;
  opened.open(dir.path());
  EXPECT_EQ(opened.result, 0);
  EXPECT_EQ(opened.error, "texture replacement entry limit (262144) exceeded");
  EXPECT_EQ(opened.pack, nullptr);
}
