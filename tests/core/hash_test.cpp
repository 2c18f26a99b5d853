// CRC-32 and SHA-256 against standard vectors and independent implementations.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/hash.h"

namespace {

std::string hex(const uint8_t *d, size_t n) {
  static const char *k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

std::string sha_hex(const std::string &msg) {
  uint8_t out[32];
  psx_sha256_compute(msg.data(), msg.size(), out);
  return hex(out, 32);
}

std::string openssl_hex(const std::vector<uint8_t> &msg) {
  uint8_t out[32];
  SHA256(msg.data(), msg.size(), out);
  return hex(out, 32);
}

// The digest of `data` fed to one context in pieces of `piece` bytes.
std::string sha_in_pieces(const uint8_t *data, size_t size, size_t piece) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  for (size_t off = 0; off < size; off += piece) psx_sha256_update(&ctx, data + off, std::min(piece, size - off));
  uint8_t out[32];
  psx_sha256_final(&ctx, out);
  return hex(out, 32);
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

TEST(Crc32, StandardCheckValueAndEmptyInput) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("", 0), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
}

TEST(Crc32, EverySplitOfOneKibGivesTheSameState) {
  auto buf = pattern(1024);
  uint32_t whole = crc32_update(0xFFFFFFFFu, buf.data(), buf.size());
  EXPECT_EQ(~whole, static_cast<uint32_t>(::crc32(0, buf.data(), buf.size())));
  for (size_t split = 0; split <= buf.size(); ++split) {
    uint32_t s = crc32_update(0xFFFFFFFFu, buf.data(), split);
    s = crc32_update(s, buf.data() + split, buf.size() - split);
    ASSERT_EQ(s, whole) << "split at " << split;
  }
}

TEST(Crc32, MatchesZlibForEveryLengthAndAlignment) {
  auto buf = pattern(96, 7);
  for (size_t start = 0; start < 8; ++start)
    for (size_t len = 0; start + len <= buf.size(); ++len)
      ASSERT_EQ(crc32_compute(buf.data() + start, len), static_cast<uint32_t>(::crc32(0, buf.data() + start, len)))
          << "start " << start << " len " << len;
}

// The folding road takes whole 16-byte blocks from 64 bytes on and leaves the
// rest to the table: lengths around those edges, odd starts and carried
// states, on both roads, agree with zlib (whose crc32 takes and returns the
// finished value, the complement of the raw state).
TEST(Crc32, BothRoadsMatchZlibAcrossFoldingEdges) {
  const auto buf = pattern((2u << 20) + 64, 11);
  const size_t lengths[] = {15, 16, 63, 64, 65, 79, 80, 81, 127, 128, 129, 143, 191, 192, 193, 255, 256, 1000, 4103,
                            2u << 20};
  const uint32_t states[] = {0xFFFFFFFFu, 0u, 0x12345678u};
  for (int allowed : {1, 0}) {
    psx_crc32_allow_instructions(allowed);
    for (size_t len : lengths)
      for (size_t start : {0, 1, 3, 8})
        for (uint32_t state : states)
          ASSERT_EQ(crc32_update(state, buf.data() + start, len),
                    ~static_cast<uint32_t>(::crc32(~state, buf.data() + start, static_cast<uInt>(len))))
              << "road " << allowed << " len " << len << " start " << start << " state " << state;
  }
  psx_crc32_allow_instructions(1);
}

TEST(Crc32, FirstUseFromManyThreadsAgrees) {
  auto buf = pattern(4096, 3);
  const uint32_t expect = static_cast<uint32_t>(::crc32(0, buf.data(), buf.size()));
  std::vector<std::thread> threads;
  std::vector<uint32_t> got(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = crc32_compute(buf.data(), buf.size()); });
  for (auto &t : threads) t.join();
  for (uint32_t g : got) EXPECT_EQ(g, expect);
}

TEST(Sha256, StandardVectors) {
  EXPECT_EQ(sha_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A million 'a' fed in pieces of odd sizes, so that the pieces straddle the
// 64-byte block edges at every offset, still gives the published digest.
TEST(Sha256, MillionAInOddPiecesGivesThePublishedDigest) {
  const std::string msg(1000000, 'a');
  const auto *bytes = reinterpret_cast<const uint8_t *>(msg.data());
  for (size_t piece : {1, 3, 55, 63, 65, 127, 4097, 999999})
    EXPECT_EQ(sha_in_pieces(bytes, msg.size(), piece),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
        << "pieces of " << piece;
}

TEST(Sha256, PaddingBoundariesMatchOpenssl) {
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
    auto msg = pattern(n, static_cast<uint32_t>(n) + 11);
    uint8_t out[32];
    psx_sha256_compute(msg.data(), msg.size(), out);
    EXPECT_EQ(hex(out, 32), openssl_hex(msg)) << n << " bytes";
  }
}

TEST(Sha256, PiecewiseUpdatesMatchOneShot) {
  auto msg = pattern(1000, 5);
  const std::string expect = openssl_hex(msg);
  for (size_t piece : {1, 3, 7, 63, 64, 65, 200})
    EXPECT_EQ(sha_in_pieces(msg.data(), msg.size(), piece), expect) << "pieces of " << piece;
}

class Sha256File : public ::testing::Test {
 protected:
  std::string path(const char *name) { return ::testing::TempDir() + "sha_" + name + "_" + std::to_string(getpid()); }
};

TEST_F(Sha256File, EmptyFileGivesTheEmptyDigest) {
  std::string p = path("empty");
  std::fclose(std::fopen(p.c_str(), "wb"));
  uint8_t out[32] = {};
  EXPECT_EQ(psx_sha256_file(p.c_str(), out), 0);
  EXPECT_EQ(hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::remove(p.c_str());
}

TEST_F(Sha256File, MissingFileAnswersOneAndLeavesOutputAlone) {
  uint8_t out[32];
  std::memset(out, 0xAB, sizeof out);
  EXPECT_EQ(psx_sha256_file(path("missing").c_str(), out), 1);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(psx_sha256_file(nullptr, out), 1);
}

TEST_F(Sha256File, FileLargerThanOneChunkMatchesBufferDigest) {
  auto data = pattern((1u << 20) + 4099, 9);
  std::string p = path("big");
  FILE *f = std::fopen(p.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  uint8_t out[32];
  ASSERT_EQ(psx_sha256_file(p.c_str(), out), 0);
  EXPECT_EQ(hex(out, 32), openssl_hex(data));
  std::remove(p.c_str());
}

TEST_F(Sha256File, UnreadableDirectoryPathIsAReadFailure) {
  // A directory opens as a stream on Linux but every read fails.
  uint8_t out[32];
  std::memset(out, 0x5A, sizeof out);
  int r = psx_sha256_file(::testing::TempDir().c_str(), out);
  EXPECT_TRUE(r == 1 || r == 2) << r;
  for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
}

}  // namespace
