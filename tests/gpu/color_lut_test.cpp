// Screen colour models: the raw conversion, the colour tables and the
// displayed-pixel reader for 15-bit and 24-bit pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "gpu/color_lut.h"
#include "gpu/gpu.h"

namespace {

struct LutDeleter {
  void operator()(ColorLut* l) const { color_lut_destroy(l); }
};
using Lut = std::unique_ptr<ColorLut, LutDeleter>;

Lut make(int kind, int target = 0) {
  const ColorLutParams p{kind, -1.0, target};
  return Lut(color_lut_create(&p));
}

std::vector<int> map(const ColorLut* lut, uint16_t c) {
  uint8_t r, g, b;
  color_lut_map555(lut, c, &r, &g, &b);
  return {r, g, b};
}

class DisplayColors : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_SCREEN");
    gpu_init();
    gpu_set_screen_kind(0);
    info = GpuDisplayInfo{};
  }
  void TearDown() override {
    unsetenv("PSX_SCREEN");
    gpu_set_screen_kind(0);
  }
  std::vector<int> pixel(int x, int y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&info, x, y, &r, &g, &b);
    return {r, g, b};
  }
  GpuDisplayInfo info{};
};

TEST(ColorLut, RawTableIsThePassthroughConversion) {
  const Lut raw = make(0);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(raw.get()), 1);
  EXPECT_EQ(map(raw.get(), 0x7FFF), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(map(raw.get(), 0x0421), (std::vector<int>{8, 8, 8}));
  EXPECT_EQ(map(raw.get(), 0x801F), (std::vector<int>{255, 0, 0})) << "bit 15 ignored";
  EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
  const Lut none(color_lut_create(nullptr));
  EXPECT_EQ(color_lut_is_passthrough(none.get()), 1);
}

TEST(ColorLut, CrtKeepsGreyGreyWithItsBlackAndWhiteLevels) {
  const Lut crt = make(1);
  ASSERT_NE(crt, nullptr);
  EXPECT_EQ(color_lut_is_passthrough(crt.get()), 0);
  EXPECT_EQ(map(crt.get(), 0), (std::vector<int>{13, 13, 13}));
  EXPECT_EQ(map(crt.get(), 0x7FFF), (std::vector<int>{246, 246, 246}));
  // Pure red on a CRT's phosphors: blue stays at the black level, red stays
  // strong.
  const std::vector<int> red = map(crt.get(), 0x001F);
  EXPECT_GT(red[0], 200);
  EXPECT_EQ(red[2], 13);
  // The kinds and targets give different tables.
  EXPECT_NE(map(make(3).get(), 0x03E0), map(crt.get(), 0x03E0));
  EXPECT_NE(map(make(1, 1).get(), 0x001F), red) << "Display P3 target";
  EXPECT_NE(map(make(2).get(), 0x4210), map(crt.get(), 0x4210)) << "composite gamma";
}

TEST(ColorLut, ScreenKindNames) {
  struct Case {
    const char* name;
    int ok, kind;
  } cases[] = {{"raw", 1, 0}, {"crt", 1, 1}, {"composite", 1, 2}, {"trinitron", 1, 3}, {"CRT", 0, -1},
               {"", 0, -1},   {nullptr, 0, -1}};
  for (const Case& c : cases) {
    int kind = -1;
    EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "null");
    EXPECT_EQ(kind, c.kind);
  }
  EXPECT_EQ(gpu_set_screen_kind(7), 0);
  EXPECT_EQ(gpu_set_screen_kind(2), 2);
  EXPECT_EQ(gpu_set_screen_kind(-1), 0);
}

TEST_F(DisplayColors, FifteenBitPixelsGoThroughTheConfiguredTable) {
  uint16_t* vram = gpu_get_vram();
  info.display_x = 1020;
  info.display_y = 500;
  vram[500 * 1024 + 1023] = 0x0421;
  vram[4 * 1024 + 1] = 0x7FFF;  // (1025, 516) wraps to (1, 4)
  EXPECT_EQ(pixel(3, 0), (std::vector<int>{8, 8, 8}));
  EXPECT_EQ(pixel(5, 16), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(gpu_display_pixel_argb(&info, 5, 16), 0xFFFFFFFFu);
  gpu_set_screen_kind(1);
  EXPECT_EQ(pixel(5, 16), (std::vector<int>{246, 246, 246}));
  // The environment names the kind at the next rebuild.
  setenv("PSX_SCREEN", "trinitron", 1);
  EXPECT_EQ(pixel(5, 16), (std::vector<int>{246, 246, 246})) << "no rebuild yet";
  gpu_set_screen_kind(0);
  gpu_set_screen_kind(1);
  EXPECT_EQ(pixel(5, 16), map(make(3).get(), 0x7FFF));
  setenv("PSX_SCREEN", "sepia", 1);
  gpu_set_screen_kind(0);
  EXPECT_EQ(pixel(5, 16), (std::vector<int>{255, 255, 255})) << "an unknown name leaves the setting";
}

TEST_F(DisplayColors, TwentyFourBitPixelsAreRawBytesAndBlackPastTheRow) {
  uint16_t* vram = gpu_get_vram();
  gpu_set_screen_kind(1);  // no colour model for 24-bit pictures
  info.depth24 = 1;
  info.display_x = 1020;
  info.display_y = 2;
  auto* bytes = reinterpret_cast<uint8_t*>(vram + 2 * 1024);
  for (int d = 2040; d < 2048; ++d) bytes[d] = uint8_t(d - 2000);
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{40, 41, 42}));
  EXPECT_EQ(pixel(1, 0), (std::vector<int>{43, 44, 45}));
  EXPECT_EQ(pixel(2, 0), (std::vector<int>{0, 0, 0})) << "beyond byte 2045";
  info.display_x = 0;
  bytes[3] = 7;
  bytes[4] = 8;
  bytes[5] = 9;
  EXPECT_EQ(pixel(1, 0), (std::vector<int>{7, 8, 9}));
}

}  // namespace
