// A small scene drawn by the software rasterizer against its golden VRAM
// hash, and the golden helper's own failure path.
#include <filesystem>

#include "support/gpu_vram_golden.h"
#include "sw_raster_fixture.h"

using kelvantor::test::vram_matches_golden;
using kelvantor::test::vram_region_hash;

namespace {

// Gouraud backdrop, a 4-bit CLUT textured quad with a transparent index, a
// semi-transparent flat triangle and a modulated shaded textured triangle.
void draw_scene(uint16_t* vram) {
  // 4-bit texture page 10 (column 640): index = (u / 4 + v) & 15, index 0
  // transparent; CLUT at (0, 480).
  for (int v = 0; v < 32; ++v)
    for (int w = 0; w < 8; ++w) {
      uint16_t word = 0;
      for (int n = 0; n < 4; ++n) word |= uint16_t(((w + v + n) & 15) << (4 * n));
      vram[v * 1024 + 640 + w] = word;
    }
  for (int i = 1; i < 16; ++i) vram[480 * 1024 + i] = uint16_t((i * 2) | ((31 - i * 2) << 5) | (i << 10) | (i & 1) << 15);
  sw_draw_gouraud_triangle(0, 0, 0x001F, 63, 0, 0x03E0, 0, 47, 0x7C00);
  sw_draw_gouraud_triangle(63, 0, 0x03E0, 63, 47, 0x7FFF, 0, 47, 0x7C00);
  const uint16_t page = 10;  // 4-bit, page x 10
  sw_set_color_modulation(128, 128, 128, 0);
  sw_draw_textured_triangle(8, 8, 0, 0, 40, 8, 31, 0, 8, 40, 0, 31, 0, 480, page);
  sw_draw_textured_triangle(40, 8, 31, 0, 40, 40, 31, 31, 8, 40, 0, 31, 0, 480, page);
  sw_set_semi_transparency(1, 0);
  sw_draw_flat_triangle(30, 20, 60, 25, 35, 46, 0x7FFF);
  sw_set_semi_transparency(1, 1);
  sw_draw_shaded_textured_triangle(44, 2, 0, 0, 0xFF4020, 62, 10, 31, 8, 0x20FF40, 50, 30, 8, 31, 0x4020FF, 0, 480,
                                   page, 0);
  sw_set_semi_transparency(0, 0);
}

TEST_F(SwRaster, SmallSceneMatchesItsGolden) {
  clear_vram();
  draw_scene(vram);
  EXPECT_TRUE(vram_matches_golden("sw_small_scene", vram, 0, 0, 64, 48, 0xFE287FD37EC71F83ull));
}

TEST(VramGolden, MismatchWritesAPictureAndHashesDependOnEveryPixel) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  const uint64_t empty = vram_region_hash(vram.data(), 0, 0, 8, 8);
  EXPECT_NE(empty, vram_region_hash(vram.data(), 0, 0, 8, 9)) << "the size is part of the hash";
  vram[7 * 1024 + 7] = 1;
  EXPECT_NE(empty, vram_region_hash(vram.data(), 0, 0, 8, 8));
  vram[7 * 1024 + 7] = 0x100;
  const uint64_t high_byte = vram_region_hash(vram.data(), 0, 0, 8, 8);
  EXPECT_NE(empty, high_byte);
  // Regions wrap at the VRAM edges.
  vram[0] = 0x7FFF;
  EXPECT_NE(vram_region_hash(vram.data(), 1020, 510, 8, 8), vram_region_hash(vram.data(), 1020, 502, 8, 8));

  const std::filesystem::path dir = std::filesystem::path(KELVANTOR_BINARY_DIR) / "golden-failures";
  const std::filesystem::path png = dir / "golden_helper_self_check.png";
  const bool had_dir = std::filesystem::exists(dir);
  std::filesystem::remove(png);
  const auto result = vram_matches_golden("golden_helper_self_check", vram.data(), 0, 0, 8, 8, empty);
  EXPECT_FALSE(result);
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_NE(std::string(result.message()).find("golden_helper_self_check"), std::string::npos);
  std::filesystem::remove(png);
  EXPECT_TRUE(vram_matches_golden("golden_helper_self_check", vram.data(), 0, 0, 8, 8,
                                  vram_region_hash(vram.data(), 0, 0, 8, 8)));
  EXPECT_FALSE(std::filesystem::exists(png)) << "a match writes nothing";
  // The forced mismatch made the folder: take it away again unless it was
  // there before or holds a real failure's picture (remove leaves a folder
  // that is not empty).
  std::error_code ec;
  if (!had_dir) std::filesystem::remove(dir, ec);
}

}  // namespace
