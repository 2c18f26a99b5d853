// GP0 word streams drawn by the software renderer against golden VRAM
// hashes: a Gouraud scene, a sprite sheet, and an upload copied and read back.
#include "gp0_fixture.h"
#include "gpu/sw_renderer.h"
#include "support/gpu_vram_golden.h"

using kelvantor::test::vram_matches_golden;

namespace {

class Gp0Golden : public Gp0Test {
 protected:
  void SetUp() override {
    Gp0Test::SetUp();
    vram = gpu_get_vram();
    // Draw area (0, 0)-(127, 95), offset (4, 2).
    gp0({0xE3000000u, 0xE4000000u | 127u | 95u << 10, 0xE5000000u | 4u | 2u << 11});
  }
  uint16_t* vram = nullptr;
};

TEST_F(Gp0Golden, GouraudScene) {
  gp0({0x02102040u, 0, 96u << 16 | 128u});  // backdrop fill
  gp0({0x380000FFu, xy(-4, -2), 0x0000FF00u, xy(120, -2), 0x00FF0000u, xy(-4, 60), 0x00FFFFFFu, xy(120, 60)});
  gp0({0x30FF0000u, xy(10, 70), 0x0000FF00u, xy(60, 90), 0x000000FFu, xy(100, 66)});
  gp0({0xE1000200u});  // dithering on (not modelled by this renderer)
  gp0({0x3200FFFFu, xy(20, 10), 0x00FF00FFu, xy(90, 30), 0x00FFFF00u, xy(40, 55)});  // semi, mode 0
  gp0({0x400000FFu, xy(0, 0), xy(123, 93)});
  gp0({0x5A00FF00u, xy(5, 88), 0x000000FFu, xy(60, 62), 0x00FF0000u, xy(118, 88), 0x55555555u});
  gp0({0x2A202020u, xy(70, 40), xy(110, 40), xy(70, 60), xy(110, 60)});  // blended box
  EXPECT_TRUE(vram_matches_golden("gp0_gouraud_scene", vram, 0, 0, 128, 96, 0x981FA4242731A064ull));
}

TEST_F(Gp0Golden, SpriteSheet) {
  // A 16x16 4-bit texture at page x 10 (column 640), row 0: index
  // (u + v) & 15 with 0 transparent; a 16-colour CLUT at (0, 480) whose odd
  // entries are semi-transparent.
  gp0({0xA0000000u, xy(640, 0), xy(4, 16)});
  for (int v = 0; v < 16; ++v)
    for (int w = 0; w < 2; ++w) {
      uint32_t word = 0;
      for (int n = 0; n < 8; ++n) word |= uint32_t((8 * w + n + v) & 15) << (4 * n);
      gpu_write_gp0(word);
    }
  gp0({0xA0000000u, xy(0, 480), xy(16, 1)});
  for (int i = 0; i < 16; i += 2) {
    auto entry = [](int k) { return k ? uint32_t((k * 2) | (31 - k * 2) << 5 | (k & 7) << 12 | (k & 1) << 15) : 0u; };
    gpu_write_gp0(entry(i) | entry(i + 1) << 16);
  }
  const uint32_t clut = (480u << 6) << 16;
  gp0({0xE100000Au | 1u << 5});                              // page 10, 4-bit, mode 1
  gp0({0x7C808080u, xy(0, 0), clut});                         // 16x16 plain
  gp0({0x7E808080u, xy(20, 0), clut});                        // 16x16 semi-transparent
  gp0({0x7D000000u, xy(40, 0), clut});                        // 16x16 raw
  gp0({0x74404040u, xy(60, 0), clut | 4u << 8 | 4u});          // 8x8 darkened
  gp0({0xE2000000u | 0x1Eu | 0x1Eu << 5});                    // repeat every 16 texels
  gp0({0x64808080u, xy(0, 20), clut | 2u, 40u << 16 | 50u});   // 50x40
  gp0({0xE2000000u | 0x1Fu | 0x1Fu << 5 | 1u << 10});          // 8 texels from u 8
  gp0({0x64808080u, xy(60, 20), clut, 16u << 16 | 16u});
  gp0({0xE2000000u});
  // A mirrored textured quad (scaled sprite) and a rotated one (triangles).
  gp0({0x2C808080u, xy(80, 20), clut | 15u, xy(112, 20), 0x000Au << 16, xy(80, 36), 15u | 15u << 8, xy(112, 36),
       15u << 8});
  gp0({0x2C808080u, xy(96, 50), clut, xy(116, 60), 0x000Au << 16 | 15u, xy(86, 70), 15u << 8, xy(106, 80),
       15u | 15u << 8});
  EXPECT_TRUE(vram_matches_golden("gp0_sprite_sheet", vram, 0, 0, 128, 96, 0xFEF23CB3999B2A2Dull));
}

TEST_F(Gp0Golden, UploadCopyAndReadBack) {
  std::vector<uint32_t> words;
  for (uint32_t i = 0; i < 128; ++i) words.push_back((i * 0x0421u + 1) | ((i * 0x1234u) & 0xFFFF) << 16);
  gp0({0xA0000000u, xy(8, 8), xy(16, 16)});
  for (uint32_t w : words) gpu_write_gp0(w);
  gp0({0x80000000u, xy(8, 8), xy(40, 12), xy(16, 16)});      // plain copy
  gp0({0x80000000u, xy(8, 8), xy(12, 10), xy(16, 16)});      // overlapping copy, down and right
  gp0({0xE6000001u, 0x80000000u, xy(8, 8), xy(70, 8), xy(16, 8), 0xE6000000u});  // mask bit set
  gp0({0xC0000000u, xy(40, 12), xy(16, 16)});
  std::vector<uint32_t> back;
  for (int i = 0; i < 128; ++i) back.push_back(gpu_read_gpuread());
  EXPECT_EQ(back, words) << "the copy reads back as uploaded";
  EXPECT_TRUE(vram_matches_golden("gp0_upload_copy", vram, 0, 0, 128, 96, 0xF3BEE37137D6E892ull));
}

}  // namespace

namespace {

// At scale 2, axis-aligned drawing (fills, uploads, copies, rectangles,
// sprites and lines) gives a high-resolution surface that is the VRAM image
// with every pixel doubled.
TEST_F(Gp0Golden, HighResolutionSurfaceDoublesAxisAlignedDrawing) {
  sw_renderer_set_scale(2);
  gp0({0x02102040u, 0, 96u << 16 | 128u});
  gp0({0xA0000000u, xy(640, 0), xy(4, 16)});  // 4-bit texture page 10
  for (uint32_t i = 0; i < 32; ++i) gpu_write_gp0(0x76543210u + i * 0x11111111u);
  gp0({0xA0000000u, xy(0, 480), xy(16, 1)});  // its CLUT
  for (uint32_t i = 0; i < 8; ++i) gpu_write_gp0((i * 0x0C63u + 0x8001u) | (i * 0x1084u + 0x0042u) << 16);
  const uint32_t clut = (480u << 6) << 16;
  gp0({0xE100000Au | 1u << 5});
  gp0({0x7C808080u, xy(0, 0), clut, 0x7E808080u, xy(20, 0), clut, 0x74404080u, xy(40, 0), clut | 3u});
  gp0({0x64808080u, xy(0, 20), clut | 5u | 2u << 8, 30u << 16 | 45u});
  gp0({0x620000F8u, xy(50, 30), 20u << 16 | 30u, 0x600000F8u, xy(90, 5), 8u << 16 | 3u});
  gp0({0x40FFFFFFu, xy(0, 60), xy(120, 90), 0x5000FF00u, xy(120, 60), 0x000000FFu, xy(60, 92)});
  gp0({0x80000000u, xy(4, 2), xy(70, 50), xy(40, 30)});
  int w = 0, h = 0;
  const uint16_t* hr = sw_hires_surface(&w, &h);
  ASSERT_NE(hr, nullptr);
  int mismatches = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x)
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a)
          if (hr[size_t(2 * y + b) * size_t(w) + size_t(2 * x + a)] != vram[y * 1024 + x] && ++mismatches < 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " block " << a << "," << b;
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(vram_matches_golden("gp0_hires_scene", vram, 0, 0, 128, 96, 0xBBAB8294A1645DFEull));
}

}  // namespace
