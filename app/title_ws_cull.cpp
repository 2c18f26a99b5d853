#include "app/title_ws_cull.h"

#include <cstdint>
#include <vector>

#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"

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

void hand_aspect_cone(const GameConfig& cfg) {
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
  gpu_ws_set_aspect_cone(pcs.data(), insns.data(), cosines.data(), object.data(), x.data(), z.data(), y.data(),
                         guard.data(), static_cast<int32_t>(s.size()), a.forward_addr, a.forward_offsets.data(),
                         a.object_type_offset, static_cast<int32_t>(a.hysteresis_pixels),
                         static_cast<int32_t>(a.queue_reserve), a.queue_count_addrs.data(), a.queue_capacities.data(),
                         a.queue_type_masks.data());
}

void hand_sxy(const GameConfig& cfg) {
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
  gpu_ws_set_sxy_cull_sites(counts.data(), pcs.data(), insns.data(), regs.data(), consumer_pcs.data(),
                            consumer_insns.data(), count_of(counts));
}

}  // namespace

void hand_widescreen_cull_sites(const GameConfig& cfg) {
  gpu_ws_set_cull_guard_pixels(cfg.cull_guard_pixels);
  gpu_ws_set_activation_guard_pixels(cfg.cull_activation_guard_pixels);
  gpu_ws_set_explicit_cull_sites(cfg.cull_bias_sites.data(), count_of(cfg.cull_bias_sites), cfg.cull_slti_sites.data(),
                                 count_of(cfg.cull_slti_sites), cfg.cull_range_sites.data(),
                                 count_of(cfg.cull_range_sites));
  gpu_ws_set_slti_lower_cull_sites(cfg.cull_slti_lower_sites.data(), count_of(cfg.cull_slti_lower_sites));
  gpu_ws_set_bias_lower_cull_sites(cfg.cull_bias_lower_sites.data(), count_of(cfg.cull_bias_lower_sites));
  gpu_ws_set_negsub_cull_sites(cfg.cull_negsub_sites.data(), count_of(cfg.cull_negsub_sites));
  gpu_ws_set_vxrange_cull_sites(cfg.cull_vxrange_sites.data(), count_of(cfg.cull_vxrange_sites));
  gpu_ws_set_depth_cull_sites(cfg.cull_depth_sites.data(), count_of(cfg.cull_depth_sites));
  gpu_ws_set_plane_nx_sites(cfg.cull_plane_nx_sites.data(), count_of(cfg.cull_plane_nx_sites));
  gpu_ws_set_xclip_load_sites(cfg.cull_xclip_load_sites.data(), count_of(cfg.cull_xclip_load_sites));
  gpu_ws_set_branch_cull_sites(cfg.cull_bltz_sites.data(), count_of(cfg.cull_bltz_sites), cfg.cull_bgez_sites.data(),
                               count_of(cfg.cull_bgez_sites), cfg.cull_branch_keep_sites.data(),
                               count_of(cfg.cull_branch_keep_sites));
  int32_t edge = cfg.cull_clip_edge_width;
  if (edge == 0) edge = cfg.cull_screen_w_imms.empty() ? 320 : static_cast<int32_t>(cfg.cull_screen_w_imms[0]);
  gpu_ws_set_clip_edge_x_load_sites(cfg.cull_clip_edge_x_load_sites.data(),
                                    count_of(cfg.cull_clip_edge_x_load_sites), edge);
  {
    const auto& k = cfg.cull_keep_sites;
    const std::vector<uint32_t> pcs = field(k, &WidescreenCullKeepSite::address);
    const std::vector<uint32_t> insns = field(k, &WidescreenCullKeepSite::expected);
    const std::vector<uint32_t> results = field(k, &WidescreenCullKeepSite::result);
    gpu_ws_set_cull_keep_sites(pcs.data(), insns.data(), results.data(), count_of(pcs));
  }
  hand_sxy(cfg);
  {
    const auto& p = cfg.cull_packed_x_sites;
    const std::vector<uint32_t> pcs = field(p, &WidescreenPackedXSite::address);
    const std::vector<uint32_t> insns = field(p, &WidescreenPackedXSite::expected);
    gpu_ws_set_packed_x_sites(pcs.data(), insns.data(), count_of(pcs));
  }
  {
    // The reader refuses more than 256 entries, so the setter's stop is never reached from here.
    const auto& m = cfg.cull_masked_reject_sites;
    const std::vector<uint32_t> pcs = field(m, &WidescreenMaskedRejectSite::address);
    const std::vector<uint32_t> insns = field(m, &WidescreenMaskedRejectSite::expected);
    const std::vector<uint32_t> masks = field(m, &WidescreenMaskedRejectSite::reject_mask);
    if (pcs.size() <= WS_PATTERN_CAP) gpu_ws_set_masked_reject_sites(pcs.data(), insns.data(), masks.data(), count_of(pcs));
  }
  {
    const auto& s = cfg.cull_scale_sites;
    const std::vector<uint32_t> pcs = field(s, &WidescreenCullScaleSite::address);
    const std::vector<uint32_t> insns = field(s, &WidescreenCullScaleSite::expected);
    const std::vector<uint32_t> rt = field(s, &WidescreenCullScaleSite::operand);
    std::vector<int32_t> extents;
    for (const WidescreenCullScaleSite& site : s) extents.push_back(static_cast<int32_t>(site.half_extent));
    gpu_ws_set_cull_scale_sites(pcs.data(), insns.data(), rt.data(), extents.data(), count_of(pcs));
  }
  {
    const auto& a = cfg.cull_angle_sites;
    const std::vector<uint32_t> pcs = field(a, &WidescreenAngleSite::address);
    const std::vector<uint32_t> insns = field(a, &WidescreenAngleSite::expected);
    gpu_ws_set_angle_sites(pcs.data(), insns.data(), count_of(pcs));
  }
  hand_aspect_cone(cfg);
  gpu_ws_set_auto_hooks(cfg.cull_auto_screen_x ? 1 : 0, cfg.cull_auto_backdrop ? 1 : 0);
  gpu_ws_set_cull_screen_x_sites(cfg.cull_screen_x_sites.data(), count_of(cfg.cull_screen_x_sites));
  if (!cfg.cull_screen_w_imms.empty() || !cfg.cull_screen_h_imms.empty())
    gpu_ws_set_cull_imms(cfg.cull_screen_w_imms.data(), count_of(cfg.cull_screen_w_imms),
                         cfg.cull_screen_h_imms.data(), count_of(cfg.cull_screen_h_imms));
  {
    const auto& b = cfg.ws_signed_x_bounds;
    const std::vector<uint32_t> pcs = field(b, &WidescreenSignedBoundSite::address);
    const std::vector<uint32_t> insns = field(b, &WidescreenSignedBoundSite::expected);
    gpu_ws_set_signed_x_bound_sites(pcs.data(), insns.data(), count_of(pcs));
  }
  if (!cfg.backdrop_x_sites.empty())
    psx_ws_set_backdrop_sites(cfg.backdrop_x_sites.data(), count_of(cfg.backdrop_x_sites));
}

}  // namespace KelvantorV4
