// A disc whose program draws a scene each frame through a DMA 2 ordering
// table and waits for every vertical blank through the BIOS's VSync event:
// after N frames of guest time the program has counted N blanks and VRAM
// holds frame N's scene, the same as drawing its primitives directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "support/gpu_vram_golden.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;

// Guest time the program gets after the N-th blank to finish that frame's
// drawing: well short of the next blank (564480 cycles on).
constexpr uint64_t kCatchUpCycles = 200'000;

struct SceneRun {
  uint64_t frames_seen = 0;   // blanks the host counted from the program's setup on
  std::vector<uint32_t> results;
  std::vector<uint16_t> screen;  // 320 x 240
  std::vector<uint16_t> vram;    // all of it
};

// Boots the scene disc and runs until `frames` blanks have gone by after
// the program finished its setup (its mailbox appears then).
SceneRun run_scene(uint64_t frames) {
  MachineHarness m(kelvantor::test::test_disc_image("machine_scene"));
  const auto boot = m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
  EXPECT_TRUE(m.mailbox()) << "the program never finished its setup\n" << m.tty();
  const uint64_t setup_frame = m.frames();
  const auto drawn = m.run_frames(frames);
  const auto settled = m.run_cycles(kCatchUpCycles);
  EXPECT_FALSE(boot.ended || drawn.ended || settled.ended) << "the program runs for ever\n" << m.tty();
  SceneRun out;
  out.frames_seen = m.frames() - setup_frame;
  if (const auto box = m.mailbox()) out.results = box->results;
  out.vram.assign(m.vram(), m.vram() + kVramWidth * 512);
  for (int y = 0; y < 240; ++y)
    out.screen.insert(out.screen.end(), m.vram() + y * kVramWidth, m.vram() + y * kVramWidth + 320);
  return out;
}

// Frame n's primitives stored straight into GP0 of a fresh GPU.
std::vector<uint16_t> draw_directly(uint32_t n) {
  gpu_init();
  const uint32_t x = 16 + 8 * (n % 32);
  for (uint32_t w : {0xE1000400u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u,
                     0x02400000u, 0u, (240u << 16) | 320u,                                   // clear
                     0x300000FFu, (20u << 16) | 40u, 0x0000FF00u, (40u << 16) | 280u,        // triangle
                     0x00FF0000u, (220u << 16) | 160u,
                     0x6000FFFFu, (100u << 16) | x, (24u << 16) | 32u})                      // rectangle
    gpu_write_gp0(w);
  std::vector<uint16_t> screen;
  const uint16_t *vram = gpu_get_vram();
  for (int y = 0; y < 240; ++y) screen.insert(screen.end(), vram + y * kVramWidth, vram + y * kVramWidth + 320);
  return screen;
}

TEST(MachineScene, CountsEveryBlankAndDrawsFrameNsScene) {
  struct Case {
    uint64_t frames;
    uint64_t golden;
  };
  for (const Case &c : {Case{6, 0x1F085894DF2D742Bull}, Case{37, 0x8121BA9599781959ull}}) {
    SCOPED_TRACE(c.frames);
    const SceneRun run = run_scene(c.frames);
    EXPECT_EQ(run.frames_seen, c.frames);
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0], c.frames) << "blanks the program waited for";
    EXPECT_EQ(run.results[1], c.frames) << "ordering tables the GPU took";

    // Spot checks of what frame N shows: the clear colour where nothing
    // else is drawn, the rectangle at its frame's place and not at the
    // last frame's, the triangle behind it.
    const auto at = [&](int x, int y) { return run.screen[size_t(y) * 320 + size_t(x)]; };
    const int rx = 16 + 8 * int(c.frames % 32);
    const uint16_t background = 0x40 >> 3 << 10, yellow = 0x03FF;
    EXPECT_EQ(at(2, 230), background);
    EXPECT_EQ(at(rx + 1, 101), yellow);
    EXPECT_EQ(at(rx + 31, 123), yellow);
    EXPECT_NE(at(rx - 8, 101), yellow) << "the last frame's rectangle was not cleared";
    EXPECT_NE(at(200, 60), background) << "the triangle is missing";

    EXPECT_TRUE(run.screen == draw_directly(uint32_t(c.frames))) << "VRAM differs from frame " << c.frames
                                                                  << " drawn directly";
    EXPECT_TRUE(kelvantor::test::vram_matches_golden("machine_scene_" + std::to_string(c.frames), run.vram.data(), 0,
                                                     0, 320, 240, c.golden));
  }
}

}  // namespace
