// The render thread of the OpenGL renderer on the program's own X server with
// Mesa's software rasterizer (two threads): the main-thread cost of
// recording one draw command, and the render thread's cost per frame
// (CPU and GPU ns from gl_renderer_render_thread_costs) for a frame of 400
// textured sprites and 400 Gouraud triangles presented in a 640x480 window,
// at scales 1 and 4.
#include <cstdio>
#include <vector>

#include "bench/bench_gl.h"
#include "gpu/render_thread.h"
#include "render_gl/gl_renderer.h"

namespace {

using kelvantor::bench::gl_now_s;

void frame(const GrBackend& b, int f) {
  b.fill_rect(0, 0, 320, 240, uint16_t(f & 0x7FFF));
  for (int i = 0; i < 400; ++i)
    b.draw_textured_rect((i * 37 + f) % 300, (i * 11) % 220, 16, 16, (i * 16) & 255, 0, 0, 480, 10 | 1u << 7);
  for (int i = 0; i < 400; ++i) {
    const int x = (i * 37) % 280, y = (i * 11 + f) % 200;
    b.draw_gouraud_triangle(x, y, 0x001F, x + 40, y + 8, 0x03E0, x + 12, y + 30, 0x7C00);
  }
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_render_thread_frame_boundary();
}

// Main-thread ns per recorded draw; the ring is drained between batches so
// that recording never waits for space.
double record_ns() {
  const GrBackend& b = *gl_backend_get();
  const int n = 20000;
  double total = 0.0;
  for (int round = 0; round < 5; ++round) {
    rt_drain();
    const double t0 = gl_now_s();
    for (int i = 0; i < n; ++i) b.draw_flat_triangle(i & 255, 0, 8, 8, 0, 8, 0x1F);
    total += gl_now_s() - t0;
  }
  rt_drain();
  return total / (5.0 * n) * 1e9;
}

}  // namespace

int main() {
  kelvantor::bench::GlBenchWindow bench;
  if (!bench.open("kelvantor_bench_gl_render_thread")) return 1;
  SDL_Window* window = bench.window();
  std::vector<uint16_t> vram(1024 * 512, 0);
  int code = 0;
  for (int scale : {1, 4}) {
    GL_BACKEND.set_scale(scale);
    GL_BACKEND.init(vram.data());
    if (!gl_renderer_init_context(window)) {
      std::fprintf(stderr, "kelvantor_bench_gl_render_thread: no OpenGL pipeline at %dx\n", scale);
      code = 1;
      break;
    }
    gl_renderer_set_swap_interval(0);
    gr_use_table(&GL_BACKEND, 1);
    if (!gl_renderer_render_thread_start(2)) {
      std::fprintf(stderr, "kelvantor_bench_gl_render_thread: the render thread did not start\n");
      code = 1;
      break;
    }
    kelvantor::bench::gl_bench_draw_state(*gl_backend_get());
    const double rec = record_ns();
    for (int f = 0; f < 10; ++f) frame(*gl_backend_get(), f);  // warm-up
    rt_drain();
    uint64_t before[6] = {}, after[6] = {};
    gl_renderer_render_thread_measure(1);
    gl_renderer_render_thread_costs(before);
    const int frames = scale == 1 ? 120 : 40;
    for (int f = 0; f < frames; ++f) frame(*gl_backend_get(), f);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    gl_renderer_render_thread_costs(after);
    gl_renderer_render_thread_measure(0);
    const double n = double(after[0] - before[0]), gn = double(after[4] - before[4]);
    std::printf("scale %dx: %.1f ns per recorded draw; render thread per frame: cost %.3f ms, CPU %.3f ms, GPU %.3f ms "
                "(%.0f frames, %.0f timed on the GPU)\n",
                scale, rec, n > 0 ? double(after[1] - before[1]) / n / 1e6 : 0.0,
                n > 0 ? double(after[2] - before[2]) / n / 1e6 : 0.0,
                gn > 0 ? double(after[3] - before[3]) / gn / 1e6 : 0.0, n, gn);
    gl_renderer_render_thread_stop();
    gl_renderer_shutdown();
    gr_use_table(nullptr, 0);
  }
  return code;
}
