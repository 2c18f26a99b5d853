// The runtime part of the per-title configuration: language choices, runtime
// switches, warm CD routes and guest-timing corrections, read from the
// [localization], [runtime], [morvel_timing] and [timing] tables of game.toml.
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
};

// Reads the runtime family of tables from a parsed game.toml. Throws
// std::runtime_error (or the TOML library's type and key errors) on the first
// bad key; never returns a partly filled record.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

}  // namespace KelvantorV4
