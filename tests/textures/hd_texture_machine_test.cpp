// Texture dumping through a whole machine, headless on the software
// renderer: the sprite program uploads its 64 x 64 4-bit texture and CLUT
// with GP0(A0h) and draws three sprites every frame; a frame hook opens an
// empty DuckStation-layout pack with dumping on, and after 60 frames the
// pack's "dumps" folder holds one complete PNG named by the hashes of the
// texture words and the palette, showing the texture through the CLUT.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "duck_fixtures.h"
#include "devices/timers_vblank.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "support/hd_sprites_guest.h"
#include "support/machine_harness.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"

namespace fs = std::filesystem;

namespace kelvantor::test {
namespace {

struct HookState {
  std::string root;
  int calls = 0;
  int configured = -1;
  std::string error;
};
HookState s_hook;

// Opens the pack on the first frame it sees; later frames only count.
void configure_hook() {
  if (s_hook.calls++ > 0) return;
  char err[256] = "";
  s_hook.configured = gpu_hd_textures_configure(s_hook.root.c_str(), 0, 1, err, sizeof err);
  s_hook.error = err;
}

void headless_frame() { (void)sdl_vblank_present_body(); }

int channel8(int c5) { return c5 << 3 | c5 >> 2; }

TEST(HdTextureMachine, SixtyFramesOfSpritesLeaveOneCompleteDumpNamedByTheirHashes) {
  const std::string disc = test_disc_image("hd_texture_sprites");
  ASSERT_FALSE(disc.empty());
  ducktest::TempDir dir;
  const fs::path root = dir.path() / "pack";
  MachineHarness m(disc);
  host_frame_configure(true, false);
  const auto boot = m.run_until([](const MachineHarness& h) { return h.tty().find("hd sprites: drawing") != std::string::npos; },
                                300 * 564480ull);
  ASSERT_FALSE(boot.ended) << m.tty();
  ASSERT_NE(m.tty().find("hd sprites: drawing"), std::string::npos) << m.tty();

  s_hook = HookState{};
  s_hook.root = root.string();
  mod_frame_hooks_clear_for_tests();
  mod_register_frame_hook(configure_hook);
  gpu_set_vblank_callback(headless_frame);
  const auto run = m.run_frames(61);
  gpu_set_vblank_callback(nullptr);
  mod_frame_hooks_clear_for_tests();
  EXPECT_FALSE(run.ended) << m.tty();
  ASSERT_EQ(s_hook.configured, 1) << s_hook.error;
  EXPECT_GE(s_hook.calls, 60);

  GpuHdTextureDiag d{};
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.format, 2u);
  EXPECT_EQ(d.dump, 1u);
  EXPECT_EQ(d.replacements, 0u);
  EXPECT_GE(d.draw_queries, 3u * 59u) << "three sprites a frame reach the dump path";
  EXPECT_GT(d.dumped_textures, 0u);
  EXPECT_STREQ(d.diagnostic, "");
  // Dumping off finishes the pending dumps.
  gpu_hd_textures_set_dump_enabled(0);
  gpu_hd_textures_get_diag(&d);
  EXPECT_STREQ(d.diagnostic, "");
  gpu_hd_textures_configure("", 0, 0, nullptr, 0);

  // The VRAM holds what the helper computes, so the names below are the
  // program's own.
  const std::vector<uint16_t> tex = hd_sprite_texture_words();
  const auto clut = hd_sprite_clut();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(m.vram()[size_t(kHdSpriteTexY + y) * 1024 + size_t(kHdSpriteTexX + x)], tex[size_t(y * 16 + x)]);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(m.vram()[size_t(kHdSpriteClutY) * 1024 + size_t(i)], clut[size_t(i)]);

  DuckTextureKey key{};
  key.kind = 0;
  key.palette_format = 0;
  key.texture_hash = duck_texture_hash_words_le(tex.data(), tex.size());
  key.palette_hash = duck_texture_hash_words_le(clut.data(), clut.size());
  key.source_width = 16;  // VRAM words
  key.source_height = 64;
  key.width = key.height = 64;  // texels
  key.palette_min = 0;
  key.palette_max = 15;
  char name[256];
  ASSERT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);

  std::vector<std::string> dumps;
  for (const auto& e : fs::directory_iterator(root / "dumps")) dumps.push_back(e.path().filename().string());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0], std::string(name) + ".png");

  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load((root / "dumps" / dumps[0]).c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr) << "the dump is a complete PNG";
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 64);
  int wrong = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint16_t c = clut[size_t(hd_sprite_texel(x, y))];
      const stbi_uc* p = px + size_t(y * 64 + x) * 4;
      const int want[4] = {channel8(c & 31), channel8(c >> 5 & 31), channel8(c >> 10 & 31), 255};
      for (int k = 0; k < 4; ++k) wrong += std::abs(int(p[k]) - want[k]) > 1;
    }
  stbi_image_free(px);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kelvantor::test
