// The drawing workers of the OpenGL backend: untextured triangles and lines
// into the flat batch, textured triangles (with their texture-coordinate
// limits) into the textured batch, textured rectangles as two triangles, and
// the thin-triangle strip used at raised output scale.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mods/mod_texture_banks.h"
#include "render_gl/gl_hd_cache.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_renderer.h"
#include "textures/gpu_hd_textures.h"

namespace glr {

int s_pc_valid = 0, s_pq_valid = 0, s_pz_valid = 0, s_projected_uv_valid = 0;
float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];

namespace {

float chan(uint16_t c, int shift) { return float(((c >> shift) & 31) * 8) / 255.0f; }

float flat_base_alpha() {
  const bool elig = s_prim_shaded && s_dither_bit && s_dither_mode != 0;
  return float(s_mask_set ? 1 : 0) + (elig ? 262144.0f : 0.0f);
}

// Limits of one texture axis of an affine triangle and whether the axis runs
// backward (its coordinates then sample one texel further).
void affine_axis(const int* xs, const int* ys, const int* t, int* lo, int* hi, bool* backward) {
  const int64_t ex1 = xs[1] - xs[0], ey1 = ys[1] - ys[0], ex2 = xs[2] - xs[0], ey2 = ys[2] - ys[0];
  const int64_t et1 = t[1] - t[0], et2 = t[2] - t[0];
  const int64_t area = ex1 * ey2 - ex2 * ey1;
  // Numerators of dt/dx and dt/dy.
  const int64_t gx = et1 * ey2 - et2 * ey1;
  const int64_t gy = ex1 * et2 - ex2 * et1;
  int sign = 0;
  if (gy == 0)
    sign = gx > 0 ? 1 : (gx < 0 ? -1 : 0);
  else if (gx == 0)
    sign = gy > 0 ? 1 : -1;
  if (area < 0) sign = -sign;
  int mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
  if (sign > 0 && mn < mx) mx -= 1;
  if (sign < 0 && mn < mx) mn += 1;
  if ((mn ^ mx) & ~255) {
    *lo = 0;
    *hi = 255;
  } else {
    *lo = mn & 255;
    *hi = mx & 255;
  }
  *backward = sign < 0 && area != 0;
}

}  // namespace

uint32_t far_depth_bits(float z) {
  const float z2 = z + 2.0f;
  uint32_t bits;
  std::memcpy(&bits, &z2, 4);
  return bits & ~7u;
}

void gpu_geometry(int lines, const int* xs, const int* ys, const uint16_t* colours, int count, int semi) {
  batch_site_note(0, 10);
  flush_tex_batch_impl();
  flush_cpu_upload();
  float fx[3], fy[3];
  for (int i = 0; i < count; ++i) {
    fx[i] = (s_pc_valid && !lines) ? s_pc_x[i] : float(xs[i]);
    fy[i] = (s_pc_valid && !lines) ? s_pc_y[i] : float(ys[i]);
  }
  mark_prim_dirty(fx, fy, count);
  const float base = flat_base_alpha();
  if (lines) {
    if (s_out_scale >= 2) {
      // A quad one native pixel thick, as two triangles.
      const float p0x = float(xs[0]) + 0.5f, p0y = float(ys[0]) + 0.5f;
      const float p1x = float(xs[1]) + 0.5f, p1y = float(ys[1]) + 0.5f;
      const float dx = p1x - p0x, dy = p1y - p0y;
      float tx, ty, ex, ey;
      if (std::fabs(dx) >= std::fabs(dy)) {
        tx = dx >= 0 ? 0.5f : -0.5f;
        ty = dx != 0 ? dy * tx / dx : 0.0f;
        ex = 0.0f;
        ey = 0.5f;
      } else {
        ty = dy >= 0 ? 0.5f : -0.5f;
        tx = dx * ty / dy;
        ex = 0.5f;
        ey = 0.0f;
      }
      const float ax = p0x - tx, ay = p0y - ty, bx = p1x + tx, by = p1y + ty;
      const FlatKey key{0, semi, s_mask_set, 0, 0, 0};
      FlatVertex* v = flat_batch_reserve(key, 6, 11);
      auto put = [&](FlatVertex& o, float x, float y, uint16_t c) { o = {x, y, chan(c, 0), chan(c, 5), chan(c, 10), base}; };
      put(v[0], ax - ex, ay - ey, colours[0]);
      put(v[1], bx - ex, by - ey, colours[1]);
      put(v[2], ax + ex, ay + ey, colours[0]);
      put(v[3], bx - ex, by - ey, colours[1]);
      put(v[4], ax + ex, ay + ey, colours[0]);
      put(v[5], bx + ex, by + ey, colours[1]);
      return;
    }
    // Drawn at once as a GL line.
    batch_site_note(1, 12);
    flush_flat_batch_impl();
    const FlatKey key{1, semi, s_mask_set, 0, 0, 0};
    FlatVertex* v = flat_batch_reserve(key, 2, 12);
    for (int i = 0; i < 2; ++i)
      v[i] = {float(xs[i]), float(ys[i]), chan(colours[i], 0), chan(colours[i], 5), chan(colours[i], 10), base};
    flush_flat_batch_impl();
    return;
  }
  // Depth test and seam widening of a precise triangle.
  int dflag = 0;
  float z3[3] = {s_pz[0], s_pz[1], s_pz[2]};
  float col[3][3];
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) col[i][c] = chan(colours[i], 5 * c);
  if (depth_participates(semi, z3)) {
    depth_before_tri(z3);
    dflag = 1;
    float weights[9];
    if (s_pgxp_seam && seam_expand(fx, fy, weights, seam_width(s_pgxp_seam, s_out_scale))) {
      const float q[3] = {1.0f / z3[0], 1.0f / z3[1], 1.0f / z3[2]};
      seam_attr(weights, &col[0][0], 3, 3, s_pgxp_cpersp ? q : nullptr);
      seam_depths(weights, s_pz, z3);
    }
  }
  const FlatKey key{0, semi, s_mask_set, 0, dflag, 0};
  FlatVertex* v = flat_batch_reserve(key, 3, 13);
  for (int i = 0; i < 3; ++i) {
    float a = base;
    if (s_pc_valid && s_pz_valid) {
      const float z = z3[i];
      if (z > 65535.0f) {
        const uint32_t bits = (far_depth_bits(z) & 0x7FFFFFFFu) | (s_mask_set ? 1u : 0u) | (s_prim_shaded && s_dither_bit && s_dither_mode ? 4u : 0u) | 0x80000000u;
        std::memcpy(&a, &bits, 4);
      } else if (z > 0.0f) {
        a = base + 2.0f * z;
      }
    }
    v[i] = {fx[i], fy[i], col[i][0], col[i][1], col[i][2], a};
  }
  pgxp_tri_log_tri('G', key.depth, semi, &v[0].x, int(sizeof(FlatVertex) / sizeof(float)));
}

namespace {

// A replacement texture for one textured primitive (tex 0: none).
struct HdDraw {
  uint32_t tex;
  int kind;
  float source[4];  // texel origin u, v and span u, v of the image
};

// Asks the texture front end for the primitive's replacement and finds or
// uploads its texture.
HdDraw hd_replacement_for(uint16_t tpage, int clut_x, int clut_y, const int uv[4], uint32_t twin, bool semi) {
  HdDraw d{};
  GpuHdTextureImage img{};
  if (!gpu_hd_textures_acquire_gl_draw(tpage, uint16_t(clut_x), uint16_t(clut_y), uv, twin, semi ? 1 : 0, &img))
    return d;
  uint32_t tex = hd_gl_cache_find(img.key, img.generation, true);
  if (!tex && img.pixels) {
    uint64_t seen = hd_gl_cache_evictions();
    tex = hd_gl_cache_insert(img.key, img.generation, img.pixels, int(img.width), int(img.height), int(img.stride));
    for (const uint64_t now = hd_gl_cache_evictions(); seen < now; ++seen) gpu_hd_textures_note_gl_cache(1);
    if (tex) gpu_hd_textures_note_gl_cache(0);
  }
  if (tex && img.span_u > 0 && img.span_v > 0) {
    d.tex = tex;
    d.kind = img.kind;
    d.source[0] = float(img.origin_u);
    d.source[1] = float(img.origin_v);
    d.source[2] = float(img.span_u);
    d.source[3] = float(img.span_v);
    gpu_hd_textures_note_applied();
  }
  gpu_hd_textures_release_image(&img);
  return d;
}

}  // namespace

void gpu_textured_triangle(const int* xs, const int* ys, const int* us_in, const int* vs_in, const float* colours,
                           uint16_t tpage, int clut_x, int clut_y, int raw, int semi, const int* limits) {
  int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
  int lim[4];
  if (limits) {
    std::memcpy(lim, limits, sizeof lim);
  } else if (s_pq_valid) {
    for (int axis = 0; axis < 2; ++axis) {
      const int* t = axis ? vs : us;
      int mn = std::min({t[0] & 255, t[1] & 255, t[2] & 255}), mx = std::max({t[0] & 255, t[1] & 255, t[2] & 255});
      const int rmn = std::min({t[0], t[1], t[2]}), rmx = std::max({t[0], t[1], t[2]});
      if ((rmn ^ rmx) & ~255) mn = 0, mx = 255;
      lim[axis] = mn;
      lim[axis + 2] = mx;
    }
  } else {
    bool back_u = false, back_v = false;
    affine_axis(xs, ys, us, &lim[0], &lim[2], &back_u);
    affine_axis(xs, ys, vs, &lim[1], &lim[3], &back_v);
    for (int i = 0; i < 3; ++i) {
      if (back_u) us[i] += 1;
      if (back_v) vs[i] += 1;
    }
  }
  const int page_x = (tpage & 15) * 64, page_y = (tpage & 16) * 16;
  int depth = (tpage >> 7) & 3;
  if (depth == 3) depth = 2;
  ++s_scene_prims_tex;
  flush_cpu_upload();
  if (s_selected_bank_tex && s_selected_bank_live_clut)
    flush_pack_if_sampling(-4096, -4096, depth, clut_x, clut_y);
  else if (!s_selected_bank_tex)
    flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
  float fx[3], fy[3];
  for (int i = 0; i < 3; ++i) {
    fx[i] = s_pc_valid ? s_pc_x[i] : float(xs[i]);
    fy[i] = s_pc_valid ? s_pc_y[i] : float(ys[i]);
  }
  mark_prim_dirty(fx, fy, 3);
  batch_site_note(1, 20);
  flush_flat_batch_impl();
  // Depth test and seam widening of a precise triangle: positions, texture
  // coordinates, perspective weights, colours and depths of the new corners.
  int dflag = 0;
  float z3[3] = {s_pz[0], s_pz[1], s_pz[2]};
  float fu[3], fv[3], fq[3], col[3][3];
  for (int i = 0; i < 3; ++i) {
    fu[i] = s_projected_uv_valid ? s_pu[i] : float(us[i]);
    fv[i] = s_projected_uv_valid ? s_pv[i] : float(vs[i]);
    fq[i] = s_pq_valid ? s_pq[i] : 0.0f;
    for (int c = 0; c < 3; ++c) col[i][c] = colours[3 * i + c];
  }
  if (depth_participates(semi, z3)) {
    depth_before_tri(z3);
    dflag = 1;
    float weights[9];
    if (s_pgxp_seam && seam_expand(fx, fy, weights, seam_width(s_pgxp_seam, s_out_scale))) {
      const float inv_z[3] = {1.0f / z3[0], 1.0f / z3[1], 1.0f / z3[2]};
      const float* wq = s_pq_valid ? s_pq : nullptr;
      float uv[3][2] = {{fu[0], fv[0]}, {fu[1], fv[1]}, {fu[2], fv[2]}};
      seam_attr(weights, &uv[0][0], 2, 2, wq);
      for (int k = 0; k < 3; ++k) {
        fu[k] = uv[k][0];
        fv[k] = uv[k][1];
        if (s_pq_valid) {
          const float sum = weights[3 * k] * s_pq[0] + weights[3 * k + 1] * s_pq[1] + weights[3 * k + 2] * s_pq[2];
          if (sum > 1e-9f) fq[k] = sum;
        }
      }
      seam_attr(weights, &col[0][0], 3, 3, s_pgxp_cpersp ? (wq ? wq : inv_z) : nullptr);
      seam_depths(weights, s_pz, z3);
    }
  }
  int unbatchable = 0;
  const int cls =
      gl_batch_classify(semi, s_mask_check,
                        mod_texture_bank_batchable(s_selected_bank_tex != 0, s_mask_check, semi), &unbatchable);
  int filter = s_selected_bank_tex ? 0 : s_tex_filter;
  if (filter == 2 && !s_pq_valid && !s_pc_valid) filter = 0;
  if (s_tex_lod && (s_pq_valid || s_pc_valid)) filter |= 16;
  const uint32_t twin = uint32_t(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
  HdDraw hd{};
  if (s_hd_native_authority && !s_selected_bank_tex) {
    const int uv[4] = {lim[0], lim[1], lim[2], lim[3]};
    hd = hd_replacement_for(tpage, clut_x, clut_y, uv, twin, semi >= 0);
    if (hd.tex) filter = 0;
  }
  TexKey key{};
  key.cls = cls;
  key.semi = semi;
  key.mask = s_mask_set;
  key.filter = filter;
  key.gate = 0;
  key.depth = dflag;
  key.b3d = 0;
  key.bank_tex = s_selected_bank_tex;
  key.bank_live = s_selected_bank_live_clut;
  key.hd_tex = hd.tex;
  key.twin = twin;
  key.unbatchable = unbatchable;
  TexVertex* v = tex_batch_reserve(key, 3, 21);
  const bool elig = !raw && s_dither_bit && s_dither_mode != 0 && !s_prim_rect;
  const float semi_code = float(semi < 0 ? 0 : semi + 1) + (elig ? 8.0f : 0.0f);
  for (int i = 0; i < 3; ++i) {
    TexVertex& o = v[i];
    std::memset(&o, 0, sizeof o);
    o.x = fx[i];
    o.y = fy[i];
    o.u = fu[i];
    o.v = fv[i];
    o.r = col[i][0];
    o.g = col[i][1];
    o.b = col[i][2];
    o.a = 1.0f;
    if (s_pc_valid && s_pz_valid) {
      const float z = z3[i];
      if (z > 65535.0f) {
        const uint32_t bits = far_depth_bits(z);
        std::memcpy(&o.a, &bits, 4);
      } else if (z > 0.0f) {
        o.a = -z;
      }
    }
    o.tpx = float(page_x);
    o.tpy = float(page_y);
    o.clx = float(clut_x);
    o.cly = float(clut_y);
    o.depth = float(depth);
    o.raw = raw ? 1.0f : 0.0f;
    for (int k = 0; k < 4; ++k) o.lim[k] = float(lim[k]);
    o.semi = semi_code;
    o.q = fq[i];
    o.twin = float(twin);
    o.filter = float(filter);
    if (hd.tex) {
      std::memcpy(o.hd, hd.source, sizeof o.hd);
      o.hd_mode = float(hd.kind);
    }
  }
  pgxp_tri_log_tri('T', key.depth, semi, &v[0].x, int(sizeof(TexVertex) / sizeof(float)));
  if (unbatchable) {
    batch_site_note(0, 22);
    flush_tex_batch_impl();
  }
}

void gpu_textured_rect(int x, int y, int w, int h, int u, int v, int ue, int ve, int clut_x, int clut_y,
                       uint16_t tpage, int semi) {
  if (w <= 0 || h <= 0) return;
  const float m[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
  float cols[9];
  for (int i = 0; i < 3; ++i) std::memcpy(cols + 3 * i, m, sizeof m);
  int lim[4];
  bool back[2];
  const int starts[2] = {u, v}, ends[2] = {ue, ve};
  for (int axis = 0; axis < 2; ++axis) {
    int lo = std::min(starts[axis], ends[axis]), hi = std::max(starts[axis], ends[axis]);
    back[axis] = ends[axis] < starts[axis];
    if (ends[axis] > starts[axis] && hi > lo) hi -= 1;
    if (back[axis] && hi > lo) lo += 1;
    if ((lo >> 8) != (hi >> 8)) {  // the range crosses a multiple of 256 (a flip may start it below 0)
      lo = 0;
      hi = 255;
    } else {
      lo &= 255;
      hi &= 255;
    }
    lim[axis] = lo;
    lim[axis + 2] = hi;
  }
  if (back[0]) u += 1, ue += 1;
  if (back[1]) v += 1, ve += 1;
  const int xs1[3] = {x, x + w, x}, ys1[3] = {y, y, y + h}, us1[3] = {u, ue, u}, vs1[3] = {v, v, ve};
  const int xs2[3] = {x + w, x, x + w}, ys2[3] = {y, y + h, y + h}, us2[3] = {ue, u, ue}, vs2[3] = {v, ve, ve};
  gpu_textured_triangle(xs1, ys1, us1, vs1, cols, tpage, clut_x, clut_y, s_mod_raw, semi, lim);
  gpu_textured_triangle(xs2, ys2, us2, vs2, cols, tpage, clut_x, clut_y, s_mod_raw, semi, lim);
}

}  // namespace glr

using namespace glr;

extern "C" int psx_thin_tri_strip(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                                  const float* colours, int us1[3], int vs1[3], float* colours1, int xs2[3],
                                  int ys2[3], int us2[3], int vs2[3], float* colours2) {
  static const int order[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  for (int p = 0; p < 3; ++p) {
    for (int k = 0; k < 2; ++k) {
      const int q = order[p][k];
      const int r = 3 - p - q;
      const bool horizontal = ys[p] == ys[q] && std::abs(xs[p] - xs[q]) == 1 && xs[r] == xs[p] && ys[r] != ys[p];
      const bool vertical = xs[p] == xs[q] && std::abs(ys[p] - ys[q]) == 1 && ys[r] == ys[p] && xs[r] != xs[p];
      if (!horizontal && !vertical) continue;
      for (int i = 0; i < 3; ++i) {
        us1[i] = us[i];
        vs1[i] = vs[i];
        if (colours && colours1)
          for (int c = 0; c < 3; ++c) colours1[3 * i + c] = colours[3 * i + c];
      }
      us1[q] = us[p];
      vs1[q] = vs[p];
      if (colours && colours1)
        for (int c = 0; c < 3; ++c) colours1[3 * q + c] = colours[3 * p + c];
      // Second triangle: Q (with P's attributes), R, S.
      const int sx = horizontal ? xs[q] : xs[r];
      const int sy = horizontal ? ys[r] : ys[q];
      xs2[0] = xs[q];
      ys2[0] = ys[q];
      us2[0] = us[p];
      vs2[0] = vs[p];
      xs2[1] = xs[r];
      ys2[1] = ys[r];
      us2[1] = us[r];
      vs2[1] = vs[r];
      xs2[2] = sx;
      ys2[2] = sy;
      us2[2] = us[r];
      vs2[2] = vs[r];
      if (colours && colours2)
        for (int c = 0; c < 3; ++c) {
          colours2[c] = colours[3 * p + c];
          colours2[3 + c] = colours[3 * r + c];
          colours2[6 + c] = colours[3 * r + c];
        }
      return 1;
    }
  }
  return 0;
}
