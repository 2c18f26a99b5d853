// End to end: guest programs read GPUSTAT through the port while they set
// the drawing mode, and draw textured rectangles under the draw mode's
// texture flips from a texture uploaded across VRAM's right edge, on the
// standard GPU and under the cycle-faithful GPU service model.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/source_gpu_runtime.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"

namespace {

constexpr uint32_t kArgs = 0x1400;  // guest programs read their cases at 0x80001400

// Standard GPU (false) or the cycle-faithful service model (true).
class GpuStatusGuest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { kelvantor::test::release_gpu_guest_machine(); }

  // Runs guest program `name` with `count` cases of `args` at 0x80001400
  // (the count first).
  kelvantor::test::Mailbox run(const std::string& name, uint32_t count, const std::vector<uint32_t>& cases,
                               uint64_t budget = 20'000'000) {
    CPUState cpu{};
    kelvantor::test::boot_gpu_guest_machine(cpu, GetParam());
    std::string error;
    EXPECT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path(name), &error)) << error;
    std::vector<uint32_t> args = {count};
    args.insert(args.end(), cases.begin(), cases.end());
    std::memcpy(memory_get_ram_ptr() + kArgs, args.data(), args.size() * 4);
    const auto r = kelvantor::test::run_guest(cpu, budget);
    EXPECT_TRUE(r.parked) << r.error << " at 0x" << std::hex << r.pc;
    std::string why;
    const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
    EXPECT_TRUE(box) << why;
    return box ? *box : kelvantor::test::Mailbox{0xFFFFFFFFu, {}};
  }
};

// GP1(09h) bit 0 lets GP0(E1h) bit 11 set GPUSTAT bit 15; without it the bit
// stays clear. Bits 0-10 follow E1h throughout.
struct TextureDisableCase {
  const char* name;
  uint32_t allow;  // GP1(09h) parameter
  uint32_t e1;     // GP0(E1h) parameter
  uint32_t stat;   // GPUSTAT AND 0x87FF
};

const TextureDisableCase kTextureDisable[] = {
    {"NotAllowedBit11Ignored", 0, 0x800, 0x0000},  {"AllowedBit11Sets", 1, 0x800, 0x8000},
    {"AllowedBit11Clear", 1, 0x000, 0x0000},        {"AllowedWithPage", 1, 0xA0F, 0x820F},
    {"NotAllowedAllBits", 0, 0xFFF, 0x07FF},        {"AllowedAllBits", 1, 0xFFF, 0x87FF},
    {"PermissionWithdrawnAgain", 0, 0x805, 0x0005},
};

TEST_P(GpuStatusGuest, TextureDisableBitFollowsE1WhenAllowed) {
  std::vector<uint32_t> cases;
  for (const auto& c : kTextureDisable) cases.push_back(c.allow << 16 | c.e1);
  const auto box = run("gpu_texture_disable", uint32_t(cases.size()), cases);
  ASSERT_EQ(box.status, 0u);
  ASSERT_EQ(box.results.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(box.results[i], kTextureDisable[i].stat) << kTextureDisable[i].name;
}

// The texel the rectangle program uploads to VRAM column `col`, row `row`.
uint16_t rect_texel(uint32_t col, uint32_t row) { return uint16_t(((col * 9u + row * 301u) & 0x7FFEu) | 1u); }

// A textured rectangle (raw, texture page 15 at column 960, 15-bit) at
// (x, 300): texel (u, v) of pixel (dx, dy) is u = (U + dx) AND 255, or with
// the X flip ((U OR 1) - dx) AND 255; v = (V + dy) AND 255, or (V - dy) AND
// 255 with the Y flip; VRAM column (960 + u) AND 1023.
struct FlipCase {
  const char* name;
  uint32_t flips;    // E1h bits 12 (X) and 13 (Y)
  uint32_t command;  // 0x65 variable, 0x6D dot, 0x75 8x8, 0x7D 16x16 (all raw)
  int x, w, h;
  uint32_t u, v;
};

const FlipCase kFlips[] = {
    {"PlainAcrossTheRightEdge", 0, 0x65, 10, 16, 16, 56, 0},
    {"FlipX", 1, 0x65, 40, 16, 16, 71, 0},
    {"FlipY", 2, 0x65, 70, 16, 16, 56, 15},
    {"FlipXYSmaller", 3, 0x65, 100, 12, 10, 70, 12},
    {"FlipXFromEvenU", 1, 0x65, 130, 8, 4, 62, 3},
    {"Sprite16FlipX", 1, 0x7D, 160, 16, 16, 71, 0},
    {"Sprite8FlipY", 2, 0x75, 190, 8, 8, 60, 9},
    {"DotFlipXY", 3, 0x6D, 220, 1, 1, 64, 3},
};

TEST_P(GpuStatusGuest, TexturedRectanglesFlipAndWrapAtTheRightEdge) {
  std::vector<uint32_t> args;
  for (const FlipCase& c : kFlips) {
    args.push_back(15u | 2u << 7 | c.flips << 12);
    args.push_back(c.command << 24 | 0x808080u);
    args.push_back(300u << 16 | uint32_t(c.x));
    args.push_back(c.u | c.v << 8);
    args.push_back(uint32_t(c.h) << 16 | uint32_t(c.w));
  }
  const auto box = run("gpu_rect_flip", uint32_t(std::size(kFlips)), args);
  ASSERT_EQ(box.status, 0u);
  ASSERT_EQ(box.results.size(), 8u);
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(uint16_t(box.results[i / 2] >> (16 * (i % 2))), rect_texel((1016 + i) & 1023, 0))
        << "read back across the right edge, pixel " << i;
  const uint16_t* vram = gpu_get_vram();
  for (const FlipCase& c : kFlips) {
    SCOPED_TRACE(c.name);
    int wrong = 0;
    for (int dy = 0; dy < c.h; ++dy)
      for (int dx = 0; dx < c.w; ++dx) {
        const uint32_t u = ((c.flips & 1) ? (c.u | 1) - dx : c.u + dx) & 255;
        const uint32_t v = ((c.flips & 2) ? c.v - dy : c.v + dy) & 255;
        const uint16_t want = rect_texel((960 + u) & 1023, v);
        const uint16_t got = vram[(300 + dy) * 1024 + c.x + dx];
        if (got != want && wrong++ < 4) ADD_FAILURE() << "pixel (" << dx << ", " << dy << "): " << got << " not " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A 256x128 flat rectangle keeps the GPU drawing: under the service model's
// timing GPUSTAT bits 26 and 28 (and 25 with GP1(04h) = 2) are clear right
// after it and set again once it is drawn; the standard GPU draws in no
// guest time. The FIFO-mode upload and read-back loops complete on both.
TEST_P(GpuStatusGuest, ReadyBitsFollowTheDrawingAndFifoPollingCompletes) {
  const bool timed = GetParam();
  const auto box = run("gpu_busy_poll", 0, {}, 40'000'000);
  ASSERT_EQ(box.status, 0u);
  ASSERT_EQ(box.results.size(), 9u);
  // Bits 25-28 as bits 0-3.
  const uint32_t idle = 0xA, idle_dma = 0xB;
  if (timed) {
    EXPECT_EQ(box.results[0], 0u) << "drawing: not ready for a command or a DMA block";
    EXPECT_GT(box.results[1], 0u) << "polls until drawn";
    EXPECT_LT(box.results[1], 200000u);
    EXPECT_EQ(box.results[3], 0u) << "drawing in DMA mode: bit 25 clear too";
    EXPECT_GT(box.results[4], 0u);
    EXPECT_LT(box.results[4], 200000u);
  } else {
    EXPECT_EQ(box.results[0], idle);
    EXPECT_EQ(box.results[1], 0u);
    EXPECT_EQ(box.results[3], idle_dma);
    EXPECT_EQ(box.results[4], 0u);
  }
  EXPECT_EQ(box.results[2], idle) << "drawn";
  EXPECT_EQ(box.results[5], idle_dma) << "drawn, DMA mode";
  EXPECT_EQ(box.results[6], 32u) << "words uploaded";
  EXPECT_EQ(box.results[7], 32u) << "words read back as uploaded";
  EXPECT_EQ(box.results[8], 0u) << "polls that ran out";
}

INSTANTIATE_TEST_SUITE_P(Models, GpuStatusGuest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ServiceModel" : "Standard"; });

}  // namespace
