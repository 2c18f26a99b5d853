// Snapshot section cursor: counting and writing passes, refusals, reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "gpu/pst_cursor.h"

namespace {

// An emitter of three 32-bit fields and one 16-bit field (14 bytes).
int emit_sample(PstCursor* c) {
  return pst_w_u32(c, 0x11223344u) && pst_w_i32(c, -2) && pst_w_u32(c, 7) && pst_w_i16(c, -3);
}

// An emitter that uses every writer (1 + 2 + 2 + 4 + 4 + 8 + 5 bytes).
int emit_all(PstCursor* c) {
  const uint8_t raw[5] = {9, 8, 7, 6, 5};
  return pst_w_u8(c, 0x1AB) && pst_w_u16(c, 0x12345) && pst_w_i16(c, -1) && pst_w_u32(c, 0xDEADBEEFu) &&
         pst_w_i32(c, -100) && pst_w_u64(c, 0x0102030405060708ull) && pst_w_bytes(c, raw, sizeof(raw));
}

TEST(PstCursor, CountingPassMatchesWritingPassByteForByte) {
  PstCursor count = pst_counting_cursor();
  ASSERT_EQ(emit_all(&count), 1);
  EXPECT_EQ(count.total, 26u);

  std::array<uint8_t, 26> buf{};
  PstCursor write = pst_buffer_cursor(buf.data(), buf.size());
  ASSERT_EQ(emit_all(&write), 1);
  EXPECT_EQ(write.total, count.total);
  EXPECT_EQ(write.position, buf.data() + buf.size());

  const std::array<uint8_t, 26> expected = {0xAB, 0x45, 0x23, 0xFF, 0xFF, 0xEF, 0xBE, 0xAD, 0xDE,
                                            0x9C, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04,
                                            0x03, 0x02, 0x01, 9,    8,    7,    6,    5};
  EXPECT_EQ(buf, expected);
}

TEST(PstCursor, CountingPassWritesNothingAndTotalsFourteen) {
  PstCursor c = pst_counting_cursor();
  EXPECT_EQ(emit_sample(&c), 1);
  EXPECT_EQ(c.total, 14u);
  EXPECT_EQ(c.position, nullptr);
}

TEST(PstCursor, ShortBufferRefusesTheFieldThatDoesNotFit) {
  std::array<uint8_t, 14> buf;
  buf.fill(0xEE);
  PstCursor c = pst_buffer_cursor(buf.data(), 13);
  EXPECT_EQ(emit_sample(&c), 0);
  EXPECT_EQ(c.total, 12u);
  EXPECT_EQ(c.position, buf.data() + 12);
  EXPECT_EQ(buf[0], 0x44);
  EXPECT_EQ(buf[11], 0x00);
  EXPECT_EQ(buf[12], 0xEE) << "the refused field must leave the buffer untouched";
  EXPECT_EQ(buf[13], 0xEE);
}

TEST(PstCursor, LongerBufferKeepsItsTail) {
  std::array<uint8_t, 20> buf;
  buf.fill(0x5A);
  PstCursor c = pst_buffer_cursor(buf.data(), buf.size());
  EXPECT_EQ(emit_sample(&c), 1);
  EXPECT_EQ(c.total, 14u);
  for (size_t i = 14; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0x5A);
}

TEST(PstCursor, RefusalsAtTheEdges) {
  uint8_t b[4] = {1, 2, 3, 4};
  PstCursor at_end = pst_buffer_cursor(b, 4);
  at_end.position = b + 4;
  EXPECT_EQ(pst_w_u8(&at_end, 1), 0);
  EXPECT_EQ(at_end.total, 0u);
  EXPECT_EQ(pst_w_u8(nullptr, 1), 0);
  EXPECT_EQ(pst_w_u64(nullptr, 1), 0);

  // A buffer without an end refuses writes.
  PstCursor no_end{b, nullptr, 0};
  EXPECT_EQ(pst_w_u16(&no_end, 1), 0);
  EXPECT_EQ(no_end.position, b);
}

TEST(PstCursor, BytesWithoutSourceSkipAndZeroLengthIsAccepted) {
  uint8_t b[10];
  std::memset(b, 0x33, sizeof(b));
  PstCursor c = pst_buffer_cursor(b, sizeof(b));
  EXPECT_EQ(pst_w_bytes(&c, nullptr, 8), 1);
  EXPECT_EQ(c.position, b + 8);
  EXPECT_EQ(c.total, 8u);
  EXPECT_EQ(b[0], 0x33);
  EXPECT_EQ(pst_w_bytes(&c, nullptr, 0), 1);
  EXPECT_EQ(c.total, 8u);
  EXPECT_EQ(pst_w_bytes(&c, "abc", 3), 0) << "only two bytes remain";
  EXPECT_EQ(c.position, b + 8);
}

TEST(PstCursor, ReaderStopsAtEndAndNeverWithoutBounds) {
  uint8_t b[2] = {0x10, 0x20};
  PstCursor c = pst_buffer_cursor(b, 2);
  uint8_t v = 0;
  EXPECT_EQ(pst_r_u8(&c, &v), 1);
  EXPECT_EQ(v, 0x10);
  EXPECT_EQ(pst_r_u8(&c, nullptr), 1);
  EXPECT_EQ(pst_r_u8(&c, &v), 0);
  EXPECT_EQ(c.position, b + 2) << "a refused read does not advance";
  EXPECT_EQ(v, 0x10);

  PstCursor unbounded{b, nullptr, 0};
  EXPECT_EQ(pst_r_u8(&unbounded, &v), 0);
  EXPECT_EQ(pst_r_u8(nullptr, &v), 0);
  PstCursor counting = pst_counting_cursor();
  EXPECT_EQ(pst_r_u8(&counting, &v), 0);
}

}  // namespace
