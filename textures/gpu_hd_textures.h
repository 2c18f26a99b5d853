// Texture replacement tracking: what the renderer dispatch tells it about
// VRAM changes and textured draws.
#pragma once

#include <cstdint>

extern "C" {

int gpu_hd_textures_active(void);
int gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h, int flags);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
// Texel rectangle: u min, v min, u max, v max (inclusive).
void gpu_hd_textures_observe_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int rect[4],
                                  uint32_t texture_window, int semi);

}  // extern "C"
