// OpenGL drawing throughput on the program's own X server with Mesa's
// software rasterizer (two threads): textured 16x16 sprites and Gouraud
// triangles through GL_BACKEND, ended by glFinish, at scales 1 and 4; and
// the cost of appending one primitive to a batch; and live internal-scale
// steps 1<->2 and 2<->3 carrying the whole surface (draw area all of VRAM),
// with the apply's phases.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render_gl/gl_api.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_internal.h"
#include "bench/bench_gl.h"
#include "render_gl/gl_renderer.h"

namespace {

using kelvantor::bench::gl_now_s;

double sprites_per_second(int n) {
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i)
    GL_BACKEND.draw_textured_rect((i * 37) % 600, (i * 11) % 400, 16, 16, (i * 16) & 255, 0, 0, 480, 10 | 1u << 7);
  glr::break_and_flush(1);
  glFinish();
  return n / (gl_now_s() - t0);
}

double triangles_per_second(int n) {
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i) {
    const int x = (i * 37) % 560, y = (i * 11) % 380;
    GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 40, y + 8, 0x03E0, x + 12, y + 30, 0x7C00);
  }
  glr::break_and_flush(1);
  glFinish();
  return n / (gl_now_s() - t0);
}

double append_us() {
  glr::break_and_flush(1);
  glFinish();  // nothing of the earlier drawing runs meanwhile
  const int n = 2000;  // below the batch capacity: no flush inside
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i)
    GL_BACKEND.draw_textured_rect((i * 37) % 600, (i * 11) % 400, 16, 16, 0, 0, 0, 480, 10 | 1u << 7);
  const double t = gl_now_s() - t0;
  glr::break_and_flush(1);
  return t / (2.0 * n) * 1e6;  // a sprite is two primitives
}

// Steps between `a` and `b` (five each way, the first pair a warm-up);
// prints the mean of the last_ms figures and phases per direction.
void scale_steps(int a, int b) {
  for (int dir = 0; dir < 2; ++dir) {
    const int from = dir ? b : a, to = dir ? a : b;
    double sum[5] = {};
    int n = 0;
    for (int i = 0; i < 6; ++i) {
      gl_renderer_step_internal_scale_now(from);
      if (gl_renderer_step_internal_scale_now(to) != 1) {
        std::printf("  %dx -> %dx refused\n", from, to);
        return;
      }
      if (i == 0) continue;
      DynresStats st{};
      gl_renderer_dynres_stats(&st);
      const double v[5] = {st.last_ms, st.last_prep_ms, st.last_seed_ms, st.last_rects_ms, st.last_wide_ms};
      for (int k = 0; k < 5; ++k) sum[k] += v[k];
      ++n;
    }
    std::printf("  step %dx -> %dx: last_ms %.2f (drain %.2f, down-sample+seed %.2f, rects %.2f, wide %.2f)\n", from,
                to, sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n, sum[4] / n);
  }
}

}  // namespace

int main() {
  kelvantor::bench::GlBenchWindow bench;
  if (!bench.open("kelvantor_bench_gl_draw")) return 1;
  SDL_Window* window = bench.window();
  int code = 0;
  std::vector<uint16_t> vram(1024 * 512, 0);
  for (int scale : {1, 4}) {
    GL_BACKEND.set_scale(scale);
    GL_BACKEND.init(vram.data());
    if (!window || !gl_renderer_init_context(window)) {
      std::fprintf(stderr, "kelvantor_bench_gl_draw: no OpenGL pipeline at %dx\n", scale);
      code = 1;
      break;
    }
    kelvantor::bench::gl_bench_draw_state(GL_BACKEND);
    sprites_per_second(2000);  // warm-up
    const double sprites = sprites_per_second(scale == 1 ? 60000 : 15000);
    const double tris = triangles_per_second(scale == 1 ? 30000 : 8000);
    const double append = append_us();
    std::printf("scale %dx: %.0f textured 16x16 sprites/s, %.0f Gouraud triangles/s, %.3f us per appended "
                "primitive\n",
                scale, sprites, tris, append);
    gl_renderer_shutdown();
  }
  // Live steps: the whole surface carried (the draw area is all of VRAM).
  GL_BACKEND.set_scale(3);
  GL_BACKEND.init(vram.data());
  if (code == 0 && window && gl_renderer_init_context(window)) {
    kelvantor::bench::gl_bench_draw_state(GL_BACKEND);
    triangles_per_second(2000);
    if (gl_renderer_set_dynamic_resolution(1) == 3) {
      std::printf("live internal-scale steps (targets on llvmpipe: 1x->2x under 50 ms, 2x->3x under 100 ms):\n");
      scale_steps(1, 2);
      scale_steps(2, 3);
    } else {
      std::fprintf(stderr, "kelvantor_bench_gl_draw: dynamic resolution refused at 3x\n");
      code = 1;
    }
    gl_renderer_shutdown();
  }
  return code;
}
