// The mod runtime's provider table for the launcher: the store's packages,
// versions, options, features, resources and diagnostics as the launcher's
// fixed records, and the changes the Mods pages make. Every change to the
// stored selection ends in the launcher plan refresh (save the selection,
// resolve the launcher plan again). Getters never write the last error.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cdrom/disc_launch.h"
#include "core/process.h"
#include "launcher/launcher_mod_provider.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_features.h"
#include "mods/mod_install.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "textures/gpu_hd_textures.h"

namespace KelvantorV4 {

namespace {

// Copies `src` into a fixed field, cut to fit and always NUL-terminated.
template <size_t N>
void put(char (&dst)[N], const std::string &src) {
  const size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

ModPackageManager &store() { return mod_runtime_state().manager; }

bool package_in_use(const ModPackage &p) {
  for (const ModFeature &f : p.features)
    if (store().feature_enabled(p.id, f.id) || store().feature_implicitly_enabled(p.id, f.id)) return true;
  return false;
}

bool package_has_enabled_feature(const ModPackage &p) {
  for (const ModFeature &f : p.features)
    if (store().feature_enabled(p.id, f.id)) return true;
  return false;
}

std::string selected_value(const ModPackage &p, const ModOption &o) {
  const auto it = store().selections.find(p.id);
  if (it != store().selections.end()) {
    const auto v = it->second.values.find(o.id);
    if (v != it->second.values.end()) return v->second;
  }
  return o.default_value;
}

bool option_is_disabled(const ModPackage &p, const ModOption &o) {
  if (o.disabled_by.empty()) return false;
  for (const ModOption &by : p.options)
    if (by.feature == o.feature && by.id == o.disabled_by) return selected_value(p, by) == "true";
  return false;
}

void fill_links(const ModPackage &p, TarvicLauncherCModAuthorLink (&links)[8], int32_t &count) {
  count = 0;
  for (const ModAuthorLink &l : p.author_links) {
    if (count == 8) break;
    put(links[count].label, l.name);
    put(links[count].url, l.url);
    ++count;
  }
}

void fill_option(const ModPackage &p, const ModOption &o, const std::string &value, TarvicLauncherCModOption *out) {
  std::memset(out, 0, sizeof *out);
  put(out->id, o.id);
  put(out->label, o.label);
  put(out->description, o.description);
  put(out->group, o.group);
  put(out->value, value);
  put(out->default_value, o.default_value);
  out->kind = o.type == ModOptionType::boolean ? 0 : o.type == ModOptionType::choice ? 1 : 2;
  out->min = o.min;
  out->max = o.max;
  out->step = o.step;
  out->choice_count = int32_t(o.choices.size());
  out->disabled = option_is_disabled(p, o) ? 1 : 0;
}

int fill_choice(const ModOption &o, int index, TarvicLauncherCModChoice *out) {
  if (index < 0 || size_t(index) >= o.choices.size()) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->value, o.choices[size_t(index)].value);
  put(out->label, o.choices[size_t(index)].label);
  return 1;
}

// The lobby view of a loading profile lists only the profile's loading
// features.
bool feature_listed(const std::string &package, const std::string &feature) {
  if (!mod_runtime_netplay_lobby_view()) return true;
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  if (!profile || !profile->loading_plugin) return true;
  return psx_mod_netplay_loading_feature(package.c_str(), feature.c_str()) != 0;
}

// The index-th listed feature of every selected package, in id then
// manifest order; `count` receives the total when index is negative.
bool nth_feature(int index, const ModPackage **package, const ModFeature **feature, int *count) {
  int n = 0;
  for (const auto &[id, versions] : store().packages) {
    const ModPackage *p = store().selected_package(id);
    if (!p) continue;
    for (const ModFeature &f : p->features) {
      if (!feature_listed(p->id, f.id)) continue;
      if (n++ == index) {
        *package = p;
        *feature = &f;
        return true;
      }
    }
  }
  if (count) *count = n;
  return false;
}

bool diagnostic_matches(const ModResolution::Diagnostic &d, const char *package, const char *feature) {
  return (d.package_id == package && d.feature_id == feature) ||
         (d.other_package_id == package && d.other_feature_id == feature);
}

const ModResolution::Diagnostic *nth_diagnostic(const char *package, const char *feature, int index, int *count) {
  int n = 0;
  for (const ModResolution::Diagnostic &d : mod_runtime_state().last_resolution.diagnostics) {
    if (!diagnostic_matches(d, package, feature)) continue;
    if (n++ == index) return &d;
  }
  if (count) *count = n;
  return nullptr;
}

bool listed_resource(const ModPackage &p, const ModResource &r, const char *feature) {
  return r.feature == feature && !r.hidden && store().feature_resource_active(p.id, r.feature, r.id);
}

const ModResource *nth_resource(const ModPackage &p, const char *feature, int index, int *count) {
  int n = 0;
  for (const ModResource &r : p.resources) {
    if (!listed_resource(p, r, feature)) continue;
    if (n++ == index) return &r;
  }
  if (count) *count = n;
  return nullptr;
}

bool path_present(const std::string &path, const std::string &format) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  return format == "folder" || format == "directory" ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// --- Package operations ---

int provider_package_count(void *) { return int(store().packages.size()); }

int provider_package_get(void *, int index, TarvicLauncherCModPackage *out) {
  if (!out || index < 0 || size_t(index) >= store().packages.size()) return 0;
  auto it = store().packages.begin();
  std::advance(it, index);
  const ModPackage *p = store().selected_package(it->first);
  if (!p) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->id, p->id);
  put(out->version, p->version);
  put(out->name, p->name);
  put(out->author, p->author);
  fill_links(*p, out->links, out->link_count);
  put(out->description, p->description);
  put(out->license, p->license);
  put(out->source_name, p->source_name);
  put(out->source_url, p->source_url);
  out->has_enabled_feature = package_has_enabled_feature(*p) ? 1 : 0;
  out->option_count = int32_t(p->options.size());
  out->removable = p->origin == ModPackageOrigin::installed && !package_in_use(*p) ? 1 : 0;
  return 1;
}

int provider_option_get(void *, const char *package_id, int index, TarvicLauncherCModOption *out) {
  if (!package_id || !out || index < 0) return 0;
  const ModPackage *p = store().selected_package(package_id);
  if (!p || size_t(index) >= p->options.size()) return 0;
  const ModOption &o = p->options[size_t(index)];
  fill_option(*p, o, selected_value(*p, o), out);
  return 1;
}

int provider_choice_get(void *, const char *package_id, const char *option_id, int index,
                        TarvicLauncherCModChoice *out) {
  if (!package_id || !option_id || !out || index < 0) return 0;
  const ModPackage *p = store().selected_package(package_id);
  if (!p) return 0;
  for (const ModOption &o : p->options)
    if (o.id == option_id) return fill_choice(o, index, out);
  return 0;
}

int provider_version_count(void *, const char *package_id) {
  if (!package_id) return 0;
  const auto it = store().packages.find(package_id);
  return it == store().packages.end() ? 0 : int(it->second.size());
}

int provider_version_get(void *, const char *package_id, int index, TarvicLauncherCModVersion *out) {
  if (!package_id || !out || index < 0) return 0;
  const auto it = store().packages.find(package_id);
  if (it == store().packages.end() || size_t(index) >= it->second.size()) return 0;
  auto v = it->second.begin();
  std::advance(v, index);
  const ModPackage *selected = store().selected_package(package_id);
  const bool is_selected = selected && selected->version == v->first;
  std::memset(out, 0, sizeof *out);
  put(out->version, v->first);
  out->selected = is_selected ? 1 : 0;
  out->removable = is_selected && package_in_use(*selected)          ? 0
                   : v->second.origin == ModPackageOrigin::installed ? 1
                                                                     : 0;
  return 1;
}

int provider_install(void *, const char *archive_path) {
  if (!archive_path) return 0;
  ModPackageManager &m = store();
  std::string id, version, error;
  // Before start-up named a mods folder there is no store to install into.
  if (m.root.empty()) return launcher_plan_refresh(false, "mods are not available");
  if (!m.install_archive(archive_path, &id, &version, &error)) return launcher_plan_refresh(false, error);
  if (!m.scan(&error)) return launcher_plan_refresh(false, error);
  const bool ok = m.select_version(id, version, &error);
  return launcher_plan_refresh(ok, error);
}

int provider_remove(void *, const char *package_id, const char *version) {
  if (!package_id || !version) return 0;
  std::string error;
  const bool ok = store().remove_version(package_id, version, &error);
  return launcher_plan_refresh(ok, error);
}

int provider_enable(void *, const char *package_id, int enabled) {
  if (!package_id) return 0;
  std::string error;
  const bool ok = store().set_enabled(package_id, enabled != 0, &error);
  return launcher_plan_refresh(ok, error);
}

int provider_select(void *, const char *package_id, const char *version) {
  if (!package_id || !version) return 0;
  std::string error;
  const bool ok = store().select_version(package_id, version, &error);
  return launcher_plan_refresh(ok, error);
}

int provider_set_option(void *, const char *package_id, const char *option_id, const char *value) {
  if (!package_id || !option_id || !value) return 0;
  std::string error;
  const bool ok = store().set_option(package_id, option_id, value, &error);
  return launcher_plan_refresh(ok, error);
}

int provider_commit(void *, const char *disc_path) {
  LaunchTimingMark timing(HostLaunchStage::provider_commit, "", "");
  std::string error;
  if (!mod_runtime_prepare_for_launcher(disc_path ? disc_path : "", error, ModProgressCallback())) {
    mod_runtime_state().last_error = error;
    return 0;
  }
  mod_runtime_state().last_error.clear();
  timing.set_success(true);
  return 1;
}

int provider_commit_netplay(void *, const char *disc_path) {
  LaunchTimingMark timing(HostLaunchStage::provider_netplay_commit, "", "");
  const std::string disc = disc_path ? disc_path : "";
  std::string error;
  bool ok = required_disc_content_matches(disc, required_disc_sha256(), &error, required_disc_fps());
  if (ok) {
    if (psx_mod_netplay_profile()) ok = mod_runtime_commit_netplay(disc, error);
    else if (mod_runtime_netplay_content_negotiation()) ok = mod_runtime_commit_for_netplay(disc, error);
    else ok = (mod_runtime_clear_for_netplay(&error), true);
  }
  if (!ok) {
    mod_runtime_state().last_error = error;
    return 0;
  }
  mod_runtime_state().last_error.clear();
  timing.set_success(true);
  return 1;
}

const char *provider_error(void *) { return mod_runtime_state().last_error.c_str(); }

// --- Features ---

int provider_feature_count(void *) {
  const ModPackage *p = nullptr;
  const ModFeature *f = nullptr;
  int count = 0;
  nth_feature(-1, &p, &f, &count);
  return count;
}

int provider_feature_get(void *, int index, TarvicLauncherCModFeature *out) {
  if (!out || index < 0) return 0;
  const ModPackage *p = nullptr;
  const ModFeature *f = nullptr;
  if (!nth_feature(index, &p, &f, nullptr)) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->id, f->id);
  put(out->package_id, p->id);
  put(out->package_version, p->version);
  put(out->package_name, p->name);
  put(out->name, f->name);
  put(out->author, f->author.empty() ? p->author : f->author);
  fill_links(*p, out->links, out->link_count);
  put(out->description, f->description);
  put(out->source_name, p->source_name);
  put(out->source_url, p->source_url);
  put(out->group, f->group);
  out->hidden = f->hidden ? 1 : 0;
  out->quick_visible = store().quick_visible(p->id, f->id) ? 1 : 0;
  const int32_t channel = int32_t(f->channel);
  if (channel >= 0 && channel <= 2) out->channel = channel;
  out->enabled = store().feature_enabled(p->id, f->id) ? 1 : 0;
  out->vsync_off = f->vsync_off || mod_runtime_vsync_forced(p->id, f->id) ? 1 : 0;
  int options = 0;
  for (const ModOption &o : p->options) options += o.feature == f->id ? 1 : 0;
  out->option_count = options;
  if (const ModResolution::Diagnostic *d = nth_diagnostic(p->id.c_str(), f->id.c_str(), 0, nullptr)) {
    out->has_diagnostic = 1;
    put(out->diagnostic, d->message);
  }
  return 1;
}

const ModOption *nth_feature_option(const ModPackage &p, const char *feature, int index) {
  for (const ModOption &o : p.options)
    if (o.feature == feature && index-- == 0) return &o;
  return nullptr;
}

int provider_feature_option_get(void *, const char *package_id, const char *feature_id, int index,
                                TarvicLauncherCModOption *out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  const ModPackage *p = store().selected_package(package_id);
  const ModOption *o = p ? nth_feature_option(*p, feature_id, index) : nullptr;
  if (!o) return 0;
  fill_option(*p, *o, store().feature_option_value(package_id, feature_id, o->id), out);
  return 1;
}

int provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id,
                                int index, TarvicLauncherCModChoice *out) {
  if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
  const ModPackage *p = store().selected_package(package_id);
  if (!p) return 0;
  for (const ModOption &o : p->options)
    if (o.feature == feature_id && o.id == option_id) return fill_choice(o, index, out);
  return 0;
}

int provider_feature_enable(void *, const char *package_id, const char *feature_id, int enabled) {
  return feature_enable_impl(package_id, feature_id, enabled);
}

int provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id,
                                const char *value) {
  return feature_set_option_impl(package_id, feature_id, option_id, value);
}

int provider_diagnostic_count(void *, const char *package_id, const char *feature_id) {
  if (!package_id || !feature_id) return 0;
  int count = 0;
  nth_diagnostic(package_id, feature_id, -1, &count);
  return count;
}

int provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int index,
                            TarvicLauncherCModDiagnostic *out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  const ModResolution::Diagnostic *d = nth_diagnostic(package_id, feature_id, index, nullptr);
  if (!d) return 0;
  std::memset(out, 0, sizeof *out);
  out->severity = 2;
  put(out->message, d->message);
  const bool first = d->package_id == package_id && d->feature_id == feature_id;
  put(out->other_package, first ? d->other_package_id : d->package_id);
  put(out->other_feature, first ? d->other_feature_id : d->feature_id);
  return 1;
}

int provider_feature_resource_count(void *, const char *package_id, const char *feature_id) {
  if (!package_id || !feature_id) return 0;
  const ModPackage *p = store().selected_package(package_id);
  if (!p) return 0;
  int count = 0;
  nth_resource(*p, feature_id, -1, &count);
  return count;
}

int provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int index,
                                  TarvicLauncherCModResource *out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  const ModPackage *p = store().selected_package(package_id);
  const ModResource *r = p ? nth_resource(*p, feature_id, index, nullptr) : nullptr;
  if (!r) return 0;
  const std::string path = store().feature_resource_path(package_id, feature_id, r->id);
  const bool present = path_present(path, r->format);
  std::memset(out, 0, sizeof *out);
  put(out->id, r->id);
  put(out->label, r->label);
  put(out->description, r->description);
  put(out->path, path);
  put(out->file_patterns, r->file_patterns);
  put(out->file_description, r->file_description);
  put(out->format, r->format);
  out->required = r->required ? 1 : 0;
  put(out->status, path.empty() ? "Not selected" : present ? "Selected" : "Selected path is missing");
  out->valid = present ? 1 : 0;
  if (!r->texture_game_id.empty()) {
    std::string message;
    out->valid = texture_install_status(r->texture_game_id, path, &message) ? 1 : 0;
    put(out->status, message);
  }
  return 1;
}

int provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id, const char *resource_id,
                                       const char *path) {
  if (!package_id || !feature_id || !resource_id || !path) return 0;
  std::string chosen = path;
  const ModPackage *p = store().selected_package(package_id);
  if (!chosen.empty() && p) {
    for (const ModResource &r : p->resources) {
      if (r.feature != feature_id || r.id != resource_id || r.texture_game_id.empty()) continue;
      texture_install_status_clear();
      if (store().feature_option_value(package_id, feature_id, "replacements") == "false") break;
      char accepted[4096] = {0};
      char message[1024] = {0};
      if (!gpu_hd_textures_validate_install(chosen.c_str(), r.texture_game_id.c_str(), accepted, sizeof accepted,
                                            message, sizeof message)) {
        mod_runtime_state().last_error = message;
        return 0;
      }
      chosen = accepted;
      break;
    }
  }
  std::string error;
  const bool ok = store().set_feature_resource_path(package_id, feature_id, resource_id, chosen, &error);
  return launcher_plan_refresh(ok, error);
}

int provider_feature_set_quick(void *, const char *package_id, const char *feature_id, int visible) {
  if (!package_id || !feature_id) return 0;
  std::string error;
  if (store().set_quick_visible(package_id, feature_id, visible != 0, &error)) return 1;
  mod_runtime_state().last_error = error;
  return 0;
}

TarvicLauncherCModProvider provider = [] {
  TarvicLauncherCModProvider p;
  std::memset(&p, 0, sizeof p);
  p.package_count = provider_package_count;
  p.package_get = provider_package_get;
  p.option_get = provider_option_get;
  p.choice_get = provider_choice_get;
  p.version_count = provider_version_count;
  p.version_get = provider_version_get;
  p.install = provider_install;
  p.remove = provider_remove;
  p.enable = provider_enable;
  p.select = provider_select;
  p.set_option = provider_set_option;
  p.commit = provider_commit;
  p.error = provider_error;
  p.feature_count = provider_feature_count;
  p.feature_get = provider_feature_get;
  p.feature_option_get = provider_feature_option_get;
  p.feature_choice_get = provider_feature_choice_get;
  p.feature_enable = provider_feature_enable;
  p.feature_set_option = provider_feature_set_option;
  p.diagnostic_count = provider_diagnostic_count;
  p.diagnostic_get = provider_diagnostic_get;
  p.commit_netplay = provider_commit_netplay;
  p.feature_resource_count = provider_feature_resource_count;
  p.feature_resource_get = provider_feature_resource_get;
  p.feature_resource_set_path = provider_feature_resource_set_path;
  return p;
}();

}  // namespace

void mod_runtime_set_hide_hidden_features(bool hide) { provider.hide_hidden_features = hide ? 1 : 0; }

const TarvicLauncherCModProvider *mod_runtime_launcher_provider() {
  provider.feature_set_quick = provider_feature_set_quick;
  return &provider;
}

}  // namespace KelvantorV4
