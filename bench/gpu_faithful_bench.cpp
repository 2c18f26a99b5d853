// Guest seconds per host second of a drawing-heavy GP0 stream under the
// cycle-faithful GPU service model (16-word FIFO, drawing budget, faithful
// rasterizer) against the standard path. Each guest frame sends a backdrop
// fill and 600 textured, Gouraud-shaded 24x24 quads the way a guest program
// does: a word only while GPUSTAT says the GPU is ready for it. The faithful
// path must stay at 1x real time or better.
#include <chrono>
#include <cstdio>

#include "bench/gpu_bench_setup.h"
#include "core/cycles.h"
#include "devices/source_gpu_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kFrameCycles = 564480;  // 33,868,800 / 60
constexpr double kCyclesPerSecond = 33868800.0;

uint32_t xy(int x, int y) { return uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF); }

// Sends one command the way a guest does: waits in guest time until the GPU
// is ready for a command, then stores its words.
template <size_t N>
void send(const uint32_t (&words)[N], bool faithful) {
  if (faithful) {
    while (!(source_gpu_runtime_status_bits() & (1u << 26))) {
      psx_cycle_count += 16;
      source_gpu_runtime_advance();
    }
  }
  for (uint32_t w : words) {
    if (faithful) psx_cycle_count += 4;  // the store itself
    gpu_write_gp0(w);
  }
}

void frame(int n, bool faithful) {
  const uint64_t start = psx_cycle_count;
  const uint32_t area[] = {0xE3000000u}, area_end[] = {0xE4000000u | 319u | 239u << 10}, offset[] = {0xE5000000u};
  const uint32_t fill[] = {0x02102030u, 0, xy(320, 240)};
  send(area, faithful);
  send(area_end, faithful);
  send(offset, faithful);
  send(fill, faithful);
  for (int q = 0; q < 600; ++q) {
    const int x = (q * 37 + n * 3) % 290, y = (q * 53 + n) % 210;
    const uint32_t quad[] = {0x3C808080u | uint32_t(q & 0xFF), xy(x, y),       0x78000000u,  // CLUT at (0, 480)
                             0x00406080u,                      xy(x + 24, y),  0x00080017u,  // page 8, 4-bit
                             0x00804020u,                      xy(x, y + 24),  0x00001700u,
                             0x00202020u,                      xy(x + 24, y + 24), 0x00001717u};
    send(quad, faithful);
  }
  if (faithful) {
    while (psx_cycle_count < start + kFrameCycles) {
      psx_cycle_count += 128;
      source_gpu_runtime_advance();
    }
  } else {
    psx_cycle_count = start + kFrameCycles;
  }
}

double measure(bool faithful) {
  source_gpu_runtime_reset_for_test();
  psx_cycle_count = 0;
  gpu_bench_setup();
  if (faithful) source_gpu_runtime_init();
  const auto t0 = Clock::now();
  int frames = 0;
  double host = 0;
  do {
    frame(frames++, faithful);
    host = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (host < 1.0);
  const double guest = double(psx_cycle_count) / kCyclesPerSecond;
  std::printf("%-10s %4d frames, %.3f guest s in %.3f host s: %6.2f guest s per host s\n",
              faithful ? "faithful" : "standard", frames, guest, host, guest / host);
  source_gpu_runtime_reset_for_test();
  psx_cycle_count = 0;
  return guest / host;
}

}  // namespace

int main() {
  const double standard = measure(false);
  const double faithful = measure(true);
  std::printf("faithful / standard: %.2f; faithful real-time factor %.2fx (target >= 1x)\n", faithful / standard,
              faithful);
  gpu_init();
  return 0;
}
