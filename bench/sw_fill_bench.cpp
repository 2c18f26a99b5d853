// Software rasterizer fill rate: textured and Gouraud triangles and 16x16
// textured quads (two triangles) at scale 1, 2 and 4. Prints VRAM pixels per
// second (each VRAM pixel also writes S x S high-resolution pixels).
#include <chrono>
#include <cstdio>

#include "bench/gpu_bench_setup.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Draw>
void measure(const char* what, int scale, long pixels_per_call, Draw&& draw) {
  sw_renderer_set_scale(scale);
  long calls = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    for (int i = 0; i < 64; ++i) draw(calls++);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.5);
  const double rate = double(calls) * double(pixels_per_call) / seconds;
  std::printf("%-30s scale %d: %8.1f M VRAM pixels/s (%ld draws)\n", what, scale, rate / 1e6, calls);
}

}  // namespace

int main() {
  gpu_bench_setup();
  const uint16_t direct = uint16_t(8 | (2 << 7)), indexed = 8;
  constexpr int L = 64;
  const long tri = long(L) * (L + 1) / 2;
  for (int scale : {1, 2, 4}) {
    measure("textured triangle 64 (15-bit)", scale, tri, [&](long n) {
      const int x = int(n % 8) * 70, y = int(n / 8 % 6) * 70;
      sw_draw_textured_triangle(x, y, 0, 0, x + L, y, 63, 0, x, y + L, 0, 63, 0, 0, direct);
    });
    measure("textured triangle 64 (4-bit)", scale, tri, [&](long n) {
      const int x = int(n % 8) * 70, y = int(n / 8 % 6) * 70;
      sw_draw_textured_triangle(x, y, 0, 0, x + L, y, 63, 0, x, y + L, 0, 63, 0, 480, indexed);
    });
    measure("Gouraud triangle 64", scale, tri, [&](long n) {
      const int x = int(n % 8) * 70, y = int(n / 8 % 6) * 70;
      sw_draw_gouraud_triangle(x, y, 0x001F, x + L, y, 0x03E0, x, y + L, 0x7C00);
    });
    measure("16x16 textured quad", scale, 256, [&](long n) {
      const int x = int(n % 60) * 16, y = int(n / 60 % 30) * 16;
      sw_draw_textured_triangle(x, y, 0, 0, x + 16, y, 16, 0, x, y + 16, 0, 16, 0, 0, direct);
      sw_draw_textured_triangle(x + 16, y, 16, 0, x + 16, y + 16, 16, 16, x, y + 16, 0, 16, 0, 0, direct);
    });
  }
  sw_renderer_set_scale(1);
  return 0;
}
