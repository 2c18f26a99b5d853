// Widescreen configuration and the quantities derived from it.
#include "gpu/ws_config.h"

#include <algorithm>
#include <cstring>

#include "core/frame_counter.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_auto_ui.h"
#include "gpu/ws_backdrop_scan.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_view.h"

using namespace gpu_core;

extern "C" {

int32_t ws_cfg_num = 4, ws_cfg_den = 3;
int32_t ws_mode = 0;
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_margin_override = -1;
int32_t ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
int32_t ws_local_view_only = 0, ws_local_view_scope = 0;
int32_t ws_full_2d = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0, ws_auto_ui_squash = 0,
        ws_clear_reveal = 0;
int32_t ws_gte_game_mode_cfg = 0, ws_precise_nclip_cfg = 0, ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;
int32_t ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0, ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0,
        ws_nw_phase_backdrop = 0;
int32_t ws_nw_textured_edges = 0, g_ws_tex_edge_pct = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;

}  // extern "C"

namespace {

int32_t flag01(int32_t v) { return v != 0 ? 1 : 0; }
int32_t clamp_guard(int32_t n) { return std::clamp<int32_t>(n, 0, 256); }

int32_t gcd(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

int32_t display_info_width() {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  return info.width;
}

}  // namespace

extern "C" {

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode) {
  if (num <= 0) num = 4;
  if (den <= 0) den = 3;
  ws_cfg_num = num;
  ws_cfg_den = den;
  ws_mode = mode;
  if (mode == 1) {
    const int32_t a = den * 4, b = num * 3;
    const int32_t g = gcd(a, b);
    ws_xnum = a / g;
    ws_xden = b / g;
  } else {
    ws_xnum = ws_xden = 1;
  }
  ws_anchor_addr = anchor_addr;
  ws_hud_sprt = hud_sprt;
  ws_nw_sync_target();
}

int ws_wider_than_43(void) { return int64_t(ws_cfg_num) * 3 > int64_t(ws_cfg_den) * 4 ? 1 : 0; }

int32_t ws_disp_w(void) {
  int32_t half = 0;
  if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
  const int32_t w = display_info_width();
  return w != 0 ? w : 320;
}

int32_t gpu_ws_display_width(void) { return ws_disp_w(); }

int32_t ws_disp_x(void) {
  int32_t x = 0;
  return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int32_t ws_nw_configured_offset(void) {
  if (ws_mode != 2 || !ws_wider_than_43()) return 0;
  int32_t reveal = 0;
  if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &reveal)) return reveal;
  int64_t w = display_info_width();
  if (w == 0) w = 320;
  const int64_t num = ws_cfg_num, den = ws_cfg_den;
  return int32_t(((num * 3 - den * 4) * w + den * 4) / (den * 8));
}

int32_t gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43() ? 1 : 0; }

int32_t ws_nw_extra(void) { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int32_t ws_nw_present_width(void) {
  int32_t present = 0;
  if (ws_local_viewport_layout(nullptr, nullptr, &present, nullptr)) return present;
  return ws_disp_w() + ws_nw_extra();
}

int32_t psx_ws_x_margin(void) {
  if (ws_local_view_only && !ws_local_view_scope) return 0;
  if (ws_margin_override >= 0) return ws_margin_override;
  if (ws_mode == 2 && ws_wider_than_43()) {
    const int32_t reveal = ws_nw_configured_offset();
    return (ws_view_configured() ? 2 * reveal : reveal) + ws_cull_guard_pixels;
  }
  if (ws_xnum == ws_xden) return 0;
  if (gpu_ws_present_native_43()) return 0;
  int32_t w = 0;
  if (!ws_local_viewport_layout(nullptr, &w, nullptr, nullptr)) w = display_info_width();
  const int32_t half = w >= 64 ? w / 2 : 160;
  return (half * (ws_xden - ws_xnum) + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0 ? 1 : 0; }

int32_t psx_ws_activation_margin(void) {
  const int32_t m = psx_ws_x_margin();
  return m <= 0 ? 0 : m + ws_activation_guard_pixels;
}

void ws_nw_sync_target(void) {
  if (!ws_native_wide_active()) {
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_disable_target();
    return;
  }
  gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  int32_t x = 0, w = 0;
  if (ws_local_viewport_layout(&x, &w, nullptr, nullptr)) {
    if (w > 0 && info.height > 0 && draw_area_right >= x && draw_area_left < x + w &&
        draw_area_bottom >= draw_area_top) {
      gr_wide_set_target(x);
      return;
    }
  } else if (!ws_local_viewport_cfg) {
    if (!info.disabled && !info.depth24 && info.width > 0 && info.height > 0 && draw_area_right >= info.display_x &&
        draw_area_left < info.display_x + info.width && draw_area_bottom >= info.display_y &&
        draw_area_top < info.display_y + info.height) {
      gr_wide_set_target(info.display_x);
      return;
    }
    if (ws_fb_n > 0) {
      for (int i = 0; i < ws_fb_n; ++i) {
        if (draw_area_left == ws_fb_base[i]) {
          gr_wide_set_target(draw_area_left);
          return;
        }
      }
    }
  }
  gr_wide_disable_target();
}

void gpu_ws_set_margin_override(int32_t value) { ws_margin_override = value; }
void gpu_ws_set_cull_guard_pixels(int32_t n) { ws_cull_guard_pixels = clamp_guard(n); }
void gpu_ws_set_activation_guard_pixels(int32_t n) { ws_activation_guard_pixels = clamp_guard(n); }
int32_t gpu_ws_local_view_only(void) { return ws_local_view_only; }
void gpu_ws_set_full_2d(int32_t flag) { ws_full_2d = flag01(flag); }
void gpu_ws_set_auto_ui_in_place(int32_t flag) { ws_auto_ui_in_place = flag01(flag); }
void gpu_ws_set_auto_ui_proportional(int32_t flag) { ws_auto_ui_proportional = flag01(flag); }
void gpu_ws_set_auto_ui_squash(int32_t flag) {
  ws_auto_ui_squash = flag01(flag);
  ws_ui_prepass_reset();
}
void gpu_ws_set_clear_reveal(int32_t flag) { ws_clear_reveal = flag01(flag); }
void gpu_ws_set_gte_game_mode(int32_t flag) { ws_gte_game_mode_cfg = flag01(flag); }
void gpu_ws_set_precise_nclip(int32_t flag) {
  ws_precise_nclip_cfg = flag01(flag);
  gpu_pgxp_rederive_enable();
}
void gpu_ws_set_local_view_only(int32_t flag) { ws_local_view_only = flag01(flag); }
void gpu_ws_set_local_view_scope(int32_t flag) { ws_local_view_scope = flag01(flag); }
void gpu_ws_set_auto_hooks(int32_t cull, int32_t backdrop) {
  ws_auto_cull_on_cfg = flag01(cull);
  ws_auto_backdrop_on_cfg = flag01(backdrop);
  ws_site_filter_rebuild();
}
void gpu_ws_set_nw_hud_corners(int32_t flag) { ws_nw_hud_corners = flag01(flag); }
void gpu_ws_set_nw_hud_tag_rects(int32_t flag) { ws_nw_hud_tag_rects = flag01(flag); }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
  ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int32_t flag) { ws_nw_backdrop = flag01(flag); }
void gpu_ws_set_nw_flat_backdrop(int32_t flag) { ws_nw_flat_backdrop = flag01(flag); }
int32_t gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }
void gpu_ws_set_nw_phase_backdrop(int32_t flag) { ws_nw_phase_backdrop = flag01(flag); }
void gpu_ws_set_nw_textured_edges(int32_t flag, int32_t percent) {
  ws_nw_textured_edges = flag01(flag);
  g_ws_tex_edge_pct = percent;
}

void gpu_ws_get_debug(WsDebugInfo* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  const int32_t f = int32_t(uint32_t(s_frame_count));
  const int native43 = gpu_ws_present_native_43();
  out->configured = ws_xnum != ws_xden ? 1 : 0;
  out->active = out->configured && !native43 ? 1 : 0;
  out->game_mode = ws_game_mode() ? 1 : 0;
  out->present_native_43 = native43 ? 1 : 0;
  out->x_margin = psx_ws_x_margin();
  out->activation_margin = psx_ws_activation_margin();
  out->xnum = ws_xnum;
  out->xden = ws_xden;
  out->mode = ws_mode;
  out->nw_extra = ws_nw_extra();
  int32_t view[5];
  out->view_enabled = ws_view_sampled(view) ? 1 : 0;
  if (!out->view_enabled) {
    const int32_t o = ws_mode == 2 && !native43 ? ws_nw_configured_offset() : 0;
    view[0] = view[1] = o;
    view[2] = view[3] = view[4] = 0;
  }
  out->view_left_reveal = view[0];
  out->view_right_reveal = view[1];
  out->view_shift = view[2];
  out->view_pad_left = view[3];
  out->view_pad_right = view[4];
  out->frame = s_frame_count;
  out->view_layer_generations = ws_view_layer_generations();
  const WsSceneState& s = ws_scene;
  out->last_tag_frame = s.last_tag_stamp;
  out->last_3d_frame = s.last_3d_stamp;
  out->gte_prev_verts = s.gte_prev_verts;
  out->sust_world3d_frame = s.sust_world3d_stamp;
  out->ovh_prev = s.ovh_prev;
  out->sust_ovh_frame = s.sust_ovh_stamp;
  out->auto_ui_configured = ws_auto_ui_squash;
  out->auto_ui_in_place = ws_auto_ui_in_place;
  out->auto_ui_dense = ws_ui.dense;
  out->prepass_rank = ws_ui.rank == 0xFFFF ? -1 : int32_t(ws_ui.rank);
  out->prepass_candidates = ws_ui.candidate_count;
  out->prepass_transforms = ws_ui.transform_count;
  WsCullCounters cull;
  ws_cull_get_counters(&cull);
  std::memcpy(out->aspect_cone, cull.aspect_cone, sizeof out->aspect_cone);
  out->queue_high_water[0] = int32_t(cull.queue_highwater[0]);
  out->queue_high_water[1] = int32_t(cull.queue_highwater[1]);
  out->view_angle_calls = cull.angle_calls;
  out->view_angle_identity = cull.angle_43_identity;
  out->view_angle_max_vanilla = int32_t(cull.angle_max_vanilla);
  out->view_angle_max_widened = int32_t(cull.angle_max_widened);
  const WsBackdropScan& b = ws_bdx;
  out->bdx_veto = ws_bdx_veto(f) ? 1 : 0;
  out->bdx_frame = b.res_frame;
  out->bdx_rects = b.res_rects;
  out->bdx_last_positive = b.last_positive_frame;
  out->bdx_covered = b.covered;
  out->bdx_margin_gap = b.margin_gap;
  out->bdx_min_x0 = b.res_rects > 0 ? b.res_min_x0 : 0;
  out->bdx_max_x1 = b.res_rects > 0 ? b.res_max_x1 : 0;
  out->bdx_m = b.res_m;
  out->bdx_coverage_pct = b.coverage_pct;
  out->bdx_left_pct = b.left_pct;
  out->bdx_right_pct = b.right_pct;
  out->bdx_evaluations = b.evaluations;
  out->bdx_positives = b.positives;
}

}  // extern "C"
