// OpenGL presentation on the program's own X server with Mesa's software
// rasterizer (two threads): drawn presents per second of a 320x240 display
// into a 640x480 window with the buffer swap left out (plain, with bloom and
// with FXAA), the cost of a skipped present, of one temporally blended
// present, and 640x480 screenshots per second through the PNG writer.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/sw_present.h"
#include "framegen/frame_clock.h"
#include "render_gl/gl_api.h"
#include "bench/bench_gl.h"
#include "render_gl/gl_pfx.h"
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

// A clock whose waits end at once: blending's pacing costs nothing here.
uint64_t s_ticks = 1;
uint64_t tick_counter(void*) { return s_ticks; }
uint64_t tick_frequency(void*) { return 1000000000ull; }
uint64_t tick_wait(void*, uint64_t deadline, uint64_t, uint64_t) {
  const uint64_t waited = deadline > s_ticks ? deadline - s_ticks : 0;
  s_ticks += waited;
  return waited;
}
uint64_t tick_micros(void*) { return s_ticks / 1000; }

// Microseconds per blended present (30 guest frames/s shown at 120: four
// presents per guest frame).
double blended_present_us(int frames) {
  const FrameClock clock = {tick_counter, tick_frequency, tick_wait, tick_micros, nullptr};
  frame_clock_install(&clock);
  gl_renderer_set_interpolation(1, 0, 120, 120, 30);
  uint64_t before = 0, after = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &before);
  glFinish();
  const double t0 = gl_now_s();
  for (int i = 0; i < frames; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  glFinish();
  const double t = gl_now_s() - t0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &after);
  gl_renderer_set_interpolation(0, 0, 120, 0, 30);
  frame_clock_install(nullptr);
  return after > before ? t / double(after - before) * 1e6 : 0.0;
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
    // The effects over two pictures: the noise above (an edge at every pixel,
    // FXAA's worst case) and flat 16 x 16 blocks, closer to a game's frame.
    double rates[2][3] = {};
    for (int picture = 0; picture < 2; ++picture) {
      if (picture == 1) {
        for (size_t i = 0; i < vram.size(); ++i) {
          const uint32_t block = uint32_t((i / 1024) / 16 * 64 + (i % 1024) / 16);
          vram[i] = uint16_t(block * 2654435761u >> 12) & 0x7FFF;
        }
        GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, vram.data());
      }
      drawn_presents_per_second(20);
      rates[picture][0] = drawn_presents_per_second(300);
      gl_renderer_set_bloom(1.0f);
      drawn_presents_per_second(20);
      rates[picture][1] = drawn_presents_per_second(300);
      gl_renderer_set_bloom(0.0f);
      gl_renderer_set_post_aa(1);
      drawn_presents_per_second(20);
      rates[picture][2] = drawn_presents_per_second(300);
      gl_renderer_set_post_aa(0);
    }
    const double blended = blended_present_us(60);
    const double skipped = skipped_present_us(100000);
    // The shots go below "screenshots" beside this program; that folder goes
    // again at the end unless it was there before.
    std::error_code ec;
    const bool had_root =
        std::filesystem::exists(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "screenshots", ec);
    const std::filesystem::path shot_dir =
        std::filesystem::path(present_shot_resolve("kelvantor_bench_gl_present/x")).parent_path();
    const double shots = screenshots_per_second(60);
    std::printf("320x240 display into 640x480: %.0f drawn presents/s (swap excluded; target 300), %.3f us per "
                "skipped present (target under 5), %.1f 640x480 screenshots/s (target 50)\n",
                drawn, skipped, shots);
    for (int picture = 0; picture < 2; ++picture) {
      const double* r = rates[picture];
      std::printf("post-processing over %s: %.0f plain presents/s, %.0f with bloom (%.0f%%), %.0f with FXAA (%.0f%%) "
                  "(targets: each effect at least 50%% of plain)\n",
                  picture ? "flat blocks" : "noise", r[0], r[1], 100.0 * r[1] / r[0], r[2], 100.0 * r[2] / r[0]);
    }
    std::printf("temporal blending: %.1f us per blended present\n", blended);
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_shutdown();
    if (!shot_dir.empty()) {
      std::filesystem::remove_all(shot_dir, ec);
      if (!had_root) std::filesystem::remove(shot_dir.parent_path(), ec);
    }
  }
  return code;
}
