// The MDEC snapshot section: layout, restoring in the middle of a command or
// of the output, the colour-decode age, and refusal of bad sections.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "mdec_test_support.h"

namespace mdec_snapshot_test {

using namespace mdec_test;

namespace {

class MdecSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 1000000;
    mdec_init();
  }
};

// Tables that make the output depend on the data, and a small 15-bit decode.
void load_tables() {
  std::vector<uint32_t> w{0x40000001u};
  for (int i = 0; i < 32; ++i) w.push_back(0x02020202u + static_cast<uint32_t>(i));
  w.push_back(0x60000000u);
  for (int i = 0; i < 32; ++i) w.push_back(0x0B000A00u + 0x01000100u * static_cast<uint32_t>(i % 7));
  feed(w);
}

std::vector<uint32_t> varied_decode(uint32_t command_bits, int macroblocks) {
  std::vector<uint32_t> p;
  for (int m = 0; m < macroblocks * 6; ++m) {
    // DC, two AC codes, end
    p.push_back((0x0800u + static_cast<uint32_t>(m * 37 % 500)) | static_cast<uint32_t>(m % 9 + 1) << 16);
    p.push_back((0x0400u | static_cast<uint32_t>(m % 5)) | 0xFE000000u);
  }
  p.insert(p.begin(), command_bits | static_cast<uint32_t>(p.size()));
  return p;
}

TEST_F(MdecSnapshot, IdleSectionLayout) {
  const std::vector<uint8_t> s = snapshot();
  ASSERT_EQ(s.size(), 340u);
  EXPECT_EQ(field32(s, 0), 2u) << "nothing waits in the data-in FIFO: the version 2 layout";
  EXPECT_EQ(s[65], 0);
  EXPECT_EQ(field32(s, 52), 0u);
  EXPECT_EQ(field32(s, 56), 0u);
  EXPECT_EQ(s[62], 3);  // depth
  EXPECT_EQ(s[63], 4);  // current block
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(s[68 + i], 1);
    EXPECT_EQ(s[132 + i], 1);
  }
  EXPECT_EQ(field32(s, 324), 0u);
  EXPECT_EQ(field32(s, 328), 0u);
  EXPECT_EQ(field32(s, 332), 0xFFFFFFFFu);
  EXPECT_EQ(field32(s, 336), 0xFFFFFFFFu);
  // writing without a buffer does nothing (and does not crash)
  mdec_snapshot_write(nullptr);
}

TEST_F(MdecSnapshot, OutputHalfReadRestoresTheSameNextWords) {
  load_tables();
  mdec_write(kStatus, 0x60000000u);
  feed(varied_decode(0x30000000u, 3));  // 24-bit: 3 x 768 bytes
  for (int i = 0; i < 250; ++i) mdec_read(kData);
  const uint32_t status_then = mdec_read(kStatus);
  const std::vector<uint8_t> s = snapshot();
  ASSERT_EQ(s.size(), 340u + 3 * 768);
  EXPECT_EQ(field32(s, 48), 1000u);  // output position in bytes
  const std::vector<uint32_t> rest = drain();
  ASSERT_EQ(rest.size(), 3u * 192 - 250);

  // something else happens, then the section comes back
  feed(varied_decode(0x38000000u, 1));
  ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(mdec_read(kStatus), status_then);
  EXPECT_EQ(drain(), rest);
}

TEST_F(MdecSnapshot, CommandStillCollectingRestoresAndCompletes) {
  load_tables();
  const std::vector<uint32_t> cmd = varied_decode(0x38000000u, 2);
  const std::vector<uint32_t> head(cmd.begin(), cmd.begin() + 9), tail(cmd.begin() + 9, cmd.end());
  feed(head);
  const std::vector<uint8_t> s = snapshot();
  EXPECT_EQ(field32(s, 324), 16u);  // 8 parameter words received
  EXPECT_EQ(s.size(), 340u + 32);
  feed(tail);
  const std::vector<uint32_t> expected = drain();
  ASSERT_EQ(expected.size(), 256u);

  mdec_init();  // tables back to defaults: the section must carry them
  ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  feed(tail);
  EXPECT_EQ(drain(), expected);
}

TEST_F(MdecSnapshot, ColourDecodeAgeIsRelativeToTheClock) {
  feed(varied_decode(0x38000000u, 1));
  drain();
  psx_cycle_count = 1500000;
  std::vector<uint8_t> s = snapshot();
  EXPECT_EQ(field32(s, 332), 500000u);

  struct Case {
    uint32_t version;
    uint64_t age;
    uint64_t now;
    int64_t expected_age;
  } cases[] = {
      // clang-format off
      {2, 500000, 10000000, 500000},
      {2, 1000, 5000, 1000},
      {1, 1000, 5000, -1},       // version 1: 1000 also meant none
      {1, 999, 5000, 999},
      {2, ~0ull, 5000, -1},
      {2, 6000, 5000, -1},       // older than the clock: none
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    put32(s, 0, c.version);
    put32(s, 332, static_cast<uint32_t>(c.age));
    put32(s, 336, static_cast<uint32_t>(c.age >> 32));
    psx_cycle_count = c.now;
    ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), c.expected_age);
    EXPECT_EQ(mdec_recently_active(0), c.expected_age >= 0 && c.expected_age <= 169344 ? 1 : 0);
  }
}

TEST_F(MdecSnapshot, WordsWaitingInTheFifoComeBack) {
  load_tables();
  feed(varied_decode(0x38000000u, 1));
  const std::vector<uint32_t> next = varied_decode(0x30000000u, 1);
  feed(std::vector<uint32_t>(next.begin(), next.begin() + 5));  // wait behind the output
  for (int i = 0; i < 10; ++i) mdec_read(kData);
  const std::vector<uint8_t> s = snapshot();
  ASSERT_EQ(s.size(), 340u + 512 + 5 * 4);
  EXPECT_EQ(field32(s, 0), 3u);
  EXPECT_EQ(s[65], 5);
  EXPECT_EQ(field32(s, 340 + 512), next[0]);
  feed(std::vector<uint32_t>(next.begin() + 5, next.end()));
  const std::vector<uint32_t> first = drain();
  ASSERT_EQ(first.size(), 128u - 10 + 192) << "the rest of the output, then the waiting command's macroblock";

  mdec_init();
  ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(mdec_read(kStatus) >> 29 & 1, 1u) << "busy while words wait";
  feed(std::vector<uint32_t>(next.begin() + 5, next.end()));
  EXPECT_EQ(drain(), first);
}

TEST_F(MdecSnapshot, BadSectionsAreRefusedWithoutChange) {
  load_tables();
  const std::vector<uint32_t> cmd = varied_decode(0x38000000u, 2);
  feed(std::vector<uint32_t>(cmd.begin(), cmd.begin() + 5));  // collecting: P = 8
  const std::vector<uint8_t> good = snapshot();
  ASSERT_EQ(good.size(), 340u + 16);

  struct Case {
    const char* name;
    size_t offset;  // 32-bit field to change, or SIZE_MAX for none
    uint32_t value;
    long length_change;
  } cases[] = {
      {"short header", SIZE_MAX, 0, -(long)good.size() + 339},
      {"version 0", 0, 0, 0},
      {"version 4", 0, 4, 0},
      {"parameter count too large", 324, 0x400001u, 0},
      {"capacity too large", 8, 0x400001u, 0},
      {"output too large", 328, 0x800001u, 0},
      {"output shorter than its position", 48, 4, 0},
      {"parameters beyond the section", 324, 9, 0},
      {"truncated parameters", SIZE_MAX, 0, -1},
      {"more parameters than asked for", 8, 6, 0},
      {"collecting with nothing missing", 8, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    if (c.offset != SIZE_MAX) put32(bad, c.offset, c.value);
    bad.resize(static_cast<size_t>(static_cast<long>(bad.size()) + c.length_change));
    const uint32_t len = static_cast<uint32_t>(bad.size());
    EXPECT_EQ(mdec_snapshot_validate(bad.data(), len), 0);
    EXPECT_EQ(mdec_snapshot_prepare(bad.data(), len), 0);
    // change the live state first so that a wrongful restore would show
    feed({cmd[5]});
    const std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(mdec_snapshot_read(bad.data(), len), 0);
    EXPECT_EQ(snapshot(), before);
    ASSERT_EQ(mdec_snapshot_read(good.data(), static_cast<uint32_t>(good.size())), 1);
  }
  EXPECT_EQ(mdec_snapshot_read(nullptr, 400), 0);

  // The data-in FIFO's count (byte 65): at most 32, its words present, and
  // words wait only while output is pending (here none is).
  for (const auto& [count, extra] : {std::pair<uint8_t, size_t>{33, 33 * 4}, {1, 0}, {2, 4}, {1, 4}}) {
    SCOPED_TRACE(int(count));
    std::vector<uint8_t> bad = good;
    put32(bad, 0, 3);
    bad[65] = count;
    bad.resize(bad.size() + extra);
    const uint32_t len = static_cast<uint32_t>(bad.size());
    EXPECT_EQ(mdec_snapshot_validate(bad.data(), len), 0);
    EXPECT_EQ(mdec_snapshot_read(bad.data(), len), 0);
  }
  // a version 2 section has no FIFO: the byte is not a count there
  std::vector<uint8_t> older = good;
  ASSERT_EQ(field32(older, 0), 2u);
  older[65] = 7;
  EXPECT_EQ(mdec_snapshot_validate(older.data(), static_cast<uint32_t>(older.size())), 1);

  // bytes after the section are ignored; the good section still completes
  std::vector<uint8_t> longer = good;
  longer.resize(good.size() + 50, 0xEE);
  ASSERT_EQ(mdec_snapshot_read(longer.data(), static_cast<uint32_t>(longer.size())), 1);
  feed(std::vector<uint32_t>(cmd.begin() + 5, cmd.end()));
  EXPECT_EQ(drain().size(), 256u);
}

// Every length that ends inside the fixed fields, the parameters or the output
// is refused, as is a section whose counts reach past its end; the decoder
// keeps its state.
TEST_F(MdecSnapshot, TruncatedSectionsAreRefusedAtEveryLength) {
  const std::vector<uint32_t> cmd = varied_decode(0x38000000u, 2);
  struct Case {
    const char* what;
    void (*save_at)(const std::vector<uint32_t>&);  // brings the decoder to the saved state
    void (*move_on)(const std::vector<uint32_t>&);  // then changes it
  } cases[] = {
      {"collecting parameters",
       [](const std::vector<uint32_t>& c) { feed(std::vector<uint32_t>(c.begin(), c.begin() + 5)); },
       [](const std::vector<uint32_t>& c) { feed({c[5]}); }},
      {"output half read",
       [](const std::vector<uint32_t>& c) {
         feed(c);
         for (int i = 0; i < 17; ++i) mdec_read(kData);
       },
       [](const std::vector<uint32_t>&) { mdec_read(kData); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mdec_init();
    load_tables();
    c.save_at(cmd);
    const std::vector<uint8_t> good = snapshot();
    c.move_on(cmd);
    const std::vector<uint8_t> before = snapshot();
    ASSERT_FALSE(before == good);
    ASSERT_GT(good.size(), 340u);
    for (size_t length = 0; length < good.size(); ++length) {
      EXPECT_EQ(mdec_snapshot_validate(good.data(), uint32_t(length)), 0) << length;
      EXPECT_EQ(mdec_snapshot_prepare(good.data(), uint32_t(length)), 0) << length;
      EXPECT_EQ(mdec_snapshot_read(good.data(), uint32_t(length)), 0) << length;
    }
    for (size_t count_at : {size_t(324), size_t(328)}) {
      std::vector<uint8_t> bad = good;
      put32(bad, count_at, field32(good, count_at) + 1);
      EXPECT_EQ(mdec_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << "count at " << count_at;
    }
    EXPECT_EQ(snapshot(), before);
    ASSERT_EQ(mdec_snapshot_read(good.data(), uint32_t(good.size())), 1);
    EXPECT_EQ(snapshot(), good);
  }
}

TEST_F(MdecSnapshot, DamagedSectionsNeverBreakTheDecoder) {
  load_tables();
  feed(varied_decode(0x30000000u, 1));
  for (int i = 0; i < 17; ++i) mdec_read(kData);
  const std::vector<uint8_t> good = snapshot();
  uint32_t rng = 99;
  for (int n = 0; n < 3000; ++n) {
    std::vector<uint8_t> s = good;
    for (int k = 0; k < 1 + n % 4; ++k) {
      rng = rng * 1664525u + 1013904223u;
      const size_t at = (rng >> 8) % (n % 3 == 0 ? 70u : s.size());
      s[at] = static_cast<uint8_t>(rng >> 24);
    }
    const uint32_t len = static_cast<uint32_t>(s.size() - (n % 5 == 0 ? (rng >> 4) % 400 : 0));
    if (mdec_snapshot_read(s.data(), len) == 1) {
      // whatever was accepted must behave: output drains, input resumes
      std::vector<uint32_t> sink(4096);
      mdec_dma_read_words(sink.data(), 4096);
      EXPECT_EQ(mdec_dma_read_ready(), 0);
      mdec_write(kStatus, 0x80000000u);
      EXPECT_EQ(mdec_read(kStatus), 0x8604FFFFu);
    }
  }
}

}  // namespace

}  // namespace mdec_snapshot_test
