// Figures of the video diagnostics: dynres_check scale steps at scale 4 and
// gl_vram_diff on Mesa's software rasterizer in the benchmark's own X
// server, the frame trace's record-and-commit, and its "traceEvents" export
// of a full 4,096-record ring.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_gl.h"
#include "debug/recorders/frame_trace.h"
#include "debug/server_commands.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_renderer.h"

namespace {

using kelvantor::bench::gl_now_s;

uint64_t s_clock_ms = 0;
uint64_t bench_clock() { return ++s_clock_ms; }

// Commands per second over `n` runs of `line`; false when one fails.
bool commands_per_second(const std::string &line, int n, double *rate, std::string *last) {
  const double t0 = gl_now_s();
  for (int i = 0; i < n; ++i) {
    *last = debug_server_run_line(line);
    if (last->find("\"ok\":true") == std::string::npos) return false;
  }
  *rate = n / (gl_now_s() - t0);
  return true;
}

int gl_figures() {
  kelvantor::bench::GlBenchWindow bench;
  if (!bench.open("kelvantor_bench_debug_video")) return 1;
  uint16_t *vram = gpu_get_vram();
  for (size_t i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(((i / 1024) / 16 * 64 + (i % 1024) / 16) * 2654435761u >> 12);
  gr_use_table(&GL_BACKEND, 1);
  GL_BACKEND.set_scale(4);
  GL_BACKEND.init(vram);
  if (!gl_renderer_init_context(bench.window())) {
    std::fprintf(stderr, "kelvantor_bench_debug_video: no OpenGL pipeline\n");
    return 1;
  }
  GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, vram);
  if (gl_renderer_set_dynamic_resolution(1) < 4) {
    std::fprintf(stderr, "kelvantor_bench_debug_video: dynamic resolution has no ceiling of 4\n");
    return 1;
  }
  int code = 0;
  std::string last;
  double rate = 0;
  const char *check = "{\"cmd\":\"dynres_check\",\"id\":1,\"seq\":\"1,2,3,4\"}";
  commands_per_second(check, 1, &rate, &last);  // warm-up
  if (commands_per_second(check, 5, &rate, &last))
    std::printf("dynres_check at scale 4: %.1f steps/s (target >= 5; 4 steps and the way back per check)\n",
                rate * 5);
  else
    std::fprintf(stderr, "kelvantor_bench_debug_video: dynres_check failed: %s", last.c_str()), code = 1;
  const char *diff = "{\"cmd\":\"gl_vram_diff\",\"id\":2}";
  commands_per_second(diff, 2, &rate, &last);
  if (commands_per_second(diff, 40, &rate, &last))
    std::printf("gl_vram_diff: %.1f /s (target >= 20)\n", rate);
  else
    std::fprintf(stderr, "kelvantor_bench_debug_video: gl_vram_diff failed: %s", last.c_str()), code = 1;
  gl_renderer_shutdown();
  gr_use_table(nullptr, 0);
  return code;
}

void frame_trace_figures() {
  setenv("PSX_FRAME_TRACE", "1", 1);
  setenv("PSX_FRAME_TRACE_CAP", "4096", 1);
  psx_frame_trace_configure_from_env();
  psx_frame_trace_set_clock(bench_clock);
  psx_frame_trace_reset();
  constexpr long kCommits = 20000000;
  double t0 = gl_now_s();
  for (long i = 0; i < kCommits; ++i) {
    psx_frame_trace_open();
    psx_frame_trace_add(int(i & 15), 100);
    psx_frame_trace_commit();
  }
  std::printf("psx_frame_trace_commit (open, one stage, commit): %.1f M/s (target >= 10 M/s)\n",
              kCommits / (gl_now_s() - t0) / 1e6);

  // A full ring of records as the render pass fills them.
  psx_frame_trace_reset();
  for (int i = 0; i < 4096; ++i) {
    psx_frame_trace_open();
    psx_frame_trace_attempt(uint64_t(i), 0, 0);
    for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 18, 19, 20}) psx_frame_trace_add(s, uint32_t(50 + i % 97 + s));
    psx_frame_trace_draw(0, 900, 700);
    psx_frame_trace_draw(1, 880, 690);
    psx_frame_trace_result(i % 5 != 0, uint64_t(i), -1, i % 5 ? nullptr : "timeout");
    psx_frame_trace_commit();
  }
  const int len = psx_frame_trace_to_chrome_json(nullptr, 0, 0);
  std::vector<char> buf(size_t(len) + 1);
  constexpr int kExports = 200;
  t0 = gl_now_s();
  for (int i = 0; i < kExports; ++i) psx_frame_trace_to_chrome_json(buf.data(), len + 1, 0);
  std::printf("traceEvents export of 4096 records (%d bytes): %.1f /s (target >= 100)\n", len,
              kExports / (gl_now_s() - t0));
}

}  // namespace

int main() {
  frame_trace_figures();
  return gl_figures();
}
