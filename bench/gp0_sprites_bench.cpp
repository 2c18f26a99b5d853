// GP0 decode-and-draw throughput: 16x16 textured sprites (GP0 7Ch, three
// words each) sent word by word through the GP0 port to the software
// renderer, at scale 1 and 2, with a 4-bit and a 15-bit texture page.
#include <chrono>
#include <cstdio>

#include "bench/gpu_bench_setup.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

void measure(const char* what, int scale, uint32_t page_command) {
  sw_renderer_set_scale(scale);
  gpu_write_gp0(page_command);
  const uint32_t clut = (480u << 6) << 16;
  long sprites = 0;
  const auto start = Clock::now();
  double seconds = 0;
  do {
    for (int i = 0; i < 256; ++i, ++sprites) {
      const uint32_t x = uint32_t(sprites % 60) * 16, y = uint32_t(sprites / 60 % 30) * 16;
      gpu_write_gp0(0x7C808080u);
      gpu_write_gp0(y << 16 | x);
      gpu_write_gp0(clut | uint32_t(sprites & 0x3F));
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 0.5);
  std::printf("%-28s scale %d: %8.2f M sprites/s (%ld sprites)\n", what, scale, double(sprites) / seconds / 1e6,
              sprites);
}

}  // namespace

int main() {
  gpu_bench_setup();  // texture pages at column 512 (page x 8)
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
  for (int scale : {1, 2}) {
    measure("16x16 sprite (4-bit)", scale, 0xE1000008u);
    measure("16x16 sprite (15-bit)", scale, 0xE1000008u | 2u << 7);
  }
  return 0;
}
