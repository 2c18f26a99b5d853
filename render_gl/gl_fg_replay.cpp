#include "render_gl/gl_fg_replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framegen/fg_place.h"
#include "framegen/fg_reproject.h"

#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_projective.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_wide.h"

namespace glr {
namespace {

void dispatch(uint16_t op, uint16_t arg, const void* payload, uint32_t size) {
  RtCmdHeader h{};
  h.opcode = op;
  h.argument = arg;
  h.payload_size = size;
  rth_dispatch(&GL_BACKEND, &h, static_cast<const uint8_t*>(payload));
}

bool overlaps(const FgFrameList& l, int x1, int y1, int x2, int y2) {
  return x2 >= l.disp_x && x1 < l.disp_x + l.disp_w && y2 >= l.disp_y && y1 < l.disp_y + l.disp_h;
}

// Vertex words of the integer triangle commands: x at base + stride * v.
int vertex_stride(uint16_t op) {
  switch (op) {
    case 9: return 2;
    case 10: return 3;
    case 11: return 4;
    default: return 5;
  }
}

// Draws a recorded triangle command with its vertices at (x, y) (VRAM
// positions).
void draw_at(uint16_t op, uint16_t arg, const uint8_t* payload, uint32_t size, const float* x, const float* y) {
  if (op == 28) {
    if (size < 216) return;
    GlProjectedVertex vtx[3];
    std::memcpy(vtx, payload, sizeof vtx);
    int32_t w[6];
    std::memcpy(w, payload + 192, 24);
    for (int v = 0; v < 3; ++v) {
      const double wv = vtx[v].v[2] != 0 ? vtx[v].v[2] : 1.0;
      vtx[v].v[0] = double(x[v]) * wv;
      vtx[v].v[1] = double(y[v]) * wv;
    }
    gl_renderer_draw_projected_triangle(vtx, w[0], w[1], w[2], w[3], w[4], w[5]);
  } else {
    int32_t words[19];
    const uint32_t n = size < sizeof words ? size : uint32_t(sizeof words);
    std::memcpy(words, payload, n);
    const int stride = vertex_stride(op);
    bool fractional = false;
    for (int v = 0; v < 3; ++v) {
      words[stride * v] = int32_t(std::floor(x[v] + 0.5f));
      words[stride * v + 1] = int32_t(std::floor(y[v] + 0.5f));
      fractional = fractional || x[v] != std::floor(x[v]) || y[v] != std::floor(y[v]);
    }
    if (fractional || s_pz_valid) {
      int32_t pc[6];
      for (int v = 0; v < 3; ++v) {
        pc[2 * v] = int32_t(std::lround(double(x[v]) * 65536.0));
        pc[2 * v + 1] = int32_t(std::lround(double(y[v]) * 65536.0));
      }
      GL_BACKEND.set_precise_triangle(1, pc[0], pc[1], pc[2], pc[3], pc[4], pc[5]);
    }
    dispatch(op, arg, words, n);
  }
}

// Where a replay draws: the display's x, the widescreen target standing in
// for the frame's own (0: none) and whether only moving objects are drawn.
struct ReplayTarget {
  int disp_x = 0;
  GLuint wide = 0;
  bool objects_only = false;
};

// The frame's widescreen target as it stood at the list's start: the
// stand-in when the frame had its own bound at the display's base, else
// none.
void bind_wide_at_start(const FgFrameList& l, const ReplayTarget& t) {
  break_and_flush(52);
  g_wide_cur = (t.wide && l.snapshot[18] && l.snapshot[19] == t.disp_x) ? t.wide : 0;
  g_wide_cur_base = l.snapshot[19];
}

// The state commands of a recorded frame, and its widescreen target
// commands; true when `op` was one.
bool replay_state(uint16_t op, uint16_t arg, const uint8_t* payload, uint32_t size, const ReplayTarget& t) {
  switch (op) {
    case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 23: case 39: case 41: case 43:
      dispatch(op, arg, payload, size);
      return true;
    case 24: {
      // The frame's own target at the display's base becomes the stand-in;
      // any other base (or no stand-in) draws into none.
      int32_t base = 0;
      if (size >= 4) std::memcpy(&base, payload, 4);
      break_and_flush(52);
      g_wide_cur = (t.wide && base == t.disp_x) ? t.wide : 0;
      g_wide_cur_base = base;
      return true;
    }
    case 25:
      GL_BACKEND.wide_disable_target();
      return true;
    case 26:
    case 27: {
      // Clears reach the stand-in only (its slot answers for the base while
      // the replay runs).
      int32_t base = 0;
      if (size >= 4) std::memcpy(&base, payload, 4);
      if (!t.objects_only && t.wide && base == t.disp_x) dispatch(op, arg, payload, size);
      return true;
    }
    case 33:
      if (size >= 12) {
        int32_t w[3];
        std::memcpy(w, payload, 12);
        s_rths_flat_bd = w[0], s_rths_vp_w = w[1], s_rths_bg_full = w[2];
      }
      return true;
    default:
      return false;
  }
}

// A recorded command with its flags made current.
using Rec = FgListCommand;
Rec record_at(const FgFrameList& l, uint32_t i) {
  const Rec r = fg_list_command(l, i);
  s_rthx_prim = r.arg & 1;
  s_rthx_tagged = (r.arg >> 1) & 1;
  s_rthx_backdrop = (r.arg >> 2) & 3;
  return r;
}

}  // namespace

FgLive fg_live_now() {
  FgLive l{};
  const int32_t v[kFgSnapshotValues] = {s_semi_en,      s_semi_mode,     s_mask_set,     s_mask_check,
                                        s_tw_mask_x,    s_tw_mask_y,     s_tw_off_x,     s_tw_off_y,
                                        s_mod_r,        s_mod_g,         s_mod_b,        s_mod_raw,
                                        s_area_x1,      s_area_y1,       s_area_x2,      s_area_y2,
                                        s_off_x,        s_off_y,         g_wide_cur != 0, g_wide_cur_base,
                                        s_view_enabled, s_view_shift,    s_view_pad_left, s_view_pad_right,
                                        s_rths_flat_bd, s_rths_vp_w,     s_rths_bg_full};
  std::memcpy(l.snapshot, v, sizeof v);
  l.wide_w = g_wide_w;
  l.wide_off = g_wide_off;
  l.scale = s_out_scale;
  return l;
}

void fg_state_restore(const int32_t* s) {
  GL_BACKEND.set_semi_transparency(s[0], s[1]);
  GL_BACKEND.set_mask_bits(s[2], s[3]);
  GL_BACKEND.set_texture_window(uint32_t(s[4]) | uint32_t(s[5]) << 5 | uint32_t(s[6]) << 10 |
                                uint32_t(s[7]) << 15);
  GL_BACKEND.set_color_modulation(s[8], s[9], s[10], s[11]);
  GL_BACKEND.set_draw_area(s[12], s[13], s[14], s[15]);
  GL_BACKEND.set_draw_offset(s[16], s[17]);
  s_view_enabled = s[20];
  s_view_shift = s[21];
  s_view_pad_left = s[22];
  s_view_pad_right = s[23];
  s_rths_flat_bd = s[24];
  s_rths_vp_w = s[25];
  s_rths_bg_full = s[26];
  clear_hints();
}

void fg_replay_list(const FgFrameList& l, const float* px, const float* py, GLuint wide_target) {
  fg_state_restore(l.snapshot);
  const ReplayTarget target{l.disp_x, wide_target, false};
  bind_wide_at_start(l, target);
  bool drew = false;
  for (uint32_t i = 0; i < l.count; ++i) {
    const Rec rec = record_at(l, i);
    const uint16_t op = rec.op, arg = rec.arg;
    const uint32_t size = rec.size;
    const uint8_t* payload = rec.payload;
    if (replay_state(op, arg, payload, size, target)) continue;
    switch (op) {
      case 7: {
        if (size < 20 || !drew) break;
        int32_t w[4];
        std::memcpy(w, payload, 16);
        if (!overlaps(l, w[0], w[1], w[0] + w[2] - 1, w[1] + w[3] - 1)) break;
        dispatch(op, arg, payload, size);
        drew = true;
        break;
      }
      case 13: case 14: case 15: case 16: case 17: {
        const bool in = overlaps(l, s_area_x1, s_area_y1, s_area_x2, s_area_y2);
        if (in) dispatch(op, arg, payload, size);
        drew = drew || in;
        break;
      }
      case 9: case 10: case 11: case 12: case 28: {
        const int32_t idx = (l.map && i < l.map_cap) ? l.map[i] : -1;
        if (idx < 0 || uint32_t(idx) >= l.prims.count) break;
        const FgPrim& p = l.prims.p[idx];
        float x[3], y[3];
        for (int v = 0; v < 3; ++v) {
          x[v] = (px ? px[3 * idx + v] : p.x[v]) + float(l.disp_x);
          y[v] = (py ? py[3 * idx + v] : p.y[v]) + float(l.disp_y);
        }
        if (std::isnan(x[0]) || std::isnan(x[1]) || std::isnan(x[2]) || std::isnan(y[0]) || std::isnan(y[1]) ||
            std::isnan(y[2]))
          break;
        draw_at(op, arg, payload, size, x, y);
        clear_hints();
        drew = true;
        break;
      }
      default:
        break;
    }
  }
  s_rthx_prim = 0;
  flush_flat_batch_impl();
  flush_tex_batch_impl();
  // Mirrors waiting for the stand-in land while it still answers for its
  // slot.
  if (wide_target) hiw_flush_queue();
}

}  // namespace glr

namespace glr {

void fg_replay_objects(const FgFrameList& l, const FgFrameList& other, const FgCamFit& fit, const FgVertFit* verts,
                       double phase, GLuint wide_target) {
  std::vector<uint8_t> needle;
  std::vector<float> px, py;
  try {
    needle.assign(l.prims.count, 0);
    px.resize(size_t(l.prims.count) * 3);
    py.resize(px.size());
  } catch (...) {
    return;
  }
  const bool hud = other.valid != 0;
  if (hud) {
    fg_hud_match(&l.prims, &other.prims, needle.data(), 24.0f);
    for (uint32_t i = 0; i < l.prims.count; ++i)
      for (int v = 0; v < 3; ++v) px[3 * i + v] = l.prims.p[i].x[v], py[3 * i + v] = l.prims.p[i].y[v];
    fg_hud_lerp(&l.prims, &other.prims, px.data(), py.data(), 1.0 - phase, 24.0f);
  }
  fg_state_restore(l.snapshot);
  const ReplayTarget target{l.disp_x, wide_target, true};
  bind_wide_at_start(l, target);
  unsigned started = 0;
  for (uint32_t i = 0; i < l.count; ++i) {
    const Rec rec = record_at(l, i);
    if (replay_state(rec.op, rec.arg, rec.payload, rec.size, target)) continue;
    if (!((rec.op >= 9 && rec.op <= 12) || rec.op == 28)) continue;
    const int32_t idx = (l.map && i < l.map_cap) ? l.map[i] : -1;
    if (idx < 0 || uint32_t(idx) >= l.prims.count) continue;
    const FgPrim& p = l.prims.p[idx];
    const FgVertFit* vf = verts + 3 * size_t(idx);
    float x[3], y[3];
    if (hud && needle[idx]) {
      for (int v = 0; v < 3; ++v)
        x[v] = px[3 * idx + v] + float(l.disp_x), y[v] = py[3 * idx + v] + float(l.disp_y);
      draw_at(rec.op, rec.arg, rec.payload, rec.size, x, y);
      clear_hints();
      continue;
    }
    // Each view's background, up to its first camera-following primitive,
    // is already in the warped picture.
    int view = 4;
    for (int v = 0; v < 3; ++v)
      if (vf[v].view >= 0) {
        view = std::min<int>(vf[v].view, 4);
        break;
      }
    if (!(started & (1u << view))) {
      if (vf[0].cls == 1 || vf[1].cls == 1 || vf[2].cls == 1) started |= 1u << view;
      continue;
    }
    if (rec.op != 11 && rec.op != 12 && rec.op != 28) continue;
    const float bw = std::max({p.x[0], p.x[1], p.x[2]}) - std::min({p.x[0], p.x[1], p.x[2]});
    const float bh = std::max({p.y[0], p.y[1], p.y[2]}) - std::min({p.y[0], p.y[1], p.y[2]});
    if (bw > 96 || bh > 64 || !rp_is_car(&l.prims, uint32_t(idx), &fit, verts)) continue;
    bool skip = false;
    for (int v = 0; v < 3 && !skip; ++v) {
      const float* b = p.src_pos + 3 * v;
      const float* c = vf[v].counterpart;
      const double zs = c[2] + (b[2] - c[2]) * phase;
      if (b[2] < 1 || zs < 1) {
        skip = true;
        break;
      }
      const double k = p.src_scale[v];
      const double sx = c[0] + (b[0] - c[0]) * phase, sy = c[1] + (b[1] - c[1]) * phase;
      x[v] = float(p.x[v] + k * (sx / zs - b[0] / b[2])) + float(l.disp_x);
      y[v] = float(p.y[v] + k * (sy / zs - b[1] / b[2])) + float(l.disp_y);
    }
    if (skip) continue;
    draw_at(rec.op, rec.arg, rec.payload, rec.size, x, y);
    clear_hints();
  }
  s_rthx_prim = 0;
  flush_flat_batch_impl();
  flush_tex_batch_impl();
  if (wide_target) hiw_flush_queue();
}

}  // namespace glr
