// Faithful drawing path of the software rasterizer and its pixel writer.
#include "gpu/sw_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "gpu/gp0_rect_size.h"
#include "gpu/gpu_util.h"
#include "gpu/pst_cursor.h"
#include "gpu/sw_raster.h"
#include "gpu/vram_dirty.h"

using namespace sw;

namespace {

struct TextureLine {
  uint32_t tag;
  uint16_t pixels[4];
  uint32_t valid;
};

TextureLine t172_texture_lines[256];
uint16_t t172_palette[256];
uint32_t t172_palette_valid = 0, t172_palette_key = 0, t172_palette_size = 0;
uint32_t t172_control_page = 0;

constexpr uint32_t kSnapshotBytes = 4624;

// The texture caches as one nested snapshot section: every cached line (tag, four
// pixels, valid), the palette, then its key, size, valid flag and the
// control page.
struct SwTextureCaches {
  TextureLine lines[256];
  uint16_t palette[256];
  uint32_t key, size, valid, page;
};

template <class IO>
void sw_visit_texture_caches(IO& io, SwTextureCaches& t) {
  for (TextureLine& l : t.lines) {
    io.u32(l.tag);
    for (uint16_t& px : l.pixels) io.u16(px);
    io.u32(l.valid);
  }
  for (uint16_t& c : t.palette) io.u16(c);
  io.u32(t.key);
  io.u32(t.size);
  io.u32(t.valid);
  io.u32(t.page);
}

bool refused() { return g_hr != nullptr || g_wide_cur != nullptr || g_precise_valid || g_perspective_valid; }

void invalidate_lines() {
  for (TextureLine& l : t172_texture_lines) l.valid = 0;
}

int texture_mode_of(uint32_t page) {
  const int mode = int((page >> 7) & 3);
  return mode == 3 ? 2 : mode;
}

// Loads the CLUT of an indexed texture unless it is already cached; the
// entries loaded.
uint32_t clut_load(int mode, uint32_t clut) {
  if (mode == 2) return 0;
  const uint32_t n = mode == 0 ? 16 : 256;
  const uint32_t key = clut & 0x7FFF;
  if (t172_palette_valid && t172_palette_key == key && t172_palette_size == n) return 0;
  const uint16_t* row = g_vram + size_t((clut >> 6) & 511) * 1024;
  const uint32_t x0 = (clut & 0x3F) * 16;
  for (uint32_t i = 0; i < n; ++i) t172_palette[i] = row[(x0 + i) & 1023];
  t172_palette_key = key;
  t172_palette_size = n;
  t172_palette_valid = 1;
  return n;
}

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline void mark_dirty(int y) {
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y & 511);
}

}  // namespace

extern "C" {

const int8_t source_dither_offset[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

int source_put_pixel(SourcePixelContext* ctx, int x, int y, int dither_row, int r, int g, int b, int u, int v) {
  const SourceTriangleTexture* tex = ctx->texture;
  uint16_t texel = 0;
  if (tex) {
    const uint32_t tw = tex->texture_window;
    const int mx = int(tw & 31) * 8, my = int((tw >> 5) & 31) * 8;
    const int ox = int((tw >> 10) & 31) * 8, oy = int((tw >> 15) & 31) * 8;
    u &= 255;
    v &= 255;
    const int uw = u ^ ((u ^ ox) & mx), vw = v ^ ((v ^ oy) & my);
    const int mode = ctx->texture_mode;
    const int shift = mode == 0 ? 2 : mode == 1 ? 1 : 0;
    const uint32_t column = uint32_t((tex->page & 15) * 64 + (uw >> shift)) & 1023;
    const uint32_t row = uint32_t((tex->page & 0x10) ? vw + 256 : vw) & 511;
    const uint32_t group = column & 0x3FC;
    const uint32_t tag = row * 1024 + group;
    const uint32_t index = mode == 0   ? (((uw >> 4) & 3) | ((vw * 4) & 255))
                           : mode == 1 ? (((uw >> 3) & 7) | ((vw * 8) & 255))
                                       : (((uw >> 2) & 7) | ((vw * 8) & 255));
    TextureLine& line = t172_texture_lines[index];
    if (!line.valid || line.tag != tag) {
      line.tag = tag;
      line.valid = 1;
      std::memcpy(line.pixels, g_vram + tag, sizeof line.pixels);
      ctx->cost += 4;
    }
    if (ctx->count_only) return 0;
    const uint16_t word = line.pixels[column & 3];
    if (mode == 2) texel = word;
    else if (mode == 0) texel = t172_palette[(word >> (4 * (uw & 3))) & 15];
    else texel = t172_palette[(word >> (8 * (uw & 1))) & 255];
    if (texel == 0) return 0;
  }
  if (ctx->count_only) return 0;
  const uint32_t position = uint32_t(y & 511) * 1024 + uint32_t(x);
  if (x < 0 || position > 0x7FFFF) return 0;
  const int off = ctx->dither ? source_dither_offset[dither_row & 3][x & 3] : 0;
  uint16_t colour;
  if (tex && tex->raw) {
    colour = texel;
  } else {
    int cr = r, cg = g, cb = b;
    if (tex) {
      cr = ((texel & 31) * r) >> 4;
      cg = (((texel >> 5) & 31) * g) >> 4;
      cb = (((texel >> 10) & 31) * b) >> 4;
    }
    colour = uint16_t((clamp255(cr + off) >> 3) | (clamp255(cg + off) >> 3) << 5 | (clamp255(cb + off) >> 3) << 10 |
                      (texel & 0x8000));
  }
  uint16_t* p = g_vram + position;
  if (g_mask_check_bit && (*p & 0x8000)) return 0;
  if (g_semi_trans_enabled && (!tex || (texel & 0x8000))) {
    colour = blend_channels(*p, colour, g_semi_trans_mode);
    if (tex) colour |= 0x8000;
  }
  if (g_mask_set_bit) colour |= 0x8000;
  *p = colour;
  return 1;
}

uint32_t sw_source_texture_control(int op, uint32_t value) {
  const uint32_t p = value & 0x19F;
  if (op == 5) {
    if ((p & 0x1F) == (t172_control_page & 0x1F) &&
        (p == t172_control_page || ((p & 0x180) != 0 && (t172_control_page & 0x180) != 0))) {
      t172_control_page = p;
      return p;
    }
    op = 3;
  }
  if (op == 3 && p == t172_control_page) return p;
  invalidate_lines();
  if (op == 0 || op == 1 || op == 4) t172_palette_valid = 0;
  if (op == 0) {
    std::memset(t172_palette, 0, sizeof t172_palette);
    t172_control_page = 0;
    return 0;
  }
  if (op == 3 || op == 4) t172_control_page = p;
  return p;
}

}  // extern "C"

namespace {

int source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int gouraud, int dither,
                    int skip, uint32_t parity, const SourceTriangleTexture* texture, uint32_t* cost,
                    bool count_only) {
  if (cost) *cost = 0;
  SourcePixelContext ctx{};
  ctx.count_only = count_only ? 1 : 0;
  ctx.texture = texture;
  ctx.texture_mode = texture ? texture_mode_of(texture->page) : 2;
  ctx.dither = (dither && (gouraud || texture)) ? 1 : 0;
  if (texture && texture->first_triangle) ctx.cost += clut_load(ctx.texture_mode, texture->clut);

  const int64_t x[3] = {xs[0], xs[1], xs[2]}, y[3] = {ys[0], ys[1], ys[2]};
  const int64_t min_x = std::min({x[0], x[1], x[2]}), max_x = std::max({x[0], x[1], x[2]});
  const int64_t top = std::min({y[0], y[1], y[2]}), bottom = std::max({y[0], y[1], y[2]});
  const int64_t det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (max_x - min_x > 1023 || bottom - top > 511 || det == 0) {
    if (cost) *cost = ctx.cost;
    return 1;
  }

  // Attributes r, g, b, u, v at the three vertices.
  int64_t a[5][3];
  for (int i = 0; i < 3; ++i) {
    const uint32_t c = gouraud ? colours[i] : colours[0];
    a[0][i] = c & 255;
    a[1][i] = (c >> 8) & 255;
    a[2][i] = (c >> 16) & 255;
    a[3][i] = texture ? (texture->coords[i] & 255) : 0;
    a[4][i] = texture ? ((texture->coords[i] >> 8) & 255) : 0;
  }
  int64_t dx[5], dy[5];
  for (int k = 0; k < 5; ++k) {
    dx[k] = (((y[2] - y[0]) * (a[k][1] - a[k][0]) - (y[1] - y[0]) * (a[k][2] - a[k][0])) * 4096) / det;
    dy[k] = (((x[1] - x[0]) * (a[k][2] - a[k][0]) - (x[2] - x[0]) * (a[k][1] - a[k][0])) * 4096) / det;
  }
  const int base = x[2] < std::min(x[0], x[1]) ? 2 : x[0] < x[1] ? 0 : x[2] == x[1] ? 2 : 1;
  int64_t origin[5];
  for (int k = 0; k < 5; ++k) origin[k] = a[k][base] * 4096 + 2048;
  auto value = [&](int k, int64_t px, int64_t py) {
    return int((origin[k] + (px - x[base]) * dx[k] + (py - y[base]) * dy[k]) >> 12) & 255;
  };

  const int core = (x[2] < x[0] && x[2] <= x[1]) ? 2 : (x[1] < x[2] && x[1] <= x[0]) ? 1 : 0;
  static const int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  const int64_t clip_left = g_clip_x1, clip_right = g_clip_x2, clip_top = g_clip_y1, clip_bottom = g_clip_y2;

  // One line: false when the edges do not bound it.
  auto draw_line = [&](int64_t line) -> bool {
    if (skip && uint32_t(line & 1) == (parity & 1)) return true;
    int64_t ex[2];
    int found = 0;
    for (const auto& e : kEdges) {
      const int64_t xa = x[e[0]], ya = y[e[0]], xb = x[e[1]], yb = y[e[1]];
      if (line < std::min(ya, yb) || line >= std::max(ya, yb)) continue;
      if (found == 2) return false;
      ex[found++] = ceil_div(xa * (yb - ya) + (line - ya) * (xb - xa), yb - ya);
    }
    if (found != 2) return false;
    const int64_t xl = sign11(uint32_t(std::min(ex[0], ex[1])));
    const int64_t span = std::abs(ex[0] - ex[1]);
    const int64_t start = std::max<int64_t>(xl, clip_left);
    const int64_t end = std::min<int64_t>(xl + span, clip_right + 1);
    bool wrote = false;
    for (int64_t px = start; px < end; ++px) {
      wrote |= source_put_pixel(&ctx, int(px), int(line), int(line), value(0, px, line), value(1, px, line),
                                value(2, px, line), value(3, px, line), value(4, px, line)) != 0;
    }
    if (wrote) mark_dirty(int(line));
    return true;
  };

  bool ok = true;
  for (int64_t line = y[core]; ok && line < bottom; ++line) {  // downward pass
    if (line > clip_bottom) break;
    if (line >= clip_top) ok = draw_line(line);
  }
  for (int64_t line = y[core] - 1; ok && line >= top; --line) {  // upward pass
    if (line < clip_top) break;
    if (line <= clip_bottom) ok = draw_line(line);
  }
  if (cost) *cost = ctx.cost;
  return ok ? 1 : 0;
}

}  // namespace

extern "C" {

int sw_draw_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int gouraud,
                            int dither, int skip, uint32_t parity, const SourceTriangleTexture* texture,
                            uint32_t* cost) {
  if (refused()) {  // drawn elsewhere, but its time is the same
    sw_count_source_triangle(xs, ys, colours, gouraud, dither, skip, parity, texture, cost);
    return 0;
  }
  return source_triangle(xs, ys, colours, gouraud, dither, skip, parity, texture, cost, false);
}

int sw_count_source_triangle(const int32_t xs[3], const int32_t ys[3], const uint32_t colours[3], int gouraud,
                             int dither, int skip, uint32_t parity, const SourceTriangleTexture* texture,
                             uint32_t* cost) {
  return source_triangle(xs, ys, colours, gouraud, dither, skip, parity, texture, cost, true);
}

}  // extern "C"

namespace {

int draw_source_rect(const SourceBlockDraw* q, uint32_t* cost, bool count_only) {
  const uint32_t* w = q->words;
  const uint32_t w0 = w[0];
  const bool textured = (w0 >> 26) & 1;
  int32_t width, height;
  gp0_rect_size(w, &width, &height);
  const int32_t left = std::max(q->x, q->clip_left), right = std::min(q->x + width - 1, q->clip_right);
  const int32_t top = std::max(q->y, q->clip_top), bottom = std::min(q->y + height - 1, q->clip_bottom);
  SourceTriangleTexture tex{};
  SourcePixelContext ctx{};
  ctx.count_only = count_only ? 1 : 0;
  ctx.texture_mode = 2;
  int base_u = 0, base_v = 0;
  if (textured) {
    tex.texture_window = q->texture_window;
    tex.page = uint16_t(q->draw_mode & 0x1FF);
    tex.clut = uint16_t(w[2] >> 16);
    tex.raw = (w0 >> 24) & 1;
    tex.first_triangle = 1;
    ctx.texture = &tex;
    ctx.texture_mode = texture_mode_of(tex.page);
    ctx.cost += clut_load(ctx.texture_mode, tex.clut);
    base_u = int(w[2] & 255);
    base_v = int((w[2] >> 8) & 255);
  }
  const int r = int(w0 & 255), g = int((w0 >> 8) & 255), b = int((w0 >> 16) & 255);
  const bool flip_x = (q->draw_mode >> 12) & 1, flip_y = (q->draw_mode >> 13) & 1;
  for (int32_t y = top; y <= bottom; ++y) {
    if (q->skip && uint32_t(y & 1) == (q->field_parity & 1)) continue;
    const int v = (flip_y ? base_v - (y - q->y) : base_v + (y - q->y)) & 255;
    bool wrote = false;
    for (int32_t x = left; x <= right; ++x) {
      const int u = (flip_x ? (base_u | 1) - (x - q->x) : base_u + (x - q->x)) & 255;
      wrote |= source_put_pixel(&ctx, x, y, y, r, g, b, u, v) != 0;
    }
    if (wrote) mark_dirty(y);
  }
  *cost = ctx.cost;
  return 1;
}

int draw_source_line(const SourceBlockDraw* q) {
  const uint32_t* w = q->words;
  const bool gouraud = (w[0] >> 28) & 1;
  const uint32_t v0 = w[1], v1 = w[gouraud ? 3 : 2];
  const uint32_t c0 = w[0] & 0xFFFFFF, c1 = gouraud ? (w[2] & 0xFFFFFF) : c0;
  int64_t dx = sign11(v1) - sign11(v0), dy = sign11(v1 >> 16) - sign11(v0 >> 16);
  if (std::abs(dx) > 1023 || std::abs(dy) > 511) return 1;
  const int64_t k = std::max(std::abs(dx), std::abs(dy));
  int64_t sx = q->x, sy = q->y;
  uint32_t from = c0, to = c1;
  if (dx <= 0 && k > 0) {
    sx += dx;
    sy += dy;
    dx = -dx;
    dy = -dy;
    std::swap(from, to);
  }
  int64_t acc[3], step[3];
  for (int c = 0; c < 3; ++c) {
    const int64_t s = (from >> (8 * c)) & 255, e = (to >> (8 * c)) & 255;
    acc[c] = s * 4096 + 2048;
    step[c] = k > 0 ? ((e - s) * 4096) / k : 0;
  }
  SourcePixelContext ctx{};
  ctx.texture_mode = 2;
  ctx.dither = (q->draw_mode >> 9) & 1;
  const int64_t adx = std::abs(dx), ady = std::abs(dy);
  for (int64_t i = 0; i <= k; ++i) {
    int64_t ox = 0, oy = 0;
    if (k > 0) {
      ox = (k - 1 + 2 * adx * i) / (2 * k);
      oy = (k + 2 * ady * i) / (2 * k);
    }
    const int64_t px = (sx + ox) & 0x7FF, py = (dy < 0 ? sy - oy : sy + oy) & 0x7FF;
    const bool inside = px >= q->clip_left && px <= q->clip_right && py >= q->clip_top && py <= q->clip_bottom;
    const bool skipped = q->skip && uint32_t(py & 1) == (q->field_parity & 1);
    if (inside && !skipped &&
        source_put_pixel(&ctx, int(px), int(py), int(py), int((acc[0] >> 12) & 255), int((acc[1] >> 12) & 255),
                         int((acc[2] >> 12) & 255), 0, 0))
      mark_dirty(int(py));
    for (int c = 0; c < 3; ++c) acc[c] += step[c];
  }
  return 1;
}

int draw_source_fill(const SourceBlockDraw* q) {
  const uint32_t* w = q->words;
  const uint32_t c = w[0];
  const uint16_t colour = uint16_t(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10);
  const uint32_t x = w[1] & 0x3F0;
  const uint32_t width = ((w[2] & 0x3FF) + 15) & ~15u;
  const uint32_t height = (w[2] >> 16) & 0x1FF;
  const uint32_t y = (w[1] >> 16) & 511;
  for (uint32_t i = 0; i < height; ++i) {
    const uint32_t row = (y + i) & 511;
    if (q->skip && (row & 1) == (q->field_parity & 1)) continue;
    uint16_t* line = g_vram + size_t(row) * 1024;
    for (uint32_t j = 0; j < width; ++j) line[(x + j) & 1023] = colour;
    mark_dirty(int(row));
  }
  return 1;
}

int draw_source_copy(const SourceBlockDraw* q) {
  const uint32_t* w = q->words;
  const uint32_t sx = w[1] & 0x3FF, sy = (w[1] >> 16) & 0x1FF;
  const uint32_t dx = w[2] & 0x3FF, dy = (w[2] >> 16) & 0x1FF;
  uint32_t width = w[3] & 0x3FF, height = (w[3] >> 16) & 0x1FF;
  if (width == 0) width = 1024;
  if (height == 0) height = 512;
  const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
  uint16_t buffer[128];
  for (uint32_t i = 0; i < height; ++i) {
    const uint16_t* src = g_vram + size_t((sy + i) & 511) * 1024;
    uint16_t* dst = g_vram + size_t((dy + i) & 511) * 1024;
    for (uint32_t j = 0; j < width; j += 128) {
      const uint32_t n = std::min<uint32_t>(128, width - j);
      for (uint32_t t = 0; t < n; ++t) buffer[t] = src[(sx + j + t) & 1023];
      for (uint32_t t = 0; t < n; ++t) {
        uint16_t& d = dst[(dx + j + t) & 1023];
        if (g_mask_check_bit && (d & 0x8000)) continue;
        d = uint16_t(buffer[t] | set);
      }
    }
    mark_dirty(int((dy + i) & 511));
  }
  return 1;
}

}  // namespace

extern "C" {

int sw_draw_source_block(const SourceBlockDraw* request, uint32_t* cost) {
  if (cost) *cost = 0;
  if (!request || !request->words) return 0;
  if (refused()) {  // drawn elsewhere, but its time is the same
    sw_count_source_block(request, cost);
    return 0;
  }
  const uint32_t command = request->words[0] >> 24;
  uint32_t c = 0;
  int result = 0;
  if (command >= 0x60 && command <= 0x7F) result = draw_source_rect(request, &c, false);
  else if (command >= 0x40 && command <= 0x5F) result = draw_source_line(request);
  else if (command == 0x02) result = draw_source_fill(request);
  else if (command == 0x80) result = draw_source_copy(request);
  if (cost) *cost = c;
  return result;
}

int sw_count_source_block(const SourceBlockDraw* request, uint32_t* cost) {
  if (cost) *cost = 0;
  if (!request || !request->words) return 0;
  const uint32_t command = request->words[0] >> 24;
  uint32_t c = 0;
  // Only rectangles read textures; lines, fills and copies cost no cache time.
  if (command >= 0x60 && command <= 0x7F) draw_source_rect(request, &c, true);
  if (cost) *cost = c;
  return 1;
}

uint32_t sw_source_texture_snapshot_bytes(void) { return kSnapshotBytes; }

void sw_source_texture_snapshot_write(uint8_t* out) {
  if (!out) return;
  SwTextureCaches t{};
  std::copy(std::begin(t172_texture_lines), std::end(t172_texture_lines), t.lines);
  std::copy(std::begin(t172_palette), std::end(t172_palette), t.palette);
  t.key = t172_palette_key;
  t.size = t172_palette_size;
  t.valid = t172_palette_valid;
  t.page = t172_control_page;
  PstWriteVisitor io{pst_buffer_cursor(out, kSnapshotBytes)};
  sw_visit_texture_caches(io, t);
}

int sw_source_texture_snapshot_read(const uint8_t* buf, uint32_t len, int apply) {
  if (!buf || len != kSnapshotBytes) return 0;
  SwTextureCaches t{};
  PstReadVisitor io{pst_read_cursor(buf, len)};
  sw_visit_texture_caches(io, t);
  if (!io.ok || !io.at_end()) return 0;
  for (const TextureLine& l : t.lines)
    if (l.tag > 0x7FFFF || l.valid > 1) return 0;
  if (t.key > 0xFFFF || (t.size != 0 && t.size != 16 && t.size != 256) || t.valid > 1 || (t.page & ~0x19Fu) != 0)
    return 0;
  if (!apply) return 1;
  std::copy(std::begin(t.lines), std::end(t.lines), t172_texture_lines);
  std::copy(std::begin(t.palette), std::end(t.palette), t172_palette);
  t172_palette_key = t.key;
  t172_palette_size = t.size;
  t172_palette_valid = t.valid;
  t172_control_page = t.page;
  return 1;
}

void sw_source_cache_info(SwSourceCacheInfo* out) {
  if (!out) return;
  uint32_t n = 0;
  for (const TextureLine& l : t172_texture_lines) n += l.valid ? 1 : 0;
  *out = SwSourceCacheInfo{n, t172_palette_key, t172_palette_size, t172_palette_valid, t172_control_page};
}

}  // extern "C"
