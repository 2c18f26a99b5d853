// An independent reader of "PSXRES01" cache files for the resident pack
// tests: every rule of the layout checked with OpenSSL, the records handed
// back for comparison.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace resident_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> read_all(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void write_all(const fs::path &p, const std::vector<uint8_t> &b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}
inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint64_t le64(const std::vector<uint8_t> &b, size_t at) { return le32(b, at) | uint64_t(le32(b, at + 4)) << 32; }
inline void set32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The parse of a cache file made without the runtime's loader: every rule of
// the layout checked, the records handed back for comparison.
struct ParsedPack {
  uint32_t files = 0, derived = 0, blobs = 0;
  std::vector<std::array<uint32_t, 5>> file_table;
  std::vector<std::pair<uint64_t, uint32_t>> blob_table;
  std::vector<std::array<uint32_t, 3>> derived_table;  // file, kind, blob
};
inline void parse_independently(const std::vector<uint8_t> &b, const uint8_t key[32], ParsedPack &out) {
  ASSERT_GE(b.size(), 96u);
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(b.data()), 8), "PSXRES01");
  ASSERT_EQ(le32(b, 8), 1u);
  out.files = le32(b, 12);
  out.derived = le32(b, 16);
  out.blobs = le32(b, 20);
  ASSERT_EQ(std::memcmp(b.data() + 24, key, 32), 0);
  const uint64_t s = le64(b, 56);
  const uint64_t head = 64 + 20ull * out.files + 28ull * out.derived + 48ull * out.blobs;
  ASSERT_EQ(b.size(), 96 + 20ull * out.files + 28ull * out.derived + 48ull * out.blobs + s);
  uint8_t digest[32];
  SHA256(b.data(), head, digest);
  ASSERT_EQ(std::memcmp(digest, b.data() + head, 32), 0) << "table digest";
  for (uint32_t i = 0; i < out.files; ++i) {
    std::array<uint32_t, 5> rec{};
    for (int k = 0; k < 5; ++k) rec[k] = le32(b, 64 + 20 * i + 4 * k);
    out.file_table.push_back(rec);
  }
  for (uint32_t i = 0; i < out.derived; ++i) {
    const size_t at = size_t(64 + 20ull * out.files + 28ull * i);
    out.derived_table.push_back({le32(b, at), le32(b, at + 4), le32(b, at + 24)});
  }
  const size_t data = size_t(head + 32);
  uint64_t end = 0;
  for (uint32_t i = 0; i < out.blobs; ++i) {
    const size_t at = size_t(64 + 20ull * out.files + 28ull * out.derived + 48ull * i);
    const uint64_t offset = le64(b, at);
    const uint32_t size = le32(b, at + 8);
    EXPECT_EQ(le32(b, at + 12), 0u) << "reserved";
    EXPECT_EQ(offset % 16, 0u) << "blob " << i << " alignment";
    ASSERT_GE(offset, end);
    EXPECT_LT(offset - end, 16u) << "gap before blob " << i;
    for (uint64_t g = end; g < offset; ++g) EXPECT_EQ(b[data + g], 0) << "gap byte " << g;
    ASSERT_LE(offset + size, s);
    SHA256(b.data() + data + offset, size, digest);
    EXPECT_EQ(std::memcmp(digest, b.data() + at + 16, 32), 0) << "blob " << i << " digest";
    out.blob_table.emplace_back(offset, size);
    end = offset + size;
  }
  EXPECT_EQ(end, s) << "data area ends with the last blob";
}


}  // namespace resident_test
