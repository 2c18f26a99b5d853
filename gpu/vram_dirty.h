// Which VRAM rows changed since the last snapshot (row-granular), so that
// snapshot code can refresh its VRAM mirror row by row.
#pragma once

#include <cstdint>

extern "C" {

extern int32_t g_psx_vram_dirty_tracking;

int gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
// Sets the row's bit without testing the switch (callers test it first).
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int first, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int width, int height);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
int gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);
int gpu_vram_dirty_verify_enabled(void);

}  // extern "C"

// Marks one row when tracking is on (the test every VRAM writer makes).
inline void gpu_vram_dirty_mark_row(int row) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
