// SPU rendering speed: one second of guest audio (44,100 frames) with all
// 24 voices playing and reverb running, with and without the float shadow;
// then a sparse scene: four voices playing, the other twenty off, reverb
// master off with its output volume at 0. Both scenes also run with the
// rendering skips off (every voice and reverb step in full), side by side.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/cycles.h"
#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"

namespace {

void poke(uint32_t offset, uint16_t value) { spu_write(0x1F801C00u + offset, value); }

void setup_scene(bool sparse = false) {
  psx_cycle_count = 0;
  spu_init();
  // A looping sample of 32 blocks with a varying waveform.
  poke(0x1A6, 0x1000 / 8);
  for (int b = 0; b < 32; ++b) {
    uint8_t block[16] = {static_cast<uint8_t>(0x14 + (b % 3) * 0x10),
                         static_cast<uint8_t>(b == 0 ? 0x04 : (b == 31 ? 0x03 : 0x00))};
    for (int i = 2; i < 16; ++i) block[i] = static_cast<uint8_t>((b * 7 + i * 13) & 0xFF);
    for (int i = 0; i < 16; i += 4)
      spu_dma_write(block[i] | (block[i + 1] << 8) | (block[i + 2] << 16) | (static_cast<uint32_t>(block[i + 3]) << 24));
  }
  poke(0x1AA, 0xC080);  // enable, reverb writes
  poke(0x180, 0x3FFF);
  poke(0x182, 0x3FFF);
  poke(0x1A2, 0xC000);  // reverb work area
  const uint16_t reverb[] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                             0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                             0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                             0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
  for (int i = 0; i < 32; ++i) poke(0x1C0 + 2 * i, reverb[i]);
  poke(0x184, 0x3000);
  poke(0x186, 0x3000);
  poke(0x198, 0xFFFF);
  poke(0x19A, 0x00FF);
  for (int v = 0; v < 24; ++v) {
    const uint32_t base = static_cast<uint32_t>(v) * 16;
    poke(base + 0x0, 0x1000);
    poke(base + 0x2, 0x1000);
    poke(base + 0x4, static_cast<uint16_t>(0x0800 + v * 0x80));
    poke(base + 0x6, 0x1000 / 8);
    poke(base + 0x8, 0x00FF);
    poke(base + 0xA, 0x0000);
  }
  if (!sparse) {
    poke(0x188, 0xFFFF);
    poke(0x18A, 0x00FF);
    return;
  }
  // Voices 4-23 stay off (pitch 0, never keyed); the reverb neither writes
  // nor is heard.
  for (int v = 4; v < 24; ++v) poke(static_cast<uint32_t>(v) * 16 + 0x4, 0);
  poke(0x184, 0);
  poke(0x186, 0);
  poke(0x1AA, 0xC000);
  poke(0x188, 0x000F);
}

double render_second() {
  std::vector<uint32_t> sink(16384);
  const auto t0 = std::chrono::steady_clock::now();
  for (int chunk = 0; chunk < 10; ++chunk) {
    psx_cycle_count += 768ull * 4410;
    spu_catch_up();
    spu_output_pop(sink.data(), static_cast<uint32_t>(sink.size()));
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double best_of(int runs, bool sparse = false) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    setup_scene(sparse);
    best = std::min(best, render_second());
  }
  return best;
}

}  // namespace

int main() {
  spu_shadow_set_enabled(0);
  const double plain = best_of(5);
  spu_shadow_set_enabled(1);
  const double shadow = best_of(5);
  spu_shadow_set_enabled(0);
  const double sparse = best_of(5, true);
  spu_internal::g_render_skips = false;
  const double plain_full = best_of(5);
  const double sparse_full = best_of(5, true);
  spu_internal::g_render_skips = true;
  std::printf("spu: 1 s of audio, 24 voices + reverb: %.2f ms (%.0fx real time)\n", plain, 1000.0 / plain);
  std::printf("spu: with float shadow:                %.2f ms (+%.2f ms)\n", shadow, shadow - plain);
  std::printf("spu: 4 voices, 20 off, reverb off:     %.2f ms (%.0fx real time)\n", sparse, 1000.0 / sparse);
  std::printf("spu: skips off, 24 voices + reverb:    %.2f ms; sparse scene: %.2f ms (%.2fx the skipping time)\n",
              plain_full, sparse_full, sparse_full / sparse);
  return 0;
}
