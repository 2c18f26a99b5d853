// The mod runtime's start-up and its package store.
#include "mods/mod_plan.h"

#include <cstdio>
#include <system_error>

#include "cdrom/disc_launch.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/mods_util.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

void print_scan_warnings(const ModPackageManager &store) {
  for (const std::string &line : store.scan_warnings)
    std::fprintf(stderr, "kelvantor: mod manifest ignored: %s\n", line.c_str());
}

const ModResource *find_pack_resource(const ModPackage &package, const std::string &feature) {
  for (const ModResource &r : package.resources)
    if (r.feature == feature && r.id == "pack") return &r;
  return nullptr;
}

// Gives every selected package of this game that uses the texture-pack
// plugin a default pack folder under texture-packs/<game> and makes its
// replacements and dumps folders. Problems are printed and skipped.
void prepare_texture_pack_folders(RuntimeMods &s) {
  const std::string folder = mod_texture_pack_folder_name(s.game_id);
  ModPackageManager &store = s.manager;
  std::vector<std::string> ids;
  for (const auto &[id, versions] : store.packages) ids.push_back(id);
  for (const std::string &id : ids) {
    const ModPackage *package = store.selected_package(id);
    if (!package || !targets_game(*package, s.game_id)) continue;
    for (const ModPlugin &plugin : package->plugins) {
      if (plugin.id != "psx.hd-textures") continue;
      if (!store.feature_resource_path(id, plugin.feature, "pack").empty()) continue;
      const ModResource *pack = find_pack_resource(*package, plugin.feature);
      if (!pack || (pack->format != "folder" && pack->format != "directory")) continue;
      std::string error;
      if (!store.set_generated_feature_resource_default(id, plugin.feature, "pack",
                                                        fs::path("texture-packs") / folder, &error)) {
        std::fprintf(stderr, "kelvantor: texture pack folder: %s\n", error.c_str());
        continue;
      }
      const fs::path path = store.feature_resource_path(id, plugin.feature, "pack");
      std::error_code ec;
      for (const char *sub : {"replacements", "dumps"}) {
        fs::create_directories(path / sub, ec);
        if (ec) break;
      }
      if (ec) std::fprintf(stderr, "kelvantor: texture pack folder: %s\n", ec.message().c_str());
    }
  }
}

}  // namespace

ModPackageManager &mod_runtime_store() { return mod_runtime_state().manager; }

bool mod_runtime_initialize(const fs::path &mods_root, const std::string &game_id, uint32_t game_entry_address,
                            const fs::path &disc_path, std::string &error) {
  mod_runtime_clear_disc_hooks();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods &s = mod_runtime_state();
  mod_runtime_drop_offline_store();
  mod_runtime_set_session_plan_fp("");

  s.manager.set_root({});
  mod_runtime_clear_function_entry_hooks();
  mod_runtime_clear_disc_additions(s);
  psx_mod_clear_function_replacements();

  s.plan = ModResolution();
  s.plan_installed = false;
  reset_live_option_overrides();
  s.last_resolution = ModResolution();
  s.raw_write_index.clear();
  s.user_write_index.clear();
  s.raw_overlay_index.clear();
  s.user_overlay_index.clear();
  s.game_id.clear();
  s.last_error.clear();
  s.disc_content_sha256.clear();
  s.measured_disc_digest.clear();
  s.measured_disc_path.clear();
  s.effective_disc_path.clear();
  s.game_entry_pc = 0;
  s.initialized = false;
  s.main_writes_applied = false;
  s.disc_patches_enabled = false;
  s.disc_plan_rejected = false;
  // Not start-up's to keep either: nothing runs a callback now.
  s.own_features_plan = false;
  s.activating = false;
  s.callback_plugin = nullptr;
  s.callback_cpu = nullptr;
  s.callback_finish_requested = false;

  s.manager.set_root(mods_root);
  s.manager.excluded_package_ids.clear();
  s.game_id = game_id;
  s.game_entry_pc = game_entry_address & 0x1FFFFFFFu;

  // A selection file that cannot be read keeps the mods off, and is never
  // saved over (the store refuses until a load succeeds).
  if (!s.manager.scan(&s.last_error) || !s.manager.load_state(&s.last_error)) {
    error = s.last_error;
    return false;
  }
  print_scan_warnings(s.manager);
  for (const std::string &id : s.manager.dormant_selections())
    std::printf("kelvantor: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
  std::fflush(stdout);

  prepare_texture_pack_folders(s);

  std::string digest_error;
  if (disc_path.empty() || !disc_content_sha256(disc_path.string(), &s.disc_content_sha256, &digest_error)) {
    s.disc_content_sha256.clear();
    s.last_error.clear();
  }
  s.initialized = true;
  return true;
}

const std::string &mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

void mod_runtime_fill_for_tests() {
  RuntimeMods &s = mod_runtime_state();
  static const std::vector<uint8_t> sector(2352, 0xAB);
  static const ModResolution::Plugin plugin{"kv.filled", "kv.filled", "main"};
  s.disc_extents.push_back({1000, 1, sector.data()});
  s.disc_file_patches.push_back({4096, {1, 2, 3}});
  s.disc_file_data.push_back(sector);
  s.audio_tracks.push_back({150, 1, 0, sector.data()});
  s.base_sector_count = 1000;
  s.activating = true;
  s.plan.ok = true;
  s.plan.fingerprint = "filled";
  s.plan.plugins.push_back(plugin);
  s.last_resolution = s.plan;
  s.raw_write_index[1].push_back(0);
  s.user_write_index[2].push_back(0);
  s.raw_overlay_index[3].push_back(0);
  s.user_overlay_index[4].push_back(0);
  s.game_id = "FILLED";
  s.last_error = "filled";
  s.disc_content_sha256 = std::string(64, 'a');
  s.measured_disc_digest = std::string(64, 'b');
  s.measured_disc_path = "/filled.cue";
  s.effective_disc_path = "/filled-derived.bin";
  s.game_entry_pc = 0x10000;
  s.initialized = true;
  s.plan_installed = true;
  s.main_writes_applied = true;
  s.disc_patches_enabled = true;
  s.disc_plan_rejected = true;
  s.own_features_plan = true;
  s.callback_plugin = &plugin;
  s.callback_cpu = reinterpret_cast<CPUState *>(&s);
  s.callback_finish_requested = true;
  mod_runtime_hold_offline_store(s.manager);
  mod_runtime_set_session_plan_fp("filled");
  mod_runtime_live_option_values()["kv.filled/main/o"] = "1";
}

}  // namespace KelvantorV4
