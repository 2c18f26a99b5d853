// Software rasterizer internals shared by its source files: render state,
// render targets and the per-pixel write rules.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gpu/vram_dirty.h"

// One render target of a drawing call: the VRAM image, the high-resolution
// surface or the widescreen surface.
struct SwRasterTarget {
  uint16_t* pixels;
  uint32_t width;  // pixels per row (also the stride)
  int32_t height;
  int32_t scale;  // target pixels per VRAM pixel
  int32_t skipped_parity;  // interlace parity of skipped rows, or -1
  int32_t clip_left, clip_top, clip_right, clip_bottom;  // inclusive
};

namespace sw {

extern uint16_t* g_vram;
extern int g_scale;
extern uint16_t* g_hr;
extern int g_hr_w, g_hr_h;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;
extern int g_raw_texture;
extern int g_texture_filter;
extern int g_precise_valid;
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern int32_t g_uv_lim[4];

// Widescreen target (the surfaces themselves belong to the widescreen
// surface code; drawing only reads the selection).
extern uint16_t* g_wide_cur;
extern int g_wide_w, g_wide_off, g_wide_cur_base;
extern int view_shift, view_pad_left, view_pad_right;

SwRasterTarget vram_target();
bool hires_target(SwRasterTarget* t);
bool wide_target(SwRasterTarget* t);

// Rounds a 16.16 value times `scale` to the nearest integer, halves away
// from zero.
int32_t round_scaled_16(int32_t v16, int scale);

// Backdrop stretch of an x position on the widescreen target; `applies`
// tells whether the current primitive is stretched at all.
bool backdrop_stretch_applies();
int backdrop_stretch_x(int x);

inline uint16_t blend_channels(uint16_t d, uint16_t f, int mode) {
  int r = 0, g = 0, b = 0;
  const int dr = d & 31, dg = (d >> 5) & 31, db = (d >> 10) & 31;
  const int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  switch (mode) {
    case 0:
      r = (dr + fr) >> 1;
      g = (dg + fg) >> 1;
      b = (db + fb) >> 1;
      break;
    case 1:
      r = dr + fr > 31 ? 31 : dr + fr;
      g = dg + fg > 31 ? 31 : dg + fg;
      b = db + fb > 31 ? 31 : db + fb;
      break;
    case 2:
      r = dr - fr < 0 ? 0 : dr - fr;
      g = dg - fg < 0 ? 0 : dg - fg;
      b = db - fb < 0 ? 0 : db - fb;
      break;
    case 3:
      r = dr + (fr >> 2) > 31 ? 31 : dr + (fr >> 2);
      g = dg + (fg >> 2) > 31 ? 31 : dg + (fg >> 2);
      b = db + (fb >> 2) > 31 ? 31 : db + (fb >> 2);
      break;
    default:
      return uint16_t(f & 0x7FFF);
  }
  return uint16_t(r | (g << 5) | (b << 10));
}

inline uint16_t modulate(uint16_t texel, int mr, int mg, int mb) {
  int r = ((texel & 31) * mr) >> 4;
  int g = (((texel >> 5) & 31) * mg) >> 4;
  int b = (((texel >> 10) & 31) * mb) >> 4;
  if (r > 31) r = 31;
  if (g > 31) g = 31;
  if (b > 31) b = 31;
  return uint16_t(r | (g << 5) | (b << 10));
}

// Write rules 4-7 for an untextured pixel: returns false when the mask check
// keeps the destination. `color` carries the bit 15 a flat colour passes.
inline bool shade_pixel(uint16_t* p, uint16_t color) {
  const uint16_t d = *p;
  if (g_mask_check_bit && (d & 0x8000)) return false;
  uint16_t out = color;
  if (g_semi_trans_enabled) out = blend_channels(d, color, g_semi_trans_mode);
  if (g_mask_set_bit) out |= 0x8000;
  *p = out;
  return true;
}

// Write rules 3-7 for a textured pixel with modulation factors (16 = none).
inline bool texture_pixel(uint16_t* p, uint16_t texel, int mr, int mg, int mb, int raw) {
  if (texel == 0) return false;
  const uint16_t d = *p;
  if (g_mask_check_bit && (d & 0x8000)) return false;
  const bool neutral = raw || (mr == 16 && mg == 16 && mb == 16);
  uint16_t out = neutral ? uint16_t(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
  if (g_semi_trans_enabled && (texel & 0x8000)) out = blend_channels(d, out, g_semi_trans_mode);
  out |= uint16_t(texel & 0x8000);
  if (g_mask_set_bit) out |= 0x8000;
  *p = out;
  return true;
}

// Bilinear sample offset of a target: places each sample near the centre of
// its target pixel.
inline float sample_offset(int scale) { return 0.5f / float(scale) - 0.015625f; }

// Rule 1 for a whole row: true when the row is skipped for interlace.
inline bool row_skipped(const SwRasterTarget& t, int y) {
  return t.skipped_parity >= 0 && ((y / t.scale) & 1) == t.skipped_parity;
}

// Rule 8: marks the row when the target is the bound VRAM image.
inline void mark_row(const SwRasterTarget& t, int y) {
  if (t.pixels == g_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

// Texel lookup of one texture page and CLUT, decoded once per primitive:
// texture window, page position, depth (4-bit and 8-bit through the CLUT,
// else direct) on the bound VRAM image.
struct TexelSource {
  int page_x, depth;
  bool page_y;
  uint16_t clut_x, clut_y;
  TexelSource(uint16_t tpage, uint16_t cx, uint16_t cy)
      : page_x((tpage & 15) * 64), depth((tpage >> 7) & 3), page_y((tpage & 0x10) != 0), clut_x(cx), clut_y(cy) {}
  // The VRAM line of texture row v (no window applied).
  inline const uint16_t* row(int v) const { return g_vram + size_t(((page_y ? v + 256 : v) & 511) * 1024); }
  // Texel u of a texture row (no window applied).
  inline uint16_t at(const uint16_t* line, int u) const {
    if (depth >= 2) return line[(page_x + u) & 1023];
    const int index = depth == 1 ? (line[(page_x + u / 2) & 1023] >> (8 * (u & 1))) & 255
                                 : (line[(page_x + u / 4) & 1023] >> (4 * (u & 3))) & 15;
    return g_vram[(clut_y & 511) * 1024 + ((clut_x + index) & 1023)];
  }
  inline uint16_t fetch(int u, int v) const {
    if (g_tw_mask_x || g_tw_mask_y) {
      u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
      v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
    }
    return at(row(v), u);
  }
};

// Runs row(i, j0, j1, line) for each row of the rectangle (x, y, w, h) of
// target coordinates clipped to the target: i counts rows from the
// rectangle's corner, j0..j1-1 are its visible columns and line[j] is the
// target pixel of column j. Rows skipped for interlace are left alone; a row
// is marked dirty when the row callback reports a store.
template <typename RowFn>
void for_each_row(const SwRasterTarget& t, int x, int y, int w, int h, RowFn&& row_fn) {
  if (w < 1 || h < 1) return;
  const int64_t right = int64_t(x) + w - 1, bottom = int64_t(y) + h - 1;
  const int y0 = std::max({y, t.clip_top, 0});
  const int y1 = int(std::min<int64_t>({bottom, int64_t(t.clip_bottom), int64_t(t.height) - 1}));
  const int x0 = std::max({x, t.clip_left, 0});
  const int x1 = int(std::min<int64_t>({right, int64_t(t.clip_right), int64_t(t.width) - 1}));
  if (x0 > x1) return;
  for (int row = y0; row <= y1; ++row) {
    if (row_skipped(t, row)) continue;
    uint16_t* line = t.pixels + size_t(row) * t.width + x;
    if (row_fn(row - y, x0 - x, x1 - x + 1, line)) mark_row(t, row);
  }
}

// Runs pixel(i, j, p) over the rectangle (x, y, w, h) of target coordinates
// like for_each_row, one pixel at a time.
template <typename Pixel>
void for_each_pixel(const SwRasterTarget& t, int x, int y, int w, int h, Pixel&& pixel) {
  for_each_row(t, x, y, w, h, [&](int i, int j0, int j1, uint16_t* line) {
    bool wrote = false;
    for (int j = j0; j < j1; ++j) wrote |= pixel(i, j, line + j);
    return wrote;
  });
}

// A sprite on one target at target position (x, y), w x h target pixels:
// each texel covers scale x scale pixels; the texture wraps every 256 texels.
void sprite_on(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
               uint16_t tpage);

// Frees every widescreen surface (width change or scale change).
void wide_free_surfaces();

// Readout of one VRAM pixel as 0xFFRRGGBB.
inline uint32_t argb_of(uint16_t p) {
  const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
  return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

}  // namespace sw
