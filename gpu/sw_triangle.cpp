// Software triangles: flat, Gouraud, textured and shaded textured, drawn on
// every render target with exact fixed-point edge walking for coverage and
// single-precision interpolation for colours and texture coordinates.
#include <algorithm>
#include <cmath>

#include "gpu/sw_raster.h"
#include "gpu/sw_renderer.h"

using namespace sw;

namespace {

// One edge in 64-bit fixed point with 32 fractional bits.
struct Edge {
  int64_t start;
  int64_t step;
  int y0;
  int x_at(int y) const { return int((start + step * int64_t(y - y0)) >> 32); }
};

Edge make_edge(int xp, int yp, int xq, int yq) {
  Edge e;
  e.start = (int64_t(xp) << 32) + 0xFFFFF800ll;
  e.y0 = yp;
  const int64_t num = int64_t(xq - xp) << 32;
  const int64_t den = int64_t(yq - yp);
  e.step = 0;
  if (den != 0) {
    e.step = num / den;
    if (num % den != 0) e.step += num >= 0 ? 1 : -1;
  }
  return e;
}

// Vertex attributes of one triangle: up to 8 interpolated values.
constexpr int kMaxAttr = 8;

struct Vtx {
  int x, y;
  float a[kMaxAttr];
};

// Per-row context handed to the pixel stage.
struct Row {
  int y;
  int left, right;    // span ends (right excluded)
  const float* al;    // attributes at the left end
  const float* ar;    // attributes at the right end
};

// Scan-converts a triangle on one target. `n` attributes are interpolated
// along the edges; `trunc_edges` truncates each edge value toward zero (the
// integer edge colours of Gouraud shading). `span(row, x0, x1, pixels)`
// writes the pixels x0..x1-1 of one row and returns whether any was stored.
template <typename Span>
void raster(const SwRasterTarget& t, Vtx v0, Vtx v1, Vtx v2, int n, bool trunc_edges, Span&& span) {
  Vtx* p[3] = {&v0, &v1, &v2};
  std::sort(p, p + 3, [](const Vtx* a, const Vtx* b) { return a->y < b->y; });
  const Vtx& T = *p[0];
  const Vtx& M = *p[1];
  const Vtx& B = *p[2];
  if (T.y >= B.y) return;
  const Edge long_edge = make_edge(T.x, T.y, B.x, B.y);
  const Edge upper = make_edge(T.x, T.y, M.x, M.y);
  const Edge lower = make_edge(M.x, M.y, B.x, B.y);
  const int y_first = std::max({T.y, t.clip_top, 0});
  const int y_last = std::min({B.y - 1, t.clip_bottom, t.height - 1});
  const int cl = std::max(t.clip_left, 0);
  const int cr = std::min(t.clip_right + 1, int(t.width));
  const float long_h = float(B.y - T.y);
  float along[kMaxAttr], ashort[kMaxAttr];
  for (int y = y_first; y <= y_last; ++y) {
    if (row_skipped(t, y)) continue;
    const bool top_half = y < M.y;
    const Vtx& s0 = top_half ? T : M;
    const Vtx& s1 = top_half ? M : B;
    const int xl = long_edge.x_at(y);
    const int xs = top_half ? upper.x_at(y) : lower.x_at(y);
    const int left = std::min(xl, xs), right = std::max(xl, xs);
    const int x0 = std::max(left, cl), x1 = std::min(right, cr);
    if (x0 >= x1) continue;
    if (n > 0) {
      const float tl = float(y - T.y) / long_h;
      const float ts = float(y - s0.y) / float(std::max(1, s1.y - s0.y));
      for (int i = 0; i < n; ++i) {
        float a = tl * (B.a[i] - T.a[i]);
        float b = ts * (s1.a[i] - s0.a[i]);
        if (trunc_edges) {
          a = std::trunc(a);
          b = std::trunc(b);
        }
        along[i] = T.a[i] + a;
        ashort[i] = s0.a[i] + b;
      }
    }
    const bool long_is_left = xl <= xs;
    const Row row{y, left, right, long_is_left ? along : ashort, long_is_left ? ashort : along};
    uint16_t* pixels = t.pixels + size_t(y) * t.width;
    if (span(row, x0, x1, pixels)) mark_row(t, y);
  }
}

inline int clamp31(int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

inline void split5(uint16_t c, float out[3]) {
  out[0] = float(c & 31);
  out[1] = float((c >> 5) & 31);
  out[2] = float((c >> 10) & 31);
}

// Target vertex positions of one triangle.
struct Positions {
  int x[3], y[3];
};

// Calls draw(target, positions) for the VRAM target, the high-resolution
// target and the widescreen target, each with its vertex mapping.
template <typename Draw>
void for_each_target(const int xs[3], const int ys[3], Draw&& draw) {
  SwRasterTarget t = vram_target();
  Positions p;
  for (int i = 0; i < 3; ++i) {
    p.x[i] = xs[i];
    p.y[i] = ys[i];
  }
  draw(t, p);
  const int s = g_scale;
  if (hires_target(&t)) {
    for (int i = 0; i < 3; ++i) {
      p.x[i] = g_precise_valid ? round_scaled_16(g_precise_x16[i], s) : s * xs[i];
      p.y[i] = g_precise_valid ? round_scaled_16(g_precise_y16[i], s) : s * ys[i];
    }
    draw(t, p);
  }
  if (wide_target(&t)) {
    const int h = view_shift + g_wide_off - g_wide_cur_base;
    const bool stretch = !g_precise_valid && backdrop_stretch_applies();
    for (int i = 0; i < 3; ++i) {
      if (g_precise_valid) {
        p.x[i] = round_scaled_16(g_precise_x16[i], s) + s * h;
        p.y[i] = round_scaled_16(g_precise_y16[i], s);
      } else {
        p.x[i] = s * ((stretch ? backdrop_stretch_x(xs[i]) : xs[i]) + h);
        p.y[i] = s * ys[i];
      }
    }
    draw(t, p);
  }
}

void clear_hints() {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}

bool zero_area(const int xs[3], const int ys[3]) {
  return int64_t(xs[1] - xs[0]) * int64_t(ys[2] - ys[0]) == int64_t(xs[2] - xs[0]) * int64_t(ys[1] - ys[0]);
}

// Texture coordinates of a pixel from the row's ends; attributes 0-1 are u
// and v, 2-4 the perspective terms q, u*q and v*q.
struct TexSpan {
  bool perspective;
  bool filter;
  float offset;
  inline void uv(const Row& r, float s, float* u, float* v) const {
    *u = r.al[0] + s * (r.ar[0] - r.al[0]);
    *v = r.al[1] + s * (r.ar[1] - r.al[1]);
    if (perspective) {
      const float q = r.al[2] + s * (r.ar[2] - r.al[2]);
      if (q > 1e-12f) {
        *u = (r.al[3] + s * (r.ar[3] - r.al[3])) / q;
        *v = (r.al[4] + s * (r.ar[4] - r.al[4])) / q;
      }
    }
  }
  inline uint16_t sample(const Row& r, float s, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) const {
    float u, v;
    uv(r, s, &u, &v);
    if (filter) return texel_fetch_bilinear(tpage, clut_x, clut_y, u + offset, v + offset);
    return texel_fetch(int(u) & 255, int(v) & 255, tpage, clut_x, clut_y);
  }
};

// Fills the texture attributes of three vertices (u, v and, with a
// perspective hint, q, u*q, v*q) starting at attribute `first`.
void set_tex_attrs(Vtx v[3], const int us[3], const int vs[3], int first, bool perspective) {
  for (int i = 0; i < 3; ++i) {
    v[i].a[first] = float(us[i]);
    v[i].a[first + 1] = float(vs[i]);
    if (perspective) {
      const float q = g_perspective_q[i];
      v[i].a[first + 2] = q;
      v[i].a[first + 3] = float(us[i]) * q;
      v[i].a[first + 4] = float(vs[i]) * q;
    }
  }
}

void textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], const uint32_t* colors,
                       uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw) {
  if (!zero_area(xs, ys)) {
    if (g_texture_filter) sw_tri_uv_limits(xs, ys, us, vs);
    const bool perspective = g_perspective_valid != 0;
    const int tex_attrs = perspective ? 5 : 2;
    Vtx base[3];
    set_tex_attrs(base, us, vs, 0, perspective);
    if (colors) {
      for (int i = 0; i < 3; ++i) {
        base[i].a[tex_attrs + 0] = float((colors[i] >> 3) & 31);
        base[i].a[tex_attrs + 1] = float((colors[i] >> 11) & 31);
        base[i].a[tex_attrs + 2] = float((colors[i] >> 19) & 31);
      }
    }
    const int n = tex_attrs + (colors ? 3 : 0);
    for_each_target(xs, ys, [&](const SwRasterTarget& t, const Positions& p) {
      Vtx v[3];
      for (int i = 0; i < 3; ++i) {
        v[i] = base[i];
        v[i].x = p.x[i];
        v[i].y = p.y[i];
      }
      const TexSpan ts{perspective, g_texture_filter != 0, sample_offset(t.scale)};
      raster(t, v[0], v[1], v[2], n, false, [&](const Row& r, int x0, int x1, uint16_t* px) {
        const float den = float(r.right - r.left);
        bool wrote = false;
        for (int x = x0; x < x1; ++x) {
          const float s = float(x - r.left) / den;
          const uint16_t texel = ts.sample(r, s, tpage, clut_x, clut_y);
          if (colors) {
            int m[3];
            for (int c = 0; c < 3; ++c) {
              const float l = r.al[tex_attrs + c];
              m[c] = clamp31(int(l + s * (r.ar[tex_attrs + c] - l)));
            }
            wrote |= texture_pixel(px + x, texel, m[0], m[1], m[2], raw);
          } else {
            wrote |= texture_pixel(px + x, texel, g_mod_r, g_mod_g, g_mod_b, raw);
          }
        }
        return wrote;
      });
    });
  }
  clear_hints();
}

}  // namespace

extern "C" {

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  for_each_target(xs, ys, [&](const SwRasterTarget& t, const Positions& p) {
    Vtx v[3];
    for (int i = 0; i < 3; ++i) {
      v[i].x = p.x[i];
      v[i].y = p.y[i];
    }
    raster(t, v[0], v[1], v[2], 0, false, [&](const Row&, int xa, int xb, uint16_t* px) {
      bool wrote = false;
      for (int x = xa; x < xb; ++x) wrote |= shade_pixel(px + x, color);
      return wrote;
    });
  });
  clear_hints();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const uint16_t cs[3] = {c0, c1, c2};
  for_each_target(xs, ys, [&](const SwRasterTarget& t, const Positions& p) {
    Vtx v[3];
    for (int i = 0; i < 3; ++i) {
      v[i].x = p.x[i];
      v[i].y = p.y[i];
      split5(cs[i], v[i].a);
    }
    raster(t, v[0], v[1], v[2], 3, true, [&](const Row& r, int xa, int xb, uint16_t* px) {
      const float den = float(r.right - r.left);
      bool wrote = false;
      for (int x = xa; x < xb; ++x) {
        const float f = float(x - r.left) / den;
        int c[3];
        for (int k = 0; k < 3; ++k) c[k] = clamp31(int(r.al[k]) + int(f * (r.ar[k] - r.al[k])));
        wrote |= shade_pixel(px + x, uint16_t(c[0] | (c[1] << 5) | (c[2] << 10)));
      }
      return wrote;
    });
  });
  clear_hints();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  textured_triangle(xs, ys, us, vs, nullptr, clut_x, clut_y, tpage, g_raw_texture);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t tpage, int raw) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  const uint32_t cs[3] = {c0, c1, c2};
  textured_triangle(xs, ys, us, vs, cs, clut_x, clut_y, tpage, raw);
}

}  // extern "C"
