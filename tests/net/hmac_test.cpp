// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 4231) of the network library.
#include <gtest/gtest.h>

#include <string>

#include "net/hmac.h"

namespace {

std::string hmac_test_hex(const uint8_t *d, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += {digits[d[i] >> 4], digits[d[i] & 15]};
  return out;
}

TEST(NetSha256, GivesThePublishedDigests) {
  struct Row {
    std::string message;
    const char *digest;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const Row &row : rows) {
    uint8_t out[32];
    tnet_sha256_compute(row.message.data(), row.message.size(), out);
    EXPECT_EQ(hmac_test_hex(out, 32), row.digest) << '"' << row.message << '"';
  }
  // One million "a" in uneven pieces through the incremental interface.
  TNetSha256 ctx;
  tnet_sha256_init(&ctx);
  const std::string chunk(997, 'a');
  size_t left = 1000000;
  while (left) {
    const size_t n = left < chunk.size() ? left : chunk.size();
    tnet_sha256_update(&ctx, chunk.data(), n);
    left -= n;
  }
  uint8_t out[32];
  tnet_sha256_final(&ctx, out);
  EXPECT_EQ(hmac_test_hex(out, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(NetHmacSha256, GivesTheRfc4231Vectors) {
  struct Row {
    std::string key, data;
    const char *mac;
  } rows[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Keys longer than the block are hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Row &row : rows) {
    char out[65];
    hmac_sha256_hex(row.key.c_str(), row.data.c_str(), out);
    EXPECT_EQ(std::string(out), row.mac) << row.data;
  }
  // A 64-byte key is used as it is, a 65-byte one is hashed: they differ.
  char at_block[65], over_block[65];
  hmac_sha256_hex(std::string(64, 'k').c_str(), "m", at_block);
  hmac_sha256_hex(std::string(65, 'k').c_str(), "m", over_block);
  EXPECT_STRNE(at_block, over_block);
}

}  // namespace
