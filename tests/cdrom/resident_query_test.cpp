// Resident pack queries (file facts, LBA lookups at file edges, derived
// blobs, guest memory against a digest) and the served-read event ring with
// its JSON report.
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cdrom/resident_pack.h"
#include "core/frame_counter.h"
#include "core/memory.h"

using namespace KelvantorV4::resident;

namespace {

std::vector<uint8_t> pattern(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = uint8_t(seed + i * 13 + (i >> 11));
  return v;
}

// Files at LBA 100 (3 sectors, 5000 bytes), 103 (directly after, 1 sector)
// and 200 (2 sectors), listed out of LBA order; one derived blob of file 2.
PSXResidentPack make_pack(bool in_memory) {
  PSXResidentPack pack;
  pack.built_in_memory = in_memory;
  PSXResidentSink sink{&pack, {}, 3, {}};
  const uint32_t lbas[3] = {200, 100, 103};
  const uint32_t sizes[3] = {4096, 5000, 2048};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t length = (sizes[i] + 2047) / 2048 * 2048;
    const std::vector<uint8_t> bytes = pattern(length, uint8_t(10 * i + 1));
    pack.files.push_back(
        {lbas[i], sizes[i], length, i == 1 ? 0u : 1u, add_blob(sink, bytes.data(), length, nullptr, nullptr)});
  }
  const std::vector<uint8_t> extra = pattern(33, 99);
  PSXResidentPack::DerivedRec d;
  d.file = 2;
  d.kind = 0x44;
  for (int i = 0; i < 16; ++i) d.key[i] = uint8_t(i + 1);
  d.blob = add_blob(sink, extra.data(), 33, nullptr, nullptr);
  pack.derived.push_back(d);
  index_lba(pack);
  return pack;
}

}  // namespace

TEST(ResidentQueries, FileFactsAndDerivedBlobs) {
  for (bool in_memory : {true, false}) {
    const PSXResidentPack pack = make_pack(in_memory);
    EXPECT_EQ(psx_resident_file_count(&pack), 3u);
    EXPECT_EQ(psx_resident_modified_files(&pack), 1u);
    uint32_t size = 0, length = 0;
    const uint8_t *bytes = psx_resident_file(&pack, 1, &size, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(length, 6144u);
    EXPECT_EQ(std::memcmp(bytes, pattern(6144, 11).data(), 6144), 0);
    EXPECT_NE(psx_resident_file(&pack, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file(&pack, 3, &size, &length), nullptr);
    EXPECT_EQ(psx_resident_file_lba(&pack, 0), 200u);
    EXPECT_EQ(psx_resident_file_lba(&pack, 3), 0u);
    EXPECT_EQ(psx_resident_file_stock(&pack, 0), 1u);
    EXPECT_EQ(psx_resident_file_stock(&pack, 1), 0u);
    EXPECT_EQ(psx_resident_file_stock(&pack, 9), 0u);
    EXPECT_EQ(psx_resident_derived_count(&pack), 1u);
    uint32_t file = 9, kind = 0, dsize = 0;
    uint8_t key[16] = {};
    const uint8_t *d = psx_resident_derived(&pack, 0, &file, &kind, key, &dsize);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(file, 2u);
    EXPECT_EQ(kind, 0x44u);
    EXPECT_EQ(key[15], 16);
    EXPECT_EQ(dsize, 33u);
    EXPECT_EQ(std::memcmp(d, pattern(33, 99).data(), 33), 0);
    EXPECT_EQ(psx_resident_derived(&pack, 0, nullptr, nullptr, nullptr, nullptr), d);
    EXPECT_EQ(psx_resident_derived(&pack, 1, &file, &kind, key, &dsize), nullptr);
  }
  EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
  EXPECT_EQ(psx_resident_modified_files(nullptr), 0u);
  EXPECT_EQ(psx_resident_derived_count(nullptr), 0u);
  EXPECT_EQ(psx_resident_file(nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(psx_resident_derived(nullptr, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(psx_resident_find_lba(nullptr, 100, 2048, nullptr), nullptr);
  PSXResidentPack empty;
  EXPECT_EQ(psx_resident_find_lba(&empty, 0, 0, nullptr), nullptr);
}

TEST(ResidentQueries, FindLbaAtFileEdges) {
  const PSXResidentPack pack = make_pack(false);
  const uint8_t *file1 = psx_resident_file(&pack, 1, nullptr, nullptr);
  struct Case {
    uint32_t lba, count;
    int file;         // -1: refused
    uint32_t offset;  // into that file's bytes
  };
  const Case cases[] = {
      {100, 2048, 1, 0},      {100, 6144, 1, 0},  // the whole file
      {102, 2048, 1, 4096},                       // last sector of a short file: bytes past 5000 included
      {102, 2049, -1, 0},                         // into the next file, though it follows directly
      {101, 3 * 2048, -1, 0},                     // one sector more than remains
      {103, 2048, 2, 0},                          // the next file itself
      {104, 0, 2, 2048},                          // offset equal to the data length, nothing asked
      {104, 1, -1, 0},                            // one sector past the file
      {99, 1, -1, 0},                             // below the first file
      {0, 0, -1, 0},          {201, 2048, 0, 2048},
      {202, 2048, -1, 0},     {0xFFFFFFFF, 1, -1, 0},  // far beyond the last file
  };
  for (const Case &c : cases) {
    uint32_t file = 77;
    const uint8_t *at = psx_resident_find_lba(&pack, c.lba, c.count, &file);
    if (c.file < 0) {
      EXPECT_EQ(at, nullptr) << c.lba << "+" << c.count;
      EXPECT_EQ(file, 77u) << "file out untouched on refusal";
      continue;
    }
    ASSERT_NE(at, nullptr) << c.lba << "+" << c.count;
    EXPECT_EQ(file, uint32_t(c.file));
    EXPECT_EQ(at, psx_resident_file(&pack, file, nullptr, nullptr) + c.offset);
  }
  const uint8_t *last = psx_resident_find_lba(&pack, 102, 2048, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::memcmp(last, file1 + 4096, 2048), 0);
}

TEST(ResidentQueries, GuestRangesMatchAnIndependentDigest) {
  uint8_t *ram = memory_get_ram_ptr();
  ASSERT_NE(ram, nullptr);
  for (uint32_t i = 0; i < 1000; ++i) ram[0x10000 + i] = uint8_t(i * 31 + 7);
  for (uint32_t i = 0; i < 40; ++i) ram[0x20000 + i] = uint8_t(0xF0 ^ i);
  std::vector<uint8_t> joined(ram + 0x10000, ram + 0x10000 + 1000);
  joined.insert(joined.end(), ram + 0x20000, ram + 0x20000 + 40);
  uint8_t digest[32];
  SHA256(joined.data(), joined.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  std::string upper = hex;
  for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));

  const PSXResidentGuestRange two[] = {{0x80010000, 0x800103E8}, {0x80020000, 0x80020028}};
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, hex), 1);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, upper.c_str()), 0) << "upper case never matches";
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, std::string(hex, 63).c_str()), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 1, hex), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 0, hex), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(nullptr, 2, hex), 0);
  EXPECT_EQ(psx_resident_guest_ranges_match(two, 2, nullptr), 0);
  const PSXResidentGuestRange with_empty[] = {
      {0x80010000, 0x800103E8}, {0x80030000, 0x80030000}, {0x80020000, 0x80020028}};
  EXPECT_EQ(psx_resident_guest_ranges_match(with_empty, 3, hex), 1) << "an empty range adds nothing";
  const PSXResidentGuestRange backwards[] = {{0x80010000, 0x800103E8}, {0x80020028, 0x80020000}};
  SHA256(ram + 0x10000, 1000, digest);
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(psx_resident_guest_ranges_match(backwards, 1, hex), 1) << "the first range alone matches";
  EXPECT_EQ(psx_resident_guest_ranges_match(backwards, 2, hex), 0);
}

TEST(ResidentEvents, RingWrapsAndReportsOldestFirst) {
  reset_events_for_tests();
  std::vector<char> buffer(4 << 20);
  ASSERT_EQ(psx_resident_events_json(buffer.data(), buffer.size(), 0, ~0ull, 10), 1);
  EXPECT_STREQ(buffer.data(), "{\"total\":0,\"capacity\":8192,\"entries\":[]}");

  s_frame_count = 1000;
  EXPECT_EQ(psx_resident_record("first", 1, 5, 2048, 7), 1);
  EXPECT_EQ(psx_resident_record("", -1, 6, 0, 0), 0);
  for (uint32_t i = 2; i < 8193; ++i) {
    s_frame_count = 1000 + i;
    psx_resident_record(i == 8192 ? "last\"\n" : "read", int32_t(i % 3), i, 2048, int(i & 1));
  }
  ASSERT_EQ(psx_resident_events_json(buffer.data(), buffer.size(), 0, ~0ull, 8192), 1);
  auto all = nlohmann::json::parse(buffer.data());
  EXPECT_EQ(all["total"], 8193);
  EXPECT_EQ(all["capacity"], 8192);
  ASSERT_EQ(all["entries"].size(), 8192u);
  EXPECT_EQ(all["entries"][0]["seq"], 1) << "the first event was overwritten";
  EXPECT_EQ(all["entries"][0]["op"], "?");
  EXPECT_EQ(all["entries"][0]["served"], 0);
  EXPECT_EQ(all["entries"][8191]["seq"], 8192);
  EXPECT_EQ(all["entries"][8191]["op"], "last\"\n");
  EXPECT_EQ(all["entries"][8191]["frame"], 1000 + 8192);
  EXPECT_EQ(all["entries"][8191]["lba"], 8192);

  ASSERT_EQ(psx_resident_events_json(buffer.data(), buffer.size(), 0, ~0ull, 0), 1);
  EXPECT_TRUE(nlohmann::json::parse(buffer.data())["entries"].empty());

  // Frames 1010..1012, newest three of them first collected, reported oldest first.
  ASSERT_EQ(psx_resident_events_json(buffer.data(), buffer.size(), 1010, 1020, 3), 1);
  const std::string text = buffer.data();
  auto some = nlohmann::json::parse(text);
  ASSERT_EQ(some["entries"].size(), 3u);
  EXPECT_EQ(some["entries"][0]["frame"], 1018);
  EXPECT_EQ(some["entries"][2]["frame"], 1020);
  EXPECT_EQ(some["entries"][2]["file"], 20 % 3);
  EXPECT_EQ(psx_resident_events_json(buffer.data(), text.size(), 1010, 1020, 3), 0) << "one byte too small";
  EXPECT_EQ(psx_resident_events_json(buffer.data(), text.size() + 1, 1010, 1020, 3), 1);
  EXPECT_EQ(psx_resident_events_json(nullptr, 100, 0, ~0ull, 3), 0);
  s_frame_count = 0;
}

TEST(ResidentEvents, JsonStringEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string(std::string("\x01\n\x1f\x7f\xc3\xa9", 6)), "\"\\u0001\\u000a\\u001f\x7f\xc3\xa9\"");
  EXPECT_EQ(json_string(std::string("x\0y", 3)), "\"x\\u0000y\"");
  EXPECT_EQ(nlohmann::json::parse(json_string("t\"\t/ü")).get<std::string>(), "t\"\t/ü");
}
