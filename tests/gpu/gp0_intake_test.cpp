// GP0 word intake: command lengths, immediate and collected commands,
// polylines and their terminators, refused codes and the GPU interrupt
// request.
#include "gp0_fixture.h"

#include <algorithm>

#include "core/interrupts.h"

namespace {

constexpr uint32_t kFiller = 0xE6000001u;  // a mask command if ever executed
constexpr uint32_t kProbe = 0xE6000003u;   // the word after a command

TEST_F(Gp0Test, WordCountTableCoversEveryCommandByte) {
  struct Range {
    int lo, hi, words;
  } table[] = {{0x00, 0x01, 1},  {0x02, 0x02, 3},  {0x03, 0x1F, 1},  {0x20, 0x23, 4},  {0x24, 0x27, 7},
               {0x28, 0x2B, 5},  {0x2C, 0x2F, 9},  {0x30, 0x33, 6},  {0x34, 0x37, 9},  {0x38, 0x3B, 8},
               {0x3C, 0x3F, 12}, {0x40, 0x47, 3},  {0x48, 0x4F, -1}, {0x50, 0x57, 4},  {0x58, 0x5F, -1},
               {0x60, 0x63, 3},  {0x64, 0x67, 4},  {0x68, 0x6B, 2},  {0x6C, 0x6F, 3},  {0x70, 0x73, 2},
               {0x74, 0x77, 3},  {0x78, 0x7B, 2},  {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},  {0xA0, 0xDF, 3},
               {0xE0, 0xEF, 1},  {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1}};
  int next = 0;
  for (const Range& r : table) {
    ASSERT_EQ(r.lo, next) << "table gap";
    for (int c = r.lo; c <= r.hi; ++c) EXPECT_EQ(gpu_gp0_command_word_count(uint32_t(c)), r.words) << std::hex << c;
    next = r.hi + 1;
  }
  EXPECT_EQ(next, 256);
}

TEST_F(Gp0Test, CollectorTakesExactlyTheCommandsWords) {
  // Each command is sent with filler words that would change the mask bits
  // if the collector ran one as a command; the probe after the command must
  // be the next command.
  auto& rec = record();
  for (int c = 0; c < 256; ++c) {
    const int n = gpu_gp0_command_word_count(uint32_t(c));
    if (n <= 0 || (c >= 0xA0 && c <= 0xBF)) continue;  // polylines, refused codes, uploads
    SCOPED_TRACE(c);
    rec.clear();
    gpu_write_gp0(uint32_t(c) << 24);
    for (int i = 1; i < n; ++i) gpu_write_gp0(kFiller);
    gpu_write_gp0(kProbe);
    const Calls calls = rec.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "set_mask_bits(1, 1)");
    if (c != 0xE6) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_mask_bits(1, 0)"), 0);
    }
    gp0({0xE6000000u});
  }
}

TEST_F(Gp0Test, ImmediateAndCollectedCommands) {
  record();
  EXPECT_EQ(calls_for({0xE6000001u}), Calls{"set_mask_bits(1, 0)"});
  EXPECT_TRUE(calls_for({0x020000F8u, xy(32, 4)}).empty());
  EXPECT_EQ(calls_for({0x00020003u}), Calls{"fill_rect(32, 4, 16, 2, 31)"});
}

TEST_F(Gp0Test, MonochromePolylineEndsOnlyAfterTwoVertices) {
  record();
  gp0({0xE5000000u | (5u & 0x7FF) | ((uint32_t(-3) & 0x7FF) << 11)});  // offset (5, -3)
  // The terminator pattern as the second vertex is a vertex at (0, 0).
  const Calls calls = calls_for({0x480000F8u, xy(0, 0), 0x50005000u, xy(10, 5), 0x55555555u, kProbe});
  EXPECT_EQ(calls, (Calls{"set_semi_transparency(0, 0)", "draw_line(5, -3, 5, -3, 31)", "draw_line(5, -3, 15, 2, 31)",
                          "set_mask_bits(1, 1)"}));
}

TEST_F(Gp0Test, PolylineSegmentsTooLongAreSkippedButContinue) {
  record();
  // semi-transparent (bit 25), green; segments 1024 wide or 512 high are
  // skipped, but their end is the next segment's start
  const Calls calls = calls_for(
      {0x4A00F800u, xy(-512, 0), xy(512, 0), xy(600, 10), xy(600, 522), xy(600, 11), 0x50005000u, kProbe});
  EXPECT_EQ(calls, (Calls{"set_semi_transparency(1, 0)", "draw_line(512, 0, 600, 10, 992)",
                          "draw_line(600, 522, 600, 11, 992)", "set_mask_bits(1, 1)"}));
}

TEST_F(Gp0Test, ShadedPolylineTerminatorRules) {
  record();
  // A terminator in place of the first colour is a colour; after a segment a
  // terminator in place of a colour ends the line.
  const uint16_t c1 = 10 | 10 << 5 | 10 << 10;
  const Calls calls = calls_for({0x580000F8u, xy(1, 1), 0x55555555u, xy(9, 1), 0x50005000u, kProbe});
  EXPECT_EQ(calls, (Calls{"set_semi_transparency(0, 0)", "draw_shaded_line(1, 1, 31, 9, 1, " + std::to_string(c1) + ")",
                          "set_mask_bits(1, 1)"}));
  // Two segments: colours carry over from segment to segment.
  const Calls two = calls_for({0x58F80000u, xy(0, 0), 0x0000F800u, xy(4, 0), 0x000000F8u, xy(4, 4), 0x55555555u});
  EXPECT_EQ(two, (Calls{"set_semi_transparency(0, 0)", "draw_shaded_line(0, 0, 31744, 4, 0, 992)",
                        "draw_shaded_line(4, 0, 992, 4, 4, 31)"}));
}

TEST_F(Gp0Test, RefusedCodesHaltWithTheCommand) {
  for (uint32_t c : {0xF0u, 0xF7u, 0xFEu}) {
    char want[96];
    std::snprintf(want, sizeof want, "GPU GP0 unknown command 0x%02X (word 0x%08X)", c, (c << 24) | 0x1234u);
    EXPECT_EQ(halt_message({(c << 24) | 0x1234u}), want);
    gpu_init();
  }
  // Polyline codes are never complete commands for the decoder.
  try {
    gp0_dispatch_command(0x4C);
    ADD_FAILURE() << "no halt";
  } catch (const GpuHalted& h) {
    EXPECT_STREQ(h.what(), "GPU GP0 unimplemented command 0x4C (word 0x00000000)");
  }
  EXPECT_EQ(halt_message({0xE0000000u, 0xFF000000u, 0x03000000u}), "") << "no-operation codes";
}

TEST_F(Gp0Test, InterruptRequestSetsStatusUntilAcknowledged) {
  i_stat = 0;
  EXPECT_EQ(gpu_read_gpustat() & (1u << 24), 0u);
  gp0({0x1F000000u});
  EXPECT_NE(gpu_read_gpustat() & (1u << 24), 0u);
  EXPECT_NE(i_stat & (1u << PSX_IRQ_GPU), 0u);
  gpu_write_gp1(0x02000000u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 24), 0u);
  i_stat = 0;
}

TEST_F(Gp0Test, ResetCommandAbandonsAnUpload) {
  auto& rec = record();
  gp0({0xA0000000u, xy(0, 0), xy(4, 4)});
  EXPECT_EQ(gpu_dma_vram_upload_words(), 8);
  gp0({0x11112222u});
  gpu_write_gp1(0x01000000u);
  EXPECT_EQ(gpu_dma_vram_upload_words(), 0);
  rec.clear();
  gp0({kProbe});
  EXPECT_EQ(rec.calls(), Calls{"set_mask_bits(1, 1)"}) << "the collector is idle again";
}

TEST_F(Gp0Test, ResetCommandLeavesAReadRunningButFullResetEndsIt) {
  gp0({0xC0000000u, xy(0, 0), xy(4, 4)});
  gpu_write_gp1(0x01000000u);
  EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
  gpu_write_gp1(0x00000000u);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
}

}  // namespace
