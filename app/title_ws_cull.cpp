#include "app/title_ws_cull.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/title_handoff.h"
#include "core/gte_projection.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_view.h"
#include "host/mod_presentation.h"
#include "render_gl/gl_wide.h"

namespace KelvantorV4 {

namespace {

int32_t count_of(const std::vector<uint32_t>& v) { return static_cast<int32_t>(v.size()); }

template <class Record, class Field>
std::vector<uint32_t> field(const std::vector<Record>& rows, Field f) {
  std::vector<uint32_t> out;
  out.reserve(rows.size());
  for (const Record& r : rows) out.push_back(static_cast<uint32_t>(r.*f));
  return out;
}

void hand_aspect_cone(const GameConfig& cfg, const TitleWidescreenCalls& calls) {
  const std::vector<WidescreenAspectConeSite>& s = cfg.aspect_cone_sites;
  std::vector<int32_t> cosines;
  std::vector<uint8_t> object, x, z, y, guard;
  for (const WidescreenAspectConeSite& site : s) {
    cosines.push_back(static_cast<int32_t>(site.cosine_threshold));
    object.push_back(static_cast<uint8_t>(site.object_reg));
    x.push_back(static_cast<uint8_t>(site.x_reg));
    z.push_back(static_cast<uint8_t>(site.z_reg));
    y.push_back(static_cast<uint8_t>(site.y_reg));
    guard.push_back(site.queue_guard ? 1 : 0);
  }
  const std::vector<uint32_t> pcs = field(s, &WidescreenAspectConeSite::address);
  const std::vector<uint32_t> insns = field(s, &WidescreenAspectConeSite::expected);
  const WidescreenAspectCone& a = cfg.aspect_cone;
  calls.aspect_cone(pcs.data(), insns.data(), cosines.data(), object.data(), x.data(), z.data(), y.data(),
                    guard.data(), static_cast<int32_t>(s.size()), a.forward_addr, a.forward_offsets.data(),
                    a.object_type_offset, static_cast<int32_t>(a.hysteresis_pixels),
                    static_cast<int32_t>(a.queue_reserve), a.queue_count_addrs.data(), a.queue_capacities.data(),
                    a.queue_type_masks.data());
}

void hand_sxy(const GameConfig& cfg, const TitleWidescreenCalls& calls) {
  std::vector<uint32_t> counts, pcs, insns, regs, consumer_pcs, consumer_insns;
  for (const WidescreenSxyCullSite& p : cfg.cull_sxy_sites) {
    counts.push_back(p.vertex_count);
    for (size_t j = 0; j < 4; ++j) {
      pcs.push_back(j < p.fold_addresses.size() ? p.fold_addresses[j] : 0);
      insns.push_back(j < p.fold_expected.size() ? p.fold_expected[j] : 0);
      regs.push_back(j < p.vertex_regs.size() ? p.vertex_regs[j] : 0);
    }
    consumer_pcs.push_back(p.consumer_address);
    consumer_insns.push_back(p.consumer_expected);
  }
  calls.sxy_cull_sites(counts.data(), pcs.data(), insns.data(), regs.data(), consumer_pcs.data(),
                       consumer_insns.data(), count_of(counts));
}

void hand_cull_sites(const GameConfig& cfg, const TitleWidescreenCalls& calls) {
  calls.cull_guard_pixels(cfg.cull_guard_pixels);
  calls.activation_guard_pixels(cfg.cull_activation_guard_pixels);
  calls.explicit_cull_sites(cfg.cull_bias_sites.data(), count_of(cfg.cull_bias_sites), cfg.cull_slti_sites.data(),
                            count_of(cfg.cull_slti_sites), cfg.cull_range_sites.data(), count_of(cfg.cull_range_sites));
  calls.slti_lower_cull_sites(cfg.cull_slti_lower_sites.data(), count_of(cfg.cull_slti_lower_sites));
  calls.bias_lower_cull_sites(cfg.cull_bias_lower_sites.data(), count_of(cfg.cull_bias_lower_sites));
  calls.negsub_cull_sites(cfg.cull_negsub_sites.data(), count_of(cfg.cull_negsub_sites));
  calls.vxrange_cull_sites(cfg.cull_vxrange_sites.data(), count_of(cfg.cull_vxrange_sites));
  calls.depth_cull_sites(cfg.cull_depth_sites.data(), count_of(cfg.cull_depth_sites));
  calls.plane_nx_sites(cfg.cull_plane_nx_sites.data(), count_of(cfg.cull_plane_nx_sites));
  calls.xclip_load_sites(cfg.cull_xclip_load_sites.data(), count_of(cfg.cull_xclip_load_sites));
  calls.branch_cull_sites(cfg.cull_bltz_sites.data(), count_of(cfg.cull_bltz_sites), cfg.cull_bgez_sites.data(),
                          count_of(cfg.cull_bgez_sites), cfg.cull_branch_keep_sites.data(),
                          count_of(cfg.cull_branch_keep_sites));
  calls.clip_edge_x_load_sites(cfg.cull_clip_edge_x_load_sites.data(), count_of(cfg.cull_clip_edge_x_load_sites),
                               title_clip_edge_width(cfg));
  {
    const auto& k = cfg.cull_keep_sites;
    const std::vector<uint32_t> pcs = field(k, &WidescreenCullKeepSite::address);
    const std::vector<uint32_t> insns = field(k, &WidescreenCullKeepSite::expected);
    const std::vector<uint32_t> results = field(k, &WidescreenCullKeepSite::result);
    calls.cull_keep_sites(pcs.data(), insns.data(), results.data(), count_of(pcs));
  }
  hand_sxy(cfg, calls);
  {
    const auto& p = cfg.cull_packed_x_sites;
    const std::vector<uint32_t> pcs = field(p, &WidescreenPackedXSite::address);
    const std::vector<uint32_t> insns = field(p, &WidescreenPackedXSite::expected);
    calls.packed_x_sites(pcs.data(), insns.data(), count_of(pcs));
  }
  {
    // The reader refuses more than 256 entries, so the setter's stop is never reached from here.
    const auto& m = cfg.cull_masked_reject_sites;
    const std::vector<uint32_t> pcs = field(m, &WidescreenMaskedRejectSite::address);
    const std::vector<uint32_t> insns = field(m, &WidescreenMaskedRejectSite::expected);
    const std::vector<uint32_t> masks = field(m, &WidescreenMaskedRejectSite::reject_mask);
    if (pcs.size() <= WS_PATTERN_CAP) calls.masked_reject_sites(pcs.data(), insns.data(), masks.data(), count_of(pcs));
  }
  {
    const auto& s = cfg.cull_scale_sites;
    const std::vector<uint32_t> pcs = field(s, &WidescreenCullScaleSite::address);
    const std::vector<uint32_t> insns = field(s, &WidescreenCullScaleSite::expected);
    const std::vector<uint32_t> rt = field(s, &WidescreenCullScaleSite::operand);
    std::vector<int32_t> extents;
    for (const WidescreenCullScaleSite& site : s) extents.push_back(static_cast<int32_t>(site.half_extent));
    calls.cull_scale_sites(pcs.data(), insns.data(), rt.data(), extents.data(), count_of(pcs));
  }
  {
    const auto& a = cfg.cull_angle_sites;
    const std::vector<uint32_t> pcs = field(a, &WidescreenAngleSite::address);
    const std::vector<uint32_t> insns = field(a, &WidescreenAngleSite::expected);
    calls.angle_sites(pcs.data(), insns.data(), count_of(pcs));
  }
  calls.draw_distance_clamps(cfg);
  calls.mod_immediate_sites(cfg);
  hand_aspect_cone(cfg, calls);
  calls.dome_sites(cfg.dome_call_sites.data(), count_of(cfg.dome_call_sites));
  calls.auto_hooks(cfg.cull_auto_screen_x ? 1 : 0, cfg.cull_auto_backdrop ? 1 : 0);
  calls.cull_screen_x_sites(cfg.cull_screen_x_sites.data(), count_of(cfg.cull_screen_x_sites));
  if (!cfg.cull_screen_w_imms.empty() || !cfg.cull_screen_h_imms.empty())
    calls.cull_imms(cfg.cull_screen_w_imms.data(), count_of(cfg.cull_screen_w_imms), cfg.cull_screen_h_imms.data(),
                    count_of(cfg.cull_screen_h_imms));
  if (!cfg.backdrop_x_sites.empty()) calls.backdrop_sites(cfg.backdrop_x_sites.data(), count_of(cfg.backdrop_x_sites));
}

void store_projection_hud(uint32_t anchor, int32_t hud_sprt) {
  g_ws_anchor_addr = anchor;
  g_ws_hud_sprt = hud_sprt;
}

void store_native_wide(int32_t flag) { g_ws_native_wide = flag != 0 ? 1 : 0; }

void hand_draw_distance(const GameConfig& cfg) { hand_draw_distance_clamps(cfg); }

}  // namespace

const TitleWidescreenCalls& title_widescreen_layer_calls() {
  static const TitleWidescreenCalls calls = {
      store_projection_hud,
      gpu_ws_set_auto_ui_squash,
      gpu_ws_set_auto_ui_in_place,
      gpu_ws_set_auto_ui_proportional,
      gpu_ws_set_full_2d,
      gpu_ws_bg2d_configure,
      gpu_ws_set_gte_game_mode,
      gpu_ws_set_precise_nclip,
      gpu_ws_set_gameplay_state_gate,
      store_native_wide,
      gpu_ws_set_nw_hud_corners,
      gpu_ws_set_nw_left_hud_packet_range,
      gpu_ws_set_nw_backdrop,
      gpu_ws_set_nw_flat_backdrop,
      gpu_ws_set_nw_phase_backdrop,
      gpu_ws_set_nw_textured_edges,
      gl_renderer_set_wide_fast,
      gpu_ws_set_signed_x_bound_sites,
      gpu_ws_set_clear_reveal,
      gpu_ws_set_cull_guard_pixels,
      gpu_ws_set_activation_guard_pixels,
      gpu_ws_set_explicit_cull_sites,
      gpu_ws_set_slti_lower_cull_sites,
      gpu_ws_set_bias_lower_cull_sites,
      gpu_ws_set_negsub_cull_sites,
      gpu_ws_set_vxrange_cull_sites,
      gpu_ws_set_depth_cull_sites,
      gpu_ws_set_plane_nx_sites,
      gpu_ws_set_xclip_load_sites,
      gpu_ws_set_branch_cull_sites,
      gpu_ws_set_clip_edge_x_load_sites,
      gpu_ws_set_cull_keep_sites,
      gpu_ws_set_sxy_cull_sites,
      gpu_ws_set_packed_x_sites,
      gpu_ws_set_masked_reject_sites,
      gpu_ws_set_cull_scale_sites,
      gpu_ws_set_angle_sites,
      hand_draw_distance,
      hand_mod_immediate_sites,
      gpu_ws_set_aspect_cone,
      gte_ws_configure_dome_sites,
      gpu_ws_set_auto_hooks,
      gpu_ws_set_cull_screen_x_sites,
      gpu_ws_set_cull_imms,
      psx_ws_set_backdrop_sites,
  };
  return calls;
}

int32_t title_clip_edge_width(const GameConfig& cfg) {
  if (cfg.cull_clip_edge_width != 0) return cfg.cull_clip_edge_width;
  return cfg.cull_screen_w_imms.empty() ? 320 : static_cast<int32_t>(cfg.cull_screen_w_imms[0]);
}

std::string title_widescreen_cap_lines(const GameConfig& cfg) {
  struct List {
    const char* key;
    size_t count;
    size_t kept;
  };
  const List lists[] = {
      {"gameplay_state_values", cfg.ws_gameplay_state_values.size(), 16},
      {"signed_x_bound", cfg.ws_signed_x_bounds.size(), WS_SIGNED_BOUND_CAP},
      {"cull.keep", cfg.cull_keep_sites.size(), WS_PATTERN_CAP},
      {"cull.scale", cfg.cull_scale_sites.size(), WS_PATTERN_CAP},
      {"cull.angle", cfg.cull_angle_sites.size(), WS_PATTERN_CAP},
      {"cull.aspect_cone.sites", cfg.aspect_cone_sites.size(), WS_PATTERN_CAP},
      {"dome.call_sites", cfg.dome_call_sites.size(), 32},
      {"backdrop.x_sites", cfg.backdrop_x_sites.size(), 16},
  };
  std::string text;
  for (const List& l : lists)
    if (l.count > l.kept)
      text += fmt::format("kelvantor: [widescreen] {} lists {} entries; the widescreen layer keeps the first {}\n",
                          l.key, l.count, l.kept);
  return text;
}

void apply_title_widescreen(const GameConfig& cfg, const TitleWidescreenCalls& calls) {
  const std::string caps = title_widescreen_cap_lines(cfg);
  if (!caps.empty()) std::fputs(caps.c_str(), stdout);
  calls.projection_hud(cfg.ws_sprite_anchor_addr, cfg.ws_hud_sprt_squash ? 1 : 0);
  calls.auto_ui_squash(cfg.ws_auto_ui_squash ? 1 : 0);
  calls.auto_ui_in_place(cfg.ws_auto_ui_in_place ? 1 : 0);
  calls.auto_ui_proportional(cfg.ws_auto_ui_proportional ? 1 : 0);
  calls.full_2d(cfg.ws_full_2d ? 1 : 0);
  calls.bg2d_configure(cfg.bg2d_layer_base, cfg.bg2d_ring_base, cfg.bg2d_map_size_addr, cfg.bg2d_layer_stride_addr,
                       cfg.bg2d_ring_cols, cfg.bg2d_layer_count, cfg.bg2d_layer_struct_stride, cfg.bg2d_packet_cap);
  calls.gte_game_mode(cfg.ws_gte_game_mode ? 1 : 0);
  calls.precise_nclip(cfg.ws_precise_nclip ? 1 : 0);
  calls.gameplay_state_gate(cfg.ws_gameplay_state_addr, cfg.ws_gameplay_state_values.data(),
                            count_of(cfg.ws_gameplay_state_values));
  calls.native_wide(cfg.ws_native_wide ? 1 : 0);
  calls.nw_hud_corners(cfg.ws_nw_hud_corners ? 1 : 0);
  calls.nw_left_hud_packet_range(cfg.ws_nw_left_hud_packet_lo, cfg.ws_nw_left_hud_packet_hi);
  calls.nw_backdrop(cfg.ws_nw_backdrop ? 1 : 0);
  calls.nw_flat_backdrop(cfg.ws_nw_flat_backdrop ? 1 : 0);
  calls.nw_phase_backdrop(cfg.ws_nw_phase_backdrop ? 1 : 0);
  calls.nw_textured_edges(cfg.ws_nw_textured_edges ? 1 : 0, cfg.ws_nw_textured_edge_scale);
  calls.wide_fast(cfg.ws_nw_full_mirror ? 0 : 1);
  {
    const auto& b = cfg.ws_signed_x_bounds;
    const std::vector<uint32_t> pcs = field(b, &WidescreenSignedBoundSite::address);
    const std::vector<uint32_t> insns = field(b, &WidescreenSignedBoundSite::expected);
    calls.signed_x_bound_sites(pcs.data(), insns.data(), count_of(pcs));
  }
  calls.clear_reveal(cfg.ws_clear_reveal ? 1 : 0);
  hand_cull_sites(cfg, calls);
}

}  // namespace KelvantorV4
