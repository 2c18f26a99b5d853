// Shared set-up of the software rasterizer tests: a freshly reset GPU with
// the software renderer at scale 1 drawing into the GPU's VRAM.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"

class SwRaster : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(0);
    gpu_init();
    sw_renderer_set_scale(1);
    sw_set_faithful_authority(0);
    vram = gpu_get_vram();
  }
  void TearDown() override {
    sw_renderer_set_scale(1);
    sw_set_faithful_authority(0);
    gpu_vram_dirty_set_tracking(0);
  }
  uint16_t& px(int x, int y) { return vram[y * 1024 + x]; }
  void clear_vram(uint16_t value = 0) {
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = value;
  }
  // Rows of a w x h window as text: '#' where the pixel is not `background`.
  std::vector<std::string> picture(int x, int y, int w, int h, uint16_t background = 0) {
    std::vector<std::string> rows;
    for (int r = 0; r < h; ++r) {
      std::string s;
      for (int c = 0; c < w; ++c) s += px(x + c, y + r) != background ? '#' : '.';
      rows.push_back(s);
    }
    return rows;
  }
  uint16_t* vram = nullptr;
};

inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | (g << 5) | (b << 10)); }
