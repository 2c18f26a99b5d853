// Software texture sampling: page and colour-depth decoding, CLUT lookup,
// texture window, bilinear filtering and its texel limits.
#include <algorithm>
#include <cmath>

#include "gpu/sw_raster.h"
#include "gpu/sw_renderer.h"

using namespace sw;

namespace {

inline bool window_active() { return g_tw_mask_x != 0 || g_tw_mask_y != 0; }

inline int clamp_to(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Gradient sign of one texture axis over a triangle: only an axis-aligned
// mapping (the coordinate grows along x alone or y alone) gives a sign.
int axis_gradient_sign(const int32_t xs[3], const int32_t ys[3], const int32_t a[3]) {
  const int64_t x0 = xs[0], x1 = xs[1], x2 = xs[2], y0 = ys[0], y1 = ys[1], y2 = ys[2];
  const int64_t det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (det == 0) return 0;
  const int64_t a0 = a[0], a1 = a[1], a2 = a[2];
  const int64_t gx = a0 * (y1 - y2) + a1 * (y2 - y0) + a2 * (y0 - y1);
  const int64_t gy = a0 * (x2 - x1) + a1 * (x0 - x2) + a2 * (x1 - x0);
  int64_t g = gx == 0 ? gy : (gy != 0 ? 0 : gx);
  if (det < 0) g = -g;
  return g > 0 ? 1 : (g < 0 ? -1 : 0);
}

// A range that crosses a 256-texel boundary covers the whole page; otherwise
// each end keeps its low 8 bits.
void wrap_range(int* lo, int* hi) {
  if ((*lo ^ *hi) >= 256) {
    *lo = 0;
    *hi = 255;
  } else {
    *lo &= 255;
    *hi &= 255;
  }
}

}  // namespace

void texel_range_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t a[3], bool plain, int* lo, int* hi) {
  int mn = std::min({a[0], a[1], a[2]});
  int mx = std::max({a[0], a[1], a[2]});
  if (!plain) {
    const int g = axis_gradient_sign(xs, ys, a);
    if (g > 0 && mn < mx) --mx;
    if (g < 0 && mn < mx) ++mn;
  }
  wrap_range(&mn, &mx);
  *lo = mn;
  *hi = mx;
}

void texel_range_span(int first, int second, int* lo, int* hi) {
  int mn = std::min(first, second);
  int mx = std::max(first, second);
  if (second > first && mx > mn) --mx;
  if (second < first && mx > mn) ++mn;
  wrap_range(&mn, &mx);
  *lo = mn;
  *hi = mx;
}

extern "C" {

uint16_t texel_fetch(int u, int v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
  return TexelSource(tpage, clut_x, clut_y).fetch(u, v);
}

uint16_t texel_fetch_bilinear(uint16_t tpage, uint16_t clut_x, uint16_t clut_y, float u, float v) {
  const float uf = std::floor(u), vf = std::floor(v);
  const int ui = int(uf), vi = int(vf);
  const int fu = int((u - uf) * 256.0f), fv = int((v - vf) * 256.0f);
  const bool clamp = !window_active();
  int ub = ui & 255, vb = vi & 255;
  if (clamp) {
    ub = clamp_to(ub, g_uv_lim[0], g_uv_lim[2]);
    vb = clamp_to(vb, g_uv_lim[1], g_uv_lim[3]);
  }
  const uint16_t base = texel_fetch(ub, vb, tpage, clut_x, clut_y);
  if (base == 0) return 0;
  const int du = fu < 128 ? -1 : 1, dv = fv < 128 ? -1 : 1;
  const int wu = std::abs(fu - 128), wv = std::abs(fv - 128);
  int un = (ui + du) & 255, vn = (vi + dv) & 255;
  if (clamp) {
    un = clamp_to(un, g_uv_lim[0], g_uv_lim[2]);
    vn = clamp_to(vn, g_uv_lim[1], g_uv_lim[3]);
  }
  const uint16_t texels[4] = {base, texel_fetch(un, vb, tpage, clut_x, clut_y), texel_fetch(ub, vn, tpage, clut_x, clut_y),
                              texel_fetch(un, vn, tpage, clut_x, clut_y)};
  int weights[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
  int total = 0, total_stp = 0, r = 0, g = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    if (texels[i] == 0) weights[i] = 0;
    const int w = weights[i];
    total += w;
    if (texels[i] & 0x8000) total_stp += w;
    r += w * (texels[i] & 31);
    g += w * ((texels[i] >> 5) & 31);
    b += w * ((texels[i] >> 10) & 31);
  }
  // The base texel is opaque and its weight is at least 128 x 128.
  uint16_t out = uint16_t((r / total) | ((g / total) << 5) | ((b / total) << 10));
  if (2 * total_stp >= total) out |= 0x8000;
  return out;
}

void sw_tri_uv_limits(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3]) {
  const bool plain = g_perspective_valid != 0;
  texel_range_triangle(xs, ys, us, plain, &g_uv_lim[0], &g_uv_lim[2]);
  texel_range_triangle(xs, ys, vs, plain, &g_uv_lim[1], &g_uv_lim[3]);
}

void sw_rect_uv_limits(int u, int v, int du, int dv) {
  texel_range_span(u, u + du, &g_uv_lim[0], &g_uv_lim[2]);
  texel_range_span(v, v + dv, &g_uv_lim[1], &g_uv_lim[3]);
}

void sw_uv_limits(int32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = g_uv_lim[i];
}

}  // extern "C"
