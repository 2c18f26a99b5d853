// GP0 word streams through the GPU core, drawn once with the software
// renderer and once with OpenGL: decoding, environment commands, polylines,
// rectangles of every size, sprites, fills, copies and transfers reach both
// renderers alike.
#include <vector>

#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_renderer.h"
#include "render_gl_test_util.h"

namespace kelvantor::test {
namespace {

struct Stream {
  const char* name;
  Tol tol;
  std::vector<uint32_t> words;
};

std::vector<Stream> streams() {
  const uint32_t env[] = {0xE3000000u, 0xE4000000u | 1023u | 511u << 10, 0xE5000000u, 0xE6000000u, 0xE2000000u};
  std::vector<Stream> s;
  auto with_env = [&](std::vector<uint32_t> body) {
    std::vector<uint32_t> w(std::begin(env), std::end(env));
    w.insert(w.end(), body.begin(), body.end());
    return w;
  };
  s.push_back({"fills_and_copies", Tol::Exact,
               with_env({0x02123456u, xy(16, 16), xy(64, 32), 0x02FF0000u, xy(1008, 500), xy(48, 30), 0x80000000u,
                         xy(16, 16), xy(1000, 200), xy(64, 20), 0xE6000003u, 0x80000000u, xy(0, 0), xy(100, 40),
                         xy(40, 40)})});
  std::vector<uint32_t> upload = {0xA0000000u, xy(300, 100), xy(6, 3)};
  for (int i = 0; i < 9; ++i) upload.push_back(uint32_t(0x80011234u + i * 0x01230321u));
  s.push_back({"upload", Tol::Exact, with_env(upload)});
  s.push_back({"rectangles_of_every_size", Tol::Exact,
               with_env({0x60123456u, xy(10, 10), xy(33, 17), 0x68FF00FFu, xy(50, 10), 0x7000FF00u, xy(60, 10),
                         0x780000FFu, xy(80, 10), 0xE1000020u, 0x62808080u, xy(15, 12), xy(40, 20), 0x7A404040u,
                         xy(70, 12)})});
  std::vector<uint32_t> sprites = {0xA0000000u, xy(640, 0), xy(16, 16)};
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; u += 2)
      sprites.push_back(uint32_t(((u + v) & 31) | v << 5 | ((u * 3) & 31) << 10 | ((u + v) % 3 == 0 ? 0x8000 : 0)) |
                        uint32_t((((u + 1) * 2) & 31) | (v & 31) << 10) << 16);
  for (uint32_t w : {0xE100000Au | 2u << 7, 0x7D000000u, xy(200, 200), 0u, 0x65000000u, xy(230, 200), 0u,
                     xy(12, 9), 0xE100002Au | 2u << 7, 0x7F000000u, xy(205, 205), 0u})
    sprites.push_back(w);
  s.push_back({"raw_sprites", Tol::Exact, with_env(sprites)});
  s.push_back({"polylines", Tol::Line,
               with_env({0x4800FFFFu, xy(10, 300), xy(100, 320), xy(150, 400), xy(60, 450), 0x55555555u, 0x5800FF00u,
                         xy(300, 300), 0x000000FFu, xy(400, 350), 0x00FF0000u, xy(350, 450), 0x55555555u})});
  s.push_back({"gouraud_quad", Tol::Shaded,
               with_env({0x38FF0000u, xy(500, 20), 0x0000FF00u, xy(700, 30), 0x000000FFu, xy(520, 200), 0x00FFFFFFu,
                         xy(690, 220)})});
  return s;
}

std::vector<uint16_t> run_stream(const Stream& s, bool gl, bool* up) {
  gr_use_table(gl ? &GL_BACKEND : nullptr, gl ? 1 : 0);
  gpu_init();
  uint16_t* vram = gpu_get_vram();
  const std::vector<uint16_t> seed = patterned_vram(31);
  std::copy(seed.begin(), seed.end(), vram);
  if (gl) *up = gl_renderer_init_context(gl_test_window().window());
  for (uint32_t w : s.words) gpu_write_gp0(w);
  // A readback through GPUREAD sees the drawing (both renderers).
  gpu_write_gp0(0xC0000000u);
  gpu_write_gp0(xy(14, 14));
  gpu_write_gp0(xy(4, 1));
  const uint32_t read0 = gpu_read_gpuread(), read1 = gpu_read_gpuread();
  if (gl) gl_renderer_sync_cpu();
  std::vector<uint16_t> out(vram, vram + 1024 * 512);
  EXPECT_EQ(read0, uint32_t(out[14 * 1024 + 14]) | uint32_t(out[14 * 1024 + 15]) << 16);
  EXPECT_EQ(read1, uint32_t(out[14 * 1024 + 16]) | uint32_t(out[14 * 1024 + 17]) << 16);
  if (gl) gl_renderer_shutdown();
  gr_use_table(nullptr, 0);
  return out;
}

class GlGp0Stream : public GlTest {};

TEST_F(GlGp0Stream, StreamsDrawLikeTheSoftwareRenderer) {
  for (const Stream& s : streams()) {
    SCOPED_TRACE(s.name);
    bool up = false;
    const std::vector<uint16_t> sw = run_stream(s, false, &up);
    const std::vector<uint16_t> gl = run_stream(s, true, &up);
    ASSERT_TRUE(up);
    EXPECT_NE(sw, patterned_vram(31)) << "the stream drew nothing";
    EXPECT_TRUE(vram_compare(s.tol, patterned_vram(31), gl, sw));
  }
}

}  // namespace
}  // namespace kelvantor::test
