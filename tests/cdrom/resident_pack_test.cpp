// The resident pack's storage and its "PSXRES01" cache file: blobs stored
// once per content, the file written temp-then-rename and read back by an
// independent parser, the loader's refusals, and pruning of old files.
#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cdrom/resident_pack.h"
#include "resident_pack_parse.h"

namespace fs = std::filesystem;
using namespace KelvantorV4::resident;
using namespace resident_test;

namespace {

std::vector<uint8_t> sector_bytes(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

// Three files as a preparation stores them: two identical (one blob), one
// short of a whole sector; one derived blob and one derived copy of a file.
struct Fixture {
  PSXResidentPack pack;
  uint8_t key[32] = {};
  Fixture() {
    pack.built_in_memory = true;
    PSXResidentSink sink{&pack, {}, 3, {}};
    const uint32_t lbas[3] = {30, 24, 40};
    const uint32_t sizes[3] = {4096, 4096, 3000};
    const uint8_t seeds[3] = {1, 1, 9};
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> bytes = sector_bytes((sizes[i] + 2047) / 2048 * 2048, seeds[i]);
      const uint32_t length = uint32_t(bytes.size());
      const uint32_t blob = add_blob(sink, bytes.data(), length, nullptr, &bytes);
      pack.files.push_back({lbas[i], sizes[i], length, uint32_t(i != 2), blob});
    }
    const std::vector<uint8_t> extra = sector_bytes(100, 77);
    PSXResidentPack::DerivedRec d;
    d.file = 2;
    d.kind = 5;
    d.key[0] = 0xAB;
    d.blob = add_blob(sink, extra.data(), 100, nullptr, nullptr);
    pack.derived.push_back(d);
    const std::vector<uint8_t> copy = sector_bytes(4096, 1);
    d.kind = 6;
    d.blob = add_blob(sink, copy.data(), 4096, nullptr, nullptr);
    pack.derived.push_back(d);
    index_lba(pack);
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 3);
  }
};

class ResidentPackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kv_resident_pack_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "fmt-00.pack").string();
  }
  void TearDown() override {
    reset_resident_file_ops();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string path;
  Fixture fx;
};

}  // namespace

TEST(ResidentPackBlobs, IdenticalBytesShareOneBlobAndOffsetsAreAligned) {
  Fixture fx;
  const PSXResidentPack &p = fx.pack;
  ASSERT_EQ(p.blobs.size(), 3u);  // one shared file blob, the short file, the derived blob
  EXPECT_EQ(p.files[0].blob, p.files[1].blob);
  EXPECT_EQ(p.derived[1].blob, p.files[0].blob) << "a derived copy of a file's bytes is stored once";
  EXPECT_EQ(p.files[2].data_length, 4096u);
  EXPECT_EQ(p.files[0].size, p.files[0].data_length);
  EXPECT_EQ(p.blobs[1].offset, 4096u);
  EXPECT_EQ(p.blobs[2].offset, 8192u);
  EXPECT_EQ(p.logical_data_size, 8192u + 100u);
  EXPECT_EQ(p.memory_blobs.size(), 3u);
  EXPECT_EQ(p.lba_index, (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(p.modified_files, 1u);
  EXPECT_EQ(std::memcmp(blob_bytes(p, 1), sector_bytes(4096, 9).data(), 4096), 0);
  EXPECT_EQ(blob_bytes(p, 3), nullptr);
}

TEST(ResidentPackBlobs, DataPastTwoGibibytesThrowsThePackSizeLimit) {
  PSXResidentPack pack;
  pack.built_in_memory = true;
  pack.logical_data_size = kPackSizeLimit - 8;  // as if earlier blobs filled it
  PSXResidentSink sink{&pack, {}, 1, {}};
  const uint8_t bytes[16] = {1};
  try {
    add_blob(sink, bytes, 16, nullptr, nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "pack size limit");
  }
  EXPECT_TRUE(pack.blobs.empty());
  EXPECT_TRUE(sink.blob_by_hash.empty());
}

TEST_F(ResidentPackFile, WrittenFileParsesIndependentlyAndLoadsBack) {
  std::string error;
  ASSERT_TRUE(write_pack_file(path, fx.pack, fx.key, &error)) << error;
  const std::vector<uint8_t> bytes = read_all(path);
  ParsedPack parsed;
  parse_independently(bytes, fx.key, parsed);
  EXPECT_EQ(parsed.files, 3u);
  EXPECT_EQ(parsed.derived, 2u);
  EXPECT_EQ(parsed.blobs, 3u);
  EXPECT_EQ(bytes.size(), 96u + 20 * 3 + 28 * 2 + 48 * 3 + 8292u);
  EXPECT_EQ(parsed.file_table[2], (std::array<uint32_t, 5>{40, 3000, 4096, 0, 1}));

  PSXResidentPack loaded;
  std::string why;
  ASSERT_TRUE(load_pack_file(path, 3, fx.key, loaded, &why)) << why;
  EXPECT_FALSE(loaded.built_in_memory);
  EXPECT_EQ(pack_data_size(loaded), 8292u);
  ASSERT_EQ(loaded.files.size(), 3u);
  EXPECT_EQ(loaded.lba_index, fx.pack.lba_index);
  EXPECT_EQ(loaded.modified_files, 1u);
  EXPECT_EQ(loaded.derived[0].key[0], 0xAB);
  EXPECT_EQ(loaded.derived[1].kind, 6u);
  for (uint32_t b = 0; b < 3; ++b)
    EXPECT_EQ(std::memcmp(blob_bytes(loaded, b), blob_bytes(fx.pack, b), fx.pack.blobs[b].size), 0) << b;

  // A loaded pack writes the same file again.
  const std::string again = (dir / "fmt-01.pack").string();
  ASSERT_TRUE(write_pack_file(again, loaded, fx.key, &error)) << error;
  EXPECT_EQ(read_all(again), bytes);
  for (const auto &e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp");
}

TEST_F(ResidentPackFile, DamagedOrForeignFilesAreRefusedAndLeaveThePackUntouched) {
  std::string error;
  ASSERT_TRUE(write_pack_file(path, fx.pack, fx.key, &error)) << error;
  const std::vector<uint8_t> good = read_all(path);
  const size_t tables = 64 + 20 * 3 + 28 * 2 + 48 * 3;
  const size_t data = tables + 32;
  // Rewrites the table digest so that only the later checks can refuse.
  auto reseal = [&](std::vector<uint8_t> &b) { SHA256(b.data(), tables, b.data() + tables); };
  struct Case {
    const char *name;
    void (*edit)(std::vector<uint8_t> &);
    bool reseal;
    const char *why;
  };
  const Case cases[] = {
      {"flipped data byte", [](std::vector<uint8_t> &b) { b[b.size() - 50] ^= 1; }, false, "blob digest differs"},
      {"flipped table byte", [](std::vector<uint8_t> &b) { b[64] ^= 1; }, false, "table digest differs"},
      {"bad magic", [](std::vector<uint8_t> &b) { b[3] = 'x'; }, false, "bad magic"},
      {"version 2", [](std::vector<uint8_t> &b) { set32(b, 8, 2); }, false, "bad version"},
      {"other file count", [](std::vector<uint8_t> &b) { set32(b, 12, 4); }, false, "file count differs"},
      {"other key", [](std::vector<uint8_t> &b) { b[30] ^= 0x40; }, false, "key differs"},
      {"truncated", [](std::vector<uint8_t> &b) { b.pop_back(); }, false, "sizes disagree"},
      {"one byte more", [](std::vector<uint8_t> &b) { b.push_back(0); }, false, "sizes disagree"},
      {"header only", [](std::vector<uint8_t> &b) { b.resize(64); }, false, "sizes disagree"},
      {"shorter than a header", [](std::vector<uint8_t> &b) { b.resize(63); }, false, "bad size"},
      {"huge derived count", [](std::vector<uint8_t> &b) { set32(b, 16, 0xFFFFFFFF); }, false, "sizes disagree"},
      {"huge data size", [](std::vector<uint8_t> &b) { set32(b, 60, 0x80000000); }, false, "sizes disagree"},
      {"blob past the data", [](std::vector<uint8_t> &b) { set32(b, 64 + 60 + 56 + 96 + 8, 200); }, true,
       "blob outside the data"},
      {"blob offset past the data", [](std::vector<uint8_t> &b) { set32(b, 64 + 60 + 56 + 96 + 4, 1); }, true,
       "blob outside the data"},
      {"file blob out of range", [](std::vector<uint8_t> &b) { set32(b, 64 + 16, 3); }, true, "bad file blob"},
      {"file blob of another size", [](std::vector<uint8_t> &b) { set32(b, 64 + 16, 2); }, true, "bad file blob"},
      {"size past its data length", [](std::vector<uint8_t> &b) { set32(b, 64 + 40 + 4, 4097); }, true,
       "bad data length"},
      {"size a sector short", [](std::vector<uint8_t> &b) { set32(b, 64 + 40 + 4, 2048); }, true, "bad data length"},
      {"derived file out of range", [](std::vector<uint8_t> &b) { set32(b, 64 + 60, 3); }, true,
       "bad derived record"},
      {"derived blob out of range", [](std::vector<uint8_t> &b) { set32(b, 64 + 60 + 24, 3); }, true,
       "bad derived record"},
  };
  (void)data;
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = good;
    c.edit(bad);
    if (c.reseal) reseal(bad);
    write_all(path, bad);
    PSXResidentPack out;
    out.files.resize(7);
    std::string why;
    EXPECT_FALSE(load_pack_file(path, 3, fx.key, out, &why)) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    EXPECT_EQ(out.files.size(), 7u) << c.name;
  }
  PSXResidentPack out;
  std::string why;
  EXPECT_FALSE(load_pack_file((dir / "missing.pack").string(), 3, fx.key, out, &why));
  EXPECT_FALSE(load_pack_file(dir.string(), 3, fx.key, out, &why)) << "a folder";
}

namespace {
int g_fail_write_after = 0;
size_t failing_write(const void *data, size_t size, size_t count, FILE *f) {
  if (g_fail_write_after-- <= 0) return 0;
  return std::fwrite(data, size, count, f);
}
int failing_close(FILE *f) {
  std::fclose(f);
  return -1;
}
}  // namespace

TEST_F(ResidentPackFile, WriteFailuresRemoveTheTemporaryFileAndKeepTheOldPack) {
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  write_all(path, old);
  const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  for (int after : {0, 1, 2}) {
    g_fail_write_after = after;
    ResidentFileOps ops;
    ops.write = failing_write;
    set_resident_file_ops(ops);
    std::string error;
    EXPECT_FALSE(write_pack_file(path, fx.pack, fx.key, &error)) << after;
    EXPECT_EQ(error, "cannot write " + temp);
    EXPECT_FALSE(fs::exists(temp)) << after;
    EXPECT_EQ(read_all(path), old);
  }
  ResidentFileOps ops;
  ops.close = failing_close;
  set_resident_file_ops(ops);
  std::string error;
  EXPECT_FALSE(write_pack_file(path, fx.pack, fx.key, &error));
  EXPECT_EQ(error, "cannot write " + temp);
  EXPECT_FALSE(fs::exists(temp));
  reset_resident_file_ops();
  EXPECT_FALSE(write_pack_file((dir / "no" / "such" / "x.pack").string(), fx.pack, fx.key, &error));
  EXPECT_EQ(read_all(path), old);
}

TEST_F(ResidentPackFile, PruneKeepsTheNewestOfTheFormatAndNeverTheCurrentFile) {
  const auto now = fs::file_time_type::clock::now();
  const char *names[] = {"fmt-a.pack", "fmt-b.pack", "fmt-c.pack", "fmt-x-d.pack", "other-e.pack", "fmt-f.tmp"};
  int age = 10;
  for (const char *n : names) {
    write_all(dir / n, {1});
    fs::last_write_time(dir / n, now - std::chrono::hours(age--));
  }
  write_all(path, {2});
  fs::last_write_time(path, now - std::chrono::hours(100));  // oldest, yet the current one
  prune(path, "fmt", 1);
  // fmt-x-d.pack shares the group ("fmt-" prefix) and is the newest of it.
  EXPECT_TRUE(fs::exists(dir / "fmt-x-d.pack"));
  EXPECT_FALSE(fs::exists(dir / "fmt-a.pack"));
  EXPECT_FALSE(fs::exists(dir / "fmt-b.pack"));
  EXPECT_FALSE(fs::exists(dir / "fmt-c.pack"));
  EXPECT_TRUE(fs::exists(dir / "other-e.pack"));
  EXPECT_TRUE(fs::exists(dir / "fmt-f.tmp"));
  EXPECT_TRUE(fs::exists(path));
  prune((dir / "gone" / "fmt-1.pack").string(), "fmt", 0);  // an unlistable folder is ignored
}

TEST(ResidentPackEmit, AddsDerivedBlobsOnceAndRefusesBadCalls) {
  PSXResidentPack pack;
  pack.built_in_memory = true;
  PSXResidentSink sink{&pack, {}, 2, {}};
  const std::vector<uint8_t> a = sector_bytes(70, 3);
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(0xC0 + i);
  EXPECT_EQ(psx_resident_emit(&sink, 1, 9, key, a.data(), 70), 1);
  EXPECT_EQ(psx_resident_emit(&sink, 0, 8, nullptr, a.data(), 70), 1);  // same bytes, no key
  EXPECT_EQ(psx_resident_emit(&sink, 0, 7, nullptr, nullptr, 0), 1);    // an empty blob
  ASSERT_EQ(pack.derived.size(), 3u);
  EXPECT_EQ(pack.blobs.size(), 2u);
  EXPECT_EQ(pack.derived[0].blob, pack.derived[1].blob);
  EXPECT_EQ(pack.derived[0].key[15], 0xCF);
  EXPECT_EQ(pack.derived[1].key[0], 0);
  EXPECT_EQ(pack.derived[1].file, 0u);
  EXPECT_EQ(pack.derived[1].kind, 8u);
  EXPECT_EQ(pack.blobs[1].size, 0u);
  EXPECT_EQ(pack.blobs[1].offset, 80u);

  EXPECT_EQ(psx_resident_emit(nullptr, 0, 1, nullptr, a.data(), 70), 0);
  EXPECT_EQ(psx_resident_emit(&sink, 2, 1, nullptr, a.data(), 70), 0) << "file index out of range";
  EXPECT_EQ(psx_resident_emit(&sink, 0, 1, nullptr, nullptr, 5), 0) << "null data with a length";
  EXPECT_EQ(pack.derived.size(), 3u);
  EXPECT_TRUE(sink.error.empty());

  pack.logical_data_size = kPackSizeLimit - 10;
  const std::vector<uint8_t> b = sector_bytes(70, 4);
  EXPECT_EQ(psx_resident_emit(&sink, 1, 1, nullptr, b.data(), 70), 0);
  EXPECT_EQ(sink.error, "pack size limit");
  EXPECT_EQ(pack.derived.size(), 3u);
  EXPECT_EQ(pack.blobs.size(), 2u);
}
