// The mod runtime's one process-wide record and the smaller process-wide
// state around it. Commit, installation, activation, the disc view and the
// netplay commits read and change these; start-up (mod_runtime_initialize)
// empties them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods/mod_resolution.h"

struct CPUState;

namespace KelvantorV4 {

struct RuntimeMods {
  // One appended run of Mode-2 data sectors past the end of the base disc.
  struct DiscExtent {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    const uint8_t *data = nullptr;  // sector_count x 2,336 bytes, not owned
  };
  // Byte patch of the disc's user-data space (LBA x 2,048 + byte).
  struct DerivedDiscPatch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  // One CD-audio track of the plan.
  struct AudioTrack {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    uint32_t stock_lba = 0;
    const uint8_t *pcm = nullptr;  // sector_count x 2,352 bytes, or null
  };

  std::vector<DiscExtent> disc_extents;
  std::vector<DerivedDiscPatch> disc_file_patches;
  std::vector<std::vector<uint8_t>> disc_file_data;
  std::vector<AudioTrack> audio_tracks;
  uint32_t base_sector_count = 0;
  bool activating = false;
  ModPackageManager manager;
  ModResolution plan;
  ModResolution last_resolution;
  std::map<uint32_t, std::vector<size_t>> raw_write_index;
  std::map<uint32_t, std::vector<size_t>> user_write_index;
  std::map<uint32_t, std::vector<size_t>> raw_overlay_index;
  std::map<uint32_t, std::vector<size_t>> user_overlay_index;
  std::string game_id;
  std::string last_error;
  std::string disc_content_sha256;
  std::string measured_disc_digest;
  std::string measured_disc_path;
  std::string effective_disc_path;
  uint32_t game_entry_pc = 0;
  bool initialized = false;
  bool plan_installed = false;
  bool main_writes_applied = false;
  bool disc_patches_enabled = false;
  bool disc_plan_rejected = false;
  bool own_features_plan = false;
  const ModResolution::Plugin *callback_plugin = nullptr;
  CPUState *callback_cpu = nullptr;
  bool callback_finish_requested = false;
};

// The record, constructed on first use.
RuntimeMods &mod_runtime_state();
// Empties the disc additions plugins made (extents, file patches and their
// data, audio tracks) and forgets the base disc's sector count.
void mod_runtime_clear_disc_additions(RuntimeMods &s);

// The disc-request provider of a plan plugin and the plugin that set it.
using ModDiscRequestProvider = int (*)(uintptr_t request);
ModDiscRequestProvider mod_runtime_disc_request_provider();
const ModResolution::Plugin *mod_runtime_disc_request_owner();

// The mounted-disc resolver the host registered (null when none).
using ModMountedDiscPath = const char *(*)();
using ModMountedDiscIndex = long (*)();
ModMountedDiscPath mod_runtime_mounted_disc_path_callback();
ModMountedDiscIndex mod_runtime_mounted_disc_index_callback();

// The progress hook the session boot installed (null when none).
void (*mod_runtime_progress_hook())();

// Whether an offline copy of the package store is held while a netplay plan
// replaces it, and holding one (the netplay commits do).
bool mod_runtime_holds_offline_store();
void mod_runtime_hold_offline_store(ModPackageManager store);
// Moves the held copy into `into` and holds none; nothing when none is held.
void mod_runtime_take_offline_store(ModPackageManager &into);
// The held copy, or null.
const ModPackageManager *mod_runtime_offline_store();

void mod_runtime_drop_offline_store();

bool mod_runtime_netplay_lobby_view();
// Clears the disc-request provider, its owner and the mounted-disc resolver.
void mod_runtime_clear_disc_hooks();

// The live option values changed while a session runs, by
// live_option_key (package, 0x1F, feature, 0x1F, option); start-up, plan
// installation and the netplay reset empty them.
std::map<std::string, std::string> &mod_runtime_live_option_values();

// The texture-pack folder name of a game id: every character that is not a
// letter, digit, '-' or '_' becomes '_'; an empty id gives "game".
std::string mod_texture_pack_folder_name(const std::string &game_id);

// Fills every field start-up clears with something (tests only), so a test
// can see start-up leave none of it.
void mod_runtime_fill_for_tests();

}  // namespace KelvantorV4
