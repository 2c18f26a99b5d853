#include "app/title_handoff.h"

#include <algorithm>
#include <vector>

#include "core/site_tables.h"
#include "core/vsync_query.h"
#include "gpu/ws_local_viewport.h"

int32_t g_netplay_local_viewport = 0;
int32_t g_netplay_local_viewport_aspect = 0;
int32_t g_netplay_local_viewport_projection = 0;

namespace KelvantorV4 {

int32_t netplay_local_viewport_aspect_code(const std::string& aspect) {
  if (aspect == "16:9") return 1;
  if (aspect == "21:9") return 2;
  if (aspect == "adaptive") return 3;
  if (aspect == "fixed") return 4;
  return 0;
}

void apply_netplay_local_viewport(const GameConfig& cfg) {
  g_netplay_local_viewport = cfg.netplay_local_viewport == "vertical_split" ? 1 : 0;
  g_netplay_local_viewport_aspect = netplay_local_viewport_aspect_code(cfg.netplay_local_viewport_aspect);
  const std::vector<uint32_t>& sites = cfg.netplay_local_viewport_width_sites;
  gpu_ws_set_local_viewport_width_sites(sites.data(), static_cast<int32_t>(sites.size()));
  g_netplay_local_viewport_projection = cfg.netplay_local_viewport_renderer == "projection" ? 1 : 0;
  gpu_ws_set_local_viewport_native_wide(g_netplay_local_viewport_projection == 0 && g_netplay_local_viewport == 1);
  const std::vector<uint32_t>& values = cfg.netplay_local_viewport_state_values;
  gpu_ws_set_local_viewport_state_gate(cfg.netplay_local_viewport_state_addr, values.data(),
                                       static_cast<int32_t>(values.size()));
}

void register_vsync_query_sites(const GameConfig& cfg) {
  for (uint32_t site : cfg.vsync_query_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
  for (uint32_t site : cfg.vsync_query_event_horizon_extra_sites) {
    psx_vsync_query_hle_add_extra_event_horizon_site(site);
  }
}

void hand_draw_distance_clamps(const GameConfig& cfg) {
  std::vector<PsxDrawDistanceClampSite> rows;
  rows.reserve(cfg.draw_distance_clamps.size());
  for (const DrawDistanceClampSite& s : cfg.draw_distance_clamps) rows.push_back({s.address, s.expected, s.reg, s.max});
  psx_draw_distance_set_clamp_sites(rows.data(), static_cast<int>(rows.size()));
}

int hand_mod_immediate_sites(const GameConfig& cfg) {
  std::vector<PsxModImmediateSite> rows;
  rows.reserve(cfg.mod_immediate_sites.size());
  for (const ModImmediateSite& s : cfg.mod_immediate_sites) {
    PsxModImmediateSite row{};
    row.address = s.address;
    row.expected = s.expected;
    row.group = s.group;
    // The loader allows 1..15 values; the row holds no more than its slots.
    const size_t count = std::min(s.values.size(), std::size(row.values));
    row.value_count = static_cast<uint32_t>(count);
    std::copy_n(s.values.begin(), count, row.values);
    rows.push_back(row);
  }
  return psx_mod_immediate_set_sites(rows.data(), static_cast<int>(rows.size()));
}

}  // namespace KelvantorV4
