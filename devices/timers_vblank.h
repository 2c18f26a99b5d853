// VBlank present: the per-frame steps of the VBlank tick that hand the frame
// to the host (VBlank interrupt, host frame callback, deferred present during
// netplay) and the draw-offset statistics of each frame.
#pragma once

#include <cstdint>

extern "C" {

typedef void (*GpuVblankCallback)(void);

void gpu_set_vblank_callback(GpuVblankCallback fn);
// The tail of gpu_vblank_tick, after the GPU's own per-field state moved on
// (lcf is the new long/short field flag).
void gpu_vblank_tick_finish(uint32_t lcf);
void gpu_vblank_flush_present(void);
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
// 1 when the last tick's present was skipped by the 24-bit present hold.
int gpu_vblank_present_skipped(void);

// E5 drawing-offset Y statistics: this frame's and the last frame that had any.
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
// Notes one E5 drawing-offset Y value of this frame.
void gpu_vblank_note_draw_offset_y(int32_t y);

}  // extern "C"
