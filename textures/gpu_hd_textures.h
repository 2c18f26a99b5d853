// Texture replacement front end: one texture-pack session at a time, fed
// by the GPU's VRAM events, matching textured draws against the session's
// readers and handing replacement images to the OpenGL renderer.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The counters and state of the session (all zero without one).
struct GpuHdTextureDiag {
  const char* root;
  uint32_t active;
  uint32_t replacements;
  uint32_t dump;
  uint32_t format;  // 1 hash-list pack, 2 DuckStation layout
  uint64_t draw_queries;
  uint64_t matched_draws;
  uint64_t ready_draws;
  uint64_t applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;  // valid for the session's life
  uint64_t pending_dump_sources;
  uint64_t composition_hits;
  uint64_t composition_builds;
  uint64_t composition_pixels;
  uint64_t gl_uploads;
  uint64_t gl_evictions;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

struct GpuHdTextureLease;

// One acquired replacement image. The pixels spread over the texel
// rectangle (origin_u, origin_v) + (span_u, span_v) of the draw's texel space.
// kind: 1 hash-list texture, 5 hash-list texture under any palette, 2 single
// DuckStation-layout part, 3 the same with the semi-transparency marker,
// 4 composed image.
struct GpuHdTextureImage {
  const uint8_t* pixels;  // null when the renderer already holds the texture
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint64_t key;
  uint64_t generation;
  int32_t origin_u;
  int32_t origin_v;
  int32_t span_u;
  int32_t span_v;
  int32_t kind;
  GpuHdTextureLease* lease;
};

// --- Session -----------------------------------------------------------------

// Opens a session on `root` (hash-list or DuckStation layout). An empty root
// with both switches off ends the session. 1 on success; 0 with the reason
// in `err`, the old session kept.
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* err, size_t err_size);
int gpu_hd_textures_reload(char* err, size_t err_size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_dump_enabled(void);
int gpu_hd_textures_active(void);
void gpu_hd_textures_reset_tracking(void);
void gpu_hd_textures_suppress_dumps(int on);
// The VRAM the hooks read (1024 x 512 words). set_vram also resets tracking.
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_bind_vram(uint16_t* vram);
// Generation of the current session (raised whenever a session starts or ends).
uint64_t gpu_hd_textures_generation(void);

// --- Tracking hooks (the GPU's drawing dispatch) ---------------------------

void gpu_hd_textures_invalidate(int x, int y, int w, int h);
// `flags` is unused.
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h, int flags);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
// Reads the uploaded words back from the bound VRAM; `pixels` is unused.
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);

// --- Draws ---------------------------------------------------------------------

// Texel rectangle: u min, v min, u max, v max (inclusive). The texture window
// word: mask x bits 0-4, mask y 5-9, offset x 10-14, offset y 15-19.
void gpu_hd_textures_observe_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int rect[4],
                                  uint32_t texture_window, int semi);
// 1 when `out` holds a replacement image for the draw (release it with
// gpu_hd_textures_release_image). The GL entry point skips decoding when the
// renderer already holds a single part's texture.
int gpu_hd_textures_acquire_gl_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int uv[4],
                                    uint32_t texture_window, int semi_transparent, GpuHdTextureImage* out);
int gpu_hd_textures_acquire_draw(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, const int uv[4],
                                 uint32_t texture_window, int semi_transparent, GpuHdTextureImage* out);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);

// --- Diagnostics -------------------------------------------------------------

void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
int gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t size);

// --- Save states -------------------------------------------------------------

// The "PHDR" blob of the hash-list tracking (malloc'ed; the caller frees).
int gpu_hd_textures_residency_save(void** out_blob, size_t* out_size);
// 1 when the blob replaced the hash-list tracking; 0 and no change otherwise.
int gpu_hd_textures_residency_load(const void* blob, size_t size);
// Rebuilds tracking from VRAM after a state load.
void gpu_hd_textures_restage(void);

// Installation check of a DuckStation-layout texture pack for a game: finds
// the pack in `folder` (itself or a folder up to four levels below), opens it
// and decodes every replacement image once. 1 installed (absolute pack path
// in `out_path`), else 0; `out_message` gets the status line either way.
// Changes nothing on disk; decodes on the caller's thread (keep it off a UI
// thread).
int gpu_hd_textures_validate_install(const char* folder, const char* game_id, char* out_path, size_t out_path_size,
                                     char* out_message, size_t out_message_size);

}  // extern "C"

// Points the GPU's texture-replacement entries (gpu/gpu_host_hooks.h) at the
// session and tracking hooks above; run before main by app/machine_hooks.cpp.
void textures_fill_gpu_hooks();
