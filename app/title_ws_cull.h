// Start-up's widescreen step: the title's [widescreen] tables handed to the
// widescreen layer, the GTE, the OpenGL renderer and the host's projection
// state in one fixed order, defaults included.
#pragma once

#include <cstdint>
#include <string>

#include "config/game_config.h"

namespace KelvantorV4 {

// Every call the widescreen step makes, one member per call in the order
// they are made. The real layer's functions by default; tests record.
struct TitleWidescreenCalls {
  // The HUD anchor and sprite flag kept for each projection change.
  void (*projection_hud)(uint32_t anchor, int32_t hud_sprt);
  void (*auto_ui_squash)(int32_t flag);
  void (*auto_ui_in_place)(int32_t flag);
  void (*auto_ui_proportional)(int32_t flag);
  void (*full_2d)(int32_t flag);
  int (*bg2d_configure)(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                        uint32_t ring_cols, uint32_t layer_count, uint32_t struct_stride, uint32_t packet_cap);
  void (*gte_game_mode)(int32_t flag);
  void (*precise_nclip)(int32_t flag);
  void (*gameplay_state_gate)(uint32_t addr, const uint32_t* values, int32_t count);
  // The host's native-wide choice (g_ws_native_wide).
  void (*native_wide)(int32_t flag);
  void (*nw_hud_corners)(int32_t flag);
  void (*nw_left_hud_packet_range)(uint32_t lo, uint32_t hi);
  void (*nw_backdrop)(int32_t flag);
  void (*nw_flat_backdrop)(int32_t flag);
  void (*nw_phase_backdrop)(int32_t flag);
  void (*nw_textured_edges)(int32_t flag, int32_t percent);
  int (*wide_fast)(int on);
  void (*signed_x_bound_sites)(const uint32_t* pcs, const uint32_t* insns, int32_t n);
  void (*clear_reveal)(int32_t flag);
  void (*cull_guard_pixels)(int32_t n);
  void (*activation_guard_pixels)(int32_t n);
  void (*explicit_cull_sites)(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                              const uint32_t* range, int32_t range_n);
  void (*slti_lower_cull_sites)(const uint32_t* pcs, int32_t n);
  void (*bias_lower_cull_sites)(const uint32_t* pcs, int32_t n);
  void (*negsub_cull_sites)(const uint32_t* pcs, int32_t n);
  void (*vxrange_cull_sites)(const uint32_t* pcs, int32_t n);
  void (*depth_cull_sites)(const uint32_t* pcs, int32_t n);
  void (*plane_nx_sites)(const uint32_t* pcs, int32_t n);
  void (*xclip_load_sites)(const uint32_t* pcs, int32_t n);
  void (*branch_cull_sites)(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                            const uint32_t* keep, int32_t keep_n);
  void (*clip_edge_x_load_sites)(const uint32_t* pcs, int32_t n, int32_t edge_width);
  void (*cull_keep_sites)(const uint32_t* pcs, const uint32_t* insns, const uint32_t* results, int32_t n);
  void (*sxy_cull_sites)(const uint32_t* counts, const uint32_t* pcs, const uint32_t* insns, const uint32_t* regs,
                         const uint32_t* consumer_pcs, const uint32_t* consumer_insns, int32_t n);
  void (*packed_x_sites)(const uint32_t* pcs, const uint32_t* insns, int32_t n);
  void (*masked_reject_sites)(const uint32_t* pcs, const uint32_t* insns, const uint32_t* masks, int32_t n);
  void (*cull_scale_sites)(const uint32_t* pcs, const uint32_t* insns, const uint32_t* scale_rt,
                           const int32_t* half_extents, int32_t n);
  void (*angle_sites)(const uint32_t* pcs, const uint32_t* insns, int32_t n);
  void (*draw_distance_clamps)(const GameConfig& cfg);
  int (*mod_immediate_sites)(const GameConfig& cfg);
  void (*aspect_cone)(const uint32_t* pcs, const uint32_t* insns, const int32_t* cos_thresholds,
                      const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs, const uint8_t* y_regs,
                      const uint8_t* queue_guards, int32_t n, uint32_t forward_addr, const uint32_t* forward_offsets,
                      uint32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                      const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                      const uint32_t* queue_type_masks);
  void (*dome_sites)(const uint32_t* sites, int32_t count);
  void (*auto_hooks)(int32_t cull, int32_t backdrop);
  void (*cull_screen_x_sites)(const uint32_t* pcs, int32_t n);
  void (*cull_imms)(const uint32_t* w, int32_t wn, const uint32_t* h, int32_t hn);
  void (*backdrop_sites)(const uint32_t* pcs, int32_t n);
};

// The real widescreen layer, GTE, renderer and host state.
const TitleWidescreenCalls& title_widescreen_layer_calls();

// The effective clip-edge width: clip_edge_width, else the first
// screen-width immediate, else 320.
int32_t title_clip_edge_width(const GameConfig& cfg);

// One line per list longer than the layer keeps: key, entries, entries kept.
std::string title_widescreen_cap_lines(const GameConfig& cfg);

// The widescreen step: prints the cap lines, then makes every call of
// `calls` in its order with the file's values or their defaults. The
// screen-size immediates go only when a list is given, the backdrop store
// sites only when there are any; record lists go as parallel arrays.
void apply_title_widescreen(const GameConfig& cfg, const TitleWidescreenCalls& calls = title_widescreen_layer_calls());

}  // namespace KelvantorV4
