// MDEC comparison decoder: per-block cycle costs out of a budget capped at
// 128, table uploads, the placement offsets of its DMA output, its snapshot
// tail, and whole pictures carried by the MDEC DMA machines that must equal
// the standard decoder's pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/dma_fixture.h"
#include "devices/dma_internal.h"
#include "devices/mdec.h"
#include "devices/mdec_source.h"
#include "mdec_test_support.h"
#include "support/mdec_encoder.h"
#include "support/saved_env.h"

namespace mdec_source_test {

using namespace dma_test;
namespace kt = kelvantor::test;

namespace {

constexpr uint32_t kControl = mdec_test::kStatus;
constexpr uint32_t kDecode24 = 0x30000000u;  // decode, 24-bit
constexpr uint32_t kDecode15 = 0x38000000u;  // decode, 15-bit

// Starts the decoder of `model` (an empty name: the standard decoder).
void select_decoder(const char *model) {
  kt::SavedEnv saved("PSX_MDEC_SOURCE_MODEL");
  setenv("PSX_MDEC_SOURCE_MODEL", model, 1);
  mdec_init();
}

class MdecSourceTest : public DmaTest {
 protected:
  void SetUp() override {
    DmaTest::SetUp();
    select_decoder("octoshock-2.3");
  }
  void TearDown() override {
    select_decoder("");
    DmaTest::TearDown();
  }
};

bool output_empty() { return (mdec_read(kControl) & 0x80000000u) != 0; }

// Feeds one flat colour macroblock (six blocks: a DC and the end code) after
// its decode command, then advances one cycle at a time, draining the data
// port, until all 192 words of its four luma blocks came out. Returns the
// cycles taken.
uint32_t cycles_for_one_macroblock() {
  mdec_write(mdec_test::kData, kDecode24 | 6);
  for (int b = 0; b < 6; ++b) mdec_write(mdec_test::kData, 0xFE000000u | uint32_t(10 + b));
  uint32_t words = 0, cycles = 0;
  while (words < 192 && cycles < 100000) {
    mdec_source_advance(1);
    ++cycles;
    while (!output_empty()) {
      (void)mdec_read(mdec_test::kData);
      ++words;
    }
  }
  return cycles;
}

TEST_F(MdecSourceTest, EachBlockCostsTheModelsCyclesOutOfTheBudget) {
  struct Case {
    const char *model;
    uint32_t per_block;
  } cases[] = {{"octoshock-2.3", 474}, {"nymashock-1.29.0", 512}, {"octoshock-2.6.2", 512}};
  uint32_t taken[3];
  for (int i = 0; i < 3; ++i) {
    select_decoder(cases[i].model);
    ASSERT_EQ(mdec_source_active(), 1);
    taken[i] = cycles_for_one_macroblock();
    // six blocks, each waiting for its full cost, the last one for its output
    EXPECT_GE(taken[i], 6 * cases[i].per_block) << cases[i].model;
    EXPECT_LE(taken[i], 6 * cases[i].per_block + 8) << cases[i].model;
  }
  EXPECT_EQ(taken[1] - taken[0], 6u * (512 - 474));
  EXPECT_EQ(taken[2], taken[1]);
}

TEST_F(MdecSourceTest, BudgetNeverExceeds128) {
  mdec_source_advance(1000000);
  EXPECT_EQ(mdec_source::budget(), 128);
  const uint32_t cycles = cycles_for_one_macroblock();
  // the idle time saved at most 127 cycles of the first block
  EXPECT_GE(cycles, 6u * 474 - 128);
  EXPECT_LT(cycles, 6u * 474);
}

TEST_F(MdecSourceTest, QuantisationWithoutChromaTakesSixteenWords) {
  mdec_write(mdec_test::kData, 0x40000000u);
  mdec_source_advance(1);
  for (uint32_t i = 0; i < 16; ++i) mdec_write(mdec_test::kData, 0x04030201u + 0x04040404u * i);
  EXPECT_EQ(mdec_read(kControl) & 0x2000FFFFu, 0xFFFFu) << "command finished, nothing expected";
  std::vector<uint8_t> section = mdec_test::snapshot();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(section[68 + i], uint8_t(i + 1)) << i;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(section[132 + i], 0) << "chroma untouched " << i;

  // With bit 0 the upload runs on into the chroma table.
  mdec_write(mdec_test::kData, 0x40000001u);
  mdec_source_advance(1);
  for (uint32_t i = 0; i < 32; ++i) mdec_write(mdec_test::kData, 0x80808080u | i);
  section = mdec_test::snapshot();
  EXPECT_EQ(section[132], 16u | 0x80u);
  EXPECT_EQ(section[132 + 60], 31u | 0x80u);
  EXPECT_EQ(section[132 + 63], 0x80u);
}

TEST_F(MdecSourceTest, ReadingAnEmptyOutputReturnsZeroAndChangesNothing) {
  mdec_write(mdec_test::kData, kDecode24 | 6);
  const std::vector<uint8_t> before = mdec_test::snapshot();
  EXPECT_EQ(mdec_read(mdec_test::kData), 0u);
  EXPECT_TRUE(mdec_test::snapshot() == before);
}

// The word offsets of a macroblock's output lay its blocks out row-major:
// Y1 and Y3 rows at columns 0-7, Y2 and Y4 rows at columns 8-15.
TEST_F(MdecSourceTest, DmaOffsetsPlaceBlockRowsInTheMacroblock) {
  struct Case {
    uint32_t command;
    int32_t row_words;
  } cases[] = {{kDecode24, 6}, {kDecode15, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.row_words);
    mdec_write(kControl, 0x80000000u);
    mdec_write(mdec_test::kData, c.command | 6);
    for (int b = 0; b < 6; ++b) mdec_write(mdec_test::kData, 0xFE000000u | 20u);
    std::vector<int32_t> offsets;
    const size_t total = size_t(4 * 8 * c.row_words);
    for (int step = 0; step < 200 && offsets.size() < total; ++step) {
      mdec_source_advance(128);
      while (!output_empty() && offsets.size() < total) {
        int32_t offset = 99;
        (void)mdec_source_dma_read(&offset);
        offsets.push_back(offset);
      }
    }
    ASSERT_EQ(offsets.size(), total);
    for (size_t i = 0; i < total; ++i) {
      const int32_t block = int32_t(i) / (8 * c.row_words), row = int32_t(i) / c.row_words % 8;
      ASSERT_EQ(offsets[i], (block & 1 ? row - 7 : row) * c.row_words) << i;
    }
    // The first row of Y2 lands one block row (a group) after Y1's first row.
    EXPECT_EQ(8 * c.row_words + offsets[size_t(8 * c.row_words)], c.row_words);
  }
}

TEST_F(MdecSourceTest, UnqualifiedRunEndsTheProcess) {
  EXPECT_EXIT(mdec_source_advance(1000001), ::testing::ExitedWithCode(2),
              "\\[mdec-source\\] unqualified operation or decode");
}

TEST(MdecSourceDeathTest, DmaReadWhileOffAborts) {
  select_decoder("");
  EXPECT_DEATH(mdec_source_dma_read(nullptr), "");
}

// --- Snapshot tail ---

// A decode stopped halfway: parameters queued, the budget in deficit.
void half_decoded_macroblocks() {
  mdec_write(mdec_test::kData, kDecode24 | 12);
  mdec_source_advance(1);
  for (int b = 0; b < 12; ++b) mdec_write(mdec_test::kData, 0xFE000000u | uint32_t(3 * b));
  mdec_source_advance(600);
}

std::vector<uint32_t> drain_by_advancing(uint32_t words) {
  std::vector<uint32_t> out;
  for (int step = 0; step < 400 && out.size() < words; ++step) {
    mdec_source_advance(128);
    while (!output_empty()) out.push_back(mdec_read(mdec_test::kData));
  }
  return out;
}

TEST_F(MdecSourceTest, SnapshotTailRestoresTheDecodeInFlight) {
  half_decoded_macroblocks();
  const std::vector<uint8_t> saved = mdec_test::snapshot();
  ASSERT_EQ(saved.size(), 340u + 913u);
  EXPECT_EQ(std::memcmp(saved.data() + 340, "SMF1", 4), 0);
  EXPECT_EQ(mdec_test::field32(saved, 340 + 4), 474u);
  ASSERT_EQ(mdec_snapshot_validate(saved.data(), uint32_t(saved.size())), 1);
  const std::vector<uint32_t> first = drain_by_advancing(384);
  ASSERT_EQ(first.size(), 384u);

  ASSERT_EQ(mdec_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
  EXPECT_TRUE(mdec_test::snapshot() == saved);
  EXPECT_TRUE(drain_by_advancing(384) == first) << "the restored decode goes on the same way";
}

TEST_F(MdecSourceTest, SnapshotTailRefusalsChangeNothing) {
  half_decoded_macroblocks();
  const std::vector<uint8_t> saved = mdec_test::snapshot();
  mdec_source_advance(128);
  const std::vector<uint8_t> now = mdec_test::snapshot();
  ASSERT_FALSE(now == saved);
  struct Case {
    const char *name;
    size_t offset;  // in the tail
    uint32_t value;
    size_t offset2 = 0;  // a second field, when not 0
    uint32_t value2 = 0;
  } cases[] = {
      {"tag", 0, 0x31464D54u},           {"other cycles per block", 4, 512},
      {"input read index 32", 456, 32},  {"input count 33", 460, 33},
      {"output count 33", 468, 33},      {"phase 5", 480, 5},
      {"in-command flag 2", 484, 2},     {"coefficient index 65", 488, 65},
      {"block index 6", 496, 6},         {"output pending 49", 500, 49},
      {"pending past the buffer", 500, 48, 504, 1},
      {"quantisation index 128", 508, 128}, {"scale index 64", 512, 64},
      {"budget 129", 516, 129},          {"budget below a block", 516, uint32_t(-475)},
      {"error flag", 653, 1},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = saved;
    mdec_test::put32(bad, 340 + c.offset, c.value);
    if (c.offset2) mdec_test::put32(bad, 340 + c.offset2, c.value2);
    EXPECT_EQ(mdec_snapshot_validate(bad.data(), uint32_t(bad.size())), 0) << c.name;
    EXPECT_EQ(mdec_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << c.name;
    EXPECT_TRUE(mdec_test::snapshot() == now) << c.name;
  }
  std::vector<uint8_t> longer = saved;
  longer.push_back(0);
  EXPECT_EQ(mdec_snapshot_read(longer.data(), uint32_t(longer.size())), 0);
  EXPECT_EQ(mdec_snapshot_read(saved.data(), uint32_t(saved.size() - 1)), 0);
  EXPECT_TRUE(mdec_test::snapshot() == now);
}

// --- Whole pictures through the MDEC DMA machines ---

struct Picture {
  int w, h;
  uint32_t depth;  // command bits 27-28
};

// Parameter words of a decode command padded with end codes to whole 32-word
// blocks (the padding is skipped between blocks).
std::vector<uint32_t> padded_params(const std::vector<uint16_t> &stream) {
  std::vector<uint32_t> words = kt::mdec_encoder_decode_command(stream, 0, false);
  words.erase(words.begin());
  while (words.size() % 32) words.push_back(0xFE00FE00u);
  return words;
}

std::vector<uint8_t> standard_pixels(const std::vector<uint32_t> &tables, const std::vector<uint32_t> &params,
                                     uint32_t command) {
  select_decoder("");
  mdec_test::feed(tables);
  mdec_write(mdec_test::kData, command);
  mdec_test::feed(params);
  std::vector<uint8_t> bytes;
  for (uint32_t w : mdec_test::drain())
    for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
  return bytes;
}

class MdecSourcePictures : public MdecSourceTest, public ::testing::WithParamInterface<Picture> {};

TEST_P(MdecSourcePictures, DmaMachinesDeliverTheStandardDecodersPixels) {
  const Picture p = GetParam();
  const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
  const std::vector<uint8_t> source = kt::mdec_test_picture(p.w, p.h);
  const std::vector<uint32_t> params = padded_params(kt::mdec_encode_picture(source.data(), p.w, p.h, tables));
  const std::vector<uint32_t> table_words = kt::mdec_encoder_table_commands(tables);
  const uint32_t command = 0x20000000u | p.depth << 27 | uint32_t(params.size());
  ASSERT_LT(params.size(), 0x10000u);
  const std::vector<uint8_t> expected = standard_pixels(table_words, params, command);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected.size() % 128, 0u);
  select_decoder("nymashock-1.32.1");

  // Tables through the data port, a word at a time as the FIFO drains.
  mdec_write(kControl, 0x80000000u);
  for (uint32_t w : table_words) {
    mdec_write(mdec_test::kData, w);
    psx_advance_cycles(128);
  }
  mdec_write(kControl, 0x60000000u);  // both DMA requests
  mdec_write(mdec_test::kData, command);
  constexpr uint32_t kIn = 0x10000, kOut = 0x80000;
  for (size_t i = 0; i < params.size(); ++i) poke(kIn + 4 * uint32_t(i), params[i]);
  const uint32_t out_words = uint32_t(expected.size() / 4);
  start(0, kIn, uint32_t(params.size() / 32) << 16 | 32, 0x01000201u);
  start(1, kOut, (out_words / 32) << 16 | 32, 0x01000200u);
  EXPECT_EQ(dma_source_transfer_active_mask() & 3u, 3u) << "both channels run as machines";
  const uint64_t begin = psx_cycle_count;
  while (busy(1) && psx_cycle_count - begin < (1u << 24)) psx_advance_cycles(64);
  ASSERT_FALSE(busy(1)) << "output never completed";
  EXPECT_FALSE(busy(0));
  std::vector<uint8_t> got(expected.size());
  for (uint32_t i = 0; i < out_words; ++i) {
    const uint32_t w = peek(kOut + 4 * i);
    for (int k = 0; k < 4; ++k) got[4 * i + k] = uint8_t(w >> (8 * k));
  }
  size_t first_difference = 0;
  while (first_difference < got.size() && got[first_difference] == expected[first_difference]) ++first_difference;
  EXPECT_EQ(first_difference, got.size()) << "pixels differ from byte " << first_difference;
  EXPECT_EQ(dma_read(madr(1)), kOut + 4 * out_words);
  if (p.depth >= 2) {
    // only the timing differs: 6 blocks of 512 cycles per macroblock
    const uint64_t macroblocks = uint64_t(p.w / 16) * (p.h / 16);
    EXPECT_GE(psx_cycle_count - begin, macroblocks * 6 * 512);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, MdecSourcePictures,
                         ::testing::Values(Picture{320, 240, 2}, Picture{64, 48, 3}, Picture{64, 48, 1},
                                           Picture{64, 48, 0}),
                         [](const ::testing::TestParamInfo<Picture> &i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_depth" +
                                  std::to_string(i.param.depth);
                         });

}  // namespace

}  // namespace mdec_source_test
