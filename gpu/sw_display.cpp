// Software display readout (VRAM or the high-resolution surface into 32-bit
// pixels) and the widescreen surfaces: pictures wider than the 4:3 frame
// buffer they shadow, one per frame buffer, up to four.
#include <cstdlib>
#include <cstring>

#include "gpu/sw_raster.h"
#include "gpu/sw_renderer.h"

using namespace sw;

namespace {

constexpr int kWideSlots = 4;
uint16_t* g_wide_surf[kWideSlots] = {nullptr, nullptr, nullptr, nullptr};
int g_wide_base[kWideSlots] = {-1, -1, -1, -1};
int view_enabled = 0;

int surface_width() { return g_scale * g_wide_w; }
int surface_height() { return 512 * g_scale; }

uint16_t* find_surface(int base) {
  for (int i = 0; i < kWideSlots; ++i)
    if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
  return nullptr;
}

// The surface keyed `base`, created zero-filled in the first free slot.
uint16_t* wide_surf_for(int base) {
  if (g_wide_w <= 0) return nullptr;
  if (uint16_t* found = find_surface(base)) return found;
  for (int i = 0; i < kWideSlots; ++i) {
    if (g_wide_surf[i]) continue;
    auto* p = static_cast<uint16_t*>(std::calloc(size_t(surface_width()) * size_t(surface_height()), sizeof(uint16_t)));
    if (!p) return nullptr;
    g_wide_surf[i] = p;
    g_wide_base[i] = base;
    return p;
  }
  return nullptr;
}

// Converts `count` pixels of a surface row to 32-bit pixels.
void convert_row(const uint16_t* src, uint32_t* dst, int count) {
  for (int i = 0; i < count; ++i) dst[i] = argb_of(src[i]);
}

uint32_t* row_at(uint32_t* dest, int pitch_bytes, int row) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dest) + size_t(row) * size_t(pitch_bytes));
}

// Fills rows [y0, y1) of a surface, columns [x0, x1), with `color`.
void fill_surface(uint16_t* surf, int y0, int y1, int x0, int x1, uint16_t color) {
  const int w = surface_width();
  for (int y = y0; y < y1; ++y) {
    uint16_t* line = surf + size_t(y) * size_t(w);
    for (int x = x0; x < x1; ++x) line[x] = color;
  }
}

// Area conversion with wrap inside a (wrap_w x wrap_h) image.
int convert_area(const uint16_t* image, int wrap_w, int wrap_h, uint32_t* dest, int pitch, int x, int y, int w,
                 int h) {
  if (!dest || !image || w < 1 || h < 1) return 0;
  for (int i = 0; i < h; ++i) {
    const uint16_t* line = image + size_t(((y + i) % wrap_h + wrap_h) % wrap_h) * size_t(wrap_w);
    uint32_t* out = row_at(dest, pitch, i);
    for (int j = 0; j < w; ++j) out[j] = argb_of(line[((x + j) % wrap_w + wrap_w) % wrap_w]);
  }
  return w * h;
}

}  // namespace

void sw::wide_free_surfaces() {
  for (int i = 0; i < kWideSlots; ++i) {
    std::free(g_wide_surf[i]);
    g_wide_surf[i] = nullptr;
    g_wide_base[i] = -1;
  }
  g_wide_cur = nullptr;
}

extern "C" {

int sw_render_display(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h) {
  return convert_area(g_vram, 1024, 512, dest, pitch_bytes, x, y, w, h);
}

int sw_render_display_hires(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h) {
  if (!g_hr || g_scale <= 1) return sw_render_display(dest, pitch_bytes, x, y, w, h);
  const int s = g_scale;
  return convert_area(g_hr, g_hr_w, g_hr_h, dest, pitch_bytes, s * x, s * y, s * w, s * h);
}

void sw_wide_configure(int width, int offset) {
  if (width > 0 && width == g_wide_w) {
    g_wide_off = offset;
    return;
  }
  wide_free_surfaces();
  g_wide_w = width > 0 ? width : 0;
  g_wide_off = width > 0 ? offset : 0;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!enabled) shift = pad_left = pad_right = 0;
  view_enabled = enabled != 0;
  view_shift = shift;
  view_pad_left = pad_left;
  view_pad_right = pad_right;
}

void* sw_wide_set_target(int base) {
  g_wide_cur = wide_surf_for(base);
  g_wide_cur_base = base;
  return g_wide_cur;
}

void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

void* sw_wide_clear(int base, int y, int height, uint16_t color) {
  uint16_t* surf = wide_surf_for(base);
  if (!surf) return nullptr;
  const int s = g_scale;
  const int y0 = std::max(0, s * y), y1 = std::min(s * (y + height), surface_height());
  fill_surface(surf, y0, y1, 0, surface_width(), color);
  return surf;
}

void sw_wide_clear_margins(int base, int y, int height, uint16_t color, int flags) {
  const int margin = g_scale * g_wide_off;
  if (margin <= 0 || 2 * margin >= surface_width()) return;
  uint16_t* surf = wide_surf_for(base);
  if (!surf) return;
  const int s = g_scale;
  const int y0 = std::max(0, s * y), y1 = std::min(s * (y + height), surface_height());
  if (flags & 1) fill_surface(surf, y0, y1, 0, margin, color);
  if (flags & 2) fill_surface(surf, y0, y1, surface_width() - margin, surface_width(), color);
}

int sw_render_wide_display(uint32_t* dest, int pitch_bytes, int base, int y, int height) {
  const uint16_t* surf = g_wide_w > 0 ? find_surface(base) : nullptr;
  const int s = g_scale, w = surface_width(), h = s * height;
  if (!surf || !dest || w <= 0 || h <= 0) return 0;
  for (int i = 0; i < h; ++i) {
    const int row = std::min(std::max(s * y + i, 0), surface_height() - 1);
    convert_row(surf + size_t(row) * size_t(w), row_at(dest, pitch_bytes, i), w);
  }
  return w * h;
}

int sw_wide_dump_full(uint32_t* dest, uint32_t capacity, int* width, int* height, int base) {
  const uint16_t* surf = g_wide_w > 0 ? find_surface(base) : nullptr;
  const int w = surface_width(), h = surface_height();
  if (!surf || !dest || uint64_t(capacity) < uint64_t(w) * uint64_t(h)) return 0;
  convert_row(surf, dest, w * h);
  if (width) *width = w;
  if (height) *height = h;
  return w * h;
}

void sw_wide_feedback_rect(int source_base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                           int mode) {
  if (g_wide_w <= 0 || !g_wide_cur || w < 1 || h < 1) return;
  const uint16_t* src = find_surface(source_base);
  if (!src || src == g_wide_cur) return;
  SwRasterTarget t;
  if (!wide_target(&t)) return;
  const int saved_enabled = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
  g_semi_trans_enabled = mode >= 0 ? 1 : 0;
  g_semi_trans_mode = mode >= 0 ? mode : 0;
  const int s = g_scale, sw_w = surface_width();
  const int src_col0 = s * (sx + g_wide_off + view_shift - source_base);
  const int dst_col0 = s * (x + view_shift + g_wide_off - g_wide_cur_base);
  const int mr = (r & 0xFF) >> 3, mg = (g & 0xFF) >> 3, mb = (b & 0xFF) >> 3;
  for (int i = 0; i < s * h; ++i) {
    const int src_row = s * sy + i;
    if (src_row < 0 || src_row >= surface_height()) continue;
    const int dst_row = s * y + i;
    for (int n = 0; n < s * w; ++n) {
      const int sc = src_col0 + n;
      if (sc < 0 || sc >= sw_w) continue;
      const uint16_t p = src[size_t(src_row) * size_t(sw_w) + size_t(sc)];
      if (p == 0) continue;
      const uint16_t texel = uint16_t(p | 0x8000);
      for_each_pixel(t, dst_col0 + n, dst_row, 1, 1,
                     [&](int, int, uint16_t* d) { return texture_pixel(d, texel, mr, mg, mb, raw); });
    }
  }
  g_semi_trans_enabled = saved_enabled;
  g_semi_trans_mode = saved_mode;
}

int sw_wide_width(void) { return g_wide_w; }

void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, int clut_x, int clut_y, int tpage, uint32_t colour24,
                       int semi, int mode, int raw) {
  SwRasterTarget t;
  if (!wide_target(&t)) return;
  g_mod_r = uint8_t((colour24 >> 3) & 31);
  g_mod_g = uint8_t((colour24 >> 11) & 31);
  g_mod_b = uint8_t((colour24 >> 19) & 31);
  g_raw_texture = raw != 0 ? 1 : 0;
  g_semi_trans_enabled = semi != 0 ? 1 : 0;
  g_semi_trans_mode = mode & 3;
  const int s = g_scale;
  t.clip_left = 0;
  t.clip_right = s * g_wide_w - 1;
  t.clip_top = s * band_y;
  t.clip_bottom = s * (band_y + 240) - 1;
  sprite_on(t, s * (x + g_wide_off + view_shift - g_wide_cur_base), s * y, 16 * s, 16 * s, u, v, uint16_t(clut_x),
            uint16_t(clut_y), uint16_t(tpage));
}

}  // extern "C"
