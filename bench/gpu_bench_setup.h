// Shared set-up of the GPU benchmarks: the software renderer on a reset GPU,
// a 15-bit and 4-bit texture page at column 512 and a 16-colour CLUT at
// (0, 480).
#pragma once

#include <cstdint>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"

inline uint16_t* gpu_bench_setup() {
  gr_set_backend(0);
  gpu_init();
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 128; ++x) vram[y * 1024 + 512 + x] = uint16_t(1 + ((x * 31 + y * 17) & 0x7FFE));
  for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = uint16_t(0x4210 + i);
  return vram;
}
