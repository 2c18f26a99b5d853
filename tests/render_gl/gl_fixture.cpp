#include "gl_fixture.h"

#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/process_hooks.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/png_write.h"
#include "support/xvfb_server.h"

namespace kelvantor::test {

HiddenGlWindow& gl_test_window() {
  // The server first, so that it outlives the window at exit.
  static const bool server = shared_xvfb(nullptr);
  (void)server;
  static HiddenGlWindow window;
  return window;
}

void GlTest::SetUp() {
  app_install_process_hooks();
  std::string error;
  ASSERT_TRUE(gl_test_window().open(&error)) << error;
}

void GlTest::TearDown() {
  shut_down();
  // The window back at the size it was made with, for the next test.
  SDL_Window* win = gl_test_window().window();
  int w = 0, h = 0;
  if (win && SDL_GetWindowSize(win, &w, &h) && (w != 640 || h != 480)) {
    SDL_SetWindowSize(win, 640, 480);
    SDL_SyncWindow(win);
  }
}

namespace {

uint16_t* g_image = nullptr;
GrBackend g_inner;

void core_transfer_in(int x, int y, int w, int h, const uint16_t* px) {
  for (int r = 0; g_image && px && r < h; ++r)
    for (int c = 0; c < w; ++c) g_image[size_t(((y + r) & 511) * 1024 + ((x + c) & 1023))] = px[r * w + c];
  g_inner.vram_transfer_in(x, y, w, h, px);
}

void core_write(int x, int y, uint16_t v) {
  if (g_image) g_image[size_t((y & 511) * 1024 + (x & 1023))] = v;
  g_inner.vram_write(x, y, v);
}

}  // namespace

bool open_gl_host(std::string* refusal) {
  gr_use_table(&GL_BACKEND, 1);
  gr_init(gpu_get_vram());
  host_frame_configure(false, false);
  HostWindowOptions options;
  options.renderer = 1;
  options.hidden = true;
  options.width = 640;
  return host_window_open(options, refusal);
}

void close_gl_host() {
  host_window_close();
  host_frame_configure(true, false);
  gr_use_table(nullptr, 0);
}

void size_test_window(int w, int h) {
  SDL_Window* win = gl_test_window().window();
  SDL_SetWindowSize(win, w, h);
  SDL_SyncWindow(win);
  for (int i = 0; i < 3; ++i) {
    gl_renderer_present_blank();
    SDL_Delay(10);
  }
  gl_renderer_set_display_aspect(4, 3);
}

std::string replace_dump_inverted_4x(const std::filesystem::path& pack) {
  namespace fs = std::filesystem;
  std::vector<fs::path> dumps;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pack / "dumps", ec)) dumps.push_back(e.path());
  if (dumps.size() != 1) return "dumps holds " + std::to_string(dumps.size()) + " files, not one";
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load(dumps[0].c_str(), &w, &h, &n, 4);
  if (!px) return "the dump is not an image";
  if (w != 64 || h != 64) {
    stbi_image_free(px);
    return "the dump is " + std::to_string(w) + "x" + std::to_string(h);
  }
  std::vector<uint8_t> big(256 * 256 * 4);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint8_t* s = px + ((y / 4) * 64 + x / 4) * 4;
      uint8_t* o = &big[size_t(y * 256 + x) * 4];
      o[0] = uint8_t(255 - s[0]), o[1] = uint8_t(255 - s[1]), o[2] = uint8_t(255 - s[2]), o[3] = s[3];
    }
  stbi_image_free(px);
  std::FILE* f = std::fopen((pack / "replacements" / dumps[0].filename()).c_str(), "wb");
  if (!f) return "cannot create the replacement";
  const bool written = png_write_channels(f, big.data(), 256, 256, 4);
  return std::fclose(f) == 0 && written ? "" : "cannot write the replacement";
}

bool gl_render_thread_forced() {
  const char* v = std::getenv("KELVANTOR_TEST_GL_RENDER_THREAD");
  return v && v[0] == '1';
}

void GlTest::bring_up(uint16_t* vram, int scale) {
  GL_BACKEND.set_scale(scale);
  GL_BACKEND.init(vram);
  g_image = vram;
  ASSERT_TRUE(gl_renderer_init_context(gl_test_window().window()));
  up_ = true;
  if (gl_render_thread_forced()) {
    gr_use_table(&GL_BACKEND, 1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  }
}

void GlTest::shut_down() {
  if (up_) {
    gl_renderer_render_thread_stop();
    gl_renderer_shutdown();
    if (gl_render_thread_forced()) gr_use_table(nullptr, 0);
  }
  up_ = false;
  g_image = nullptr;
  GL_BACKEND.set_scale(1);
}

GrBackend GlTest::table() const {
  g_inner = *gl_backend_get();
  GrBackend t = g_inner;
  t.vram_transfer_in = core_transfer_in;
  t.vram_write = core_write;
  return t;
}

int differing(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int w) {
  EXPECT_EQ(got.size(), want.size());
  int differ = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i] && differ++ < 5)
      ADD_FAILURE() << "pixel " << i % size_t(w) << "," << i / size_t(w) << " got " << std::hex << got[i] << " want "
                    << want[i];
  return differ;
}

}  // namespace kelvantor::test
