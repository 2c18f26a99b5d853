// Widescreen configuration and the quantities derived from it: the target
// aspect, the mode, the stretch ratio of 2D elements, the cull x-margin, the
// native-wide reveal offset and presented width, and where the backend's
// wide surface is drawn. Emulation thread only.
#pragma once

#include <cstdint>

extern "C" {

// Target aspect (num:den, loads 4:3) and mode: 0 off, 1 stretch, 2 native wide.
extern int32_t ws_cfg_num, ws_cfg_den;
extern int32_t ws_mode;
// Horizontal ratio applied to 2D elements in stretch mode (1:1 otherwise).
extern int32_t ws_xnum, ws_xden;
// Guest address of the HUD anchor halfword (0: no sprite tagging) and the
// HUD sprite flag.
extern uint32_t ws_anchor_addr;
extern int32_t ws_hud_sprt;
extern int32_t ws_margin_override;
extern int32_t ws_cull_guard_pixels, ws_activation_guard_pixels;
extern int32_t ws_local_view_only, ws_local_view_scope;
// Plain switches (0/1).
extern int32_t ws_full_2d, ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash, ws_clear_reveal;
extern int32_t ws_gte_game_mode_cfg, ws_precise_nclip_cfg, ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg;
extern int32_t ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop;
extern int32_t ws_nw_textured_edges, g_ws_tex_edge_pct;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
// Host background arena (guest address and size in bytes; size 0 = none).
extern uint32_t g_bg2d_host_base;
extern uint32_t g_bg2d_host_size;

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode);
// The configured aspect is wider than 4:3.
int ws_wider_than_43(void);
// Cull x-margin in guest screen pixels (>= 0) and the activation margin.
int32_t psx_ws_x_margin(void);
int32_t psx_ws_activation_margin(void);
// Columns revealed on each side in native-wide mode.
int32_t ws_nw_configured_offset(void);
int32_t gpu_ws_configured_x_reveal(void);
// Twice the reveal offset while a native-wide frame is widened, else 0.
int32_t ws_nw_extra(void);
// Width the picture is presented at.
int32_t ws_nw_present_width(void);
// Width widescreen works against (the local half in a split layout, else
// the display width, 320 when that is 0) and the left edge of that picture.
int32_t gpu_ws_display_width(void);
int32_t ws_disp_w(void);
int32_t ws_disp_x(void);
// Native wide mode on and the frame not presented at 4:3.
int ws_native_wide_active(void);
// Tells the backend where native-wide drawing goes.
void ws_nw_sync_target(void);

void gpu_ws_set_margin_override(int32_t value);
void gpu_ws_set_cull_guard_pixels(int32_t n);
void gpu_ws_set_activation_guard_pixels(int32_t n);
int32_t gpu_ws_local_view_only(void);
void gpu_ws_set_full_2d(int32_t flag);
void gpu_ws_set_auto_ui_in_place(int32_t flag);
void gpu_ws_set_auto_ui_proportional(int32_t flag);
void gpu_ws_set_auto_ui_squash(int32_t flag);
void gpu_ws_set_clear_reveal(int32_t flag);
void gpu_ws_set_gte_game_mode(int32_t flag);
void gpu_ws_set_precise_nclip(int32_t flag);
void gpu_ws_set_local_view_only(int32_t flag);
void gpu_ws_set_local_view_scope(int32_t flag);
void gpu_ws_set_auto_hooks(int32_t cull, int32_t backdrop);
void gpu_ws_set_nw_hud_corners(int32_t flag);
void gpu_ws_set_nw_hud_tag_rects(int32_t flag);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int32_t flag);
void gpu_ws_set_nw_flat_backdrop(int32_t flag);
int32_t gpu_ws_nw_flat_backdrop_enabled(void);
void gpu_ws_set_nw_phase_backdrop(int32_t flag);
void gpu_ws_set_nw_textured_edges(int32_t flag, int32_t percent);

// The widescreen record the debug server prints, fields in this order.
struct WsDebugInfo {
  int32_t configured, active, game_mode, present_native_43;
  int32_t x_margin, activation_margin, xnum, xden, mode, nw_extra;
  int32_t view_enabled, view_left_reveal, view_right_reveal, view_shift, view_pad_left, view_pad_right;
  uint64_t frame;
  uint64_t view_layer_generations;
  int32_t last_tag_frame, last_3d_frame, gte_prev_verts, sust_world3d_frame, ovh_prev, sust_ovh_frame;
  int32_t auto_ui_configured, auto_ui_in_place, auto_ui_dense, prepass_rank;
  uint64_t prepass_candidates, prepass_transforms;
  uint64_t aspect_cone[8];
  int32_t queue_high_water[2];
  uint64_t view_angle_calls, view_angle_identity;
  int32_t view_angle_max_vanilla, view_angle_max_widened;
  // Backdrop extension scan.
  int32_t bdx_veto, bdx_frame, bdx_rects, bdx_last_positive, bdx_covered, bdx_margin_gap;
  int32_t bdx_min_x0, bdx_max_x1, bdx_m, bdx_coverage_pct, bdx_left_pct, bdx_right_pct;
  uint64_t bdx_evaluations, bdx_positives;
};
// Fills the record; nothing for a null pointer.
void gpu_ws_get_debug(WsDebugInfo* out);

}  // extern "C"
