// Widescreen transforms of vertices and quads: HUD anchors and shifts, tag
// anchors, fixed-size sprites, radial masks, screen tags, full-screen
// rectangles and backdrop quads.
#include "gpu/ws_transforms.h"

#include <algorithm>
#include <cmath>

#include "core/frame_counter.h"
#include "core/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"
#include "gpu/ws_auto_ui.h"
#include "gpu/ws_config.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_view.h"

using namespace gpu_core;

namespace {

int32_t sign_of(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

extern "C" {

int32_t ws_scale_distance(int32_t d) {
  const int64_t den = ws_xden != 0 ? ws_xden : 1;
  const int64_t half = d < 0 ? den / -2 : den / 2;
  return int32_t((int64_t(d) * ws_xnum + half) / den);
}

int32_t ws_scaled_width(int32_t w) {
  const int64_t den = ws_xden != 0 ? ws_xden : 1;
  return std::max<int32_t>(1, int32_t((int64_t(w) * ws_xnum + den / 2) / den));
}

int32_t ws_thirds_anchor(int32_t x, int32_t w, int32_t L, int32_t W) {
  const int64_t t = 3 * (int64_t(w) + 2 * (int64_t(x) - L));
  if (t < 2 * int64_t(W)) return L;
  if (t <= 4 * int64_t(W)) return L + W / 2;
  return L + W;
}

int32_t ws_disp_h(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.height > 0 ? info.height : 240;
}

int ws_explicit_cmp_u32(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int ws_projection_hud_anchor_ex(int32_t* anchor_x, int32_t* projected) {
  if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
  int32_t selector = 0, proj = 0;
  if (!ws_explicit_hud_anchor_ex(&selector, &proj)) return 0;
  const int32_t L = ws_disp_x(), W = ws_disp_w();
  if (projected) *projected = proj;
  if (anchor_x) *anchor_x = selector < 0 ? L : (selector == 0 ? L + W / 2 : L + W);
  return 1;
}

int32_t ws_projected_hud_shift(int32_t a) {
  const int32_t c = ws_disp_x() + ws_disp_w() / 2;
  return (a - ws_scale_distance(a)) - (c - ws_scale_distance(c));
}

int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t* h) {
  if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
  int32_t a = 0;
  if (ws_tagged_anchor(&a)) {
    *x = a + ws_scale_distance(*x - a);
    return ws_scaled_width(size);
  }
  int32_t w = size;
  if (ws_auto_ui_transform_rect(x, y, &w, h)) return w;
  if (!ws_hud_sprt) return 0;
  a = ws_thirds_anchor(*x, size, ws_disp_x(), ws_disp_w());
  *x = a + ws_scale_distance(*x - a);
  return ws_scaled_width(size);
}

int32_t ws_nw_hud_shift(int32_t x, int32_t w) {
  if (!widened()) return 0;
  if (g_bg2d_host_size != 0 && ws_tagged_world_primitive()) return 0;
  const int32_t R = ws_nw_configured_offset();
  if (R <= 0) return 0;
  if (has_source()) {
    const uint32_t k = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
    const int32_t role = k != 0 ? ws_primitive_hud_role(k) : 0;
    if (role != 0) {
      int32_t view[5];
      const int32_t shift = ws_view_enabled() && ws_view_sampled(view) ? view[2] : 0;
      return R * role - shift;
    }
  }
  int32_t selector = 0;
  if (ws_explicit_hud_anchor_ex(&selector, nullptr)) return R * sign_of(selector);
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  const bool window = ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && has_source() &&
                      a >= ws_nw_left_hud_packet_lo && a < ws_nw_left_hud_packet_hi;
  if ((window || ws_nw_hud_corners) && (ws_anchor_addr == 0 || ws_nw_hud_tag_rects || !psx_ws_prim_is_tagged())) {
    const int64_t x0 = ws_disp_x(), Wd = ws_disp_w();
    const int64_t t = 3 * (int64_t(w) + 2 * (int64_t(x) - x0));
    if (t > 4 * Wd) return R;
    if (t < 2 * Wd) return -R;
  }
  return 0;
}

void ws_nw_hud_shift_vertices(int32_t* xs, int n) {
  if (n < 1) return;
  int32_t selector = 0;
  if (widened() && ws_explicit_hud_anchor_ex(&selector, nullptr)) {
    const int32_t R = ws_nw_configured_offset();
    if (R >= 1 && selector != 0)
      for (int i = 0; i < n; ++i) xs[i] += R * sign_of(selector);
    return;
  }
  if (ws_anchor_addr != 0) return;
  const int32_t lo = *std::min_element(xs, xs + n), hi = *std::max_element(xs, xs + n);
  const int32_t d = ws_nw_hud_shift(lo, hi - lo);
  for (int i = 0; i < n; ++i) xs[i] += d;
}

int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]) {
  if (!widened() || psx_ws_x_margin() <= 0 || !has_source()) return 0;
  if (gp0_words_needed < 1) return 0;
  const float s =
      ws_radial_screen_mask_lookup(gp0_cmd_source_addr, uint32_t(gp0_words_needed), uint32_t(s_frame_count));
  if (s == 0.0f) return 0;
  const double W = ws_disp_w(), H = ws_disp_h();
  if (W > 0 && H > 0 && std::isfinite(s) && s >= 1.0f && s <= 64.0f) {
    for (int i = 0; i < 4; ++i) {
      xs[i] = int32_t(std::llround((xs[i] - W * 0.5) * s + W * 0.5));
      ys[i] = int32_t(std::llround((ys[i] - H * 0.5) * s + H * 0.5));
    }
  }
  return 1;
}

void ws_screen_transform_quad(int32_t xs[4]) {
  WsScreenTag tag;
  if (!ws_screen_tag(&tag)) return;
  if (tag.stretch_start < tag.stretch_end) {
    const int32_t s0 = tag.stretch_start, s1 = tag.stretch_end;
    const int64_t a0 = tag.stretch_anchor + ws_scale_distance(s0 - tag.stretch_anchor);
    const int64_t a1 = tag.stretch_value + ws_scale_distance(s1 - tag.stretch_value);
    const int64_t span = int64_t(s1) - s0;
    for (int i = 0; i < 4; ++i) {
      const int64_t num = (int64_t(xs[i]) - s0) * (a1 - a0);
      const int64_t half = num < 0 ? span / -2 : span / 2;
      xs[i] = int32_t(a0 + (num + half) / span);
    }
    return;
  }
  for (int i = 0; i < 4; ++i) xs[i] = tag.anchor + ws_scale_distance(xs[i] - tag.anchor);
}

void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
  if (!widened()) return;
  const int32_t L = ws_disp_x(), W = ws_disp_w(), H = ws_disp_h();
  if (*x <= L && y < 1 && *x + *w >= L + W && y + h >= H) {
    const int32_t R = ws_nw_configured_offset();
    *x -= R;
    *w += 2 * R;
  }
}

void ws_nw_backdrop_stretch_quad(int32_t xs[4], const int32_t ys[4]) {
  if (!ws_nw_backdrop || !widened() || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return;
  const int32_t R = ws_nw_configured_offset();
  if (R <= 0) return;
  const int32_t L = ws_disp_x(), W = ws_disp_w();
  if (W <= 0) return;
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  if (!(x0 <= L + 24 && x1 >= L + W - 24 && y1 - y0 >= 64)) return;
  for (int i = 0; i < 4; ++i) {
    const bool near_x = xs[i] - x0 <= 24 || x1 - xs[i] <= 24;
    const bool near_y = ys[i] - y0 <= 24 || y1 - ys[i] <= 24;
    if (!near_x || !near_y) return;
  }
  const int64_t c = L + W / 2;
  for (int i = 0; i < 4; ++i) {
    const int64_t d = xs[i] - c;
    const int64_t half = d < 0 ? -(W / 2) : W / 2;
    xs[i] = int32_t(c + (d * (W + 2 * R) + half) / W);
  }
}

}  // extern "C"
