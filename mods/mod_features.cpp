// Feature switches and option changes (shared by the launcher's provider and
// the in-game menu's pause service), the texture-pack guard, live option
// changes through plugins' option-changed callbacks, and the option and
// resource reads of plugins and the host.
#include "mods/mod_features.h"
#include "mods/mod_hook_tables.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "mods/host_enh.h"
#include "mods/mod_netplay.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "netplay/netplay.h"
#include "textures/gpu_hd_textures.h"

namespace KelvantorV4 {

namespace {

struct PackVerdict {
  bool ok = false;
  std::string message;
};

// Texture game id, '\n', path -> the validator's verdict and message.
std::map<std::string, PackVerdict> &pack_verdicts() {
  static std::map<std::string, PackVerdict> verdicts;
  return verdicts;
}

using OptionChanged = int (*)(const char *, const char *);
std::map<std::string, OptionChanged> &option_changed_plugins() {
  static std::map<std::string, OptionChanged> plugins;
  return plugins;
}

uint32_t s_vsync_forced_off = 0;

std::set<std::string> &vsync_forced_features() {
  static std::set<std::string> keys;
  return keys;
}

PackVerdict validate_pack(const std::string &texture_game_id, const std::string &path) {
  char out[4096] = {0};
  char message[1024] = {0};
  PackVerdict v;
  v.ok = gpu_hd_textures_validate_install(path.c_str(), texture_game_id.c_str(), out, sizeof out, message,
                                          sizeof message) != 0;
  v.message = message;
  return v;
}

bool plan_ready(const RuntimeMods &s) { return s.initialized && s.plan.ok; }

bool plan_has_plugin(const RuntimeMods &s, const char *package, const char *feature) {
  for (const ModResolution::Plugin &p : s.plan.plugins)
    if (p.package_id == package && p.feature_id == feature) return true;
  return false;
}

// Copies a non-empty value that fits with its NUL; else an empty text.
int copy_out(const std::string &value, char *out, size_t size) {
  if (value.empty() || value.size() + 1 > size) return 0;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

}  // namespace

std::string live_option_key(const std::string &package, const std::string &feature, const std::string &option) {
  return package + '\x1f' + feature + '\x1f' + option;
}

bool mod_runtime_vsync_forced(const std::string &package, const std::string &feature) {
  return vsync_forced_features().count(package + "/" + feature) != 0;
}

bool mod_runtime_save_selection(std::string *error) {
  if (const ModPackageManager *offline = mod_runtime_offline_store()) return offline->save_state(error);
  return mod_runtime_state().manager.save_state(error);
}

int launcher_plan_refresh(bool ok, const std::string &error) {
  RuntimeMods &s = mod_runtime_state();
  if (!ok) {
    s.last_error = error;
    return 0;
  }
  std::string why;
  if (!mod_runtime_save_selection(&why)) {
    s.last_error = why;
    return 0;
  }
  if (!s.measured_disc_path.empty())
    s.last_resolution = s.manager.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, true);
  else
    s.last_resolution = ModResolution();
  s.last_error.clear();
  return 1;
}

bool texture_install_status(const std::string &texture_game_id, const std::string &path, std::string *message) {
  const std::string key = texture_game_id + "\n" + path;
  auto &verdicts = pack_verdicts();
  auto it = verdicts.find(key);
  if (it == verdicts.end()) it = verdicts.insert_or_assign(key, validate_pack(texture_game_id, path)).first;
  if (message) *message = it->second.message;
  return it->second.ok;
}

void texture_install_status_clear() { pack_verdicts().clear(); }

bool texture_install_check(const ModPackage &package, const std::string &feature, std::string *error, bool force) {
  const ModPackageManager &store = mod_runtime_state().manager;
  if (store.feature_option_value(package.id, feature, "replacements") == "false") return true;
  for (const ModResource &r : package.resources) {
    if (r.feature != feature || r.texture_game_id.empty()) continue;
    const std::string path = store.feature_resource_path(package.id, feature, r.id);
    const std::string key = r.texture_game_id + "\n" + path;
    auto &verdicts = pack_verdicts();
    auto it = verdicts.find(key);
    if (force || it == verdicts.end())
      it = verdicts.insert_or_assign(key, validate_pack(r.texture_game_id, path)).first;
    if (!it->second.ok) {
      if (error) *error = it->second.message;
      return false;
    }
  }
  return true;
}

int feature_enable_impl(const char *package, const char *feature, int enabled) {
  if (!package || !feature) return 0;
  RuntimeMods &s = mod_runtime_state();
  const ModFeature *f = s.manager.selected_feature(package, feature);
  const ModPackage *p = s.manager.selected_package(package);
  if (enabled && p) {
    std::string why;
    if (!texture_install_check(*p, feature, &why, false)) {
      s.last_error = why;
      return 0;
    }
  }
  std::string error;
  const bool ok = f && f->legacy ? s.manager.set_enabled(package, enabled != 0, &error)
                                 : s.manager.set_feature_enabled(package, feature, enabled != 0, &error);
  return launcher_plan_refresh(ok, error);
}

int feature_set_option_impl(const char *package, const char *feature, const char *option, const char *value) {
  if (!package || !feature || !option || !value) return 0;
  RuntimeMods &s = mod_runtime_state();
  const ModFeature *f = s.manager.selected_feature(package, feature);
  std::string error;
  bool ok = false;
  if (f && f->legacy) {
    ok = s.manager.set_option(package, option, value, &error);
  } else {
    if (std::strcmp(option, "replacements") == 0 && std::strcmp(value, "true") == 0) {
      if (const ModPackage *p = s.manager.selected_package(package)) {
        for (const ModResource &r : p->resources) {
          if (r.feature != feature || r.texture_game_id.empty()) continue;
          const PackVerdict v = validate_pack(r.texture_game_id, s.manager.feature_resource_path(package, feature, r.id));
          if (!v.ok) {
            s.last_error = v.message;
            return 0;
          }
        }
      }
    }
    ok = s.manager.set_feature_option(package, feature, option, value, &error);
  }
  return launcher_plan_refresh(ok, error);
}

bool feat_csv_wants(const char *list, const std::string &feature) {
  if (!list || !*list) return true;
  const std::string text = list;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string token = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (token.substr(0, token.find('=')) == feature) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace KelvantorV4

using namespace KelvantorV4;

extern "C" {

int psx_mod_feature_selected(const char *package, const char *feature) {
  if (!package || !feature) return 0;
  const RuntimeMods &s = mod_runtime_state();
  return s.initialized && s.manager.feature_enabled(package, feature) ? 1 : 0;
}

int psx_mod_feature_active(const char *package, const char *feature) {
  if (!package || !feature) return 0;
  const RuntimeMods &s = mod_runtime_state();
  return plan_ready(s) && plan_has_plugin(s, package, feature) ? 1 : 0;
}

int psx_mod_feature_enable(const char *package, const char *feature, int on) {
  return feature_enable_impl(package, feature, on);
}

int psx_mod_feature_set_option(const char *package, const char *feature, const char *option, const char *value) {
  return feature_set_option_impl(package, feature, option, value);
}

int psx_mod_register_option_changed_plugin(const char *plugin_id, int (*callback)(const char *, const char *)) {
  if (!plugin_id || !*plugin_id || !callback) return 0;
  option_changed_plugins()[plugin_id] = callback;
  return 1;
}

int psx_mod_option_live_capable(const char *package, const char *feature) {
  if (!package || !feature) return 0;
  const RuntimeMods &s = mod_runtime_state();
  if (!plan_ready(s)) return 0;
  const auto &callbacks = option_changed_plugins();
  for (const ModResolution::Plugin &p : s.plan.plugins)
    if (p.package_id == package && p.feature_id == feature && callbacks.count(p.plugin_id)) return 1;
  return 0;
}

int psx_mod_option_live_host_only(const char *package, const char *feature) {
  if (!package || !feature) return 0;
  const RuntimeMods &s = mod_runtime_state();
  if (!plan_ready(s)) return 0;
  bool any = false;
  for (const ModResolution::Plugin &p : s.plan.plugins) {
    if (p.package_id != package || p.feature_id != feature) continue;
    if (!p.host_only) return 0;
    any = true;
  }
  return any ? 1 : 0;
}

int psx_mod_set_option_live(const char *package, const char *feature, const char *option, const char *value) {
  if (!package || !feature || !option || !value) return 0;
  if (psx_netplay_active() && !mod_runtime_feature_host_only(package, feature)) return -1;
  RuntimeMods &s = mod_runtime_state();
  if (!plan_ready(s) || !plan_has_plugin(s, package, feature) || !psx_mod_option_live_capable(package, feature))
    return 0;
  auto &overrides = mod_runtime_live_option_values();
  const std::string key = live_option_key(package, feature, option);
  std::optional<std::string> previous;
  if (auto it = overrides.find(key); it != overrides.end()) previous = it->second;
  overrides[key] = value;

  const auto &callbacks = option_changed_plugins();
  bool accepted = false;
  for (const ModResolution::Plugin &p : s.plan.plugins) {
    if (p.package_id != package || p.feature_id != feature) continue;
    const auto cb = callbacks.find(p.plugin_id);
    if (cb == callbacks.end()) continue;
    ModCallScope scope(&p, nullptr);
    if (cb->second(option, value) != 0) accepted = true;
  }
  if (accepted) return 1;
  if (previous) overrides[key] = *previous;
  else overrides.erase(key);
  return 0;
}

int psx_mod_option_value(const char *package, const char *feature, const char *option, char *buffer,
                         unsigned capacity) {
  if (buffer && capacity) buffer[0] = '\0';
  if (!package || !feature || !option || !buffer || !capacity) return 0;
  const RuntimeMods &s = mod_runtime_state();
  if (!plan_ready(s)) return 0;
  const auto &overrides = mod_runtime_live_option_values();
  if (!overrides.empty()) {
    const auto it = overrides.find(live_option_key(package, feature, option));
    if (it != overrides.end()) return copy_out(it->second, buffer, capacity);
  }
  return copy_out(s.manager.feature_option_value(s.plan, package, feature, option), buffer, capacity);
}

int psx_mod_current_option_value(const char *option, char *buffer, unsigned capacity) {
  if (buffer && capacity) buffer[0] = '\0';
  const ModResolution::Plugin *p = mod_runtime_state().callback_plugin;
  if (!p) return 0;
  return psx_mod_option_value(p->package_id.c_str(), p->feature_id.c_str(), option, buffer, capacity);
}

int psx_mod_current_resource_path(const char *resource, char *buffer, int capacity) {
  if (buffer && capacity > 0) buffer[0] = '\0';
  if (!resource || !*resource || !buffer || capacity <= 0) return 0;
  const RuntimeMods &s = mod_runtime_state();
  const ModResolution::Plugin *p = s.callback_plugin;
  if (!s.initialized || !p || !s.plan.ok) return 0;
  for (const ModResolution::Resource &r : s.plan.resources) {
    if (r.package_id != p->package_id || r.feature_id != p->feature_id || r.resource_id != resource) continue;
    return copy_out(r.path, buffer, size_t(capacity));
  }
  return 0;
}

int psx_mod_save_selection(void) {
  RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) return 0;
  std::string error;
  if (!mod_runtime_save_selection(&error)) {
    std::fprintf(stderr, "kelvantor: mods: could not save state.toml: %s\n", error.c_str());
    return 0;
  }
  return 1;
}

void mod_runtime_note_vsync_forced_off(void) {
  ++s_vsync_forced_off;
  const ModResolution::Plugin *p = mod_runtime_state().callback_plugin;
  if (!p || p->package_id.empty() || p->feature_id.empty()) return;
  const std::string key = p->package_id + "/" + p->feature_id;
  if (!vsync_forced_features().insert(key).second) return;
  const ModFeature *f = mod_runtime_state().manager.selected_feature(p->package_id, p->feature_id);
  if (f && f->vsync_off) return;
  std::printf("kelvantor: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
              "the launcher can show that only from now on, not before the first session\n",
              key.c_str());
  std::fflush(stdout);
}

}  // extern "C"

uint32_t mod_runtime_vsync_forced_off_count() { return s_vsync_forced_off; }
