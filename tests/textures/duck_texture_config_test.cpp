// "config.yaml" of DuckStation-layout packs: options, budgets, notes and the
// Aliases block, including alias paths that try to leave the pack.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "duck_fixtures.h"
#include "textures/duck_texture_pack_impl.h"

namespace fs = std::filesystem;
using ducktest::Opened;
using ducktest::p4_upload_name;
using ducktest::TempDir;
using ducktest::write_file;

namespace {

struct ConfigRow {
  std::string name;
  std::string yaml;
  std::function<void(DuckTexturePackConfig&)> expect;
  std::string notes;
  uint64_t source_budget = 67108864;
  uint64_t decode_budget = 67108864;
  uint64_t rect_hash_limit = 256;
};

void check_row(const ConfigRow& row) {
  SCOPED_TRACE(row.name);
  TempDir dir;
  write_file(dir.path() / "replacements" / p4_upload_name(1));
  write_file(dir.path() / "config.yaml", row.yaml);
  Opened opened;
  opened.open(dir.path());
  ASSERT_EQ(opened.result, 1) << opened.error;
  DuckTexturePackConfig expected = ducktex::default_config();
  if (row.expect) row.expect(expected);
  DuckTexturePackConfig got{};
  duck_texture_pack_get_config(opened.pack, &got);
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
  EXPECT_EQ(opened.message, row.notes);
  EXPECT_EQ(opened.pack->source_budget, row.source_budget);
  EXPECT_EQ(opened.pack->worker.decode_budget, row.decode_budget);
  EXPECT_EQ(opened.pack->rect_hash_limit, row.rect_hash_limit);
  EXPECT_EQ(opened.info.replacements, 1u);
}

}  // namespace

TEST(DuckTextureConfig, Defaults) {
  const DuckTexturePackConfig c = ducktex::default_config();
  EXPECT_EQ(c.DumpTextureWidthThreshold, 16);
  EXPECT_EQ(c.DumpTextureHeightThreshold, 16);
  EXPECT_EQ(c.DumpVRAMWriteWidthThreshold, 128);
  EXPECT_EQ(c.DumpVRAMWriteHeightThreshold, 128);
  EXPECT_EQ(c.DumpVRAMWriteForceAlphaChannel, 1);
  EXPECT_EQ(c.ReducePaletteRange, 1);
  EXPECT_EQ(c.MaxVRAMWriteSplits + c.MaxVRAMWriteCoalesceWidth + c.MaxVRAMWriteCoalesceHeight, 0);
  EXPECT_EQ(c.DumpTexturePages + c.DumpFullTexturePages + c.DumpTextureForceAlphaChannel + c.DumpC16Textures +
                c.ConvertCopiesToWrites + c.ReplacementScaleLinearFilter,
            0);
}

TEST(DuckTextureConfig, OptionTable) {
  const std::vector<ConfigRow> rows = {
      {"integer too large", "MaxVRAMWriteSplits: 70000\n", nullptr,
       "invalid config.yaml integer: MaxVRAMWriteSplits"},
      {"integers", "MaxVRAMWriteSplits: 3\nMaxVRAMWriteCoalesceWidth: 065535\nDumpTextureHeightThreshold: 0\n",
       [](auto& c) {
         c.MaxVRAMWriteSplits = 3;
         c.MaxVRAMWriteCoalesceWidth = 65535;
         c.DumpTextureHeightThreshold = 0;
       },
       ""},
      {"last valid value wins", "MaxVRAMWriteSplits: 3\nMaxVRAMWriteSplits: x\nMaxVRAMWriteSplits:\n",
       [](auto& c) { c.MaxVRAMWriteSplits = 3; },
       "invalid config.yaml integer: MaxVRAMWriteSplits; invalid config.yaml integer: MaxVRAMWriteSplits"},
      {"signed integer", "DumpTextureWidthThreshold: +4\n", nullptr,
       "invalid config.yaml integer: DumpTextureWidthThreshold"},
      {"boolean any case", "DumpC16Textures: YeS\nDumpTexturePages: ON\nReducePaletteRange: 0\n",
       [](auto& c) {
         c.DumpC16Textures = 1;
         c.DumpTexturePages = 1;
         c.ReducePaletteRange = 0;
       },
       ""},
      {"bad boolean", "ConvertCopiesToWrites: maybe\n", nullptr, "invalid config.yaml boolean: ConvertCopiesToWrites"},
      {"source budget capped", "MaxHashCacheVRAMUsageMB: 1000\n", nullptr, ""},
      {"source budget", "MaxHashCacheVRAMUsageMB: 2\n", nullptr, "", 2097152},
      {"decode budget", "MaxReplacementCacheVRAMUsage: 8\n", nullptr, "", 67108864, 8388608},
      {"hash cache off", "MaxHashCacheEntries: 0\n", nullptr, "", 67108864, 67108864, 0},
      {"hash cache capped", "MaxHashCacheEntries: 100000\n", nullptr, "", 67108864, 67108864, 4096},
      {"bad cache limit", "MaxHashCacheEntries: -1\nMaxHashCacheVRAMUsageMB: 4294967296\n", nullptr,
       "invalid config.yaml cache limit: MaxHashCacheEntries; invalid config.yaml cache limit: "
       "MaxHashCacheVRAMUsageMB"},
      {"comment after value", "ReducePaletteRange: off # no reduction\n", [](auto& c) { c.ReducePaletteRange = 0; },
       ""},
      {"comment inside quotes", "ReducePaletteRange: \"off # no reduction\"\n", nullptr,
       "invalid config.yaml boolean: ReducePaletteRange"},
      {"quoted value then comment", "ReducePaletteRange: \"off\" # no reduction\n", nullptr,
       "invalid config.yaml boolean: ReducePaletteRange"},
      {"single quotes", "ReducePaletteRange: 'off'\n", [](auto& c) { c.ReducePaletteRange = 0; }, ""},
      {"quoted key", "\"DumpC16Textures\": true\n'ReplacementScaleLinearFilter': 1\n",
       [](auto& c) {
         c.DumpC16Textures = 1;
         c.ReplacementScaleLinearFilter = 1;
       },
       ""},
      {"key in other case", "dumpc16textures: true\n", nullptr, "unsupported config.yaml option: dumpc16textures"},
      {"nested before Aliases", "  DumpC16Textures: true\n", nullptr,
       "unsupported nested config.yaml option: DumpC16Textures"},
      {"nested after Aliases closed",
       "Aliases:\nDumpC16Textures: 1\n\tDumpFullTexturePages: 1\n", [](auto& c) { c.DumpC16Textures = 1; },
       "unsupported nested config.yaml option: DumpFullTexturePages"},
      {"syntax", "just words\n# comment: ignored\n\n   \r\nDumpC16Textures: 1\r\n",
       [](auto& c) { c.DumpC16Textures = 1; }, "unsupported config.yaml syntax"},
      {"no final newline", "DumpC16Textures: 1", [](auto& c) { c.DumpC16Textures = 1; }, ""},
  };
  for (const ConfigRow& row : rows) check_row(row);
}

TEST(DuckTextureConfig, SizeBoundaries) {
  const std::string set = "DumpC16Textures: 1\n";
  // Lines of exactly 4096 and 4097 characters (the newline not counted).
  const std::string line4096 = "DumpFullTexturePages: 1 #" + std::string(4096 - 25, 'x');
  const std::string line4097 = "DumpTexturePages: 1 #" + std::string(4097 - 21, 'x');
  ASSERT_EQ(line4096.size(), 4096u);
  ASSERT_EQ(line4097.size(), 4097u);
  // A comment of 5000 characters is skipped before the length test.
  const std::string long_comment = "#" + std::string(5000, 'c');
  check_row({"line lengths", line4096 + "\n" + line4097 + "\n" + long_comment + "\n",
             [](auto& c) { c.DumpFullTexturePages = 1; }, "oversized config.yaml line"});

  std::string exact = set;
  while (exact.size() < 1048576) {
    const size_t room = 1048576 - exact.size();
    const size_t n = std::min<size_t>(room, 4000);
    exact += n == 1 ? std::string("\n") : "#" + std::string(n - 2, 'p') + "\n";
  }
  ASSERT_EQ(exact.size(), 1048576u);
  check_row({"exactly 1 MiB", exact, [](auto& c) { c.DumpC16Textures = 1; }, ""});
  check_row({"one byte more", exact + "\n", nullptr, "config.yaml exceeds 1 MiB"});
}

TEST(DuckTextureConfig, ConfigThatIsNotARegularFile) {
  TempDir dir;
  fs::create_directories(dir.path() / "config.yaml");  // a folder: its size cannot be read
  Opened folder;
  folder.open(dir.path());
  ASSERT_EQ(folder.result, 1);
  EXPECT_EQ(folder.message, "config.yaml exceeds 1 MiB");
  TempDir fifo_dir;
  ASSERT_EQ(mkfifo((fifo_dir.path() / "config.yaml").c_str(), 0600), 0);
  Opened fifo;
  fifo.open(fifo_dir.path());  // never blocks on the pipe; a pipe has no size
  ASSERT_EQ(fifo.result, 1);
  EXPECT_EQ(fifo.message, "config.yaml exceeds 1 MiB");
}

class DuckTextureAliases : public ::testing::Test {
 protected:
  void SetUp() override {
    rep_ = dir_.path() / "replacements";
    write_file(rep_ / p4_upload_name(1));
    write_file(rep_ / "sub" / "target.png");
    write_file(outside_.path() / "x.png");
    write_file(dir_.path() / "outside.png");
    fs::create_directory_symlink(outside_.path(), rep_ / "link");
    fs::create_directory_symlink(rep_ / "sub", rep_ / "inner");
  }
  // Opens the pack with one alias line (or block) for name 2.
  void open_with(const std::string& aliases) {
    write_file(dir_.path() / "config.yaml", "Aliases:\n" + aliases);
    opened_.open(dir_.path());
    ASSERT_EQ(opened_.result, 1) << opened_.error;
  }
  const ducktex::Entry* entry(uint64_t hash) {
    const auto& index = opened_.pack->upload_index[0];
    auto found = index.find(hash);
    return found == index.end() ? nullptr : &opened_.pack->entries[found->second.at(0)];
  }
  TempDir dir_, outside_;
  fs::path rep_;
  Opened opened_;
};

TEST_F(DuckTextureAliases, PathsThatLeaveThePackRegisterNothing) {
  const std::string key = p4_upload_name(2, "");
  const std::string rows[] = {"../outside.png", (dir_.path() / "outside.png").string(), "a/../../x.png", "x.bmp",
                              "link/x.png", "\"\""};
  for (const std::string& path : rows) {
    SCOPED_TRACE(path);
    open_with("  " + key + ": " + path + "\n");
    EXPECT_EQ(opened_.message, "unsupported alias path");
    EXPECT_EQ(opened_.info.replacements, 1u);
    EXPECT_EQ(entry(2), nullptr);
  }
}

TEST_F(DuckTextureAliases, AliasInsideThePackRegisters) {
  const std::string rows[] = {"sub/target.png", "inner/target.png", "'sub/target.png'"};
  for (const std::string& path : rows) {
    SCOPED_TRACE(path);
    open_with("  " + p4_upload_name(2, ".png") + ": " + path + "\n");
    EXPECT_EQ(opened_.message, "");
    EXPECT_EQ(opened_.info.replacements, 2u);
    ASSERT_NE(entry(2), nullptr);
    EXPECT_EQ(entry(2)->path, (rep_ / (path[0] == 'i' ? "inner" : "sub") / "target.png").string());
  }
}

TEST_F(DuckTextureAliases, Table) {
  const std::string k2 = p4_upload_name(2, "");
  const std::string k3 = p4_upload_name(3, "");
  struct Row {
    std::string aliases;
    std::string notes;
    uint64_t replacements;
    std::string path_of_2;  // relative to replacements; empty: not registered
  } rows[] = {
      {"  " + k2 + ": missing.png\n", "alias target missing", 1, ""},
      {"  " + p4_upload_name(1, "") + ": sub/target.png\n", "", 1, ""},  // a file wins
      {"  " + k2 + ": sub/target.png\n  " + k2 + ".webp: " + p4_upload_name(1) + "\n", "", 2, "sub/target.png"},
      {"  " + k2 + ": |\n    sub/target.png\n", "", 2, "sub/target.png"},
      {"  " + k2 + ": >-\n\t\t\t\tsub/target.png  \n", "", 2, "sub/target.png"},
      {"  " + k2 + ": |\n  sub/target.png\n", "unsupported alias block", 1, ""},
      {"  " + k2 + ": |", "unsupported alias block", 1, ""},
      {"  " + k2 + ": |\n   \n", "unsupported alias path", 1, ""},
      // A bad key leaves the block line to be read as an ordinary line.
      {"  texupload-nothing: |\n    DumpC16Textures: 1\n", "invalid alias key; invalid alias key", 1, ""},
      {"  " + k2 + ": 'sub/target.png' # quoted\n", "unsupported alias path", 1, ""},
      {"  " + k2 + ": sub/target.png\nDumpC16Textures: 1\n  " + k3 + ": sub/target.png\n",
       "unsupported nested config.yaml option: " + k3, 2, "sub/target.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.aliases);
    open_with(row.aliases);
    EXPECT_EQ(opened_.message, row.notes);
    EXPECT_EQ(opened_.info.replacements, row.replacements);
    if (row.path_of_2.empty()) {
      EXPECT_EQ(entry(2), nullptr);
    } else {
      ASSERT_NE(entry(2), nullptr);
      EXPECT_EQ(entry(2)->path, (rep_ / row.path_of_2).string());
    }
  }
  // The file entry itself never changes.
  ASSERT_NE(entry(1), nullptr);
  EXPECT_EQ(entry(1)->path, (rep_ / p4_upload_name(1)).string());
  EXPECT_FALSE(entry(1)->ambiguous);
}
