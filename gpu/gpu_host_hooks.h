// What the GPU reaches above the machine: texture replacement (textures/),
// the OpenGL renderer's frame generation and precise-triangle switches
// (render_gl/), mod texture banks (mods/) and in-game text translation
// (ui_ingame/). The GPU links below those folders, so it calls through this
// table, which each of them fills before main runs (from
// app/machine_hooks.cpp). The renderer back ends themselves register with
// gr_register_backend (gpu/gr_backend.h).
//
// An empty entry answers as a program without that feature would: no texture
// replacement session (inactive, not dumping, nothing tracked), frame
// generation off, no precise-triangle switch wanted, no mod texture bank, and
// no translation patch written after an upload. The per-primitive callers
// cost one load and a branch while an entry is empty.
#pragma once

#include <cstdint>

extern "C" {

struct GpuHostHooks {
  // Texture replacement (textures/gpu_hd_textures.h).
  int (*hd_active)(void);
  int (*hd_dump_enabled)(void);
  void (*hd_set_vram)(uint16_t* vram);
  void (*hd_invalidate)(int x, int y, int w, int h);
  void (*hd_begin_copy)(int sx, int sy, int dx, int dy, int w, int h, int flags);
  void (*hd_end_copy)(void);
  void (*hd_begin_upload)(int x, int y, int w, int h);
  void (*hd_track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
  void (*hd_observe_draw)(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int rect[4], uint32_t texture_window,
                          int semi);
  // The OpenGL renderer (framegen/frame_gen.h, render_gl/gl_renderer.h).
  int (*gl_frame_generation)(void);
  void (*gl_fg_source)(const int32_t keys[3], const int32_t view[9], const int32_t h[3], const int32_t xs[3],
                       const int32_t ys[3]);
  int (*gl_pgxp_render_wanted)(void);
  // Mod texture banks (mods/mod_texture_banks.h).
  uint32_t (*mod_texture_packet_bank)(uint32_t source, const uint32_t* words, uint32_t count);
  int (*mod_texture_packet_precision)(uint32_t source, float weights[3], float positions[6]);
  // In-game text translation (ui_ingame/text_xlate.h).
  void (*text_xlate_vram_upload)(int ux, int uy, int uw, int uh);
};

extern constinit GpuHostHooks g_gpu_host_hooks;

}  // extern "C"

// --- The callers' view of the table ---
inline int gpu_host_hd_active() {
  auto f = g_gpu_host_hooks.hd_active;
  return f ? f() : 0;
}
inline int gpu_host_hd_dump_enabled() {
  auto f = g_gpu_host_hooks.hd_dump_enabled;
  return f ? f() : 0;
}
inline void gpu_host_hd_set_vram(uint16_t* vram) {
  if (auto f = g_gpu_host_hooks.hd_set_vram) f(vram);
}
inline void gpu_host_hd_invalidate(int x, int y, int w, int h) {
  if (auto f = g_gpu_host_hooks.hd_invalidate) f(x, y, w, h);
}
inline void gpu_host_hd_begin_copy(int sx, int sy, int dx, int dy, int w, int h, int flags) {
  if (auto f = g_gpu_host_hooks.hd_begin_copy) f(sx, sy, dx, dy, w, h, flags);
}
inline void gpu_host_hd_end_copy() {
  if (auto f = g_gpu_host_hooks.hd_end_copy) f();
}
inline void gpu_host_hd_begin_upload(int x, int y, int w, int h) {
  if (auto f = g_gpu_host_hooks.hd_begin_upload) f(x, y, w, h);
}
inline void gpu_host_hd_track_upload(int x, int y, int w, int h, const uint16_t* pixels) {
  if (auto f = g_gpu_host_hooks.hd_track_upload) f(x, y, w, h, pixels);
}
inline void gpu_host_hd_observe_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int rect[4],
                                     uint32_t texture_window, int semi) {
  if (auto f = g_gpu_host_hooks.hd_observe_draw) f(tpage, clut_x, clut_y, rect, texture_window, semi);
}
inline int gpu_host_gl_frame_generation() {
  auto f = g_gpu_host_hooks.gl_frame_generation;
  return f ? f() : 0;
}
inline void gpu_host_gl_fg_source(const int32_t keys[3], const int32_t view[9], const int32_t h[3], const int32_t xs[3],
                                  const int32_t ys[3]) {
  if (auto f = g_gpu_host_hooks.gl_fg_source) f(keys, view, h, xs, ys);
}
inline int gpu_host_gl_pgxp_render_wanted() {
  auto f = g_gpu_host_hooks.gl_pgxp_render_wanted;
  return f ? f() : 0;
}
inline uint32_t gpu_host_mod_texture_packet_bank(uint32_t source, const uint32_t* words, uint32_t count) {
  auto f = g_gpu_host_hooks.mod_texture_packet_bank;
  return f ? f(source, words, count) : 0u;
}
inline int gpu_host_mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]) {
  auto f = g_gpu_host_hooks.mod_texture_packet_precision;
  return f ? f(source, weights, positions) : 0;
}
inline void gpu_host_text_xlate_vram_upload(int ux, int uy, int uw, int uh) {
  if (auto f = g_gpu_host_hooks.text_xlate_vram_upload) f(ux, uy, uw, uh);
}
