// Page-by-page comparison of live text with the compiled source image.
#include <gtest/gtest.h>

#include <vector>

#include "core/hash.h"
#include "state/text_source.h"

namespace {

struct TextSource : ::testing::Test {
  TextSource() : data(0x3000) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
    // Source image at 0x10800: pieces [0x10800,0x11000), [0x11000,0x12000), [0x12000,0x13000).
    crcs = {crc32_compute(data.data(), 0x800), crc32_compute(data.data() + 0x800, 0x1000),
            crc32_compute(data.data() + 0x1800, 0x1000)};
  }
  uint32_t run(uint32_t size, uint32_t src_size, uint32_t lo = 0x10800, uint32_t words = 64) {
    bitmap.assign(64, 0);
    first = 0xDEAD;
    return psx_text_source_mismatch(data.data(), lo, size, crcs.data(), crcs.size(), 0x10800,
                                    src_size, bitmap.data(), words, &first);
  }
  std::vector<uint8_t> data;
  std::vector<uint32_t> crcs;
  std::vector<uint32_t> bitmap;
  uint32_t first = 0;
};

TEST_F(TextSource, MatchingTextMarksNothing) {
  EXPECT_EQ(run(0x2800, 0x2800), 0u);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(bitmap[0], 0u);
}

TEST_F(TextSource, ChangedPieceIsMarkedWithItsPageBase) {
  data[0x900] ^= 1;  // inside page 0x11
  EXPECT_EQ(run(0x2800, 0x2800), 1u);
  EXPECT_EQ(first, 0x11000u);
  EXPECT_EQ(bitmap[0], 1u << 0x11);
}

TEST_F(TextSource, PiecesBeyondTheLiveSizeAreMarked) {
  EXPECT_EQ(run(0x1000, 0x2800), 2u);  // live text ends inside page 0x11
  EXPECT_EQ(bitmap[0], (1u << 0x11) | (1u << 0x12));
}

TEST_F(TextSource, OtherLoadAddressMarksEveryPageAndBoundsTheBitmap) {
  EXPECT_EQ(run(0x2800, 0x2800, 0x10000), 3u);
  EXPECT_EQ(bitmap[0], 0x7u << 0x10);
  EXPECT_EQ(run(0x2800, 0x2800, 0x20010000, 1), 0u);  // words beyond the bitmap are skipped
}

TEST_F(TextSource, MissingInputsAnswerZero) {
  std::vector<uint32_t> bm(64);
  EXPECT_EQ(psx_text_source_mismatch(nullptr, 0x10800, 10, crcs.data(), 3, 0x10800, 10, bm.data(), 64, nullptr), 0u);
  EXPECT_EQ(psx_text_source_mismatch(data.data(), 0x10800, 0, crcs.data(), 3, 0x10800, 10, bm.data(), 64, nullptr), 0u);
  EXPECT_EQ(psx_text_source_mismatch(data.data(), 0x10800, 10, crcs.data(), 0, 0x10800, 10, bm.data(), 64, nullptr), 0u);
  EXPECT_EQ(psx_text_source_mismatch(data.data(), 0x10000, 10, crcs.data(), 3, 0x10800, 10, bm.data(), 0, nullptr), 0u);
}

}  // namespace

// A second write reports as its first page only one it newly marked: pages
// marked by the first write are not news.
TEST_F(TextSource, TheFirstPageReportedIsTheFirstNewlyMarked) {
  data[0x900] ^= 1;   // page 0x11
  data[0x1900] ^= 1;  // page 0x12
  bitmap.assign(64, 0);
  uint32_t first_page = 0xDEAD;
  EXPECT_EQ(psx_text_source_mismatch(data.data(), 0x10800, 0x1000, crcs.data(), crcs.size(), 0x10800, 0x1000,
                                     bitmap.data(), 64, &first_page),
            1u);
  EXPECT_EQ(first_page, 0x11000u);
  EXPECT_EQ(psx_text_source_mismatch(data.data(), 0x10800, 0x2800, crcs.data(), crcs.size(), 0x10800, 0x2800,
                                     bitmap.data(), 64, &first_page),
            1u);
  EXPECT_EQ(first_page, 0x12000u) << "page 0x11 was already marked";
  EXPECT_EQ(psx_text_source_mismatch(data.data(), 0x10800, 0x2800, crcs.data(), crcs.size(), 0x10800, 0x2800,
                                     bitmap.data(), 64, &first_page),
            0u);
  EXPECT_EQ(first_page, 0u) << "nothing new, no page";
}

// 8 KiB written at the source address whose second page differs in one byte.
TEST_F(TextSource, AnEightKilobyteWriteMarksExactlyTheChangedPage) {
  std::vector<uint8_t> text(0x2000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i * 7);
  const std::vector<uint32_t> page_crcs = {crc32_compute(text.data(), 0x1000), crc32_compute(text.data() + 0x1000, 0x1000)};
  text[0x1234] ^= 0x80;
  std::vector<uint32_t> bm(64, 0);
  uint32_t first_page = 0;
  EXPECT_EQ(psx_text_source_mismatch(text.data(), 0x20000, 0x2000, page_crcs.data(), 2, 0x20000, 0x2000, bm.data(), 64,
                                     &first_page),
            1u);
  EXPECT_EQ(first_page, 0x21000u);
  EXPECT_EQ(bm[1], 1u << 1);
}
