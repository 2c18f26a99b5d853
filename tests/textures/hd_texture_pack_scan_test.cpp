#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/nonregular_files.h"
#include "textures/hd_texture_pack.h"
#include "textures/hd_texture_pack_impl.h"

namespace fs = std::filesystem;

namespace hd_texture_pack_scan_test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kv_hdpack_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void touch(const fs::path& p, const std::string& text = "png") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Opened {
  HdTexturePack* pack = nullptr;
  int result = 0;
  std::string error;
  HdTexturePackInfo info{};
  ~Opened() { hd_texture_pack_destroy(pack); }
};

void open(const fs::path& root, Opened& out) {
  char error[256] = "stale";
  out.result = hd_texture_pack_create(root.c_str(), &out.pack, error, sizeof error);
  out.error = error;
  hd_texture_pack_get_info(out.pack, &out.info);
}

TEST(HdTexturePackKeys, KeyTextGrammar) {
  struct Row {
    const char* text;
    bool ok;
    uint64_t key;
  } rows[] = {
      {"1234abcd-00005678", true, 0x1234abcd00005678ull},
      {"0000ABCD-ff", true, 0x0000abcd000000ffull},
      {"abcd-0", true, 0x0000abcd00000000ull},
      {"Cafe-index", true, 0x0000cafeffffffffull},
      {"cafe-INDEX", true, 0x0000cafeffffffffull},
      {"123456789-1", false, 0},
      {"1-123456789", false, 0},
      {"1-2-3", false, 0},
      {"12345", false, 0},
      {"-1", false, 0},
      {"1-", false, 0},
      {"+1-2", false, 0},
      {"1 -2", false, 0},
      {"g1-2", false, 0},
      {"\xEF\xBB\xBF" "1-2", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    uint64_t key = 0;
    EXPECT_EQ(hdtex::parse_key_text(row.text, key), row.ok);
    if (row.ok) EXPECT_EQ(key, row.key);
  }
  struct NameRow {
    const char* name;
    bool ok;
  } names[] = {{"1-2.png", true}, {"1-2.PNG", true}, {"1-2.Png", true}, {"1-2.png.bak", false},
               {"1-2.jpg", false}, {".png", false}, {"1-2", false}};
  for (const NameRow& row : names) {
    uint64_t key = 0;
    EXPECT_EQ(hdtex::parse_png_filename(row.name, key), row.ok) << row.name;
  }
}

TEST(HdTexturePackScan, FlatRootCountsAmbiguityAndIgnoresBadNames) {
  TempDir dir;
  const fs::path root = dir.path() / "pack";
  for (const char* name : {"1234ABCD-00005678.png", "1234abcd-5678.png", "00000001-2.png", "1-00000002.PNG",
                           "00000001-0002.png", "Cafe-index.png", "abc-1.png",
                           // ignored and not counted:
                           "123456789-1.png", "1-2-3.png", "12.png", "-1.png", "1-.png", "1-2.png.bak",
                           "notes.txt"})
    touch(root / name);
  fs::create_directories(root / "5-6.png");  // a folder, not a file
  Opened p;
  open(root, p);
  ASSERT_EQ(p.result, 1) << p.error;
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.info.png_files, 7u);
  EXPECT_EQ(p.info.ambiguous_count, 2u);  // three files of key 1-2 count once
  EXPECT_EQ(p.info.replacements, 2u);     // cafe-index and abc-1
  EXPECT_EQ(p.info.named_keys, 0u);
  EXPECT_EQ(std::string(p.info.root), root.string());
  EXPECT_EQ(std::string(p.info.replacement_dir), root.string());

  HdTextureLookup found{};
  EXPECT_EQ(hd_texture_pack_lookup(p.pack, 0x1234abcd, 0x5678, &found), 2);
  EXPECT_EQ(found.image_path, nullptr);
  EXPECT_EQ(hd_texture_pack_lookup(p.pack, 0xcafe, 0xFFFFFFFF, &found), 1);
  EXPECT_EQ(std::string(found.image_path), (root / "Cafe-index.png").string());
  EXPECT_EQ(std::string(found.name), "");
  EXPECT_EQ(hd_texture_pack_lookup(p.pack, 0xcafe, 0, &found), 0);  // no fall back to the index entry
  EXPECT_EQ(hd_texture_pack_has_texture(p.pack, 0xabc), 1);
  EXPECT_EQ(hd_texture_pack_has_texture(p.pack, 0x1234abcd), 1);
  EXPECT_EQ(hd_texture_pack_has_texture(p.pack, 0x123456789 & 0xFFFFFFFF), 0);
}

TEST(HdTexturePackScan, KeyFileInRootOrParentAndItsGrammar) {
  const std::string key_file =
      "\xEF\xBB\xBF" "1-1=bom line is skipped\n"
      "# comment\n"
      "[Section]\n"
      "  0000000A-index  =  Title Screen Logo  \r\n"
      "b-2=\n"
      "b-2=first\n"
      "0000000B-00000002=second wins\n"
      "c-3 no equals sign\n"
      "zz-1=bad key\n"
      "1-1=real\n"
      "77-77=named without a png\n";
  struct Row {
    const char* label;
    bool in_root;
  } rows[] = {{"in the root", true}, {"in the parent", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const fs::path root = dir.path() / "pack";
    for (const char* name : {"a-index.png", "b-2.png", "1-1.png", "c-3.png"}) touch(root / name);
    touch((row.in_root ? root : dir.path()) / "Hashes.ini", key_file);
    Opened p;
    open(root, p);
    ASSERT_EQ(p.result, 1) << p.error;
    EXPECT_EQ(p.info.named_keys, 4u);  // a-index, b-2, 1-1, 77-77
    HdTextureLookup found{};
    struct Want {
      uint32_t hash, palette;
      const char* name;
    } wants[] = {{0xa, 0xFFFFFFFF, "Title Screen Logo"}, {0xb, 2, "second wins"}, {1, 1, "real"}, {0xc, 3, ""}};
    for (const Want& w : wants) {
      ASSERT_EQ(hd_texture_pack_lookup(p.pack, w.hash, w.palette, &found), 1);
      EXPECT_EQ(std::string(found.name), w.name);
    }
    EXPECT_EQ(hd_texture_pack_lookup(p.pack, 0x77, 0x77, &found), 0);
  }
}

TEST(HdTexturePackScan, KeyFileThatIsAFifoIsNotOpened) {
  TempDir dir;
  const fs::path root = dir.path() / "pack";
  touch(root / "1-2.png");
  ASSERT_EQ(mkfifo((root / "Hashes.ini").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir.path() / "Hashes.ini").c_str(), 0600), 0);
  Opened p;
  open(root, p);  // would block forever if either FIFO were opened
  ASSERT_EQ(p.result, 1) << p.error;
  EXPECT_EQ(p.info.named_keys, 0u);
}

TEST(HdTexturePackScan, KeyFilesThatAreNotRegularAreRefusedByName) {
  for (const auto& row : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path root = dir.path() / "pack";
    touch(root / "1-2.png");
    const fs::path keys = dir.path() / "Hashes.ini";  // the flat layout's key file beside the pack
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, keys));
    Opened p;
    testing::internal::CaptureStderr();
    open(root, p);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(p.result, 1) << p.error;
    EXPECT_EQ(p.info.named_keys, 0u);
    EXPECT_EQ(err.rfind("kelvantor: HD texture pack: cannot read Hashes.ini '" + keys.string() + "': ", 0), 0u) << err;
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, keys));
  }
}

TEST(HdTexturePackScan, NestedLayout) {
  TempDir dir;
  const fs::path root = dir.path();
  touch(root / "Hashes.ini", "5-6 = Five\n");
  touch(root / "Game-Texture-Replacements" / "5-6.png");
  touch(root / "stray-1.png.txt");
  Opened p;
  open(root, p);
  ASSERT_EQ(p.result, 1) << p.error;
  EXPECT_EQ(std::string(p.info.replacement_dir), (root / "Game-Texture-Replacements").string());
  EXPECT_EQ(p.info.named_keys, 1u);
  HdTextureLookup found{};
  ASSERT_EQ(hd_texture_pack_lookup(p.pack, 5, 6, &found), 1);
  EXPECT_EQ(std::string(found.name), "Five");
}

TEST(HdTexturePackScan, RefusalsWithTheirMessages) {
  TempDir dir;
  const fs::path base = dir.path();
  fs::create_directories(base / "empty");
  touch(base / "two" / "Hashes.ini", "");
  touch(base / "two" / "a-texture-replacements" / "1-1.png");
  fs::create_directories(base / "two" / "-TEXTURE-REPLACEMENTS");  // exactly the suffix, empty
  touch(base / "none" / "Hashes.ini", "");
  touch(base / "nopng" / "Hashes.ini", "");
  touch(base / "nopng" / "x-texture-replacements" / "readme.txt");
  touch(base / "a_file", "x");
  fs::create_directories(base / "fifo");
  ASSERT_EQ(mkfifo((base / "fifo" / "Hashes.ini").c_str(), 0600), 0);
  struct Row {
    fs::path root;
    const char* error;
  } rows[] = {
      {base / "empty", "no numeric PNGs or Hashes.ini + replacement directory found"},
      {base / "fifo", "no numeric PNGs or Hashes.ini + replacement directory found"},
      {base / "two", "pack root must contain exactly one *-texture-replacements directory"},
      {base / "none", "pack root must contain exactly one *-texture-replacements directory"},
      {base / "nopng", "replacement directory has no numeric PNGs"},
      {base / "a_file", "HD asset root is not a directory"},
      {base / "missing", "HD asset root is not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.root.string());
    Opened p;
    open(row.root, p);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.pack, nullptr);
    EXPECT_EQ(p.error, row.error);
  }

  char error[8] = "x";
  HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(1);
  EXPECT_EQ(hd_texture_pack_create((base / "empty").c_str(), nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "out_pac");  // truncated to the buffer
  unsetenv("KELVANTOR_HD_TEXTURE_ROOT");
  char big[128];
  EXPECT_EQ(hd_texture_pack_create("", &pack, big, sizeof big), 0);
  EXPECT_EQ(pack, nullptr);
  EXPECT_STREQ(big, "HD asset root is unset (KELVANTOR_HD_TEXTURE_ROOT)");

  touch(base / "env" / "1-2.png");
  setenv("KELVANTOR_HD_TEXTURE_ROOT", (base / "env").c_str(), 1);
  EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, nullptr, 0), 1);
  unsetenv("KELVANTOR_HD_TEXTURE_ROOT");
  EXPECT_EQ(hd_texture_pack_has_texture(pack, 1), 1);
  hd_texture_pack_destroy(pack);
}

TEST(HdTexturePackScan, NullPackAnswersEmpty) {
  HdTexturePackInfo info{};
  info.png_files = 9;
  hd_texture_pack_get_info(nullptr, &info);
  EXPECT_EQ(info.png_files, 0u);
  EXPECT_EQ(info.root, nullptr);
  hd_texture_pack_get_info(nullptr, nullptr);
  EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
  EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 0), 0);
  HdTextureLookup found{};
  found.texture_hash = 5;
  EXPECT_EQ(hd_texture_pack_lookup(nullptr, 0, 0, &found), -1);
  EXPECT_EQ(found.texture_hash, 0u);
  hd_texture_pack_destroy(nullptr);
}

TEST(HdTexturePackScan, IdentityDependsOnlyOnTheKeySet) {
  TempDir dir;
  auto identity_of = [&](const char* folder, std::vector<std::pair<const char*, const char*>> files) {
    for (auto& [name, content] : files) touch(dir.path() / folder / name, content);
    Opened p;
    open(dir.path() / folder, p);
    EXPECT_EQ(p.result, 1) << p.error;
    return hd_texture_pack_identity(p.pack);
  };
  const uint32_t base = identity_of("a", {{"1-2.png", "x"}, {"3-index.png", "y"}, {"4-5.png", "z"}});
  EXPECT_NE(base, 0u);
  EXPECT_EQ(identity_of("b", {{"1-2.png", "other"}, {"3-INDEX.png", "images"}, {"00000004-5.png", "!"}}), base);
  EXPECT_NE(identity_of("c", {{"1-2.png", "x"}, {"3-index.png", "y"}}), base);  // the only PNG of 4-5 removed
  EXPECT_EQ(identity_of("d", {{"1-2.png", "x"}, {"3-index.png", "y"}, {"4-5.png", "z"}, {"4-05.png", "z"}}), base);

  // FNV-1a over the sorted keys, least significant byte first.
  uint32_t h = 0x811C9DC5u;
  for (uint64_t key : {0x0000000100000002ull, 0x00000003FFFFFFFFull, 0x0000000400000005ull})
    for (int i = 0; i < 8; ++i) h = (h ^ uint8_t(key >> (8 * i))) * 0x01000193u;
  EXPECT_EQ(base, h);
}

}  // namespace hd_texture_pack_scan_test
