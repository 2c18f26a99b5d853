// VRAM dirty-row tracking.
#include "gpu/vram_dirty.h"
#include "core/env.h"

#include <bit>
#include <cstdlib>

extern "C" {
int32_t g_psx_vram_dirty_tracking = 0;
}

namespace {

uint64_t s_mask[8];
uint8_t s_all = 1;  // 1: the mask is exact; 0: every row counts as dirty
int32_t s_verify = -1;

void fill_mask(uint64_t value) {
  for (auto& w : s_mask) w = value;
}

void set_all_dirty() {
  fill_mask(~uint64_t(0));
  s_all = 0;
}

}  // namespace

extern "C" {

int gpu_vram_dirty_set_tracking(int on) {
  g_psx_vram_dirty_tracking = on != 0 ? 1 : 0;
  if (g_psx_vram_dirty_tracking) {
    set_all_dirty();
  } else {
    fill_mask(0);
    s_all = 1;
  }
  return g_psx_vram_dirty_tracking;
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking; }

void gpu_vram_dirty_mark_row_impl(int row) {
  const unsigned r = unsigned(row) & 511u;
  s_mask[(r >> 6) & 7u] |= uint64_t(1) << (r & 63u);
}

void gpu_vram_dirty_mark_rows(int first, int count) {
  if (count <= 0 || !g_psx_vram_dirty_tracking) return;
  if (count >= 512) {
    set_all_dirty();
    return;
  }
  for (int i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int width, int height) {
  (void)x;
  if (width < 1 || height < 1) return;
  gpu_vram_dirty_mark_rows(y, height);
}

void gpu_vram_dirty_mark_all(void) {
  if (g_psx_vram_dirty_tracking) set_all_dirty();
}

void gpu_vram_dirty_clear(void) {
  if (!g_psx_vram_dirty_tracking) return;
  fill_mask(0);
  s_all = 1;
}

int gpu_vram_dirty_any(void) {
  if (!g_psx_vram_dirty_tracking || !s_all) return 1;
  for (auto w : s_mask)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count(void) {
  if (!g_psx_vram_dirty_tracking || !s_all) return 512;
  int n = 0;
  for (auto w : s_mask) n += std::popcount(w);
  return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void) {
  if (s_verify < 0) {
    s_verify = env_flag_set_not_zero("PSX_NET_VRAM_DIRTY_VERIFY") ? 1 : 0;
  }
  return s_verify;
}

}  // extern "C"
