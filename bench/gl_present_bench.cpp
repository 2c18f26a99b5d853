// OpenGL presentation on the program's own X server with Mesa's software
// rasterizer (two threads): drawn presents per second of a 320x240 display
// into a 640x480 window with the buffer swap left out, the cost of a skipped
// present, and 640x480 screenshots per second through the PNG writer.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/sw_present.h"
#include "render_gl/gl_api.h"
#include "bench/bench_gl.h"
#include "render_gl/gl_renderer.h"

namespace {

using kelvantor::bench::gl_now_s;

// The swap left out: only the picture's drawing is measured.
int no_swap(double* took_ms) {
  *took_ms = 0.0;
  return 1;
}

double drawn_presents_per_second(int n) {
  glFinish();
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i) {
    gl_renderer_invalidate_present();  // every present draws
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  }
  glFinish();
  return n / (gl_now_s() - t0);
}

double skipped_present_us(int n) {
  gl_renderer_invalidate_present();
  for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  glFinish();
  uint64_t skips = 0;
  gl_renderer_present_probe_take(&skips, nullptr, nullptr, nullptr);
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  const double t = gl_now_s() - t0;
  gl_renderer_present_probe_take(&skips, nullptr, nullptr, nullptr);
  if (skips != uint64_t(n)) std::fprintf(stderr, "kelvantor_bench_gl_present: %llu of %d skipped\n",
                                         static_cast<unsigned long long>(skips), n);
  return t / n * 1e6;
}

double screenshots_per_second(int n) {
  const double t0 = gl_now_s();
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    present_shot_request("kelvantor_bench_gl_present/shot.png");
    gl_renderer_present_blank();
    ok += present_shot_ok();
  }
  const double t = gl_now_s() - t0;
  if (ok != n) std::fprintf(stderr, "kelvantor_bench_gl_present: %d of %d screenshots written\n", ok, n);
  return n / t;
}

}  // namespace

int main() {
  kelvantor::bench::GlBenchWindow bench;
  if (!bench.open("kelvantor_bench_gl_present")) return 1;
  SDL_Window* window = bench.window();
  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 9) & 0x7FFF;
  GL_BACKEND.set_scale(1);
  GL_BACKEND.init(vram.data());
  int code = 0;
  if (!window || !gl_renderer_init_context(window)) {
    std::fprintf(stderr, "kelvantor_bench_gl_present: no OpenGL pipeline\n");
    code = 1;
  } else {
    gl_renderer_test_swap_seam(&no_swap);
    present_shot_set_headless(false);
    drawn_presents_per_second(50);  // warm-up
    const double drawn = drawn_presents_per_second(600);
    const double skipped = skipped_present_us(100000);
    const double shots = screenshots_per_second(60);
    std::printf("320x240 display into 640x480: %.0f drawn presents/s (swap excluded; target 300), %.3f us per "
                "skipped present (target under 5), %.1f 640x480 screenshots/s (target 50)\n",
                drawn, skipped, shots);
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_shutdown();
    std::error_code ec;
    const std::string dir = present_shot_resolve("kelvantor_bench_gl_present/x");
    if (!dir.empty()) std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ec);
  }
  return code;
}
