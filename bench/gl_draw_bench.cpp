// OpenGL drawing throughput on the program's own X server with Mesa's
// software rasterizer (two threads): textured 16x16 sprites and Gouraud
// triangles through GL_BACKEND, ended by glFinish, at scales 1 and 4; and
// the cost of appending one primitive to a batch; and live internal-scale
// steps 1<->2 and 2<->3 carrying the whole surface (draw area all of VRAM),
// with the apply's phases; at scale 2, precise triangles with and without
// the depth test, projected triangles against precise textured ones, and a
// native-wide frame inside the 4:3 band against the plain frame, and drawing
// on a high-resolution window tile against the full-VRAM surface.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render_gl/gl_api.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_projective.h"
#include "render_gl/gl_wide.h"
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

// Precise triangles (depth 2000..3000) per second; textured ones sample the
// bench texture.
double precise_per_second(int n, bool textured) {
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i) {
    const int x = (i * 37) % 560, y = (i * 11) % 380;
    GL_BACKEND.set_precise_triangle(1, x << 16, y << 16, (x + 40) << 16, (y + 8) << 16, (x + 12) << 16,
                                    (y + 30) << 16);
    const float z = 2000.0f + float(i % 1000);
    GL_BACKEND.set_depth_triangle(1, z, z, z);
    if (textured)
      GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 40, y + 8, 63, 0, x + 12, y + 30, 0, 63, 0, 480,
                                        10 | 2u << 7);
    else
      GL_BACKEND.draw_flat_triangle(x, y, x + 40, y + 8, x + 12, y + 30, 0x1234);
  }
  glr::break_and_flush(1);
  glFinish();
  return n / (gl_now_s() - t0);
}

double projected_per_second(int n) {
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i) {
    const double x = (i * 37) % 560, y = (i * 11) % 380, w0 = 1.0 + (i % 3), w1 = 2.0, w2 = 1.5;
    const GlProjectedVertex v[3] = {{{x * w0, y * w0, w0, 0, 0, 1, 1, 1}},
                                    {{(x + 40) * w1, (y + 8) * w1, w1, 63, 0, 1, 1, 1}},
                                    {{(x + 12) * w2, (y + 30) * w2, w2, 0, 63, 1, 1, 1}}};
    gl_renderer_draw_projected_triangle(v, 10 | 2 << 7, 0, 480, 0, -1, 1);
  }
  glr::break_and_flush(1);
  glFinish();
  return n / (gl_now_s() - t0);
}

// One frame of triangles inside the 4:3 band, ended by glFinish.
double band_frame_ms() {
  const double t0 = gl_now_s();
  for (int i = 0; i < 4000; ++i) {
    const int x = (i * 37) % 270, y = (i * 11) % 200;
    GL_BACKEND.draw_gouraud_triangle(x, y, 0x001F, x + 40, y + 8, 0x03E0, x + 12, y + 30, 0x7C00);
  }
  glr::break_and_flush(1);
  glFinish();
  return (gl_now_s() - t0) * 1e3;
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
  // Precise, projected and native-wide rows at scale 2.
  GL_BACKEND.set_scale(2);
  GL_BACKEND.init(vram.data());
  if (code == 0 && window && gl_renderer_init_context(window)) {
    kelvantor::bench::gl_bench_draw_state(GL_BACKEND);
    std::vector<uint16_t> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 2654435761u >> 7) | 1;
    GL_BACKEND.vram_transfer_in(640, 0, 64, 64, tex.data());
    precise_per_second(2000, false);  // warm-up
    const double untested = precise_per_second(20000, false);
    gl_renderer_set_pgxp_depth(1);
    const double tested = precise_per_second(20000, false);
    gl_renderer_set_pgxp_depth(0);
    const double textured = precise_per_second(10000, true);
    const double projected = projected_per_second(10000);
    std::printf("scale 2x: precise triangles %.0f/s untested, %.0f/s depth-tested (%.2fx; target 0.8x); projected "
                "%.0f/s against precise textured %.0f/s (%.2fx; target 0.5x)\n",
                untested, tested, tested / untested, projected, textured, projected / textured);
    band_frame_ms();
    double plain = 0, wide = 0;
    for (int i = 0; i < 5; ++i) plain += band_frame_ms();
    GL_BACKEND.wide_configure(428, 54);
    GL_BACKEND.wide_set_target(0);
    band_frame_ms();
    for (int i = 0; i < 5; ++i) wide += band_frame_ms();
    std::printf("scale 2x: native-wide fast frame inside the band %.2f ms against the plain frame %.2f ms (%.2fx; "
                "target at most 1.1x)\n",
                wide / 5, plain / 5, wide / plain);
    GL_BACKEND.wide_configure(0, 0);
    gl_renderer_shutdown();
  }
  // High-resolution window tiles at scale 2 (one tile over the drawn
  // columns) against the full-VRAM surface at 2x.
  double full_rate = 0, tile_rate = 0;
  for (const char* window_env : {"0", "1"}) {
    if (code != 0 || !window) break;
    setenv("PSX_GL_HIRES_WINDOW", window_env, 1);
    GL_BACKEND.set_scale(2);
    GL_BACKEND.init(vram.data());
    if (!gl_renderer_init_context(window)) {
      std::fprintf(stderr, "kelvantor_bench_gl_draw: no OpenGL pipeline for the window row\n");
      code = 1;
      break;
    }
    kelvantor::bench::gl_bench_draw_state(GL_BACKEND);
    if (window_env[0] == '1') gl_renderer_present_vram(0, 0, 640, 480, 0, 1);  // makes the tile
    triangles_per_second(2000);
    (window_env[0] == '1' ? tile_rate : full_rate) = triangles_per_second(20000);
    gl_renderer_shutdown();
  }
  unsetenv("PSX_GL_HIRES_WINDOW");
  if (code == 0)
    std::printf("scale 2x: Gouraud triangles %.0f/s on a high-resolution window tile against %.0f/s on the "
                "full-VRAM surface (%.2fx; target 0.7x)\n",
                tile_rate, full_rate, tile_rate / full_rate);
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
