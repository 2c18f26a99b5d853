// The per-title configuration file game.toml and its loader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"
#include "config/widescreen_sites.h"

namespace KelvantorV4 {

// One instruction patch applied by the code generator before translating.
struct RecompilerPatch {
  std::string id;  // unique, not empty
  uint32_t address = 0;  // instruction-aligned; physical address unique
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

struct GameConfig {
  std::filesystem::path config_path;  // absolute path of the file read
  std::filesystem::path project_root;

  // Title and program image ([game] or [program], [set]).
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;

  // Disc set.
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  std::vector<int32_t> program_discs;  // 1-based roster positions; empty = all
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;
  std::vector<std::string> required_disc_sha256;  // lower case
  std::vector<std::string> required_disc_fps;     // lower case

  // What a netplay session requires of the disc ([netplay]).
  bool require_cue = false;
  int32_t required_tracks = 0;
  bool has_required_leadout_lba = false;
  uint32_t required_leadout_lba = 0;
  std::string required_disc_fp;
  std::vector<std::string> netplay_required_disc_fps;

  // Netplay local viewport ([netplay]); strings stored lowercased.
  std::string netplay_local_viewport;           // "" or "vertical_split"
  std::string netplay_local_viewport_aspect;    // "", "16:9", "21:9", "fixed", "adaptive"
  std::string netplay_local_viewport_renderer;  // "", "native_wide", "projection"
  std::vector<uint32_t> netplay_local_viewport_width_sites;  // as written, at most 16
  uint32_t netplay_local_viewport_state_addr = 0;            // 0: no state gate
  std::vector<uint32_t> netplay_local_viewport_state_values;

  bool content_negotiation = false;

  // Code generation ([recompiler]).
  std::filesystem::path seeds;
  std::filesystem::path bios_thunks;
  std::filesystem::path bios_config;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;

  // The game's vsync-polling routine ([load_accel.vsync_query]); stored only.
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> vsync_query_event_horizon_sites;        // file order
  std::vector<uint32_t> vsync_query_event_horizon_extra_sites;  // file order
  bool vsync_query_event_horizon_any = false;

  RuntimeConfig runtime;

  // Widescreen sprite tagging, HUD and automatic UI ([widescreen]).
  std::vector<uint32_t> ws_sprite_tag_funcs;
  uint32_t ws_sprite_anchor_addr = 0;  // 0: none
  bool ws_hud_sprt_squash = false;
  bool ws_auto_ui_squash = false;
  bool ws_auto_ui_in_place = false;      // auto_ui_anchor = "in_place"
  bool ws_auto_ui_proportional = false;  // auto_ui_size = "proportional"

  // Code-generation lists ([data_shards], [recompiler]).
  std::vector<uint32_t> data_shard_funcs;
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;

  // Widescreen screen-edge constants ([[widescreen.signed_x_bound]]).
  std::vector<WidescreenSignedBoundSite> ws_signed_x_bounds;

  // Culling sites ([widescreen.cull] and its sub-tables).
  std::vector<uint32_t> cull_bias_sites;
  std::vector<uint32_t> cull_bias_lower_sites;
  std::vector<uint32_t> cull_range_sites;
  std::vector<uint32_t> cull_a1_sites;
  std::vector<uint32_t> cull_screen_x_sites;
  std::vector<uint32_t> cull_slti_sites;
  std::vector<uint32_t> cull_slti_lower_sites;
  std::vector<uint32_t> cull_bltz_sites;
  std::vector<uint32_t> cull_negsub_sites;
  std::vector<uint32_t> cull_vxrange_sites;
  std::vector<uint32_t> cull_depth_sites;
  std::vector<uint32_t> cull_plane_nx_sites;
  std::vector<uint32_t> cull_xclip_load_sites;
  std::vector<uint32_t> cull_nclip_keep_sites;
  std::vector<uint32_t> cull_nclip_exact_sites;
  std::vector<uint32_t> cull_branch_keep_sites;
  std::vector<WidescreenCullKeepSite> cull_keep_sites;
  std::vector<WidescreenSxyCullSite> cull_sxy_sites;
  std::vector<WidescreenCullScaleSite> cull_scale_sites;
  std::vector<WidescreenAngleSite> cull_angle_sites;
  std::vector<WidescreenAspectConeSite> aspect_cone_sites;
  WidescreenAspectCone aspect_cone;
  int32_t cull_guard_pixels = 0;
  int32_t cull_activation_guard_pixels = 0;
  std::vector<uint32_t> cull_screen_w_imms{320, 321};
  std::vector<uint32_t> cull_screen_h_imms{224, 241};
  bool cull_auto_screen_x = false;
  bool cull_auto_backdrop = false;

  // Look, gameplay gate and native-wide edges ([widescreen]).
  bool ws_full_2d = false;
  bool ws_gte_game_mode = false;
  bool ws_precise_nclip = false;
  uint32_t ws_gameplay_state_addr = 0;  // 0: no gameplay gate
  std::vector<uint32_t> ws_gameplay_state_values;
  bool ws_native_wide = true;
  bool ws_nw_hud_corners = false;
  uint32_t ws_nw_left_hud_packet_lo = 0;  // both 0: no range
  uint32_t ws_nw_left_hud_packet_hi = 0;
  bool ws_nw_backdrop = false;
  bool ws_clear_reveal = false;
  bool ws_nw_flat_backdrop = false;
  bool ws_nw_phase_backdrop = false;
  bool ws_nw_textured_edges = false;
  int32_t ws_nw_textured_edge_scale = 0;  // 0, or a percentage 100..400
  bool ws_nw_full_mirror = false;

  std::vector<uint32_t> cull_bgez_sites;
  std::vector<uint32_t> cull_clip_edge_x_load_sites;
  int32_t cull_clip_edge_width = 0;  // 0 = not given
  std::vector<WidescreenMaskedRejectSite> cull_masked_reject_sites;
  std::vector<WidescreenPackedXSite> cull_packed_x_sites;

  // Backdrop stores and sky-dome calls ([widescreen.backdrop], [widescreen.dome]).
  std::vector<uint32_t> backdrop_x_sites;
  std::vector<uint32_t> backdrop_unsquash_funcs;
  std::vector<uint32_t> dome_call_sites;

  // Offers ([widescreen]); [video] offer_vulkan stands among them: whether
  // Vulkan may be offered and chosen.
  bool ws_offer = true;
  bool offer_vulkan = false;
  bool ws_adaptive_view = false;
  bool ws_offer_ultrawide = false;

  // 2D background layers ([widescreen.bg2d]).
  uint32_t bg2d_count_site = 0;
  uint32_t bg2d_startcol_site = 0;
  uint32_t bg2d_startx_site = 0;
  uint32_t bg2d_stream_left_site = 0;
  uint32_t bg2d_stream_right_site = 0;
  uint32_t bg2d_bufbase_site = 0;
  uint32_t bg2d_cap_site = 0;
  uint32_t bg2d_layer_base = 0x800971F8;
  uint32_t bg2d_ring_base = 0x800A21B8;
  uint32_t bg2d_map_size_addr = 0x800CD338;
  uint32_t bg2d_layer_stride_addr = 0x8008EC10;
  uint32_t bg2d_ring_cols = 64;
  uint32_t bg2d_layer_count = 3;
  uint32_t bg2d_layer_struct_stride = 84;
  uint32_t bg2d_init_func = 0;
  uint32_t bg2d_packet_cap = 1000;

  // Draw-distance clamps ([draw_distance]) and mod immediate sites
  // ([mod_immediate]), file order.
  std::vector<DrawDistanceClampSite> draw_distance_clamps;
  std::vector<ModImmediateSite> mod_immediate_sites;
};

// Reads `file` (absolute or relative to the current folder) completely or
// throws; the exception text is the whole message.
GameConfig load_game_config(const std::filesystem::path& file);

// Whether the MIPS instruction word reads general register `reg` (1..31) as
// a source operand of an I-type ALU, shift or three-register ALU form.
bool draw_distance_clamp_reads(uint32_t instruction, uint32_t reg);

// The first rule `site` breaks, as text; empty when it breaks none.
std::string mod_immediate_site_error(const ModImmediateSite& site);

// The project folder of a configuration file: the file's folder when it
// holds licenses/kelvantor-LICENSE, else the nearest of it and its parents
// (8 folders at most) holding .gitignore, .git or CMakeLists.txt, else the
// file's own folder.
std::filesystem::path find_project_root(const std::filesystem::path& file);

// One hexadecimal word ("0x80010000", "80010000", "0x10 # note"); `field`
// names the key in the error. A sign, characters after the digits other
// than blanks and a '#' note, and a value above 32 bits are refused.
uint32_t parse_hex(const std::string& text, const std::string& field);
// As parse_hex for a TOML string value; the error also names its line.
uint32_t parse_hex_value(const toml::value& v, const std::string& field);

// The output stem of a program image's file name: without a trailing ".bin"
// or ".exe" in any letter case.
std::string derive_out_stem(const std::string& name);

}  // namespace KelvantorV4
