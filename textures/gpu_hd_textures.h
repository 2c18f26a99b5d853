// Texture replacement tracking: what the renderer dispatch tells it about
// VRAM changes and textured draws.
#pragma once

#include <cstddef>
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

// Installation check of a DuckStation-layout texture pack for a game: finds
// the pack in `folder` (itself or a folder up to four levels below), opens it
// and decodes every replacement image once. 1 installed (absolute pack path
// in `out_path`), else 0; `out_message` gets the status line either way.
// Changes nothing on disk; decodes on the caller's thread (keep it off a UI
// thread).
int gpu_hd_textures_validate_install(const char* folder, const char* game_id, char* out_path, size_t out_path_size,
                                     char* out_message, size_t out_message_size);

}  // extern "C"
