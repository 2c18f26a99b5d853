// Snapshot section cursor: counting and writing passes, refusals, reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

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

TEST(PstCursor, ReadersTakeBackEveryWriterField) {
  std::array<uint8_t, 26> buf{};
  PstCursor w = pst_buffer_cursor(buf.data(), buf.size());
  ASSERT_EQ(emit_all(&w), 1);

  PstCursor r = pst_read_cursor(buf.data(), buf.size());
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  uint8_t raw[5] = {};
  ASSERT_EQ(pst_r_u8(&r, &u8), 1);
  ASSERT_EQ(pst_r_u16(&r, &u16), 1);
  ASSERT_EQ(pst_r_i16(&r, &i16), 1);
  ASSERT_EQ(pst_r_u32(&r, &u32), 1);
  ASSERT_EQ(pst_r_i32(&r, &i32), 1);
  ASSERT_EQ(pst_r_u64(&r, &u64), 1);
  ASSERT_EQ(pst_r_bytes(&r, raw, sizeof raw), 1);
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u16, 0x2345);
  EXPECT_EQ(i16, -1);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(i32, -100);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 5), (std::vector<uint8_t>{9, 8, 7, 6, 5}));
  EXPECT_EQ(r.position, buf.data() + buf.size());
  EXPECT_EQ(r.total, 0u) << "reads do not count";
}

// Every reader with one byte fewer than its field refuses: the value and the
// position stay as they were.
TEST(PstCursor, ReadersRefuseAFieldLongerThanWhatRemains) {
  const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    size_t width;
    int (*read)(PstCursor*);
  } cases[] = {
      {"u8", 1,
       [](PstCursor* c) {
         uint8_t v = 0x77;
         return pst_r_u8(c, &v) + (v != 0x77);
       }},
      {"u16", 2,
       [](PstCursor* c) {
         uint16_t v = 0x77;
         return pst_r_u16(c, &v) + (v != 0x77);
       }},
      {"i16", 2,
       [](PstCursor* c) {
         int16_t v = 0x77;
         return pst_r_i16(c, &v) + (v != 0x77);
       }},
      {"u32", 4,
       [](PstCursor* c) {
         uint32_t v = 0x77;
         return pst_r_u32(c, &v) + (v != 0x77);
       }},
      {"i32", 4,
       [](PstCursor* c) {
         int32_t v = 0x77;
         return pst_r_i32(c, &v) + (v != 0x77);
       }},
      {"u64", 8,
       [](PstCursor* c) {
         uint64_t v = 0x77;
         return pst_r_u64(c, &v) + (v != 0x77);
       }},
      {"bytes", 3,
       [](PstCursor* c) {
         uint8_t v[3] = {0x77, 0x77, 0x77};
         return pst_r_bytes(c, v, 3) + (v[0] != 0x77 || v[2] != 0x77);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PstCursor short_by_one = pst_read_cursor(b, c.width - 1);
    EXPECT_EQ(c.read(&short_by_one), 0) << "refused with the target untouched";
    EXPECT_EQ(short_by_one.position, b);
    PstCursor exact = pst_read_cursor(b, c.width);
    EXPECT_EQ(c.read(&exact), 2) << "read, and the target changed";
    EXPECT_EQ(exact.position, b + c.width);
    PstCursor unbounded{const_cast<uint8_t*>(b), nullptr, 0};
    EXPECT_EQ(c.read(&unbounded), 0);
    EXPECT_EQ(c.read(nullptr), 0);
  }
}

// A record over every visitor field, named once for both directions.
struct PstRecord {
  uint8_t a = 0;
  uint16_t b = 0;
  int8_t c = 0;  // travels as a 16-bit field
  uint32_t d = 0;
  int32_t e = 0;
  uint64_t f = 0;
  uint8_t g[3] = {};
};

template <class IO>
void pst_visit_record(IO& io, PstRecord& r) {
  io.u8(r.a);
  io.u16(r.b);
  io.mark("RC", 2);
  io.i16(r.c);
  io.u32(r.d);
  io.mark_u32(0x31524543u);
  io.i32(r.e);
  io.u64(r.f);
  io.bytes(r.g, 3);
}

constexpr size_t kPstRecordBytes = 1 + 2 + 2 + 2 + 4 + 4 + 4 + 8 + 3;

std::vector<uint8_t> pst_write_record(PstRecord r) {
  std::vector<uint8_t> out(kPstRecordBytes);
  PstWriteVisitor w{pst_buffer_cursor(out.data(), out.size())};
  pst_visit_record(w, r);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.c.total, kPstRecordBytes);
  return out;
}

bool pst_same_record(const PstRecord& x, const PstRecord& y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.e == y.e && x.f == y.f &&
         std::memcmp(x.g, y.g, 3) == 0;
}

TEST(PstVisitor, RoundTripThroughOneDescription) {
  PstRecord in;
  in.a = 0xA1;
  in.b = 0xB2C3;
  in.c = -5;
  in.d = 0xD4E5F607u;
  in.e = -123456;
  in.f = 0x0F1E2D3C4B5A6978ull;
  in.g[0] = 1, in.g[1] = 2, in.g[2] = 3;
  const std::vector<uint8_t> bytes = pst_write_record(in);
  EXPECT_EQ(bytes[3], 'R');
  EXPECT_EQ(bytes[5], 0xFB) << "the signed byte is sign-extended";
  EXPECT_EQ(bytes[6], 0xFF);

  PstWriteVisitor count{pst_counting_cursor()};
  pst_visit_record(count, in);
  EXPECT_EQ(count.c.total, kPstRecordBytes);

  PstRecord out;
  PstReadVisitor r{pst_read_cursor(bytes.data(), bytes.size())};
  pst_visit_record(r, out);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.at_end());
  EXPECT_TRUE(pst_same_record(out, in));
  EXPECT_EQ(pst_write_record(out), bytes);
}

// A short buffer or a mark that does not match stops the read: `ok` turns
// false and the fields from there on keep their values.
TEST(PstVisitor, ShortOrMismatchedSectionStopsTheRead) {
  PstRecord in;
  in.a = 1, in.b = 2, in.c = 3, in.d = 4, in.e = 5, in.f = 6;
  in.g[2] = 7;
  const std::vector<uint8_t> bytes = pst_write_record(in);
  PstRecord keep;
  keep.a = 0x11, keep.b = 0x22, keep.c = 0x33, keep.d = 0x44, keep.e = 0x55, keep.f = 0x66;
  keep.g[2] = 0x77;
  struct Case {
    const char* name;
    size_t length;
    size_t corrupt;  // byte to flip, or kPstRecordBytes for none
    bool a_read;     // the first field was taken
    bool f_read;     // the field before the last was taken
  } cases[] = {
      {"empty", 0, kPstRecordBytes, false, false},
      {"one byte", 1, kPstRecordBytes, true, false},
      {"inside the mark", 4, kPstRecordBytes, true, false},
      {"one byte short", kPstRecordBytes - 1, kPstRecordBytes, true, true},
      {"byte mark differs", kPstRecordBytes, 4, true, false},
      {"word mark differs", kPstRecordBytes, 13, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + c.length);
    if (c.corrupt < cut.size()) cut[c.corrupt] ^= 0xFF;
    PstRecord out = keep;
    PstReadVisitor r{pst_read_cursor(cut.data(), cut.size())};
    pst_visit_record(r, out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(out.a, c.a_read ? in.a : keep.a);
    EXPECT_EQ(out.f, c.f_read ? in.f : keep.f) << "fields after the failure are left alone";
    EXPECT_EQ(out.g[2], keep.g[2]);
  }
}

// A nested section is handed over whole: the span starts where the cursor
// stands and moves it past; one longer than what remains is refused and
// stops the read.
TEST(PstVisitor, SpanHandsOverTheNextBytesOrRefuses) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* name;
    size_t before;  // bytes read first
    size_t n;
    bool taken;
  } cases[] = {
      {"empty span at the start", 0, 0, true}, {"the rest", 2, 4, true},    {"empty span at the end", 6, 0, true},
      {"one past the end", 2, 5, false},       {"at the end", 6, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PstReadVisitor r{pst_read_cursor(bytes, sizeof bytes)};
    r.bytes(nullptr, c.before);
    const uint8_t* at = r.span(c.n);
    EXPECT_EQ(r.ok, c.taken);
    EXPECT_EQ(at, c.taken ? bytes + c.before : nullptr);
    EXPECT_EQ(r.left(), sizeof bytes - c.before - (c.taken ? c.n : 0));
    r.span(0);
    EXPECT_EQ(r.ok, c.taken) << "a refused read stays refused";
  }
  PstReadVisitor unbounded{pst_read_cursor(nullptr, 0)};
  EXPECT_EQ(unbounded.span(1), nullptr);
  EXPECT_FALSE(unbounded.ok);
}

}  // namespace
