// Benchmarks of whole-machine snapshots: a machine with 2 MiB of RAM (zero
// BIOS, devices at power-on) whose RAM and VRAM hold varied but compressible
// contents, like a game's, so that zlib has real work.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "bench/bench_bios.h"
#include "cdrom/cdrom.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"

inline void bench_machine_init_varied() {
  bench_memory_init_zero_bios();
  gr_set_backend(0);
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
  cdrom_init("");
  uint8_t *ram = memory_get_ram_ptr();
  uint32_t x = 12345;
  for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i) {
    x = x * 1103515245u + 12345u;
    ram[i] = (i & 64) ? uint8_t(x >> 24) : uint8_t(i >> 9);
  }
  uint16_t *vram = gpu_get_vram();
  for (uint32_t i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t((i * 7) ^ (i >> 10));
}

// The median of `runs` timings of `fn`, in milliseconds.
inline double bench_median_ms(int runs, const std::function<void()> &fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}
