// MDEC registers, command flow, data ports, DMA word ports and activity
// queries, driven the way the guest and the DMA controller drive them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "mdec_test_support.h"
#include "support/mdec_encoder.h"

namespace mdec_ports_test {

using namespace mdec_test;

namespace {

using DebugField = uint32_t MdecDebugState::*;

void expect_fields(const MdecDebugState& d, std::initializer_list<std::pair<DebugField, uint32_t>> want) {
  int i = 0;
  for (const auto& [field, value] : want) EXPECT_EQ(d.*field, value) << "field " << i++;
}

class MdecPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 1000;
    mdec_init();
  }
  static uint32_t status() { return mdec_read(kStatus); }
  static MdecDebugState state() {
    MdecDebugState d;
    mdec_debug_get_state(&d);
    return d;
  }
};

TEST_F(MdecPorts, StatusAfterStartAndReset) {
  EXPECT_EQ(status(), 0x8604FFFFu);
  EXPECT_EQ(state().last_status, 0x8604FFFFu);
  // DMA enables show as the data-in request while input is accepted
  mdec_write(kStatus, 0x60000000u);
  EXPECT_EQ(status(), 0x9604FFFFu);
  // a reset in the middle of a command drops it; enables follow the same word
  mdec_write(kData, 0x40000001u);
  EXPECT_EQ(status() & 0xFFFF, 31u);
  mdec_write(kStatus, 0x80000000u);
  EXPECT_EQ(status(), 0x8604FFFFu);
  // low address bits other than 0 reach the status register
  EXPECT_EQ(mdec_read(0x1F801822), 0x8604FFFFu);
}

TEST_F(MdecPorts, TableCommandsExpectTheirWordCounts) {
  struct Case {
    uint32_t command;
    uint32_t words;
  } cases[] = {{0x40000001u, 32}, {0x40000000u, 16}, {0x60000000u, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    mdec_write(kData, c.command);
    EXPECT_EQ(status() & 0xFFFF, c.words - 1);
    EXPECT_NE(status() & (1u << 29), 0u);  // busy
    for (uint32_t i = 0; i + 1 < c.words; ++i) mdec_write(kData, 0x01010101u);
    EXPECT_EQ(status() & 0xFFFF, 0u);      // one word missing
    mdec_write(kData, 0x01010101u);
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(status() & (1u << 29), 0u);
    EXPECT_EQ(state().busy, 0);
  }
}

TEST_F(MdecPorts, QuantisationAndScaleTablesLandAsStored) {
  // four consecutive byte values from b, modulo 256
  const auto bytes_from = [](uint32_t b) {
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; ++i) w |= ((b + i) & 0xFF) << (8 * i);
    return w;
  };
  std::vector<uint32_t> words{0x40000001u};
  for (uint32_t i = 0; i < 32; ++i) words.push_back(bytes_from(4 * i));  // bytes 0..127
  words.push_back(0x40000000u);  // luma only: bytes 200.. copied to chroma
  for (uint32_t i = 0; i < 16; ++i) words.push_back(bytes_from(200 + 4 * i));
  feed(std::vector<uint32_t>(words.begin(), words.begin() + 33));
  std::vector<uint8_t> s = snapshot();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(s[68 + i], i);
    EXPECT_EQ(s[132 + i], 64 + i);
  }
  feed(std::vector<uint32_t>(words.begin() + 33, words.end()));
  s = snapshot();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(s[68 + i], static_cast<uint8_t>(200 + i));
    EXPECT_EQ(s[132 + i], static_cast<uint8_t>(200 + i));
  }

  // scale: halfword i = 8 * i - 9 (row i / 8, column i % 8) is stored >> 3
  // (arithmetic) at (i % 8) * 8 + i / 8
  std::vector<uint32_t> scale{0x60000000u};
  for (int i = 0; i < 64; i += 2) {
    const uint16_t a = static_cast<uint16_t>(8 * i - 9), b = static_cast<uint16_t>(8 * (i + 1) - 9);
    scale.push_back(a | static_cast<uint32_t>(b) << 16);
  }
  feed(scale);
  s = snapshot();
  for (int i = 0; i < 64; ++i) {
    const int stored = (i % 8) * 8 + i / 8;
    const int16_t v = static_cast<int16_t>(s[196 + 2 * stored] | s[197 + 2 * stored] << 8);
    EXPECT_EQ(v, (8 * i - 9) >> 3) << i;
  }
}

TEST_F(MdecPorts, DecodeOfSixFlatBlocksAndDrain) {
  const std::vector<uint32_t> mb = flat_macroblock_words(0x0000);
  mdec_write(kData, 0x38000006u);
  EXPECT_EQ(status() & 0xFFFF, 5u);
  EXPECT_EQ(status() >> 25 & 3, 3u);
  const uint32_t decodes = mdec_get_decode_count();
  for (int i = 0; i < 5; ++i) mdec_write(kData, mb[i]);
  EXPECT_EQ(mdec_get_decode_count(), decodes);
  EXPECT_EQ(mdec_dma_read_ready(), 0);
  mdec_write(kData, mb[5]);
  EXPECT_EQ(mdec_get_decode_count(), decodes + 1);
  uint32_t st = status();
  EXPECT_EQ(st & 0x80000000u, 0u);          // output pending
  EXPECT_EQ(st & 0x40000000u, 0u);          // the data-in FIFO is not full
  EXPECT_NE(st & 0x20000000u, 0u);          // more than 128 bytes pending
  EXPECT_EQ(mdec_dma_write_ready(), 0);     // not busy, still no input
  EXPECT_EQ(mdec_dma_read_ready(), 1);
  mdec_write(kStatus, 0x20000000u);
  EXPECT_NE(status() & (1u << 27), 0u);     // data-out request
  // scale table all zero after start: every sample 0 -> 15-bit 0x4210
  const std::vector<uint32_t> out = drain();
  ASSERT_EQ(out.size(), 128u);
  for (uint32_t w : out) ASSERT_EQ(w, 0x42104210u);
  EXPECT_EQ(status() & 0x80000000u, 0x80000000u);
  EXPECT_EQ(mdec_dma_write_ready(), 1);
  expect_fields(state(), {{&MdecDebugState::last_result, 1},
                          {&MdecDebugState::blocks_produced, 1},
                          {&MdecDebugState::blocks_started, 6},
                          {&MdecDebugState::last_halfwords, 12},
                          {&MdecDebugState::out_words_read, 128},
                          {&MdecDebugState::out_reads_past_end, 0}});
  // reading with nothing pending gives 0 and counts
  EXPECT_EQ(mdec_read(kData), 0u);
  EXPECT_EQ(state().out_reads_past_end, 1u);
}

// Words written while output is pending wait in the 32-word data-in FIFO
// and go in, in order, once the output has been read; the FIFO reports full
// (status bit 30) at 32 words and a word beyond that is lost. The data-in
// request (bit 28) and the DMA readiness wait until the FIFO is empty.
struct FifoCase {
  const char* name;
  uint32_t queued;     // words of a colour quantisation command (32 parameter words) written meanwhile
  uint32_t full;       // status bit 30 then
  uint32_t remaining;  // status bits 0-15 after the drain: parameter words missing, minus 1
};

const FifoCase kFifoCases[] = {
    {"CommandOnly", 1, 0, 31},           {"HalfTheTable", 16, 0, 16},
    {"ThirtyOneWords", 31, 0, 1},        {"ThirtyTwoWordsFillIt", 32, 1, 0},
    {"ThirtyThirdWordIsLost", 33, 1, 0},  // taken, it would have completed the command
};

TEST_F(MdecPorts, WritesWhileOutputPendingWaitInTheFifo) {
  for (const FifoCase& c : kFifoCases) {
    SCOPED_TRACE(c.name);
    mdec_init();
    mdec_write(kStatus, 0x40000000u);  // data-in requests on
    feed({0x38000006u});
    feed(flat_macroblock_words(0));
    ASSERT_EQ(status() & 0x50000000u, 0u) << "output pending: no request, FIFO empty";
    feed({0x40000001u});
    for (uint32_t i = 1; i < c.queued; ++i) feed({0x01010101u * i});
    const uint32_t st = status();
    EXPECT_EQ(st >> 30 & 1, c.full);
    EXPECT_EQ(state().input_full, c.full);
    EXPECT_EQ(st >> 28 & 1, 0u);
    EXPECT_NE(st & 0x20000000u, 0u) << "busy while words wait";
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(state().command, 0x38000006u) << "the decoder has not seen the new command yet";

    EXPECT_EQ(drain().size(), 128u);
    const uint32_t after = status();
    EXPECT_EQ(state().command, 0x40000001u);
    EXPECT_EQ(after & 0xFFFF, c.remaining);
    EXPECT_EQ(after >> 30 & 1, 0u);
    EXPECT_EQ(after >> 28 & 1, 1u) << "data-in request with the FIFO empty";
    EXPECT_EQ(mdec_dma_write_ready(), 1);
  }
}

TEST_F(MdecPorts, DepthsProduceTheirSizesAndResults) {
  struct Case {
    const char* name;
    uint32_t command_bits;
    std::vector<uint32_t> params;
    uint32_t words_out, result, produced, started;
    uint32_t first_word;
  } cases[] = {
      {"15-bit, two macroblocks", 0x38000000u, {}, 256, 1, 2, 12, 0x42104210u},
      {"24-bit, one macroblock", 0x30000000u, {}, 192, 1, 1, 6, 0x80808080u},
      {"15-bit signed with bit 15", 0x3E000000u, {}, 128, 1, 1, 6, 0x80008000u},
      {"8-bit, two blocks", 0x28000000u, {0xFE000000u, 0xFE000000u}, 32, 1, 2, 2, 0x80808080u},
      {"4-bit, three blocks", 0x20000000u, {0xFE000000u, 0xFE000000u, 0xFE000000u}, 24, 1, 3, 3, 0x88888888u},
      {"4-bit signed", 0x24000000u, {0xFE000000u}, 8, 1, 1, 1, 0x00000000u},
      // trailing filler: the next block fails at the end of the data
      {"8-bit with filler", 0x28000000u, {0xFE000000u, 0xFE00FE00u}, 16, 4, 1, 1, 0x80808080u},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.params.empty()) {
      const int mbs = c.words_out == 256 ? 2 : 1;
      for (int i = 0; i < mbs; ++i) {
        const std::vector<uint32_t> mb = flat_macroblock_words(0);
        c.params.insert(c.params.end(), mb.begin(), mb.end());
      }
    }
    mdec_write(kData, c.command_bits | static_cast<uint32_t>(c.params.size()));
    feed(c.params);
    const MdecDebugState d = state();
    EXPECT_EQ(d.last_result, c.result);
    EXPECT_EQ(d.blocks_produced, c.produced);
    EXPECT_EQ(d.blocks_started, c.started);
    const std::vector<uint32_t> out = drain();
    ASSERT_EQ(out.size(), c.words_out);
    EXPECT_EQ(out[0], c.first_word);
  }
}

TEST_F(MdecPorts, StreamEndingInsideAMacroblockKeepsEarlierOnes) {
  std::vector<uint32_t> params;
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint32_t> mb = flat_macroblock_words(0);
    params.insert(params.end(), mb.begin(), mb.end());
  }
  params.insert(params.end(), 3, 0xFE000000u);  // Cr, Cb, Y1 of a third
  mdec_write(kData, 0x38000000u | static_cast<uint32_t>(params.size()));
  feed(params);
  MdecDebugState d = state();
  EXPECT_EQ(d.last_result, 5u);  // Y2 failed
  EXPECT_EQ(d.blocks_produced, 2u);
  EXPECT_EQ(d.blocks_started, 15u);
  EXPECT_EQ(d.last_stop_position, 30u);
  EXPECT_EQ(drain().size(), 256u);

  // trailing filler after a complete macroblock: result 2, output complete
  params = flat_macroblock_words(0);
  params.push_back(0xFE00FE00u);
  mdec_write(kData, 0x38000000u | static_cast<uint32_t>(params.size()));
  feed(params);
  d = state();
  EXPECT_EQ(d.last_result, 2u);
  EXPECT_EQ(drain().size(), 128u);
}

TEST_F(MdecPorts, UnknownCommandsAndEmptyDecodesAreIgnored) {
  const uint32_t decodes = mdec_get_decode_count();
  for (uint32_t cmd : {0x00000000u, 0x80000010u, 0xA0000010u, 0xC0000010u, 0xE0000010u, 0x30000000u}) {
    SCOPED_TRACE(cmd);
    mdec_write(kData, cmd);
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(state().busy, 0);
    EXPECT_EQ(mdec_dma_write_ready(), 1);
  }
  EXPECT_EQ(mdec_get_decode_count(), decodes);
  // the next word is a command again
  feed({0x38000006u});
  EXPECT_EQ(status() & 0xFFFF, 5u);
}

TEST_F(MdecPorts, LastPartialWordReadsZeroHighBytes) {
  // A 6-byte output can only come from a restored section.
  std::vector<uint8_t> s = snapshot();
  ASSERT_EQ(s.size(), 340u);
  put32(s, 328, 6);
  for (uint8_t b = 1; b <= 6; ++b) s.push_back(b);
  ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
  EXPECT_EQ(mdec_dma_read_word(), 0x04030201u);
  EXPECT_EQ(mdec_dma_read_word(), 0x00000605u);
  const MdecDebugState d = state();
  EXPECT_EQ(d.out_length, 0u);
  EXPECT_EQ(d.out_position, 0u);
  EXPECT_EQ(d.out_reads_past_end, 0u);
  EXPECT_EQ(mdec_dma_read_ready(), 0);
}

TEST_F(MdecPorts, RecentActivityWindow) {
  psx_cycle_count = 5000000;
  EXPECT_EQ(mdec_recently_active(8), 0);
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  // monochrome decodes are not movie activity
  feed({0x28000001u, 0xFE000000u});
  drain();
  EXPECT_EQ(mdec_recently_active(8), 0);

  feed({0x38000006u});
  feed(flat_macroblock_words(0));
  drain();
  EXPECT_EQ(mdec_recently_active(8), 1);
  psx_cycle_count = 5000000 + 2878848;
  EXPECT_EQ(mdec_recently_active(8), 1);
  EXPECT_EQ(mdec_color_age_cycles(), 2878848);
  psx_cycle_count += 1;
  EXPECT_EQ(mdec_recently_active(8), 0);
  EXPECT_EQ(mdec_recently_active(10), 1);
  EXPECT_EQ(mdec_recently_active(0xFFFFFFFFu), 1);  // product taken in 64 bits
  psx_cycle_count = 4999999;                        // clock behind the decode
  EXPECT_EQ(mdec_recently_active(8), 0);
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  // a guest reset of the decoder does not forget that a movie played
  psx_cycle_count = 5000100;
  mdec_write(kStatus, 0x80000000u);
  EXPECT_EQ(mdec_color_age_cycles(), 100);
}

// Output words of a whole word sequence fed through the data port, draining
// whenever output is pending (as a guest polling the status would).
std::vector<uint32_t> run_through_port(const std::vector<uint32_t>& words) {
  std::vector<uint32_t> out;
  for (uint32_t w : words) {
    while (mdec_dma_read_ready()) out.push_back(mdec_read(kData));
    mdec_write(kData, w);
  }
  while (mdec_dma_read_ready()) out.push_back(mdec_read(kData));
  return out;
}

// The same through the DMA word ports with the given run lengths.
std::vector<uint32_t> run_through_dma(const std::vector<uint32_t>& words, uint32_t in_run, uint32_t out_run) {
  std::vector<uint32_t> out, buf(out_run);
  size_t pos = 0;
  int idle = 0;
  while (pos < words.size() || mdec_dma_read_ready()) {
    uint32_t got = 0;
    while ((got = mdec_dma_read_words(buf.data(), out_run)) != 0) out.insert(out.end(), buf.begin(), buf.begin() + got);
    if (pos < words.size()) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(in_run, words.size() - pos));
      const uint32_t taken = mdec_dma_write_words(words.data() + pos, n);
      pos += taken;
      idle = taken ? 0 : idle + 1;
      if (idle > 2) break;  // stuck: the comparison below will show it
    }
  }
  return out;
}

TEST_F(MdecPorts, DmaWordPortsMatchTheDataPort) {
  const kelvantor::test::MdecEncoderTables tables = kelvantor::test::mdec_encoder_default_tables();
  const std::vector<uint8_t> pic = kelvantor::test::mdec_test_picture(48, 32);
  const std::vector<uint16_t> stream = kelvantor::test::mdec_encode_picture(pic.data(), 48, 32, tables);
  std::vector<uint32_t> words = kelvantor::test::mdec_encoder_table_commands(tables);
  for (uint32_t depth : {2u, 3u, 0u, 1u}) {
    const std::vector<uint32_t> cmd = kelvantor::test::mdec_encoder_decode_command(stream, depth, depth == 3);
    words.insert(words.end(), cmd.begin(), cmd.end());
    words.push_back(0x00000000u);  // an ignored command between decodes
  }
  mdec_init();
  const std::vector<uint32_t> expected = run_through_port(words);
  // 6 macroblocks: 24-bit 6 x 192 words, 15-bit 6 x 128; the monochrome
  // decodes stop at the first chroma-sized block boundary they fail on
  ASSERT_GE(expected.size(), 6u * 192 + 6u * 128);

  struct Runs {
    uint32_t in, out;
  } runs[] = {{1, 1}, {3, 7}, {64, 5}, {1000, 1000}, {100000, 16}};
  for (const Runs& r : runs) {
    SCOPED_TRACE(r.in);
    mdec_init();
    EXPECT_EQ(run_through_dma(words, r.in, r.out), expected);
  }

  // single words through the one-word port, gated by readiness
  mdec_init();
  std::vector<uint32_t> out;
  for (size_t i = 0; i < words.size();) {
    if (mdec_dma_read_ready()) {
      out.push_back(mdec_dma_read_word());
    } else {
      ASSERT_EQ(mdec_dma_write_ready(), 1);
      mdec_dma_write_word(words[i++]);
    }
  }
  while (mdec_dma_read_ready()) out.push_back(mdec_dma_read_word());
  EXPECT_EQ(out, expected);
}

TEST_F(MdecPorts, BulkInputStopsAtADecodeThatProducesOutput) {
  std::vector<uint32_t> words{0x38000006u};
  const std::vector<uint32_t> mb = flat_macroblock_words(0);
  words.insert(words.end(), mb.begin(), mb.end());
  words.push_back(0x38000006u);
  words.insert(words.end(), mb.begin(), mb.end());
  EXPECT_EQ(mdec_dma_write_words(words.data(), static_cast<uint32_t>(words.size())), 7u);
  EXPECT_EQ(mdec_dma_write_words(words.data() + 7, 7), 0u);  // output pending
  std::vector<uint32_t> out(200);
  EXPECT_EQ(mdec_dma_read_words(out.data(), 200), 128u);     // stops when empty
  EXPECT_EQ(mdec_dma_write_words(words.data() + 7, 7), 7u);
  EXPECT_EQ(mdec_dma_read_words(out.data(), 200), 128u);
  // a run that ends inside a parameter word pair keeps the count exact
  EXPECT_EQ(mdec_dma_write_words(words.data(), 4), 4u);
  EXPECT_EQ(status() & 0xFFFF, 2u);
}

TEST_F(MdecPorts, RandomWordStreamsNeverWedgeTheDecoder) {
  // Garbage commands and parameters: every decode ends, its output drains,
  // and the status always agrees with the DMA readiness.
  uint32_t rng = 4242;
  auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
  for (int n = 0; n < 200000; ++n) {
    uint32_t w = next();
    if (n % 50 == 0) w = (w & 0xFE000000u) | (w & 0x3F);  // a command with a short parameter list
    mdec_write(kData, w);
    const uint32_t st = status();
    ASSERT_EQ((st >> 31) & 1, mdec_dma_read_ready() ? 0u : 1u);
    // bit 30 reports a full data-in FIFO; the decoder takes words from DMA
    // only when nothing waits there
    ASSERT_EQ((st >> 30) & 1, state().input_full);
    if (mdec_dma_write_ready()) ASSERT_EQ((st >> 30) & 1, 0u);
    if (mdec_dma_read_ready()) {
      const MdecDebugState d = state();
      ASSERT_EQ(d.out_length % 4, 0u);
      ASSERT_GE(d.last_result, 1u);
      ASSERT_LE(d.last_result, 7u);
      ASSERT_LE(d.last_stop_position, d.last_halfwords);
      drain();
    }
  }
  mdec_write(kStatus, 0x80000000u);
  EXPECT_EQ(status(), 0x8604FFFFu);
}

TEST_F(MdecPorts, DebugMarksAndEvents) {
  // the debug server reads the record as 21 words in this order
  static_assert(sizeof(MdecDebugState) == 22 * 4);
  static_assert(offsetof(MdecDebugState, busy) == 8 * 4);
  static_assert(offsetof(MdecDebugState, last_status) == 12 * 4);
  static_assert(offsetof(MdecDebugState, out_reads_past_end) == 20 * 4);
  feed({0x38000006u, 0xFE000000u});
  expect_fields(state(), {{&MdecDebugState::command, 0x38000006u},
                          {&MdecDebugState::param_capacity, 12},
                          {&MdecDebugState::param_count, 2},
                          {&MdecDebugState::busy, 1},
                          {&MdecDebugState::depth, 3},
                          {&MdecDebugState::current_block, 4}});
  mdec_debug_dma_in_start(0x100);
  mdec_debug_dma_in_end(0x100, 37);
  mdec_debug_dma_in_end(0x200, 5);
  mdec_debug_dma_out_start(0x300, 12);
  mdec_debug_dma_out_end(0x300, 12);
  EXPECT_EQ(state().dma_words_in, 42u);
  EXPECT_EQ(mdec_debug_get_event_total(), 0u);
  uint8_t buf[16] = {};
  EXPECT_EQ(mdec_debug_copy_events(buf, 1), 0u);
  EXPECT_EQ(mdec_source_active(), 0);
}

}  // namespace

namespace {

TEST(MdecStartup, UnknownComparisonModelIsRefused) {
  for (const char* model : {"no-such-model", "octoshock-2.3 ", "OCTOSHOCK-2.3"}) {
    EXPECT_EXIT(
        {
          setenv("PSX_MDEC_SOURCE_MODEL", model, 1);
          mdec_init();
        },
        ::testing::ExitedWithCode(2), "\\[mdec-source\\] unknown model") << model;
  }
  // empty means off
  setenv("PSX_MDEC_SOURCE_MODEL", "", 1);
  mdec_init();
  unsetenv("PSX_MDEC_SOURCE_MODEL");
  EXPECT_EQ(mdec_read(kStatus), 0x8604FFFFu);
  EXPECT_EQ(mdec_source_active(), 0);
}

}  // namespace

}  // namespace mdec_ports_test
