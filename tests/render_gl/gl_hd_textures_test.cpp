// Replacement textures drawn by the OpenGL renderer at internal scale 4: a
// 4-bit 64 x 64 texture uploaded and drawn as a sprite, with a hash-list pack built from the
// upload's CRC (4x size, solid magenta), and with packs that must leave the
// guest's own texels: one that does not match, one with a corrupt image and
// one whose image does not fit the renderer's cache budget.
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gr_backend.h"
#include "host/png_write.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_hd_cache.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"
#include "support/temp_path.h"

namespace fs = std::filesystem;
using kelvantor::test::GlTest;

namespace {

constexpr uint16_t kTpage = 5;  // page x 320, 4-bit
constexpr int kScale = 4;  // one replacement pixel per surface pixel
constexpr int kSide = 64 * kScale;
constexpr uint32_t kMagenta = 0xFF00FF;  // RGB bytes of an RGBA pixel

class GlHdTextures : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    std::string tmpl_text = kelvantor::test::temp_path("kv_glhd_XXXXXX");
    char *tmpl = tmpl_text.data();
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), kScale);
    gpu_hd_textures_set_vram(vram_.data());
    // The texture's words and palette.
    tex_.resize(16 * 64);
    for (size_t i = 0; i < tex_.size(); ++i) tex_[i] = uint16_t(0x1111 * ((i * 7 + 3) % 15 + 1) & 0xFFFF);
    for (int i = 0; i < 16; ++i) clut_[i] = uint16_t(0x0400 * (i & 15) | (i * 2));
    clut_[0] = 0x001F;
    crc_ = hd_texture_crc32_words_le(tex_.data(), tex_.size());
  }
  void TearDown() override {
    gpu_hd_textures_configure("", 0, 0, nullptr, 0);
    glr::hd_gl_cache_set_budget_for_test(0);
    if (up_) shut_down();
    gpu_hd_textures_set_vram(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    GlTest::TearDown();
  }
  void write_png(const fs::path& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    fs::create_directories(path.parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_write_channels(f, px.data(), w, h, 4));
    std::fclose(f);
  }
  std::string entry_name(uint32_t crc) {
    char name[40];
    std::snprintf(name, sizeof name, "%08x-index.png", crc);
    return name;
  }
  struct Shot {
    std::vector<uint32_t> words;  // RGBA8 of the drawing surface
    GpuHdTextureDiag d{};
  };
  // Uploads the texture, draws it as a 64 x 64 sprite at (0, 0) and reads
  // the drawn words back; with `pack` the session replaces textures.
  Shot draw(const fs::path* pack) {
    Shot s;
    if (pack) {
      char err[256] = "";
      EXPECT_EQ(gpu_hd_textures_configure(pack->c_str(), 1, 0, err, sizeof err), 1) << err;
    }
    const GrBackend t = table();
    t.set_draw_area(0, 0, 1023, 511);
    t.set_semi_transparency(0, 0);
    t.set_mask_bits(0, 0);
    t.set_texture_window(0);
    t.set_color_modulation(128, 128, 128, 1);
    t.fill_rect(0, 0, 64, 64, 0);
    t.vram_transfer_in(0, 480, 16, 1, clut_);
    t.vram_transfer_in(320, 0, 16, 64, tex_.data());
    gpu_hd_textures_track_upload(320, 0, 16, 64, nullptr);
    t.draw_textured_rect(0, 0, 64, 64, 0, 0, 0, 480, kTpage);
    // With replacements the drawing surface holds the picture (the word
    // texture keeps the guest's own texels).
    gl_renderer_flush_cpu_uploads();
    s.words.assign(size_t(kSide) * kSide, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::s_hr_fbo);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, s.words.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gpu_hd_textures_get_diag(&s.d);
    gpu_hd_textures_configure("", 0, 0, nullptr, 0);
    return s;
  }
  fs::path dir_;
  std::vector<uint16_t> vram_, tex_;
  uint16_t clut_[16];
  uint32_t crc_ = 0;
};

TEST_F(GlHdTextures, HashListPackReplacesTheSpriteAndOthersLeaveItsTexels) {
  const Shot plain = draw(nullptr);
  size_t magenta_plain = 0;
  for (uint32_t w : plain.words) magenta_plain += (w & 0xFFFFFF) == kMagenta;
  ASSERT_LT(magenta_plain, plain.words.size() / 2) << "the guest's own texels are not magenta";

  const fs::path good = dir_ / "good";
  write_png(good / entry_name(crc_), 256, 256, 255, 0, 255);
  const Shot replaced = draw(&good);
  for (size_t i = 0; i < replaced.words.size(); ++i)
    ASSERT_EQ(replaced.words[i] & 0xFFFFFF, kMagenta) << "pixel " << i % kSide << "," << i / kSide;
  EXPECT_GT(replaced.d.matched_draws, 0u);
  EXPECT_GT(replaced.d.ready_draws, 0u);
  EXPECT_GT(replaced.d.applied_draws, 0u);
  EXPECT_GT(replaced.d.gl_uploads, 0u);

  struct Case {
    const char* what;
    bool matched, ready;
  };
  const fs::path other = dir_ / "other", corrupt = dir_ / "corrupt", big = dir_ / "big";
  write_png(other / entry_name(crc_ ^ 0x5555u), 256, 256, 255, 0, 255);
  fs::create_directories(corrupt);
  std::FILE* f = std::fopen((corrupt / entry_name(crc_)).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("\x89PNG\r\n\x1a\n not an image", f);
  std::fclose(f);
  write_png(big / entry_name(crc_), 256, 256, 255, 0, 255);
  const std::pair<Case, fs::path> cases[] = {
      {{"a pack that does not match", false, false}, other},
      {{"a corrupt image", true, false}, corrupt},
      {{"an image over the cache budget", true, true}, big},
  };
  for (const auto& [c, pack] : cases) {
    SCOPED_TRACE(c.what);
    glr::hd_gl_cache_set_budget_for_test(pack == big ? 4096 : 0);
    const Shot s = draw(&pack);
    EXPECT_EQ(s.words, plain.words);
    EXPECT_EQ(s.d.matched_draws > 0, c.matched);
    EXPECT_EQ(s.d.ready_draws > 0, c.ready);
    EXPECT_EQ(s.d.applied_draws, 0u);
    EXPECT_EQ(s.d.gl_uploads, 0u);
    EXPECT_GT(s.d.draw_queries, 0u);
  }
}

}  // namespace

namespace {

// Dumping records the sprite's texture into "dumps"; that dump, recoloured
// and scaled 4x into "replacements", then replaces the sprite (a single
// DuckStation-layout part).
TEST_F(GlHdTextures, DumpThenSecondLayoutPackFromTheDump) {
  const Shot plain = draw(nullptr);
  const fs::path pack = dir_ / "duck";
  fs::create_directories(pack);
  {
    char err[256] = "";
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 0, 1, err, sizeof err), 1) << err;
    const GrBackend t = table();
    t.set_texture_window(0);
    t.set_color_modulation(128, 128, 128, 1);
    t.vram_transfer_in(0, 480, 16, 1, clut_);
    t.vram_transfer_in(320, 0, 16, 64, tex_.data());
    gpu_hd_textures_track_upload(320, 0, 16, 64, nullptr);
    t.draw_textured_rect(0, 0, 64, 64, 0, 0, 0, 480, kTpage);
    gl_renderer_flush_cpu_uploads();
    gpu_hd_textures_set_dump_enabled(0);  // the final flush writes the files
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_GT(d.dumped_textures, 0u);
    gpu_hd_textures_configure("", 0, 0, nullptr, 0);
  }
  // Recoloured (channels inverted) and scaled 4x.
  ASSERT_EQ(kelvantor::test::replace_dump_inverted_4x(pack), "");

  const Shot replaced = draw(&pack);
  EXPECT_GT(replaced.d.matched_draws, 0u);
  EXPECT_GT(replaced.d.applied_draws, 0u);
  EXPECT_GT(replaced.d.gl_uploads, 0u);
  EXPECT_EQ(replaced.d.format, 2u);
  // Inside every texel's 4 x 4 block (its edge pixels may round to the
  // neighbour) the picture is the inverse of the plain one, to rounding.
  int off = 0;
  for (size_t i = 0; i < plain.words.size(); ++i) {
    if ((i % kSide) % 4 == 0 || (i % kSide) % 4 == 3 || (i / kSide) % 4 == 0 || (i / kSide) % 4 == 3) continue;
    for (int k = 0; k < 3; ++k) {
      const int a = int(plain.words[i] >> (8 * k) & 255), b = int(replaced.words[i] >> (8 * k) & 255);
      off += std::abs(a + b - 255) > 12;
    }
  }
  EXPECT_EQ(off, 0);
}

}  // namespace
