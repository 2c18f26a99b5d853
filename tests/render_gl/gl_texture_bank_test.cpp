// A mod's texture bank drawn by OpenGL through the GPU core: a shaded
// textured triangle built in texture packet memory shows the bank's pixels;
// the same words from anywhere else show the VRAM texels.
#include <vector>

#include "core/mod_arena.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_texture_banks.h"
#include "render_gl/gl_renderer.h"
#include "render_gl_test_util.h"

namespace kelvantor::test {
namespace {

constexpr uint16_t kBankColour = 0x7C1F;  // magenta
constexpr uint16_t kVramColour = 0x03E0;  // green

// A shaded textured triangle (neutral colour, 15-bit texture page 0) whose
// colour words carry bank 0x1234, drawn at x0..x0+100.
std::vector<uint32_t> triangle(int x0) {
  const uint32_t tpage = 2u << 7;
  return {0x34808080u, xy(x0, 300),      0x00000000u, 0x34808080u, xy(x0 + 100, 300),
          tpage << 16 | 0x003F,          0x12808080u, xy(x0, 400), 0x00003F00u};
}

class GlTextureBank : public GlTest {
 protected:
  void TearDown() override {
    mod_texture_banks_reset_session();
    psx_mod_memory_reset_session();
    GlTest::TearDown();
  }
};

TEST_F(GlTextureBank, ATriangleBuiltInPacketMemoryShowsTheBanksPixels) {
  ASSERT_EQ(psx_mod_memory_reset_session(), 1);
  ASSERT_EQ(mod_texture_banks_reset_session(), 1);
  const std::vector<uint16_t> bank(256 * 256, kBankColour);
  ASSERT_EQ(psx_mod_define_texture_bank(0x1234, 256, 256, bank.data()), 1);
  const uint32_t arena = psx_mod_alloc_texture_packet_memory(40, 4);
  ASSERT_NE(arena, 0u);

  gr_use_table(&GL_BACKEND, 1);
  gpu_init();
  uint16_t* vram = gpu_get_vram();
  std::fill(vram, vram + 1024 * 512, uint16_t(0));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) vram[y * 1024 + x] = kVramColour;
  ASSERT_TRUE(gl_renderer_init_context(gl_test_window().window()));
  up_ = true;
  for (uint32_t w : {0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE6000000u, 0xE2000000u})
    gpu_write_gp0(w);
  // From packet memory, then the same words from main RAM.
  gpu_set_gp0_source(arena & 0x1FFFFFFFu);
  for (uint32_t w : triangle(100)) gpu_write_gp0(w);
  gpu_set_gp0_source(0x00100000u);
  for (uint32_t w : triangle(500)) gpu_write_gp0(w);
  gpu_set_gp0_source(0xFFFFFFFFu);
  gl_renderer_sync_cpu();
  const std::vector<uint16_t> out(vram, vram + 1024 * 512);
  gl_renderer_shutdown();
  up_ = false;
  gr_use_table(nullptr, 0);

  // Inside each triangle (near its right-angle corner) and outside both.
  int bank_pixels = 0, vram_pixels = 0;
  for (int y = 305; y < 340; ++y)
    for (int x = 0; x < 30; ++x) {
      bank_pixels += (out[size_t(y) * 1024 + size_t(105 + x)] & 0x7FFF) == kBankColour;
      vram_pixels += (out[size_t(y) * 1024 + size_t(505 + x)] & 0x7FFF) == kVramColour;
    }
  EXPECT_EQ(bank_pixels, 35 * 30) << "the bank's pixels";
  EXPECT_EQ(vram_pixels, 35 * 30) << "the VRAM texels";
  EXPECT_EQ(out[size_t(450) * 1024 + 150] & 0x7FFF, 0) << "nothing outside the triangle";
}

}  // namespace
}  // namespace kelvantor::test
