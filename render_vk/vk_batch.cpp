// Vulkan renderer: the two draw batches (untextured and textured triangles)
// in the persistently mapped vertex buffers, and their flushes into VRAM
// passes with the pipeline variants that realise the console's
// semi-transparency and mask rules.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render_vk/vk_internal.h"

namespace vkr {

int s_vcount = 0, s_vbase = 0, s_tcount = 0, s_tbase = 0;
int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
DirtyBox s_geo_bbox;
int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0, s_tb_twin[4] = {};
int s_semi_en = 0, s_semi_mode = 0, s_mask_set = 0, s_mask_check = 0, s_texfilter = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_pc_valid = 0, s_pq_valid = 0;
float s_pc_x[3], s_pc_y[3], s_pq[3];
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;

namespace {

struct GeoVertex {
  float x, y, r, g, b, a;
};
static_assert(sizeof(GeoVertex) == 24, "untextured vertex");
struct TexVertex {
  float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, lim[4], q;
};
static_assert(sizeof(TexVertex) == 76, "textured vertex");

struct TexPush {
  float shift, x_offset, x_half;
  int32_t pass, mask_set, filter, pad0, pad1;
  int32_t window[4];
};
static_assert(sizeof(TexPush) == 48, "textured push block");

// Logs a missing pipeline once per flush kind.
bool s_logged_missing[2];

void missing_pipeline(int which) {
  if (s_logged_missing[which]) return;
  s_logged_missing[which] = true;
  log(which ? "textured draw skipped: no pipeline" : "untextured draw skipped: no pipeline");
}

void draw_area_scissor(VkCommandBuffer cb) {
  set_scissor_native(cb, s_da_x1, s_da_y1, std::min(s_da_x2, 1023), std::min(s_da_y2, 511));
}

int stencil_variant(int check, int mask) { return check ? (mask ? 2 : 1) : 0; }

void geo_colour_store(float* dst, const float* c) {
  for (int i = 0; i < 3; ++i) dst[i] = c[i];
}

}  // namespace

int current_semi() { return s_semi_en ? s_semi_mode : -1; }

void reset_batch_state() {
  s_vcount = s_vbase = s_tcount = s_tbase = 0;
  s_geo_semi = -2;
  s_tb_semi = -2;
  s_geo_bbox.valid = 0;
  s_pack_dirty.valid = 0;
  s_gpu_dirty = 0;
  s_up_queue.clear();
  s_depth24_skip_up = 0;
  s_depth24_held.valid = 0;
  s_logged_missing[0] = s_logged_missing[1] = false;
}

void geo_prepare() {
  flush_cpu_upload();
  flush_tex_batch();
  const int m = current_semi();
  if (s_vcount && (m != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check)) flush_geometry();
  if (s_vcount == 0) {
    s_geo_semi = m;
    s_geo_mask = s_mask_set;
    s_geo_check = s_mask_check;
  }
}

namespace {

void geo_append(const float* xs, const float* ys, const float* const* cs, int n) {
  GeoVertex* v = reinterpret_cast<GeoVertex*>(s_vmap) + s_vbase + s_vcount;
  for (int i = 0; i < n; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    geo_colour_store(&v[i].r, cs[i]);
    v[i].a = s_geo_mask ? 1.0f : 0.0f;
    const int fx = int(std::floor(xs[i])), fy = int(std::floor(ys[i]));
    const int cx = int(std::ceil(xs[i])), cy = int(std::ceil(ys[i]));
    if (!s_geo_bbox.valid) {
      s_geo_bbox = DirtyBox{1, fx, fy, cx, cy};
    } else {
      s_geo_bbox.x1 = std::min(s_geo_bbox.x1, fx);
      s_geo_bbox.y1 = std::min(s_geo_bbox.y1, fy);
      s_geo_bbox.x2 = std::max(s_geo_bbox.x2, cx);
      s_geo_bbox.y2 = std::max(s_geo_bbox.y2, cy);
    }
  }
  s_vcount += n;
  // Like a textured append: a CPU read must flush and read this back.
  s_gpu_dirty = 1;
}

}  // namespace

void tri3(float x0, float y0, float x1, float y1, float x2, float y2, const float* c0, const float* c1,
          const float* c2) {
  if (!s_ready) return;
  if (s_vbase + s_vcount + 3 > kGeoVerts) {
    flush_geometry();
    if (s_vbase >= kGeoVerts - 2) vk_gpu_sync_internal();
  }
  const float xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  const float* cs[3] = {c0, c1, c2};
  geo_append(xs, ys, cs, 3);
}

void line_quad(int x0, int y0, int x1, int y1, const float* c0, const float* c1) {
  if (!s_ready) return;
  const float dx = float(x1 - x0), dy = float(y1 - y0);
  const float len2 = dx * dx + dy * dy;
  float px = 0.5f, py = 0.5f;
  if (len2 > 0.0001f) {
    const float k = 0.5f / std::sqrt(len2);
    px = -dy * k;
    py = dx * k;
  }
  if (s_vbase + s_vcount + 6 > kGeoVerts) {
    flush_geometry();
    if (s_vbase >= kGeoVerts - 5) vk_gpu_sync_internal();
  }
  const float k1x = float(x0) + px, k1y = float(y0) + py, k2x = float(x1) + px, k2y = float(y1) + py;
  const float k3x = float(x1) - px, k3y = float(y1) - py, k4x = float(x0) - px, k4y = float(y0) - py;
  const float xs[6] = {k1x, k2x, k3x, k1x, k3x, k4x}, ys[6] = {k1y, k2y, k3y, k1y, k3y, k4y};
  const float* cs[6] = {c0, c1, c1, c0, c1, c0};
  geo_append(xs, ys, cs, 6);
}

namespace {

// The untextured draw of vertices first..first+count: into VRAM unless
// `wide_only`, and into the selected native-wide surface (translated by
// `x_offset`) while one is selected and mirroring is not suppressed.
void draw_geometry(int first, int count, bool wide_only, float x_offset) {
  const int blend = s_geo_semi >= 0 ? s_geo_semi + 1 : 0;
  const int stencil = stencil_variant(s_geo_check, s_geo_mask);
  VkPipeline pipe = get_pipeline(0, blend, stencil, 0);
  VkCommandBuffer cb = begin_oneshot();
  if (!pipe) {
    missing_pipeline(0);
    return;
  }
  if (!cb) return;
  const VkDeviceSize off = 0;
  if (!wide_only) {
    vram_pass_begin(cb);
    draw_area_scissor(cb);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_geo_check ? 0u : uint32_t(s_geo_mask));
    const float push[3] = {pixel_shift(), 0.0f, 512.0f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
    p_vkCmdDraw(cb, uint32_t(count), 1, uint32_t(first), 0);
    vram_pass_end(cb);
  }
  if (s_wide_cur >= 0 && (wide_only || !s_geo_mirror_suppress)) {
    wide_pass_begin(cb);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_geo_check ? 0u : uint32_t(s_geo_mask));
    const float push[3] = {pixel_shift(), x_offset, float(s_wide_w) / 2.0f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
    p_vkCmdDraw(cb, uint32_t(count), 1, uint32_t(first), 0);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
  }
}

}  // namespace

void flush_geometry() {
  if (!s_vcount || !s_ready) return;
  ++s_perf.geo;
  const int first = s_vbase, count = s_vcount;
  s_vbase += s_vcount;
  s_vcount = 0;
  draw_geometry(first, count, false, s_wide_cur >= 0 ? wide_x_offset() : 0.0f);
  if (s_geo_bbox.valid) {
    const int x1 = std::max(s_geo_bbox.x1, s_da_x1), x2 = std::min(s_geo_bbox.x2, s_da_x2);
    const int y1 = std::max(s_geo_bbox.y1, s_da_y1), y2 = std::min(s_geo_bbox.y2, s_da_y2);
    if (x1 <= x2 && y1 <= y2) pack_dirty_add(x1, y1, x2, y2);
    s_geo_bbox.valid = 0;
  }
  s_gpu_dirty = 1;
  s_work_pending = 1;
}

void flush_geometry_wide_band() {
  if (!s_vcount || !s_ready) return;
  const int first = s_vbase, count = s_vcount;
  s_vbase += s_vcount;
  s_vcount = 0;
  s_geo_bbox.valid = 0;
  draw_geometry(first, count, true, 0.0f);
  s_work_pending = 1;
}

void flush_tex_batch() {
  if (!s_tcount || !s_ready) return;
  ++s_perf.tex;
  const int first = s_tbase, count = s_tcount;
  s_tbase += s_tcount;
  s_tcount = 0;
  const int semi = s_tb_semi;
  const int s1 = stencil_variant(s_tb_check, s_tb_mask);
  const int s2 = s_tb_check ? 2 : 0;
  VkPipeline p1 = get_tex_pipeline(0, s1, 0, s_tb_filter);
  VkPipeline p2 = get_tex_pipeline(semi < 0 ? 0 : semi + 1, s2, semi < 0 ? 1 : 0, s_tb_filter);
  VkCommandBuffer cb = begin_oneshot();
  if (!p1 || !p2) missing_pipeline(1);
  if (p1 && p2 && cb) {
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_pass_begin(cb);
    draw_area_scissor(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &off);
    TexPush push{pixel_shift(),
                 0.0f,
                 512.0f,
                 semi < 0 ? 0 : 1,
                 s_tb_mask,
                 s_tb_filter,
                 0,
                 0,
                 {s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]}};
    const VkShaderStageFlags st = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The opaque-texel pass, then the semi-transparent one.
    auto two_passes = [&] {
      push.pass = semi < 0 ? 0 : 1;
      p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_tb_check ? 0u : uint32_t(s_tb_mask));
      p_vkCmdPushConstants(cb, s_pl_tex, st, 0, sizeof push, &push);
      p_vkCmdDraw(cb, uint32_t(count), 1, uint32_t(first), 0);
      push.pass = 2;
      p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_tb_check ? 0u : 1u);
      p_vkCmdPushConstants(cb, s_pl_tex, st, 0, sizeof push, &push);
      p_vkCmdDraw(cb, uint32_t(count), 1, uint32_t(first), 0);
    };
    two_passes();
    vram_pass_end(cb);
    if (s_wide_cur >= 0) {
      // The same two passes into the selected native-wide surface.
      wide_pass_begin(cb);
      p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
      p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &off);
      push.x_offset = wide_x_offset();
      push.x_half = float(s_wide_w) / 2.0f;
      two_passes();
      p_vkCmdEndRenderPass(cb);
    }
  }
  s_work_pending = 1;
  s_gpu_dirty = 1;
}

namespace {

// Bounds of one axis of a computed (not given) triangle: gradient direction
// per the console's edge rule, then wrapping.
void fix_bounds(int& lo, int& hi) {
  if ((lo >> 8) != (hi >> 8)) {  // the range crosses a multiple of 256 (a flip may start it below 0)
    lo = 0;
    hi = 255;
  } else {
    lo &= 255;
    hi &= 255;
  }
}

bool intersects(const DirtyBox& d, int x1, int y1, int x2, int y2) {
  return d.valid && x1 <= d.x2 && x2 >= d.x1 && y1 <= d.y2 && y2 >= d.y1;
}

}  // namespace

void gpu_textured_triangle(const int* xs, const int* ys, const int* us_in, const int* vs_in, const float colours[3][3],
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw, int semi, const int* limits) {
  if (!s_ready) return;
  int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
  int umin, vmin, umax, vmax;
  if (limits) {
    umin = limits[0];
    vmin = limits[1];
    umax = limits[2];
    vmax = limits[3];
  } else {
    umin = std::min({us[0], us[1], us[2]});
    umax = std::max({us[0], us[1], us[2]});
    vmin = std::min({vs[0], vs[1], vs[2]});
    vmax = std::max({vs[0], vs[1], vs[2]});
    if (!s_pq_valid) {
      const int64_t x0 = xs[0], x1 = xs[1], x2 = xs[2], y0 = ys[0], y1 = ys[1], y2 = ys[2];
      const int64_t a2 = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
      auto dir = [&](const int* t) -> int64_t {
        const int64_t gx = -(int64_t(t[0]) * (y2 - y1) + int64_t(t[1]) * (y0 - y2) + int64_t(t[2]) * (y1 - y0));
        const int64_t gy = (x1 - x0) * t[2] + (x2 - x1) * t[0] + (x0 - x2) * t[1];
        int64_t g = gx == 0 ? gy : (gy == 0 ? gx : 0);
        if (a2 < 0) g = -g;
        if (a2 == 0) g = 0;
        return g;
      };
      const int64_t gu = dir(us), gv = dir(vs);
      if (gu > 0 && umin < umax) --umax;
      if (gu < 0 && umin < umax) ++umin;
      if (gv > 0 && vmin < vmax) --vmax;
      if (gv < 0 && vmin < vmax) ++vmin;
      if (a2 != 0) {
        if (gu < 0)
          for (int& u : us) ++u;
        if (gv < 0)
          for (int& v : vs) ++v;
      }
    }
    fix_bounds(umin, umax);
    fix_bounds(vmin, vmax);
  }
  const int page_x = (texpage & 15) * 64, page_y = (texpage & 16) * 16;
  int depth = (texpage >> 7) & 3;
  if (depth == 3) depth = 2;
  flush_geometry();
  flush_cpu_upload();
  if (s_pack_dirty.valid) {
    const int pw = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    bool stale = intersects(s_pack_dirty, page_x, page_y, page_x + pw - 1, page_y + 255);
    if (!stale && depth < 2) stale = intersects(s_pack_dirty, clut_x, clut_y, clut_x + (depth == 0 ? 15 : 255), clut_y);
    if (stale) {
      flush_tex_batch();
      pack_flush();
    }
  }
  if (s_tcount) {
    const bool same = semi == -1 && s_tb_semi == -1 && s_mask_set == s_tb_mask && s_mask_check == s_tb_check &&
                      s_texfilter == s_tb_filter && s_tw_mask_x == s_tb_twin[0] && s_tw_mask_y == s_tb_twin[1] &&
                      s_tw_off_x == s_tb_twin[2] && s_tw_off_y == s_tb_twin[3];
    if (!same) flush_tex_batch();
  }
  if (s_tbase + s_tcount >= kTexVerts - 2) {
    flush_tex_batch();
    if (s_tbase >= kTexVerts - 2) vk_gpu_sync_internal();
  }
  if (s_tcount == 0) {
    s_tb_semi = semi;
    s_tb_mask = s_mask_set;
    s_tb_check = s_mask_check;
    s_tb_filter = s_texfilter;
    s_tb_twin[0] = s_tw_mask_x;
    s_tb_twin[1] = s_tw_mask_y;
    s_tb_twin[2] = s_tw_off_x;
    s_tb_twin[3] = s_tw_off_y;
  }
  TexVertex* v = reinterpret_cast<TexVertex*>(s_tmap) + s_tbase + s_tcount;
  for (int i = 0; i < 3; ++i) {
    v[i].x = s_pc_valid ? s_pc_x[i] : float(xs[i]);
    v[i].y = s_pc_valid ? s_pc_y[i] : float(ys[i]);
    v[i].u = float(us[i]);
    v[i].v = float(vs[i]);
    v[i].r = colours[i][0];
    v[i].g = colours[i][1];
    v[i].b = colours[i][2];
    v[i].a = 1.0f;
    v[i].page_x = float(page_x);
    v[i].page_y = float(page_y);
    v[i].clut_x = float(clut_x);
    v[i].clut_y = float(clut_y);
    v[i].depth = float(depth);
    v[i].raw = raw ? 1.0f : 0.0f;
    v[i].lim[0] = float(umin);
    v[i].lim[1] = float(vmin);
    v[i].lim[2] = float(umax);
    v[i].lim[3] = float(vmax);
    v[i].q = s_pq_valid ? s_pq[i] : 0.0f;
  }
  s_tcount += 3;
  const int extra = s_pc_valid ? 1 : 0;
  int bx1 = std::min({xs[0], xs[1], xs[2]}), bx2 = std::max({xs[0], xs[1], xs[2]}) + extra;
  int by1 = std::min({ys[0], ys[1], ys[2]}), by2 = std::max({ys[0], ys[1], ys[2]}) + extra;
  if (s_pc_valid) {
    bx1 = int(std::floor(std::min({s_pc_x[0], s_pc_x[1], s_pc_x[2]})));
    by1 = int(std::floor(std::min({s_pc_y[0], s_pc_y[1], s_pc_y[2]})));
    bx2 = int(std::ceil(std::max({s_pc_x[0], s_pc_x[1], s_pc_x[2]}))) + extra;
    by2 = int(std::ceil(std::max({s_pc_y[0], s_pc_y[1], s_pc_y[2]}))) + extra;
  }
  bx1 = std::max(bx1, s_da_x1);
  by1 = std::max(by1, s_da_y1);
  bx2 = std::min(bx2, s_da_x2);
  by2 = std::min(by2, s_da_y2);
  if (bx1 <= bx2 && by1 <= by2) pack_dirty_add(bx1, by1, bx2, by2);
  s_gpu_dirty = 1;
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, int semi) {
  if (w <= 0 || h <= 0) return;
  auto bounds = [](int a0, int a1, int& lo, int& hi) {
    lo = std::min(a0, a1);
    hi = std::max(a0, a1);
    if (lo < hi && a1 > a0) --hi;
    if (lo < hi && a1 < a0) ++lo;
    fix_bounds(lo, hi);
  };
  int lim[4];
  bounds(u0, u1, lim[0], lim[2]);
  bounds(v0, v1, lim[1], lim[3]);
  if (u1 < u0) {
    ++u0;
    ++u1;
  }
  if (v1 < v0) {
    ++v0;
    ++v1;
  }
  const float m[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
  const float cols[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
  const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
  gpu_textured_triangle(xa, ya, ua, va, cols, texpage, clut_x, clut_y, s_mod_raw, semi, lim);
  const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
  gpu_textured_triangle(xb, yb, ub, vb, cols, texpage, clut_x, clut_y, s_mod_raw, semi, lim);
}

}  // namespace vkr
