// The mod runtime's process-wide record and the small setters and getters
// around it.
#include "mods/mod_runtime_state.h"

#include <optional>

#include "mods/kelvantor_plugin.h"
#include "mods/mod_plan.h"
#include "netplay/netplay.h"

namespace KelvantorV4 {

namespace {

std::optional<ModPackageManager> offline_manager_before_netplay;
std::string session_plan_fp;
bool netplay_lobby_view = false;
bool netplay_content_negotiation_enabled = false;
ModMountedDiscPath mounted_disc_path_resolver = nullptr;
ModMountedDiscIndex mounted_disc_index = nullptr;
ModDiscRequestProvider disc_request_provider = nullptr;
const ModResolution::Plugin *disc_request_owner = nullptr;
void (*g_progress_hook)() = nullptr;
std::map<std::string, std::string> live_option_values;

}  // namespace

RuntimeMods &mod_runtime_state() {
  static RuntimeMods state;
  return state;
}

void mod_runtime_clear_disc_additions(RuntimeMods &s) {
  s.disc_extents.clear();
  s.disc_file_patches.clear();
  s.disc_file_data.clear();
  s.audio_tracks.clear();
  s.base_sector_count = 0;
}

ModDiscRequestProvider mod_runtime_disc_request_provider() { return disc_request_provider; }
const ModResolution::Plugin *mod_runtime_disc_request_owner() { return disc_request_owner; }
ModMountedDiscPath mod_runtime_mounted_disc_path_callback() { return mounted_disc_path_resolver; }
ModMountedDiscIndex mod_runtime_mounted_disc_index_callback() { return mounted_disc_index; }
void (*mod_runtime_progress_hook())() { return g_progress_hook; }

bool mod_runtime_holds_offline_store() { return offline_manager_before_netplay.has_value(); }
void mod_runtime_hold_offline_store(ModPackageManager store) { offline_manager_before_netplay = std::move(store); }
void mod_runtime_take_offline_store(ModPackageManager &into) {
  if (!offline_manager_before_netplay) return;
  into = std::move(*offline_manager_before_netplay);
  offline_manager_before_netplay.reset();
}
const ModPackageManager *mod_runtime_offline_store() {
  return offline_manager_before_netplay ? &*offline_manager_before_netplay : nullptr;
}
// Start-up's step: the copy of a netplay session is dropped.
void mod_runtime_drop_offline_store() { offline_manager_before_netplay.reset(); }

void mod_runtime_set_session_plan_fp(const std::string &fingerprint) { session_plan_fp = fingerprint; }
const std::string &mod_runtime_session_plan_fp() { return session_plan_fp; }
void mod_runtime_set_netplay_lobby_view(bool on) { netplay_lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return netplay_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool on) { netplay_content_negotiation_enabled = on; }
bool mod_runtime_netplay_content_negotiation() { return netplay_content_negotiation_enabled; }

std::map<std::string, std::string> &mod_runtime_live_option_values() { return live_option_values; }
void reset_live_option_overrides() { live_option_values.clear(); }

// Start-up's first step: no provider, no owner, no mounted-disc resolver.
void mod_runtime_clear_disc_hooks() {
  disc_request_provider = nullptr;
  disc_request_owner = nullptr;
  mounted_disc_path_resolver = nullptr;
  mounted_disc_index = nullptr;
}

const std::filesystem::path &mod_runtime_root() { return mod_runtime_state().manager.root; }

std::string mod_texture_pack_folder_name(const std::string &game_id) {
  std::string name = game_id;
  for (char &c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    if (!keep) c = '_';
  }
  return name.empty() ? "game" : name;
}

}  // namespace KelvantorV4

extern "C" {

void psx_mod_set_disc_request_provider(int (*provider)(uintptr_t request)) {
  using namespace KelvantorV4;
  if (!provider) {
    disc_request_provider = nullptr;
    disc_request_owner = nullptr;
    return;
  }
  const RuntimeMods &s = mod_runtime_state();
  if (!s.initialized || !s.plan.ok || !s.activating || !s.callback_plugin || s.own_features_plan ||
      psx_netplay_active())
    return;
  disc_request_provider = provider;
  disc_request_owner = s.callback_plugin;
}

void mod_runtime_set_mounted_disc_resolver(const char *(*path)(void), long (*index)(void)) {
  KelvantorV4::mounted_disc_path_resolver = path;
  KelvantorV4::mounted_disc_index = index;
}

void mod_runtime_set_progress_hook(void (*hook)(void)) { KelvantorV4::g_progress_hook = hook; }

}  // extern "C"
