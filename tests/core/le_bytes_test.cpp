// Byte-order field access (core/le_bytes.h): each width and order reads and
// writes the bytes it should, at unaligned offsets, and touches no byte
// outside its field.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/le_bytes.h"

namespace le_bytes_test {
namespace {

// Bytes 0x01 0x02 ... 0x0C. The fields are laid at offsets 1, 2 and 3, so
// most accesses are unaligned.
std::array<uint8_t, 12> counting_bytes() {
  std::array<uint8_t, 12> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i + 1);
  return b;
}

// Every reader on two fields: counting bytes at an odd offset, and bytes
// with their high bits set, which must come back unsigned.
TEST(LeBytes, ReadsEachWidthInItsByteOrder) {
  const auto counting = counting_bytes();
  const uint8_t high[8] = {0xFF, 0xFE, 0x80, 0x81, 0x7F, 0x00, 0xC0, 0xA5};
  struct Case {
    const char *name;
    const uint8_t *p;
    uint64_t le16, le32, le64, be16, be32, be64;
  };
  const Case cases[] = {
      {"counting at offset 1", counting.data() + 1, 0x0302u, 0x05040302u, 0x0908070605040302ull, 0x0203u, 0x02030405u,
       0x0203040506070809ull},
      {"high bits", high, 0xFEFFu, 0x8180FEFFu, 0xA5C0007F8180FEFFull, 0xFFFEu, 0xFFFE8081u, 0xFFFE80817F00C0A5ull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(le_bytes::get16(c.p), c.le16) << c.name;
    EXPECT_EQ(le_bytes::get32(c.p), c.le32) << c.name;
    EXPECT_EQ(le_bytes::get64(c.p), c.le64) << c.name;
    EXPECT_EQ(le_bytes::be_get16(c.p), c.be16) << c.name;
    EXPECT_EQ(le_bytes::be_get32(c.p), c.be32) << c.name;
    EXPECT_EQ(le_bytes::be_get64(c.p), c.be64) << c.name;
  }
  EXPECT_EQ(int16_t(le_bytes::get16(high + 2)), int16_t(-32384)) << "0x8180 read as a signed field";
}

// Each writer lays down exactly its bytes at an unaligned offset, leaves the
// bytes around the field alone, and its reader gives the value back.
TEST(LeBytes, WritesOnlyItsFieldAndReadsBack) {
  struct Case {
    const char *name;
    void (*write)(uint8_t *);
    uint64_t (*read)(const uint8_t *);
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"put16",
       [](uint8_t *p) { le_bytes::put16(p, 0xBEEF); },
       [](const uint8_t *p) { return uint64_t(le_bytes::get16(p)); },
       0xBEEF,
       {0xEF, 0xBE}},
      {"put32",
       [](uint8_t *p) { le_bytes::put32(p, 0xDEADBEEFu); },
       [](const uint8_t *p) { return uint64_t(le_bytes::get32(p)); },
       0xDEADBEEFu,
       {0xEF, 0xBE, 0xAD, 0xDE}},
      {"put64",
       [](uint8_t *p) { le_bytes::put64(p, 0x0123456789ABCDEFull); },
       [](const uint8_t *p) { return le_bytes::get64(p); },
       0x0123456789ABCDEFull,
       {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
      {"be_put32",
       [](uint8_t *p) { le_bytes::be_put32(p, 0xDEADBEEFu); },
       [](const uint8_t *p) { return uint64_t(le_bytes::be_get32(p)); },
       0xDEADBEEFu,
       {0xDE, 0xAD, 0xBE, 0xEF}},
  };
  for (const Case &k : cases) {
    for (size_t at = 1; at <= 3; ++at) {
      auto buf = counting_bytes();
      const auto before = buf;
      k.write(buf.data() + at);
      for (size_t i = 0; i < buf.size(); ++i) {
        const bool inside = i >= at && i < at + k.bytes.size();
        EXPECT_EQ(buf[i], inside ? k.bytes[i - at] : before[i]) << k.name << " at " << at << " byte " << i;
      }
      EXPECT_EQ(k.read(buf.data() + at), k.value) << k.name << " at " << at;
    }
  }
}

}  // namespace
}  // namespace le_bytes_test
