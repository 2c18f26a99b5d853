// The runtime part of the per-title configuration: language choices, runtime
// switches, warm CD routes, guest-timing corrections and the title's video,
// launcher, audio and controller defaults, read from the [localization],
// [runtime], [morvel_timing], [timing], [video], [launcher], [audio] and
// [controller] tables of game.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

namespace KelvantorV4 {

// A value marked "given" carries a has_<name> flag beside it that is true only
// when the file states the key, so consumers can tell the title's choice from
// silence.
struct RuntimeConfig {
  struct LanguageOption {
    std::string code;   // never empty
    std::string label;  // the code when the file gives no label
  };
  struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    uint32_t instant_max_per_frame = 32;
  };
  struct GuestCycleScaleGatePred {
    uint32_t addr = 0;
    uint32_t size = 4;
    uint32_t mask = 0xFFFFFFFF;
    uint32_t value = 0;
  };

  bool has_debug_port = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  bool has_controller = false;
  std::string controller;  // "digital" or "dualshock"
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  int32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hide_hidden_mod_features = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;  // project-relative, checked
  bool has_turbo_loads = false;
  bool turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool idle_skip_store_counters = false;
  std::vector<uint32_t> idle_skip_store_counter_sites;
  // The overlay compiler commands are trusted per-title data: only
  // parse_runtime_block fills them, from game.toml, and it logs each one as it
  // is read. Player settings, mods and peers have no key that reaches them.
  // The has_ flags are true only for a non-empty command.
  bool has_overlay_autocompile_cmd = false;
  std::string overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::string overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  uint32_t overlay_region_floor = 0;  // stored with its segment prefix
  std::vector<uint32_t> overlay_native_block;

  // [morvel_timing]
  bool morvel_timing = false;  // the table is present
  std::string mode = "stock";
  uint32_t extra_early = 0;
  uint32_t extra_late = 0;

  // [timing]
  int32_t guest_cycle_scale = 1;
  bool guest_cycle_scale_gated = false;
  bool guest_cycle_scale_batch = false;
  std::vector<GuestCycleScaleGatePred> guest_cycle_scale_gate;  // at most 8

  // [video]. Resolution codes: -101..-132 for 1x..32x, 1 native, 2..8640
  // output lines, -1 match the display, -2 automatic, 0 not set.
  int32_t supersampling = 1;
  bool has_depth24_trailing_margin = false;
  int32_t depth24_trailing_margin = 8;
  bool fmv_crop_to_picture = false;
  int32_t internal_resolution = 0;
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 720;
  int32_t resolution_reference_lines = 240;
  int32_t match_display_max_lines = 0;       // 0 = no cap
  int32_t supersample_disable_at_lines = 0;  // 0 = never
  int32_t window_width = 0;                  // 0 = not set
  bool antialiasing = true;
  int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
  float bloom = 0.0f;
  std::filesystem::path post_shader;  // absolute, or empty
  int32_t supersample = 1000;         // thousandths
  int32_t texture_filtering = 0;      // 0 nearest, 1 bilinear, 3 xbr
  int32_t fmv_filter = 0;             // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  int32_t renderer = 1;               // 0 software, 1 opengl, 2 vulkan
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  bool has_pgxp_tolerance = false;
  double pgxp_tolerance = 0.5;
  bool has_pgxp_position_fallback = false;
  bool pgxp_position_fallback = true;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool fmv_chroma_smoothing = false;
  int32_t texture_lod = 0;  // 0 off, 1 mipmap
  int32_t anisotropic_filtering = 1;
  bool accurate_blending = true;
  int32_t dithering = 1;  // 0 off, 1 on, 2 fine
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
  double pgxp_depth_threshold = 4096.0;
  bool pgxp_mod_only = false;
  bool offer_vulkan = false;
  bool offer_render_pipeline = true;
  bool texture_window_batching = false;
  bool render_thread = false;
  bool frame_generation = false;
  int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
  bool present_thread = false;
  bool low_latency_input = true;
  int32_t vsync = 1;  // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;  // 0 = the display rate
  bool offer_frame_interpolation = true;
  int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  int32_t fmv_skip_total_table = 0;
  int32_t fmv_skip_movie_id = 0;
  int32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  int32_t fmv_skip_no_xa_hold = 4;  // vertical blanks
  int32_t aspect_width = 4;
  int32_t aspect_height = 3;

  // [launcher]
  bool quick_controls = false;

  // [audio]
  int32_t buffer_ms = 180;
  bool spu_hq = false;

  // [controller]. Pad modes: 1 analog (DualShock), 2 digital.
  bool pad_modes_given = false;
  int32_t p1_mode = 1;
  int32_t p2_mode = 1;
  bool has_p1_device = false;  // only for a non-empty device
  std::string p1_device;
  bool has_p2_device = false;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  int32_t deadzone = 0;
  bool has_multitap_port = false;
  int32_t multitap_port = 1;
  std::string direct_shortcut;
  std::string direct_shortcut_button;
  bool select_shortcuts = true;
  bool experimental_jogcon_force_feedback = false;
  bool experimental_jogcon_force_feedback_invert = false;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_multitap = false;
  bool multitap = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  int32_t anti_deadzone = 0;
};

// One internal-resolution preset: its key in files (matched without regard
// to ASCII case), the label players see, and its resolution code.
struct PsxIrPreset {
  const char* key;
  const char* label;
  int32_t code;
};
extern const PsxIrPreset k_psx_ir_presets[41];

// The resolution code of a text: a preset key (any ASCII case; "auto" only
// when `allow_auto`) or 2..8640 decimal digits. False for anything else.
bool resolution_code_from_text(const std::string& text, bool allow_auto, int32_t& code);

// "nearest" 0, "bilinear" 1, "sharp" 2, "bicubic" 3 (exact case); false and
// `out` unchanged for any other text.
bool video_fmv_filter_parse(const std::string& text, int32_t& out);

// A TOML integer or float as a double; any other type raises the TOML
// library's type error, a missing key its key error.
double toml_number(const toml::value& table, const char* key);

// "W:H" with both parts in 1..99 and a ratio from 4:3 to 32:9; the parts are
// kept unreduced. False with the outputs unchanged otherwise.
bool parse_aspect_ratio(const std::string& text, int32_t& width, int32_t& height);

// game.toml's pad-mode names: "analog" 1, "digital" 2 (any case), "hybrid"
// throws, anything else gives `fallback`.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);
// settings.toml's pad-mode names: "analog" and "hybrid" 1, "digital" 2,
// "negcon" 3 (any case), anything else gives `fallback`. Never throws.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
// 2 "digital", 3 "negcon", every other code "analog".
const char* pad_mode_to_string(int32_t code);

namespace config_read {
// Reads [video], [launcher], [audio] and [controller] (in that order) into
// `rt`; used by parse_runtime_block after [timing].
void read_video_family(const toml::value& root, const std::filesystem::path& project_root, RuntimeConfig& rt);
}  // namespace config_read

// Reads the runtime family of tables from a parsed game.toml. Throws
// std::runtime_error (or the TOML library's type and key errors) on the first
// bad key; never returns a partly filled record.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

}  // namespace KelvantorV4
