// Software rectangles, sprites, lines, and the VRAM operations that bypass
// the drawing state: fill, VRAM-to-VRAM copy, single pixels and CPU block
// transfers.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gpu/sw_raster.h"
#include "gpu/sw_renderer.h"

using namespace sw;

namespace {

// Horizontal shift of the widescreen target for the current frame buffer.
int wide_shift() { return view_shift + g_wide_off - g_wide_cur_base; }

// Columns of a rectangle (drawing x, width) on the widescreen target.
// `full_cover`: a rectangle spanning the whole 4:3 picture covers the whole
// surface width.
void wide_columns(int x, int w, bool full_cover, int* left, int* width) {
  const int s = g_scale;
  const int visible = g_wide_w - 2 * g_wide_off;
  if (full_cover && x <= g_wide_cur_base && x + w - g_wide_cur_base >= visible && visible >= 1) {
    *left = 0;
    *width = s * g_wide_w;
  } else if (backdrop_stretch_applies()) {
    const int xl = backdrop_stretch_x(x), xr = backdrop_stretch_x(x + w);
    *left = s * (xl + wide_shift());
    *width = s * (xr - xl);
  } else {
    *left = s * (x + wide_shift());
    *width = s * w;
  }
}

// Writes a textured pixel with the current modulation.
inline bool put_texel(uint16_t* p, uint16_t texel) {
  return texture_pixel(p, texel, g_mod_r, g_mod_g, g_mod_b, g_raw_texture);
}

}  // namespace

void sw::sprite_on(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
               uint16_t tpage) {
  const int s = t.scale;
  if (g_texture_filter) {
    const float o = sample_offset(s);
    for_each_pixel(t, x, y, w, h, [&](int i, int j, uint16_t* p) {
      const float fu = float(u) + float(j) / float(s) + o, fv = float(v) + float(i) / float(s) + o;
      return put_texel(p, texel_fetch_bilinear(tpage, clut_x, clut_y, fu, fv));
    });
    return;
  }
  const TexelSource src(tpage, clut_x, clut_y);
  if (s == 1 && !g_tw_mask_x && !g_tw_mask_y) {
    // One texture row per target row: its VRAM line is looked up once.
    for_each_row(t, x, y, w, h, [&](int i, int j0, int j1, uint16_t* line) {
      const uint16_t* tex = src.row((v + i) & 255);
      bool wrote = false;
      for (int j = j0; j < j1; ++j) wrote |= put_texel(line + j, src.at(tex, (u + j) & 255));
      return wrote;
    });
    return;
  }
  for_each_pixel(t, x, y, w, h, [&](int i, int j, uint16_t* p) {
    return put_texel(p, src.fetch((u + j / s) & 255, (v + i / s) & 255));
  });
}

namespace {

// A texel range (u0, v0)-(u1, v1) stretched over w x h target pixels; a
// reversed range mirrors the texture.
void stretched_on(const SwRasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                  uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  if (w < 1 || h < 1) return;
  const int64_t du = u1 - u0, dv = v1 - v0;
  if (g_texture_filter) {
    const float o = sample_offset(t.scale);
    for_each_pixel(t, x, y, w, h, [&](int i, int j, uint16_t* p) {
      const float fu = float(j) * float(du) / float(w) + float(u0) + o;
      const float fv = float(i) * float(dv) / float(h) + float(v0) + o;
      return put_texel(p, texel_fetch_bilinear(tpage, clut_x, clut_y, fu, fv));
    });
    return;
  }
  const TexelSource src(tpage, clut_x, clut_y);
  for_each_pixel(t, x, y, w, h, [&](int i, int j, uint16_t* p) {
    const int tu = int((u0 + (int64_t(j) * du) / w) & 255), tv = int((v0 + (int64_t(i) * dv) / h) & 255);
    return put_texel(p, src.fetch(tu, tv));
  });
}

// Plots one point of a line on every target (S x S blocks on the scaled ones).
void line_point(int x, int y, uint16_t color) {
  auto shade = [color](int, int, uint16_t* p) { return shade_pixel(p, color); };
  SwRasterTarget t = vram_target();
  for_each_pixel(t, x, y, 1, 1, shade);
  const int s = g_scale;
  if (hires_target(&t)) for_each_pixel(t, s * x, s * y, s, s, shade);
  if (wide_target(&t)) for_each_pixel(t, s * (x + wide_shift()), s * y, s, s, shade);
}

// Bresenham's walk from (x0, y0) to (x1, y1), both ends included; calls
// point(n, x, y) for the n-th point.
template <typename Point>
void walk_line(int x0, int y0, int x1, int y1, Point&& point) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx - dy;
  for (int n = 0;; ++n) {
    point(n, x0, y0);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// Writes one VRAM pixel's S x S block on the high-resolution surface.
void hires_block(int x, int y, uint16_t value) {
  if (!g_hr) return;
  const int s = g_scale;
  for (int b = 0; b < s; ++b) {
    uint16_t* line = g_hr + size_t((s * y + b) % g_hr_h) * size_t(g_hr_w);
    for (int a = 0; a < s; ++a) line[(s * x + a) % g_hr_w] = value;
  }
}

void mark_vram_row(int row) { gpu_vram_dirty_mark_row(row & 511); }

}  // namespace

extern "C" {

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
  auto shade = [color](int, int, uint16_t* p) { return shade_pixel(p, color); };
  SwRasterTarget t = vram_target();
  for_each_pixel(t, x, y, w, h, shade);
  const int s = g_scale;
  if (hires_target(&t)) for_each_pixel(t, s * x, s * y, s * w, s * h, shade);
  if (wide_target(&t)) {
    int left, width;
    wide_columns(x, w, true, &left, &width);
    for_each_pixel(t, left, s * y, width, s * h, shade);
  }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t tpage) {
  if (g_texture_filter) sw_rect_uv_limits(u, v, w, h);
  if (w < 1 || h < 1) return;
  SwRasterTarget t = vram_target();
  sprite_on(t, x, y, w, h, u, v, clut_x, clut_y, tpage);
  const int s = g_scale;
  if (hires_target(&t)) sprite_on(t, s * x, s * y, s * w, s * h, u, v, clut_x, clut_y, tpage);
  if (wide_target(&t)) {
    if (backdrop_stretch_applies()) {
      int left, width;
      wide_columns(x, w, false, &left, &width);
      stretched_on(t, left, s * y, width, s * h, u, v, u + w, v + h, clut_x, clut_y, tpage);
    } else {
      sprite_on(t, s * (x + wide_shift()), s * y, s * w, s * h, u, v, clut_x, clut_y, tpage);
    }
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t tpage) {
  if (w < 1 || h < 1) return;
  if (g_texture_filter) sw_rect_uv_limits(u0, v0, u1 - u0, v1 - v0);
  SwRasterTarget t = vram_target();
  stretched_on(t, x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
  const int s = g_scale;
  if (hires_target(&t)) stretched_on(t, s * x, s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y, tpage);
  if (wide_target(&t)) {
    int left, width;
    wide_columns(x, w, false, &left, &width);
    stretched_on(t, left, s * y, width, s * h, u0, v0, u1, v1, clut_x, clut_y, tpage);
  }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
  walk_line(x0, y0, x1, y1, [color](int, int x, int y) { line_point(x, y, color); });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int len = std::max(std::max(dx, dy), 1);
  auto channel = [&](int n, int shift) {
    const int a = (c0 >> shift) & 31, b = (c1 >> shift) & 31;
    return a + (n * (b - a)) / len;
  };
  walk_line(x0, y0, x1, y1, [&](int n, int x, int y) {
    const bool last = x == x1 && y == y1 && (dx != 0 || dy != 0);
    const uint16_t c = last ? uint16_t(c1 & 0x7FFF)
                            : uint16_t(channel(n, 0) | channel(n, 5) << 5 | channel(n, 10) << 10);
    line_point(x, y, c);
  });
}

void sw_fill_rect(int x, int y, int w, int h, uint16_t color) {
  if (!g_vram || w < 1 || h < 1) return;
  x &= 1023;
  y &= 511;
  for (int i = 0; i < h; ++i) {
    uint16_t* line = g_vram + size_t((y + i) & 511) * 1024;
    if (x + w <= 1024) {
      std::fill(line + x, line + x + w, color);
    } else {
      for (int j = 0; j < w; ++j) line[(x + j) & 1023] = color;
    }
  }
  if (h >= 512)
    gpu_vram_dirty_mark_rows(0, 512);
  else
    for (int i = 0; i < h; ++i) mark_vram_row(y + i);
  if (!g_hr) return;
  const int s = g_scale;
  for (int i = 0; i < s * h; ++i) {
    uint16_t* line = g_hr + size_t((s * y + i) % g_hr_h) * size_t(g_hr_w);
    for (int j = 0; j < s * w; ++j) line[(s * x + j) % g_hr_w] = color;
  }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!g_vram || w < 1 || h < 1) return;
  w = std::min(w, 1024);
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  const int s = g_scale;
  std::vector<uint16_t> hr_rows;
  if (g_hr) {
    try {
      hr_rows.resize(size_t(s) * size_t(s) * size_t(w));
    } catch (const std::bad_alloc&) {
      hr_rows.clear();  // the high-resolution copy is skipped
    }
  }
  uint16_t line[1024];
  for (int i = 0; i < h; ++i) {
    const uint16_t* src = g_vram + size_t((sy + i) & 511) * 1024;
    for (int j = 0; j < w; ++j) line[j] = src[(sx + j) & 1023];
    if (!hr_rows.empty()) {
      for (int b = 0; b < s; ++b) {
        const uint16_t* hs = g_hr + size_t((s * ((sy + i) & 511) + b) % g_hr_h) * size_t(g_hr_w);
        for (int a = 0; a < s * w; ++a) hr_rows[size_t(b) * size_t(s * w) + size_t(a)] = hs[(s * sx + a) % g_hr_w];
      }
    }
    const int row = (dy + i) & 511;
    uint16_t* dst = g_vram + size_t(row) * 1024;
    for (int j = 0; j < w; ++j) {
      const int col = (dx + j) & 1023;
      if (g_mask_check_bit && (dst[col] & 0x8000)) continue;
      const uint16_t force = g_mask_set_bit ? 0x8000 : 0;
      dst[col] = uint16_t(line[j] | force);
      if (hr_rows.empty()) continue;
      for (int b = 0; b < s; ++b) {
        uint16_t* hd = g_hr + size_t((s * row + b) % g_hr_h) * size_t(g_hr_w);
        for (int a = 0; a < s; ++a)
          hd[(s * col + a) % g_hr_w] = uint16_t(hr_rows[size_t(b) * size_t(s * w) + size_t(s * j + a)] | force);
      }
    }
    mark_vram_row(row);
  }
}

void sw_vram_write(int x, int y, uint16_t pixel) {
  if (!g_vram) return;
  x &= 1023;
  y &= 511;
  g_vram[size_t(y) * 1024 + size_t(x)] = pixel;
  mark_vram_row(y);
  hires_block(x, y, pixel);
}

uint16_t sw_vram_read(int x, int y) { return g_vram ? g_vram[size_t(y & 511) * 1024 + size_t(x & 1023)] : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  if (!g_vram || !pixels || w < 1 || h < 1) return;
  x &= 1023;
  y &= 511;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    if (pixels != g_vram) std::memcpy(g_vram, pixels, size_t(1024) * 512 * sizeof(uint16_t));
    gpu_vram_dirty_mark_rows(0, 512);
    if (g_hr)
      for (int row = 0; row < 512; ++row)
        for (int col = 0; col < 1024; ++col) hires_block(col, row, g_vram[size_t(row) * 1024 + size_t(col)]);
    return;
  }
  const bool wraps = x + w > 1024 || y + h > 512;
  for (int i = 0; i < h; ++i) {
    const int row = (y + i) & 511;
    const uint16_t* src = pixels + size_t(i) * size_t(w);
    uint16_t* dst = g_vram + size_t(row) * 1024;
    if (!g_hr && !wraps) {
      std::memmove(dst + x, src, size_t(w) * sizeof(uint16_t));
    } else {
      for (int j = 0; j < w; ++j) {
        const int col = (x + j) & 1023;
        dst[col] = src[j];
        hires_block(col, row, src[j]);
      }
    }
    mark_vram_row(row);
  }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* pixels) {
  if (!g_vram || !pixels || w < 1 || h < 1) return;
  x &= 1023;
  y &= 511;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(pixels, g_vram, size_t(1024) * 512 * sizeof(uint16_t));
    return;
  }
  for (int i = 0; i < h; ++i) {
    const uint16_t* src = g_vram + size_t((y + i) & 511) * 1024;
    for (int j = 0; j < w; ++j) pixels[size_t(i) * size_t(w) + size_t(j)] = src[(x + j) & 1023];
  }
}

}  // extern "C"
