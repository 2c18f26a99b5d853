#include "config/game_config_ws.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/config_util.h"

namespace KelvantorV4 {

using namespace config_read;

namespace {

constexpr uint32_t kPhysicalWordMask = 0x1FFFFFFCu;

uint32_t opcode_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }

// ---------------------------------------------------------------- [widescreen]

void read_top_level(const toml::value& ws, const std::string& file, GameConfig& cfg) {
  cfg.ws_sprite_tag_funcs = hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
  if (has(ws, "sprite_anchor_addr"))
    cfg.ws_sprite_anchor_addr = hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
  if (!cfg.ws_sprite_tag_funcs.empty() && cfg.ws_sprite_anchor_addr == 0)
    fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", file));
  cfg.ws_hud_sprt_squash = get_or<bool>(ws, "hud_sprt_squash", false);
  cfg.ws_auto_ui_squash = get_or<bool>(ws, "auto_ui_squash", false);
  if (has(ws, "auto_ui_anchor")) {
    const std::string anchor = get<std::string>(ws, "auto_ui_anchor");
    if (anchor != "edges" && anchor != "in_place")
      fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", file, anchor));
    cfg.ws_auto_ui_in_place = anchor == "in_place";
  }
  if (has(ws, "auto_ui_size")) {
    const std::string size = get<std::string>(ws, "auto_ui_size");
    if (size != "original" && size != "proportional")
      fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", file,
                       size));
    cfg.ws_auto_ui_proportional = size == "proportional";
  }
  cfg.ws_full_2d = get_or<bool>(ws, "full_2d", false);
  cfg.ws_gte_game_mode = get_or<bool>(ws, "gte_game_mode", false);
  cfg.ws_precise_nclip = get_or<bool>(ws, "precise_nclip", false);

  const bool has_gate_addr = has(ws, "gameplay_state_addr");
  if (has_gate_addr != has(ws, "gameplay_state_values"))
    fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", file));
  if (has_gate_addr) {
    cfg.ws_gameplay_state_addr = hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
    cfg.ws_gameplay_state_values = hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
    if (cfg.ws_gameplay_state_values.empty())
      fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", file));
  }

  cfg.ws_native_wide = get_or<bool>(ws, "native_wide", true);
  cfg.ws_nw_hud_corners = get_or<bool>(ws, "nw_hud_corners", false);
  const bool has_lo = has(ws, "nw_left_hud_packet_lo");
  if (has_lo != has(ws, "nw_left_hud_packet_hi"))
    fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", file));
  if (has_lo) {
    cfg.ws_nw_left_hud_packet_lo = hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
    cfg.ws_nw_left_hud_packet_hi = hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
    if (cfg.ws_nw_left_hud_packet_lo >= cfg.ws_nw_left_hud_packet_hi)
      fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", file));
  }
  cfg.ws_nw_backdrop = get_or<bool>(ws, "nw_backdrop", false);
  cfg.ws_clear_reveal = get_or<bool>(ws, "clear_reveal", false);
  cfg.ws_nw_flat_backdrop = get_or<bool>(ws, "nw_flat_backdrop", false);
  cfg.ws_nw_phase_backdrop = get_or<bool>(ws, "nw_phase_backdrop", false);
  cfg.ws_nw_textured_edges = get_or<bool>(ws, "nw_textured_edges", false);
  if (has(ws, "nw_textured_edge_scale")) {
    const int64_t scale = get<int64_t>(ws, "nw_textured_edge_scale");
    if (scale != 0 && (scale < 100 || scale > 400))
      fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", file));
    cfg.ws_nw_textured_edge_scale = static_cast<int32_t>(scale);
  }
  cfg.ws_nw_full_mirror = get_or<bool>(ws, "nw_full_mirror", false);

  if (has(ws, "signed_x_bound")) {
    std::set<uint32_t> seen;
    for (const toml::value& entry : get<toml::array>(ws, "signed_x_bound")) {
      WidescreenSignedBoundSite site;
      site.address = hex(entry, "address", "widescreen.signed_x_bound.address");
      site.expected = hex(entry, "expected", "widescreen.signed_x_bound.expected");
      const uint32_t op = opcode_of(site.expected);
      if (op != 9 && op != 13 && op != 15)
        fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", file));
      if (op != 15) {
        if (rs_of(site.expected) != 0)
          fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", file));
        if (rt_of(site.expected) == 0)
          fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", file));
        if ((site.expected & 0xFFFFu) == 0)
          fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen "
                           "edge",
                           file));
      }
      if (!seen.insert(site.address & kPhysicalMask).second)
        fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", file, site.address));
      cfg.ws_signed_x_bounds.push_back(site);
    }
  }
  cfg.ws_offer = get_or<bool>(ws, "offer", true);
  cfg.ws_offer_ultrawide = get_or<bool>(ws, "offer_ultrawide", false);
  cfg.ws_adaptive_view = get_or<bool>(ws, "adaptive_view", false);
}

// ----------------------------------------------------------- [widescreen.cull]

struct AddressListKey {
  const char* key;
  std::vector<uint32_t> GameConfig::*member;
};

// The eighteen address lists in reading order.
const AddressListKey kAddressLists[] = {
    {"bias_sites", &GameConfig::cull_bias_sites},
    {"bias_lower_sites", &GameConfig::cull_bias_lower_sites},
    {"range_sites", &GameConfig::cull_range_sites},
    {"a1_sites", &GameConfig::cull_a1_sites},
    {"screen_x_sites", &GameConfig::cull_screen_x_sites},
    {"slti_sites", &GameConfig::cull_slti_sites},
    {"slti_lower_sites", &GameConfig::cull_slti_lower_sites},
    {"bltz_sites", &GameConfig::cull_bltz_sites},
    {"negsub_sites", &GameConfig::cull_negsub_sites},
    {"vxrange_sites", &GameConfig::cull_vxrange_sites},
    {"depth_sites", &GameConfig::cull_depth_sites},
    {"plane_nx_sites", &GameConfig::cull_plane_nx_sites},
    {"xclip_load_sites", &GameConfig::cull_xclip_load_sites},
    {"nclip_keep_sites", &GameConfig::cull_nclip_keep_sites},
    {"nclip_exact_sites", &GameConfig::cull_nclip_exact_sites},
    {"branch_keep_sites", &GameConfig::cull_branch_keep_sites},
    {"bgez_sites", &GameConfig::cull_bgez_sites},
    {"clip_edge_x_load_sites", &GameConfig::cull_clip_edge_x_load_sites},
};

void read_masked_reject(const toml::value& cull, GameConfig& cfg) {
  if (!has(cull, "masked_reject")) return;
  std::set<uint32_t> seen;
  for (const toml::value& entry : get<toml::array>(cull, "masked_reject")) {
    WidescreenMaskedRejectSite site;
    site.address = hex(entry, "address", "widescreen.cull.masked_reject.address");
    site.expected = hex(entry, "expected", "widescreen.cull.masked_reject.expected");
    site.reject_mask = hex(entry, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
    const bool valid = (site.address & 3u) == 0 && (site.expected & 0xEC1F0000u) == 0x04000000u &&
                       rs_of(site.expected) != 0 && site.reject_mask != 0;
    if (!valid) fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
    if (!seen.insert(site.address & kPhysicalWordMask).second) fail("duplicate masked_reject address");
    cfg.cull_masked_reject_sites.push_back(site);
    if (cfg.cull_masked_reject_sites.size() > 256) fail("masked_reject supports at most 256 sites");
  }
}

void read_packed_x(const toml::value& cull, GameConfig& cfg) {
  if (!has(cull, "packed_x")) return;
  std::set<uint32_t> seen;
  for (const toml::value& entry : get<toml::array>(cull, "packed_x")) {
    WidescreenPackedXSite site;
    site.address = hex(entry, "address", "widescreen.cull.packed_x.address");
    site.expected = hex(entry, "expected", "widescreen.cull.packed_x.expected");
    const uint32_t w = site.expected;
    const bool valid = (site.address & 3u) == 0 && (w & 0xFC0007FFu) == 0x0000002Bu && rs_of(w) != 0 &&
                       rt_of(w) != 0 && rd_of(w) != 0;
    if (!valid) fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
    if (!seen.insert(site.address & kPhysicalWordMask).second) fail("duplicate packed_x address");
    cfg.cull_packed_x_sites.push_back(site);
    if (cfg.cull_packed_x_sites.size() > 256) fail("packed_x supports at most 256 sites");
  }
}

void read_keep(const toml::value& cull, const std::string& file, GameConfig& cfg) {
  if (!has(cull, "keep")) return;
  std::set<uint32_t> seen;
  for (const toml::value& entry : get<toml::array>(cull, "keep")) {
    WidescreenCullKeepSite site;
    site.address = hex(entry, "address", "widescreen.cull.keep.address");
    site.expected = hex(entry, "expected", "widescreen.cull.keep.expected");
    const int64_t result = get<int64_t>(entry, "result");
    const uint32_t w = site.expected;
    if ((w & 0xF8000000u) != 0x28000000u && (w & 0xFC00003Eu) != 0x0000002Au)
      fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", file));
    if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", file));
    site.result = static_cast<uint32_t>(result);
    if (!seen.insert(site.address & kPhysicalMask).second)
      fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", file, site.address));
    cfg.cull_keep_sites.push_back(site);
  }
}

void read_sxy(const toml::value& cull, const std::string& file, GameConfig& cfg) {
  if (!has(cull, "sxy")) return;
  std::set<uint32_t> used;
  for (const toml::value& entry : get<toml::array>(cull, "sxy")) {
    cfg.cull_sxy_sites.push_back(parse_sxy_cull_site(entry, file, used));
    if (cfg.cull_sxy_sites.size() > 64) fail(fmt::format("{}: [[widescreen.cull.sxy]] supports at most 64 sites", file));
  }
}

void read_scale(const toml::value& cull, const std::string& file, GameConfig& cfg) {
  if (!has(cull, "scale")) return;
  std::set<uint32_t> seen;
  for (const toml::value& entry : get<toml::array>(cull, "scale")) {
    WidescreenCullScaleSite site;
    site.address = hex(entry, "address", "widescreen.cull.scale.address");
    site.expected = hex(entry, "expected", "widescreen.cull.scale.expected");
    const std::string operand = get<std::string>(entry, "operand");
    if (operand != "rs" && operand != "rt")
      fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", file));
    site.operand = operand == "rt" ? 1u : 0u;
    const int64_t half_extent = get<int64_t>(entry, "half_extent");
    if (half_extent < 1 || half_extent > 1024)
      fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", file));
    site.half_extent = static_cast<uint32_t>(half_extent);
    if ((site.expected & 0xFC00003Eu) != 0x0000002Au)
      fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", file));
    if (!seen.insert(site.address & kPhysicalMask).second)
      fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", file, site.address));
    cfg.cull_scale_sites.push_back(site);
  }
}

void read_angle(const toml::value& cull, const std::string& file, GameConfig& cfg) {
  if (!has(cull, "angle")) return;
  std::set<uint32_t> seen;
  for (const toml::value& entry : get<toml::array>(cull, "angle")) {
    WidescreenAngleSite site;
    site.address = hex(entry, "address", "widescreen.cull.angle.address");
    site.expected = hex(entry, "expected", "widescreen.cull.angle.expected");
    const uint32_t op = opcode_of(site.expected);
    const int32_t imm = static_cast<int16_t>(site.expected & 0xFFFFu);
    if ((op != 8 && op != 9) || rs_of(site.expected) != 0 || imm < 1 || imm > 1023)
      fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                       file));
    if ((site.address & 3u) != 0)
      fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", file, site.address));
    if (!seen.insert(site.address & kPhysicalWordMask).second)
      fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", file, site.address));
    cfg.cull_angle_sites.push_back(site);
  }
}

// Rule A: three non-negative integers.
std::array<uint32_t, 3> three_ints(const toml::value& t, const char* key, const std::string& file) {
  const toml::array& values = get<toml::array>(t, key);
  if (values.size() != 3)
    fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", file, key));
  std::array<uint32_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    const int64_t v = values[i].as_integer();
    if (v < 0) fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", file, key));
    out[i] = low32(v);
  }
  return out;
}

// Rule B: three hex strings.
std::array<uint32_t, 3> three_hex(const toml::value& t, const char* key, const std::string& file) {
  const toml::array& values = get<toml::array>(t, key);
  if (values.size() != 3)
    fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", file, key));
  std::array<uint32_t, 3> out{};
  const std::string field = fmt::format("widescreen.cull.aspect_cone.{}", key);
  for (size_t i = 0; i < 3; ++i) out[i] = parse_hex_value(values[i], field);
  return out;
}

void read_aspect_cone(const toml::value& cull, const std::string& file, GameConfig& cfg) {
  if (!has(cull, "aspect_cone")) return;
  const toml::value& t = table(cull, "aspect_cone");
  const std::string where = fmt::format("{}: [widescreen.cull.aspect_cone]", file);
  WidescreenAspectCone& cone = cfg.aspect_cone;
  cone.forward_addr = hex(t, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
  const int64_t type_offset = get<int64_t>(t, "object_type_offset");
  const int64_t regs[4] = {get<int64_t>(t, "object_reg"), get<int64_t>(t, "x_reg"), get<int64_t>(t, "z_reg"),
                           get<int64_t>(t, "y_reg")};
  const int64_t hysteresis = get_or<int64_t>(t, "hysteresis_pixels", 0);
  const int64_t reserve = get_or<int64_t>(t, "queue_reserve", 0);
  if (type_offset < 0 || type_offset > 65535) fail(where + " object_type_offset must be in [0, 65535]");
  for (int64_t r : regs)
    if (r < 0 || r > 31) fail(where + " register indices must be in [0, 31]");
  if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
    fail(where + " hysteresis_pixels and queue_reserve must be in [0, 256]");
  if ((cone.forward_addr & 1u) != 0) fail(where + " forward_addr must be halfword-aligned");
  cone.object_type_offset = static_cast<uint32_t>(type_offset);
  cone.object_reg = static_cast<uint32_t>(regs[0]);
  cone.x_reg = static_cast<uint32_t>(regs[1]);
  cone.z_reg = static_cast<uint32_t>(regs[2]);
  cone.y_reg = static_cast<uint32_t>(regs[3]);
  cone.hysteresis_pixels = static_cast<uint32_t>(hysteresis);
  cone.queue_reserve = static_cast<uint32_t>(reserve);
  if (has(t, "forward_offsets")) {
    const std::array<uint32_t, 3> offsets = three_ints(t, "forward_offsets", file);
    std::array<uint32_t, 3> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != std::array<uint32_t, 3>{0, 2, 4})
      fail(where + " forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
    cone.forward_offsets = offsets;
  }
  cone.queue_count_addrs = three_hex(t, "queue_count_addrs", file);
  cone.queue_capacities = three_ints(t, "queue_capacities", file);
  cone.queue_type_masks = three_hex(t, "queue_type_masks", file);
  for (size_t i = 0; i < 3; ++i) {
    if ((cone.queue_count_addrs[i] & 1u) != 0) fail(where + " queue_count_addrs values must be halfword-aligned");
    if (cone.queue_capacities[i] < 1 || cone.queue_capacities[i] > 32767)
      fail(where + " queue_capacities values must be in [1, 32767]");
    if (cone.queue_reserve >= cone.queue_capacities[i])
      fail(where + " queue_reserve must be smaller than every queue capacity");
    const uint32_t* m = cone.queue_type_masks.data();
    if ((i == 1 && (m[0] & m[1]) != 0) || (i == 2 && ((m[0] | m[1]) & m[2]) != 0))
      fail(where + " queue_type_masks must not overlap");
  }
  if (!has(t, "sites")) fail(where + " requires at least one [[...sites]] entry");
  const std::string site_where = fmt::format("{}: [[widescreen.cull.aspect_cone.sites]]", file);
  std::set<uint32_t> seen;
  for (const toml::value& entry : get<toml::array>(t, "sites")) {
    WidescreenAspectConeSite site;
    site.address = hex(entry, "address", "widescreen.cull.aspect_cone.sites.address");
    site.expected = hex(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
    const bool slti = opcode_of(site.expected) == 0x0A;
    if (!slti && (site.expected & 0xFC0007FFu) != 0x0000002Au)
      fail(site_where + " expected must be signed SLTI or SLT");
    const int64_t cosine =
        get_or<int64_t>(entry, "cosine_threshold", slti ? int64_t(site.expected & 0xFFFFu) : int64_t(-1));
    if (cosine < 1 || cosine > 1023)
      fail(site_where + " cosine_threshold must be in [1, 1023] (and is required for SLT)");
    site.cosine_threshold = static_cast<uint32_t>(cosine);
    static constexpr const char* kRegKeys[] = {"object_reg", "x_reg", "z_reg", "y_reg"};
    uint32_t WidescreenAspectConeSite::*const kRegMembers[] = {
        &WidescreenAspectConeSite::object_reg, &WidescreenAspectConeSite::x_reg, &WidescreenAspectConeSite::z_reg,
        &WidescreenAspectConeSite::y_reg};
    for (int i = 0; i < 4; ++i) {
      const int64_t r = get_or<int64_t>(entry, kRegKeys[i], regs[i]);
      if (r < 0 || r > 31) fail(fmt::format("{} {} must be in [0, 31]", site_where, kRegKeys[i]));
      site.*kRegMembers[i] = static_cast<uint32_t>(r);
    }
    site.queue_guard = get_or<bool>(entry, "queue_guard", true);
    if ((site.address & 3u) != 0)
      fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", file, site.address));
    if (!seen.insert(site.address & kPhysicalWordMask).second)
      fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", file, site.address));
    cfg.aspect_cone_sites.push_back(site);
  }
}

void read_cull(const toml::value& ws, const std::string& file, GameConfig& cfg) {
  if (!has(ws, "cull")) return;
  const toml::value& cull = table(ws, "cull");
  for (const AddressListKey& list : kAddressLists)
    cfg.*list.member = hex_list(cull, list.key, fmt::format("widescreen.cull.{}", list.key));
  if (has(cull, "clip_edge_width")) {
    const int64_t width = get<int64_t>(cull, "clip_edge_width");
    if (width < 1 || width > 1024) fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", file));
    cfg.cull_clip_edge_width = static_cast<int32_t>(width);
  }
  read_masked_reject(cull, cfg);
  read_packed_x(cull, cfg);
  read_keep(cull, file, cfg);
  read_sxy(cull, file, cfg);
  read_scale(cull, file, cfg);
  read_angle(cull, file, cfg);
  read_aspect_cone(cull, file, cfg);
  for (const char* key : {"guard_pixels", "activation_guard_pixels"}) {
    const int64_t v = get_or<int64_t>(cull, key, 0);
    if (v < 0 || v > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", file, key));
    (key[0] == 'g' ? cfg.cull_guard_pixels : cfg.cull_activation_guard_pixels) = static_cast<int32_t>(v);
  }
  if (has(cull, "screen_w_imms"))
    cfg.cull_screen_w_imms = hex_list(cull, "screen_w_imms", "widescreen.cull.screen_w_imms");
  if (has(cull, "screen_h_imms"))
    cfg.cull_screen_h_imms = hex_list(cull, "screen_h_imms", "widescreen.cull.screen_h_imms");
  cfg.cull_auto_screen_x = get_or<bool>(cull, "auto_screen_x", false);
  cfg.cull_auto_backdrop = get_or<bool>(cull, "auto_backdrop", false);
}

// ------------------------------------------- [widescreen.bg2d], backdrop, dome

uint32_t bg2d_count(const toml::value& bg, const char* key, uint32_t fallback) {
  if (!has(bg, key)) return fallback;
  const int64_t v = get<int64_t>(bg, key);
  if (v < 1 || v > 0xFFFFFFFFll) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
  return static_cast<uint32_t>(v);
}

uint32_t bg2d_hex(const toml::value& bg, const char* key, uint32_t fallback) {
  return has(bg, key) ? hex(bg, key, fmt::format("widescreen.bg2d.{}", key)) : fallback;
}

void read_backgrounds(const toml::value& ws, GameConfig& cfg) {
  cfg.bg2d_count_site = cfg.bg2d_startcol_site = cfg.bg2d_startx_site = 0;
  cfg.bg2d_stream_left_site = cfg.bg2d_stream_right_site = cfg.bg2d_bufbase_site = cfg.bg2d_cap_site = 0;
  cfg.bg2d_init_func = 0;
  if (has(ws, "bg2d")) {
    const toml::value& bg = table(ws, "bg2d");
    cfg.bg2d_count_site = bg2d_hex(bg, "count_site", 0);
    cfg.bg2d_startcol_site = bg2d_hex(bg, "startcol_site", 0);
    cfg.bg2d_startx_site = bg2d_hex(bg, "startx_site", 0);
    cfg.bg2d_stream_left_site = bg2d_hex(bg, "stream_left_site", 0);
    cfg.bg2d_stream_right_site = bg2d_hex(bg, "stream_right_site", 0);
    cfg.bg2d_bufbase_site = bg2d_hex(bg, "bufbase_site", 0);
    cfg.bg2d_cap_site = bg2d_hex(bg, "cap_site", 0);
    cfg.bg2d_layer_base = bg2d_hex(bg, "layer_base", cfg.bg2d_layer_base);
    cfg.bg2d_ring_base = bg2d_hex(bg, "ring_base", cfg.bg2d_ring_base);
    cfg.bg2d_map_size_addr = bg2d_hex(bg, "map_size_addr", cfg.bg2d_map_size_addr);
    cfg.bg2d_layer_stride_addr = bg2d_hex(bg, "layer_stride_addr", cfg.bg2d_layer_stride_addr);
    cfg.bg2d_ring_cols = bg2d_count(bg, "ring_cols", 64);
    cfg.bg2d_layer_count = bg2d_count(bg, "layer_count", 3);
    cfg.bg2d_layer_struct_stride = bg2d_count(bg, "layer_struct_stride", 84);
    cfg.bg2d_packet_cap = bg2d_count(bg, "packet_cap", 1000);
    if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    cfg.bg2d_init_func = bg2d_hex(bg, "init_func", 0);
  }
  if (has(ws, "backdrop")) {
    const toml::value& bd = table(ws, "backdrop");
    cfg.backdrop_x_sites = hex_list(bd, "x_sites", "widescreen.backdrop.x_sites");
    cfg.backdrop_unsquash_funcs = hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
  }
  if (has(ws, "dome")) {
    cfg.dome_call_sites = hex_list(table(ws, "dome"), "call_sites", "widescreen.dome.call_sites");
  }
}

// --------------------------------------------------------- sxy rule helpers

bool is_and(uint32_t w) { return (w & 0xFC0007FFu) == 0x00000024u; }
bool reads(uint32_t w, uint32_t v) { return rs_of(w) == v || rt_of(w) == v; }
uint32_t other_operand(uint32_t w, uint32_t v) { return rs_of(w) == v ? rt_of(w) : rs_of(w); }

}  // namespace

WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& file,
                                          std::set<uint32_t>& used) {
  auto refuse = [&file](const std::string& rule) {
    fail(fmt::format("{}: [[widescreen.cull.sxy]] {}", file, rule));
  };
  WidescreenSxyCullSite site;
  const std::string kind = get<std::string>(entry, "kind");
  if (kind != "tri" && kind != "quad") refuse("kind must be \"tri\" or \"quad\"");
  const size_t n = kind == "tri" ? 3 : 4;
  site.vertex_count = static_cast<uint32_t>(n);
  for (int64_t r : get<std::vector<int64_t>>(entry, "vertex_regs")) {
    if (r < 1 || r > 31) refuse(fmt::format("vertex_regs: {} is not a GPR 1..31", r));
    site.vertex_regs.push_back(static_cast<uint32_t>(r));
  }
  const auto required_hex_list = [&entry](const char* key, const std::string& field) {
    std::vector<uint32_t> out;
    (void)get<std::vector<std::string>>(entry, key);  // the TOML library's type error first
    for (const toml::value& v : entry.at(key).as_array()) out.push_back(parse_hex_value(v, field));
    return out;
  };
  site.fold_addresses = required_hex_list("fold_addresses", "widescreen.cull.sxy.fold_addresses");
  site.fold_expected = required_hex_list("fold_expected", "widescreen.cull.sxy.fold_expected");
  site.consumer_address = hex(entry, "consumer_address", "widescreen.cull.sxy.consumer_address");
  site.consumer_expected = hex(entry, "consumer_expected", "widescreen.cull.sxy.consumer_expected");
  if (site.vertex_regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n)
    refuse(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (site.vertex_regs[i] == site.vertex_regs[j]) refuse("vertex_regs must be distinct");

  const uint32_t a0 = site.fold_addresses[0];
  std::vector<uint32_t> walk = site.fold_addresses;
  walk.push_back(site.consumer_address);
  for (size_t i = 0; i < walk.size(); ++i) {
    const uint32_t a = walk[i];
    if ((a & 3u) != 0 || (a ^ a0) >= 0x20000000u)
      refuse(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
    if (i > 0 && a <= walk[i - 1]) refuse(fmt::format("0x{:08X} must follow 0x{:08X}", a, walk[i - 1]));
    if (!used.insert(a & kPhysicalWordMask).second)
      refuse(fmt::format("address 0x{:08X} is already used by another sxy site", a));
  }
  if (site.fold_addresses[n - 1] - a0 > 60) refuse("the AND fold spans more than 16 instructions");
  if (site.consumer_address - site.fold_addresses[n - 1] > 16)
    refuse("consumer_address must be within 4 instructions of the last AND");
  const uint32_t fold = rd_of(site.fold_expected[0]);
  if (fold == 0) refuse("the AND fold must not write $zero");
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = site.fold_expected[i];
    const uint32_t v = site.vertex_regs[i];
    if (!is_and(w) || (i > 0 && rd_of(w) != fold))
      refuse(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
    if (v == fold) refuse(fmt::format("vertex register {} is the fold register", fold));
    if (!reads(w, v)) refuse(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
    const uint32_t other = other_operand(w, v);
    if (i == 0) {
      const bool vertex = std::find(site.vertex_regs.begin(), site.vertex_regs.end(), other) != site.vertex_regs.end();
      if (other == 0 || other == fold || vertex)
        refuse(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", w, v));
    } else if (other != fold) {
      refuse(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w, v,
                         fold));
    }
  }
  const uint32_t c = site.consumer_expected;
  const uint32_t op = opcode_of(c);
  const bool against_zero = (rs_of(c) == fold && rt_of(c) == 0) || (rs_of(c) == 0 && rt_of(c) == fold);
  if ((op != 4 && op != 5) || !against_zero)
    refuse(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, fold));
  return site;
}

void read_widescreen_tables(const toml::value& root, GameConfig& cfg) {
  if (!has(root, "widescreen")) return;
  const toml::value& ws = table(root, "widescreen");
  const std::string file = cfg.config_path.string();
  read_top_level(ws, file, cfg);
  read_cull(ws, file, cfg);
  read_backgrounds(ws, cfg);
}

}  // namespace KelvantorV4
