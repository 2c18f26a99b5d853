// Faithful drawing path of the software rasterizer: the console GPU's own
// rasterisation bit for bit (12-bit fixed-point gradients from a base vertex,
// the core-vertex span walk, ordered dithering, the CLUT cache and the texture
// cache whose misses cost drawing time). Used only while the cycle-faithful
// GPU service model is on; writes the VRAM image only. The counting forms
// walk the same pixels through the same caches without writing, so that the
// drawing time is the same whichever renderer draws and at whatever scale.
#pragma once

#include <cstdint>

extern "C" {

// Texture record of a textured primitive.
struct SourceTriangleTexture {
  uint32_t coords[3];       // per vertex: u bits 0-7, v bits 8-15
  uint32_t texture_window;  // the E2 value
  uint16_t page;            // draw-mode layout
  uint16_t clut;            // x / 16 in bits 0-5, y in bits 6-14
  uint32_t raw;             // no colour modulation
  uint32_t first_triangle;  // the CLUT is loaded only when set
};

// One rectangle, line, fill or copy of the faithful path.
struct SourceBlockDraw {
  const uint32_t *words;
  uint32_t draw_mode;  // E1 bits 0-13
  uint32_t texture_window;
  int32_t x, y;  // first vertex plus the drawing offset
  int32_t skip;  // rows of the displayed field are skipped
  int32_t clip_left, clip_top, clip_right, clip_bottom;  // inclusive
  uint32_t field_parity;
};

// Per-primitive context of the faithful pixel writer.
struct SourcePixelContext {
  uint32_t cost;  // + 4 per texture-cache miss
  int32_t texture_mode;  // 0 4-bit, 1 8-bit, 2 15-bit
  const SourceTriangleTexture *texture;  // null when untextured
  int32_t dither;
  int32_t count_only;  // caches and cost only: nothing is written
};

extern const int8_t source_dither_offset[4][4];

int source_put_pixel(SourcePixelContext *context, int x, int y, int dither_row, int r, int g, int b, int u, int v);

uint32_t sw_source_texture_control(int op, uint32_t value);
int sw_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int gouraud,
                            int dither, int skip, uint32_t parity, const SourceTriangleTexture *texture,
                            uint32_t *cost);
int sw_draw_source_block(const SourceBlockDraw *request, uint32_t *cost);
// The drawing time alone: the caches move and the cost is what the draw
// above would give, but VRAM is left alone. They count whatever renderer is
// running (1; 0 when the edges do not bound a triangle's lines, as above).
// A draw the faithful path refuses is counted this way.
int sw_count_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int gouraud,
                             int dither, int skip, uint32_t parity, const SourceTriangleTexture *texture,
                             uint32_t *cost);
int sw_count_source_block(const SourceBlockDraw *request, uint32_t *cost);

uint32_t sw_source_texture_snapshot_bytes(void);
void sw_source_texture_snapshot_write(uint8_t *out);
int sw_source_texture_snapshot_read(const uint8_t *buffer, uint32_t length, int apply);

// Cache counters for tests and diagnostics: texture lines valid, CLUT key,
// size (0 when never loaded) and validity, control page.
struct SwSourceCacheInfo {
  uint32_t valid_lines;
  uint32_t clut_key, clut_size, clut_valid;
  uint32_t control_page;
};
void sw_source_cache_info(SwSourceCacheInfo *out);

}  // extern "C"
