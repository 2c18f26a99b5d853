// The fifteen sorted cull-site tables, the comparison rules applied at their
// sites, the automatic recognition of functions comparing against the screen
// size, and the interpreter's prefilter over every table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_local_viewport.h"

extern "C" {
int32_t ws_cull_w_imms[8] = {320, 321};
int32_t ws_cull_w_n = 2;
int32_t ws_cull_h_imms[8] = {224, 241};
int32_t ws_cull_h_n = 2;
int32_t ws_clip_edge_width = 320;
}

namespace {

WsSiteTable s_screen_x, s_bias, s_slti, s_range, s_bias_lower, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx,
    s_xclip, s_bltz, s_bgez, s_keep, s_clip_edge;

const WsSiteTable* const kTables[] = {&s_screen_x,   &s_bias,   &s_slti,    &s_range, &s_bias_lower,
                                      &s_slti_lower, &s_negsub, &s_vxrange, &s_depth, &s_plane_nx,
                                      &s_xclip,      &s_bltz,   &s_bgez,    &s_keep,  &s_clip_edge};

// Rounds num / den to the nearest integer, halves away from zero (den > 0).
int64_t div_round(int64_t num, int64_t den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool is_slti_kind(uint32_t w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }

bool in_list(const int32_t* list, int32_t n, uint32_t imm) {
  for (int32_t i = 0; i < n; ++i)
    if (static_cast<uint32_t>(list[i]) == imm) return true;
  return false;
}

bool is_h_imm(uint32_t imm) { return in_list(ws_cull_h_imms, ws_cull_h_n, imm); }

}  // namespace

// Adds every site of the pattern tables and the backdrop and viewport tables.
void ws_pattern_filter_add(void (*add)(uint32_t pc));

extern "C" {

void ws_site_table_store(WsSiteTable* t, const char* name, const uint32_t* pcs, int32_t n, int quiet) {
  if (!pcs || n < 0) n = 0;
  if (n > WS_SITE_TABLE_CAP) {
    if (!quiet)
      std::fprintf(stderr,
                   "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                   "interpreted code\n",
                   name, n, WS_SITE_TABLE_CAP);
    n = WS_SITE_TABLE_CAP;
  }
  for (int32_t i = 0; i < n; ++i) t->pcs[i] = pcs[i] & 0x1FFFFFFFu;
  std::sort(t->pcs, t->pcs + n);
  t->n = static_cast<int32_t>(std::unique(t->pcs, t->pcs + n) - t->pcs);
}

int ws_site_table_find(const WsSiteTable* t, uint32_t pc, int32_t* index) {
  const uint32_t key = pc & 0x1FFFFFFFu;
  const uint32_t* end = t->pcs + t->n;
  const uint32_t* it = std::lower_bound(t->pcs, end, key);
  if (it == end || *it != key) return 0;
  if (index) *index = static_cast<int32_t>(it - t->pcs);
  return 1;
}

void ws_site_filter_rebuild(void) {
  std::memset(g_ws_site_filter, 0, sizeof g_ws_site_filter);
  bool any = false;
  auto add = [](uint32_t pc) {
    const uint32_t h = ((pc & 0x1FFFFFFFu) >> 2) & 0xFFFFu;
    g_ws_site_filter[h >> 6] |= uint64_t(1) << (h & 63);
  };
  for (const WsSiteTable* t : kTables) {
    for (int32_t i = 0; i < t->n; ++i) add(t->pcs[i]);
    any = any || t->n > 0;
  }
  for (int32_t i = 0; i < ws_local_width_count && i < 16; ++i) add(ws_local_width_sites[i]);
  any = any || ws_local_width_count > 0;
  static bool s_pattern_any;
  s_pattern_any = false;
  ws_pattern_filter_add([](uint32_t pc) {
    const uint32_t h = ((pc & 0x1FFFFFFFu) >> 2) & 0xFFFFu;
    g_ws_site_filter[h >> 6] |= uint64_t(1) << (h & 63);
    s_pattern_any = true;
  });
  any = any || s_pattern_any;
  g_ws_interp_hooks =
      static_cast<uint8_t>((any ? 1 : 0) | (ws_auto_cull_on_cfg ? 2 : 0) | (ws_auto_backdrop_on_cfg ? 4 : 0));
}

void gpu_ws_set_cull_screen_x_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_screen_x, "screen_x_sites", pcs, n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                    const uint32_t* range, int32_t range_n) {
  ws_site_table_store(&s_bias, "bias_sites", bias, bias_n, 0);
  ws_site_table_store(&s_slti, "slti_sites", slti, slti_n, 0);
  ws_site_table_store(&s_range, "range_sites", range, range_n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_bias_lower_cull_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_bias_lower, "bias_lower_sites", pcs, n, 1);
  ws_site_filter_rebuild();
}

void gpu_ws_set_slti_lower_cull_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_slti_lower, "slti_lower_sites", pcs, n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_negsub_cull_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_negsub, "negsub_sites", pcs, n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_vxrange_cull_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_vxrange, "vxrange_sites", pcs, n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_depth_cull_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_depth, "depth_sites", pcs, n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_plane_nx_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_plane_nx, "plane_nx_sites", pcs, n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_xclip_load_sites(const uint32_t* pcs, int32_t n) {
  ws_site_table_store(&s_xclip, "xclip_load_sites", pcs, n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                  const uint32_t* keep, int32_t keep_n) {
  ws_site_table_store(&s_bltz, "bltz_sites", bltz, bltz_n, 0);
  ws_site_table_store(&s_bgez, "bgez_sites", bgez, bgez_n, 0);
  ws_site_table_store(&s_keep, "branch_keep_sites", keep, keep_n, 0);
  ws_site_filter_rebuild();
}

void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* pcs, int32_t n, int32_t edge_width) {
  ws_site_table_store(&s_clip_edge, "clip_edge_x_load_sites", pcs, n, 0);
  ws_clip_edge_width = edge_width != 0 ? edge_width : 320;
  ws_site_filter_rebuild();
}

int psx_ws_is_cull_screen_x_site(uint32_t pc, int32_t* index) { return ws_site_table_find(&s_screen_x, pc, index); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return ws_site_table_find(&s_bias, pc, nullptr); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return ws_site_table_find(&s_slti, pc, nullptr); }
int psx_ws_is_cull_range_site(uint32_t pc) { return ws_site_table_find(&s_range, pc, nullptr); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return ws_site_table_find(&s_bias_lower, pc, nullptr); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return ws_site_table_find(&s_slti_lower, pc, nullptr); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return ws_site_table_find(&s_negsub, pc, nullptr); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return ws_site_table_find(&s_vxrange, pc, nullptr); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return ws_site_table_find(&s_depth, pc, nullptr); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return ws_site_table_find(&s_plane_nx, pc, nullptr); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return ws_site_table_find(&s_xclip, pc, nullptr); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return ws_site_table_find(&s_bltz, pc, nullptr); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return ws_site_table_find(&s_bgez, pc, nullptr); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return ws_site_table_find(&s_keep, pc, nullptr); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc, int32_t* index) {
  return ws_site_table_find(&s_clip_edge, pc, index);
}
int32_t psx_ws_clip_edge_width(void) { return ws_clip_edge_width; }

// ---- Rules ----

int32_t psx_ws_x_margin_320(void) {
  const int32_t m = psx_ws_x_margin();
  const int32_t w = gpu_ws_display_width();
  if (w < 64 || w == 320 || w == 321) return m;
  return (m * 160 + w / 4) / (w / 2);
}

uint32_t psx_ws_cull_bltz(int32_t v) { return v < -psx_ws_x_margin() ? 1 : 0; }
uint32_t psx_ws_cull_bgez(int32_t v) { return v >= -psx_ws_x_margin() ? 1 : 0; }
uint32_t psx_ws_cull_bltz_hi(int32_t v) { return int64_t(v) < -int64_t(psx_ws_x_margin()) * 65536 ? 1 : 0; }

uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
  int32_t s = static_cast<int16_t>(imm & 0xFFFF);
  const int32_t m = psx_ws_x_margin();
  if (m > 0) {
    if (s < 0) s -= m;
    else if (s > 0) s += m;
  }
  return (static_cast<uint32_t>(s) & 0xFFFFu) << 16;
}

uint32_t psx_ws_cull_slti(int32_t v, uint32_t imm) {
  return int64_t(v) < int64_t(imm & 0xFFFF) + psx_ws_x_margin() ? 1 : 0;
}

uint32_t psx_ws_cull_slti_lower(int32_t v, uint32_t imm) {
  return int64_t(v) < int64_t(static_cast<int16_t>(imm & 0xFFFF)) - psx_ws_x_margin() ? 1 : 0;
}

uint32_t psx_ws_cull_sltiu(uint32_t v, uint32_t imm) {
  const uint32_t m = static_cast<uint32_t>(psx_ws_x_margin());
  const uint32_t lhs = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFF))) + m;
  return lhs < (imm & 0xFFFF) + 2 * m ? 1 : 0;
}

uint32_t psx_ws_cull_sltu_band(uint32_t a, uint32_t b) {
  const int32_t m = psx_ws_x_margin();
  if (m == 0) return a < b ? 1 : 0;
  const int32_t s = static_cast<int16_t>(a & 0xFFFF);
  return int64_t(s) >= -4 * int64_t(m) && s < static_cast<int32_t>(b) ? 1 : 0;
}

uint32_t psx_ws_cull_vxrange(uint32_t v, uint32_t imm) {
  const uint32_t m = static_cast<uint32_t>(psx_ws_x_margin());
  const uint32_t lhs = (v + m) & 0xFFFFu;
  return lhs < static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm & 0xFFFF))) + 2 * m ? 1 : 0;
}

int32_t psx_ws_depth_bound(int32_t bound) {
  if (psx_ws_x_margin() <= 0 || ws_cfg_den <= 0) return bound;
  return clamp32(div_round(int64_t(bound) * ws_cfg_num * 3, int64_t(ws_cfg_den) * 4));
}

int32_t psx_ws_plane_nx(int32_t nx) {
  if (psx_ws_x_margin() <= 0) return nx;
  int32_t half = 0, present = 0;
  int64_t num, den;
  if (ws_local_viewport_layout(nullptr, &half, &present, nullptr)) {
    num = int64_t(nx) * half;
    den = present;
  } else {
    num = int64_t(nx) * ws_cfg_den * 4;
    den = int64_t(ws_cfg_num) * 3;
  }
  if (den <= 0) return nx;
  return clamp32(div_round(num, den));
}

int32_t psx_ws_xclip_bound(int32_t bound) { return psx_ws_x_margin() > 0 ? INT32_MAX : bound; }

int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return v;
  if (v == 0) return -m;
  if (v == width) return width + m;
  return v;
}

int32_t psx_ws_screen_x_bound(int32_t v) {
  const int32_t m = psx_ws_x_margin();
  if (v < 0) return v - m;
  if (v > 0) return v + m;
  return 0;
}

int32_t psx_ws_player_x_bound(int32_t v) {
  const int32_t d = psx_ws_x_margin_320();
  if (d < 1) return v;
  return static_cast<int32_t>(int64_t(v) * (2 * int64_t(d) + 320) / 320);
}

// ---- Automatic recognition ----

void gpu_ws_set_cull_imms(const uint32_t* w, int32_t wn, const uint32_t* h, int32_t hn) {
  if (w && wn > 0) {
    ws_cull_w_n = std::min(wn, 8);
    for (int32_t i = 0; i < ws_cull_w_n; ++i) ws_cull_w_imms[i] = static_cast<int32_t>(w[i]);
  }
  if (h && hn > 0) {
    ws_cull_h_n = std::min(hn, 8);
    for (int32_t i = 0; i < ws_cull_h_n; ++i) ws_cull_h_imms[i] = static_cast<int32_t>(h[i]);
  }
}

int psx_ws_is_cull_w_imm(uint32_t imm) { return in_list(ws_cull_w_imms, ws_cull_w_n, imm) ? 1 : 0; }

int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n) {
  if (!words) return 0;
  bool width = false, height = false;
  for (int32_t i = 0; i < n; ++i) {
    if (!is_slti_kind(words[i])) continue;
    const uint32_t imm = words[i] & 0xFFFF;
    if (psx_ws_is_cull_w_imm(imm)) width = true;
    else if (is_h_imm(imm)) height = true;
  }
  return width && height ? 1 : 0;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t index) {
  if (!words || index < 0 || index >= n) return 0;
  const uint32_t w = words[index];
  if ((w >> 26) != 0x01 || ((w >> 16) & 31) != 0) return 0;
  auto width_compare = [&](int32_t i) {
    return i >= 0 && i < n && is_slti_kind(words[i]) && psx_ws_is_cull_w_imm(words[i] & 0xFFFF);
  };
  if (width_compare(index + 1)) return 1;
  if (index < 1) return 0;
  const uint32_t prev = words[index - 1];
  const uint32_t reg = (w >> 21) & 31;
  if ((prev >> 26) != 0 || (prev & 63) != 0x21 || ((prev >> 11) & 31) != reg) return 0;
  const uint32_t add_rs = (prev >> 21) & 31, add_rt = (prev >> 16) & 31;
  for (int32_t k = index + 1; k <= index + 4 && k < n; ++k) {
    const uint32_t s = words[k];
    if ((s >> 26) == 0 && (s & 63) == 0x23 && ((s >> 21) & 31) == add_rs && ((s >> 16) & 31) == add_rt) {
      if (width_compare(k + 1) || width_compare(k + 2)) return 1;
    }
  }
  return 0;
}

int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg ? 1 : 0; }

void gpu_ws_clear_cull_sites(void) {
  for (WsSiteTable* t : {&s_screen_x, &s_bias, &s_slti, &s_range, &s_bias_lower, &s_slti_lower, &s_negsub, &s_vxrange,
                         &s_depth, &s_plane_nx, &s_xclip, &s_bltz, &s_bgez, &s_keep, &s_clip_edge})
    t->n = 0;
  ws_clip_edge_width = 320;
  gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_packed_x_sites(nullptr, nullptr, 0);
  gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
  gpu_ws_set_angle_sites(nullptr, nullptr, 0);
  gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
  gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0,
                         nullptr, nullptr, nullptr);
  psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0);
  psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
  psx_ws_set_backdrop_sites(nullptr, 0);
  gpu_ws_set_auto_hooks(0, 0);
}

}  // extern "C"
