// GPU core: GPUSTAT, GP1 commands, GPUREAD info answers and display info.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "gpu/gpu_internal.h"

namespace {

struct Halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_on_halt(const char* message) { throw Halted(message ? message : ""); }

class GpuRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_GPU_DMA_MODEL");
    old_hook_ = psx_fatal_halt_set_hook(throw_on_halt);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    // The display-start record outlives a GPU init: start from an empty one.
    gpu_core::ws_fb_n = 0;
    for (int32_t &x : gpu_core::ws_fb_base) x = 0;
  }
  void TearDown() override {
    psx_fatal_halt_set_hook(old_hook_);
    unsetenv("PSX_GPU_DMA_MODEL");
  }
  static void gp1(uint32_t cmd, uint32_t arg) { gpu_write_gp1((cmd << 24) | arg); }
  static std::string halt_message(uint32_t word) {
    try {
      gpu_write_gp1(word);
    } catch (const Halted& h) {
      return h.what();
    }
    return "";
  }
  PsxFatalHaltHook old_hook_ = nullptr;
};

TEST_F(GpuRegisters, StatusAfterInitAndPowerOnStandard) {
  EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
  gpu_set_power_on_video_mode(1);
  EXPECT_EQ(gpu_read_gpustat(), (1u << 20) | (1u << 23) | (1u << 26) | (1u << 28));
  EXPECT_EQ(gpu_video_standard_is_pal(), 1);
  // A soft reset goes back to NTSC until the guest picks the mode; a new
  // machine start keeps the power-on standard.
  gp1(0x00, 0);
  EXPECT_EQ(gpu_video_standard_is_pal(), 0);
  gpu_init();
  EXPECT_EQ(gpu_video_standard_is_pal(), 1);
  gpu_set_power_on_video_mode(0);
}

TEST_F(GpuRegisters, DisplayControlFieldsLandInStatus) {
  struct Case {
    uint32_t cmd, arg, mask, bits;
  } cases[] = {
      {0x03, 0, 1u << 23, 0},                     // display enabled
      {0x04, 2, 0x3u << 29 | 1u << 25, 2u << 29 | 1u << 25},
      {0x04, 0, 0x3u << 29 | 1u << 25, 0},
      {0x08, 0x7F, 0x7Fu << 16, 1u << 16 | 3u << 17 | 1u << 19 | 1u << 20 | 1u << 21 | 1u << 22},
      {0x08, 0x80, 1u << 14, 1u << 14},           // reverse flag
  };
  for (const auto& c : cases) {
    gpu_init();
    gp1(c.cmd, c.arg);
    EXPECT_EQ(gpu_read_gpustat() & c.mask, c.bits) << std::hex << "GP1(" << c.cmd << ") arg " << c.arg;
  }
  gpu_init();
  gp1(0x08, 0x39);  // PAL, 24-bit, interlaced, 256 wide
  EXPECT_EQ(gpu_video_standard_is_pal(), 1);
  EXPECT_EQ(gpu_display_is_depth24(), 1);
  EXPECT_EQ(gpu_display_is_interlaced(), 1);
}

TEST_F(GpuRegisters, InfoCommandsAnswerOnGpuread) {
  EXPECT_EQ(gpu_read_gpuread(), 0u);
  gp1(0x10, 7);
  EXPECT_EQ(gpu_read_gpuread(), 2u);
  EXPECT_EQ(gpu_read_gpuread(), 2u) << "reading does not consume the latch";
  gp1(0x10, 6);
  EXPECT_EQ(gpu_read_gpuread(), 2u) << "nibble 6 leaves the previous value";
  gp1(0x1F, 0x8);  // any of 10h-1Fh, nibble 8
  EXPECT_EQ(gpu_read_gpuread(), 0u);
  gp1(0x10, 0x3);  // draw area top-left after reset
  EXPECT_EQ(gpu_read_gpuread(), 0u);
  gp1(0x10, 0x7);
  gp1(0x10, 0x0);
  EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(GpuRegisters, DisplayStartListKeepsFourDistinctValues) {
  int32_t list[4];
  for (uint32_t x : {0u, 320u, 0u, 640u, 320u}) gp1(0x05, x);
  ASSERT_EQ(gpu_display_start_list(list), 3);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 320);
  EXPECT_EQ(list[2], 640);
  gp1(0x05, 100);
  gp1(0x05, 200 | (5u << 10));
  ASSERT_EQ(gpu_display_start_list(list), 4);
  EXPECT_EQ(list[0], 320) << "the fifth distinct value drops the oldest";
  EXPECT_EQ(list[3], 200);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  EXPECT_EQ(info.display_x, 200);
  EXPECT_EQ(info.display_y, 5);
}

TEST_F(GpuRegisters, VerticalRangeWithInvertedEndsIsStored) {
  gp1(0x07, 100 | (50u << 10));
  int y1 = 0, y2 = 0;
  gpu_get_crtc_debug(nullptr, nullptr, &y1, &y2, nullptr, nullptr);
  EXPECT_EQ(y1, 100);
  EXPECT_EQ(y2, 50);
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  EXPECT_EQ(info.height, 240) << "an inverted range shows the default 240 lines";

  // A reset clears the 24-bit scanout state.
  uint32_t words[3];
  gpu_depth24_on_display_height(200, 1);
  gpu_depth24_snapshot_words(words);
  EXPECT_EQ(words[2], 200u);
  gp1(0x00, 0);
  gpu_depth24_snapshot_words(words);
  EXPECT_EQ(words[2], 0u);
}

TEST_F(GpuRegisters, TwentyFourBitCropSettingShapesTheScreen) {
  gp1(0x08, 0x19);  // PAL 24-bit
  gp1(0x07, 40 | (300u << 10));
  GpuDisplayInfo d;
  gpu_set_depth24_crop_to_picture(1);
  gpu_get_display_info(&d);
  EXPECT_EQ(d.height, 260);
  EXPECT_EQ(d.screen_height, 260);
  EXPECT_EQ(d.screen_origin_y, 0);
  gpu_set_depth24_crop_to_picture(0);
  gpu_get_display_info(&d);
  EXPECT_EQ(d.screen_height, 288);
  EXPECT_EQ(d.screen_origin_y, 20);
}

TEST_F(GpuRegisters, DepthChangeDropsTheUploaded24BitSpan) {
  gp1(0x08, 0x11);
  gpu_depth24_on_upload(0, 0, 480, 240, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320);
  gp1(0x08, 0x11);  // the same depth keeps the span
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320);
  gp1(0x08, 0x01);
  gp1(0x08, 0x11);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
}

// GP1 words for the display-info cases: hres code, x1, x2, y1, y2, PAL, 480.
struct DisplayCase {
  uint32_t mode;  // GP1(08) argument
  int x1, x2, y1, y2;
  GpuDisplayInfo expect;
};

TEST_F(GpuRegisters, DisplayInfoWorkedExamples) {
  const DisplayCase cases[] = {
      // NTSC 320 x 240, the common set-up.
      {0x01, 0x260, 0xC60, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
      // 640 wide from the dot-clock range; range 608..3168 gives 640.
      {0x03, 608, 3168, 16, 256, {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}},
      // x2 <= x1 gives the mode's default width.
      {0x03, 3000, 3000, 16, 256, {0, 0, 640, 240, 240, 0, 0, 0, 0, 1}},
      // 368 mode uses divider 7: (2560 / 7 + 2) & ~3 = 364.
      {0x40, 608, 3168, 16, 256, {0, 0, 364, 240, 240, 0, 0, 0, 0, 1}},
      // Tiny range: (3 / 10 + 2) & ~3 = 0 becomes 4.
      {0x00, 100, 103, 16, 256, {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}},
      // A range starting above the first visible line is clipped, off centre.
      {0x01, 0x260, 0xC60, 10, 250, {0, 0, 320, 234, 234, 0, 0, -3, 0, 1}},
      // 480-line interlaced NTSC doubles everything.
      {0x25, 0x260, 0xC60, 16, 256, {0, 0, 320, 480, 480, 0, 0, 0, 0, 1}},
      // PAL 288 lines from 20..308, 24-bit: screen 288, origin 0.
      {0x19, 0x260, 0xC60, 20, 308, {0, 0, 320, 288, 288, 0, 0, 1, 1, 1}},
      // PAL 24-bit with a later start: origin 20 inside a 288-line screen.
      {0x19, 0x260, 0xC60, 40, 300, {0, 0, 320, 260, 288, 20, 0, 7, 1, 1}},
      // NTSC 24-bit starting at line 10: 6 clipped lines reported.
      {0x11, 0x260, 0xC60, 10, 200, {0, 0, 320, 184, 240, 0, 6, -28, 1, 1}},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const auto& c = cases[i];
    gpu_init();
    gp1(0x08, c.mode);
    gp1(0x06, uint32_t(c.x1) | uint32_t(c.x2) << 12);
    gp1(0x07, uint32_t(c.y1) | uint32_t(c.y2) << 10);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    const auto& e = c.expect;
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(d.width, e.width);
    EXPECT_EQ(d.height, e.height);
    EXPECT_EQ(d.screen_height, e.screen_height);
    EXPECT_EQ(d.screen_origin_y, e.screen_origin_y);
    EXPECT_EQ(d.clip_top, e.clip_top);
    EXPECT_EQ(d.screen_offset_y, e.screen_offset_y);
    EXPECT_EQ(d.depth24, e.depth24);
    EXPECT_EQ(d.disabled, e.disabled);
  }
}

TEST_F(GpuRegisters, UnknownCommandsHaltButConsoleCommandsAreAccepted) {
  // The note (GP1(20h) only: GP1(09h) is the texture-disable permission) is
  // printed once per process, so it is looked at in a fresh one
  // (the child runs this test from the top up to the block: nothing before it
  // may send the command): exactly one line, the first time only.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        halt_message(0x09000001u);
        halt_message(0x20000501u);
        halt_message(0x09000000u);
        halt_message(0x20000504u);
        const std::string out = testing::internal::GetCapturedStdout();
        std::fprintf(stderr, "[%s]", out.c_str());
        std::exit(out == "kelvantor: GPU GP1 command 0x20 accepted without effect\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_EQ(halt_message(0x0A000000u), "GPU GP1 unknown command 0x0A (word 0x0A000000)");
  EXPECT_EQ(halt_message(0x3F123456u), "GPU GP1 unknown command 0x3F (word 0x3F123456)");
  EXPECT_EQ(halt_message(0x0F000001u), "GPU GP1 unknown command 0x0F (word 0x0F000001)");
  // Bits 30-31 are not part of the command number.
  EXPECT_EQ(halt_message(0xC3000000u), "");
  const uint32_t before = gpu_read_gpustat();
  EXPECT_EQ(halt_message(0x09000001u), "");
  EXPECT_EQ(halt_message(0x20000501u), "");
  EXPECT_EQ(halt_message(0x09000000u), "");
  EXPECT_EQ(gpu_read_gpustat() & ~(1u << 23), before & ~(1u << 23));
}

TEST_F(GpuRegisters, SkippedRowFollowsInterlacedFieldAndDisplayStart) {
  EXPECT_EQ(gpu_raster_skipped_row(), -1);
  gp1(0x08, 0x04);  // 480 lines without interlace
  EXPECT_EQ(gpu_raster_skipped_row(), -1);
  gp1(0x08, 0x24);  // 480 lines interlaced
  EXPECT_EQ(gpu_raster_skipped_row(), 0);
  gp1(0x05, 1u << 10);  // display start y = 1
  EXPECT_EQ(gpu_raster_skipped_row(), 1);
  gpu_vblank_tick();  // the odd/even flag toggles
  EXPECT_EQ(gpu_raster_skipped_row(), 0);
  interrupts_set_cycles_since_vblank(300000);  // past the blanking lines
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13 | 1u << 31), 1u << 31) << "field is the inverse of the odd/even flag";
  gpu_vblank_tick();
  EXPECT_EQ(gpu_read_gpustat() & (1u << 13 | 1u << 31), 1u << 13);
  interrupts_init();
}

TEST_F(GpuRegisters, VideoStandardDrivesGuestTiming) {
  gpu_set_power_on_video_mode(1);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  gp1(0x00, 0);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u) << "a soft reset selects NTSC timing";
  gp1(0x08, 0x08);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  gpu_set_power_on_video_mode(0);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

TEST_F(GpuRegisters, OddLineBitReadsZeroInVerticalBlankingOfInterlacedPictures) {
  interrupts_init();
  gp1(0x08, 0x24);  // NTSC 480 lines interlaced, range 16..256: 23 blank lines
  gpu_vblank_tick();
  struct Case {
    uint32_t since;
    uint32_t bit31;
  } cases[] = {{0, 0}, {49000, 0}, {49400, 1u << 31}, {300000, 1u << 31}};
  for (const auto& c : cases) {
    interrupts_set_cycles_since_vblank(c.since);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 31), c.bit31) << c.since;
  }
  gp1(0x08, 0x20);  // interlaced but 240 lines: the bit is the plain flag
  interrupts_set_cycles_since_vblank(0);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 31), 1u << 31);
  interrupts_init();
}

// The comparison profiles run console test programs: there the numbers the
// standard model halts on are taken as the console takes them, changing
// nothing.
TEST_F(GpuRegisters, ComparisonProfilesTakeEveryGp1NumberAsTheConsoleDoes) {
  setenv("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload", 1);
  setenv("PSX_INPUT_ROUTE_FILE", "/tmp/route", 1);
  gpu_init();
  unsetenv("PSX_INPUT_ROUTE_FILE");
  gp1(0x08, 0x01);
  const uint32_t before = gpu_read_gpustat();
  for (uint32_t word : {0x0A000000u, 0x0B000000u, 0x0F000001u, 0x21000000u, 0x3F123456u}) {
    EXPECT_EQ(halt_message(word), "") << std::hex << word;
    EXPECT_EQ(gpu_read_gpustat(), before) << std::hex << word;
  }
}

TEST_F(GpuRegisters, ThousandPollsOnlyWrapTheCounterWithoutTheHack) {
  unsetenv("PSX_POLLHACK_VBLANK");
  const uint32_t first = gpu_read_gpustat();
  for (int i = 0; i < 1200; ++i) EXPECT_EQ(gpu_read_gpustat(), first);
  EXPECT_EQ(gpu_pollhack_fire_count(), 0u);
}

TEST_F(GpuRegisters, InvalidSourceModelHalts) {
  struct Case {
    const char* model;
    const char* route;
  } cases[] = {{"nonsense", "/tmp/route"}, {"octoshock-2.2.2-vram-upload", nullptr}};
  for (const auto& c : cases) {
    setenv("PSX_GPU_DMA_MODEL", c.model, 1);
    if (c.route)
      setenv("PSX_INPUT_ROUTE_FILE", c.route, 1);
    else
      unsetenv("PSX_INPUT_ROUTE_FILE");
    std::string message;
    try {
      gpu_init();
    } catch (const Halted& h) {
      message = h.what();
    }
    EXPECT_EQ(message, "invalid source GPU configuration") << c.model;
  }
  unsetenv("PSX_INPUT_ROUTE_FILE");
}

TEST_F(GpuRegisters, ObserverStateAndVramAccessors) {
  gp1(0x08, 0x2D);
  gp1(0x07, 20 | (300u << 10));
  uint32_t obs[5];
  gpu_observer_video_state(obs);
  EXPECT_EQ(obs[0], 0x2Du);
  EXPECT_EQ(obs[1], 20u);
  EXPECT_EQ(obs[2], 300u);
  EXPECT_EQ(gpu_get_vram_bytes(), 1048576u);
  EXPECT_EQ(gpu_get_vram(), gpu_get_vram_ptr());
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
  EXPECT_EQ(gpu_vram_peek(0, 512), 0);
}

}  // namespace
