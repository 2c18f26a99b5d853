// The title netplay commit: with a registered title netplay profile a match
// does not use the player's selection; its plan is built from the profile
// alone (the simulation plugin, an optional renderer plugin, and the one
// settings package with its options or the one loading choice) and checked
// against what the room's host offered.
#include <cstdio>

#include "mods/mod_install.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_store_files.h"

namespace KelvantorV4 {

namespace {

bool refuse(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

std::string text_or_empty(const char *text) { return text ? text : ""; }

// Step 6 of the title commit: the loading choice, checked against a room's
// offer, resolved on the loading selection.
bool loading_plan(const PSXModNetplayProfile &profile, const ModRoomOffer *offer, const std::string &disc,
                  ModPackageManager &local, ModResolution &plan, std::string &fingerprint, bool &loading,
                  std::string *error) {
  RuntimeMods &s = mod_runtime_state();
  local = title_loading_selection(s.manager);
  const std::string package = profile.loading_package, feature = profile.loading_feature;
  size_t offered = 0;
  if (offer) {
    offered = offer->packages.size();
    if (offered >= 2) return refuse(error, "Unsupported mod in the title netplay loading plan");
    if (offered == 1) {
      const ModRoomOffer::Package &o = offer->packages[0];
      if (o.id != package || o.feats != feature) return refuse(error, "Unsupported mod in the title netplay loading plan");
      std::string why;
      if (!local.select_version(package, o.ver, &why)) return refuse(error, why);
    }
  }
  std::string why;
  if (!local.set_feature_enabled(package, feature, offered == 1, &why)) return refuse(error, why);
  const bool enabled = local.feature_enabled(package, feature);
  s.measured_disc_path = disc;
  s.measured_disc_digest.clear();
  std::string digest;
  if (!measured_disc_digest(disc, digest, error)) return false;
  s.measured_disc_digest = digest;
  plan = local.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, false);
  const bool plugin_ok = enabled ? plan.plugins.size() == 1 && plan.plugins[0].plugin_id == profile.loading_plugin &&
                                       mod_plugin_registered(profile.loading_plugin)
                                 : plan.plugins.empty();
  if (!plan.ok || !plan.writes.empty() || !plan.overlays.empty() || !plan.derived_discs.empty() ||
      !plan.resources.empty() || !plugin_ok)
    return refuse(error, "Title loading option must resolve to its native plugin");
  if (offered == 1 && plan.fingerprint != offer->plan_fp)
    return refuse(error, "Title loading option differs from the host's verified plan");
  fingerprint = plan.fingerprint;
  loading = enabled;
  return true;
}

}  // namespace

ModPackageManager title_loading_selection(const ModPackageManager &store) {
  ModPackageManager copy = store;
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  for (const auto &[id, versions] : store.packages) {
    const ModPackage *p = copy.selected_package(id);
    if (!p) continue;
    ModSelection &selection = copy.selections[id];
    if (!(profile && profile->loading_package && id == profile->loading_package)) selection.enabled = false;
    for (const ModFeature &f : p->features)
      if (!f.legacy && !psx_mod_netplay_loading_feature(id.c_str(), f.id.c_str())) selection.features[f.id].enabled = false;
  }
  return copy;
}

bool prepare_profile_settings(const PSXModNetplayProfile &profile, const ModRoomOffer *offer, ModResolution &plan,
                              std::string &fingerprint, std::string *error) {
  const RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) return refuse(error, "Title netplay settings catalog is not initialized");
  fingerprint.clear();
  if (!profile.settings_package) return true;
  const std::string package = profile.settings_package, feature = profile.settings_feature;
  const ModPackage *selected = s.manager.selected_package(package);
  if (!selected || !s.manager.selected_feature(package, feature))
    return refuse(error, "Title netplay settings feature is not installed");
  ModPackageManager copy = s.manager;
  std::string why;
  if (!copy.set_feature_enabled(package, feature, true, &why)) return refuse(error, why);
  const bool host_values = offer && offer->valid && !offer->packages.empty();
  if (host_values) {
    const ModRoomOffer::Package &o = offer->packages[0];
    if (offer->packages.size() != 1 || o.id != package || o.ver != selected->version)
      return refuse(error, "Title netplay profile accepts only its declared settings package");
    std::string id, options;
    feat_token_split(o.feats, id, options);
    if (o.feats.find(',') != std::string::npos || id != feature)
      return refuse(error, "Title netplay profile accepts only its declared settings feature");
  }
  for (const ModOption &o : selected->options) {
    if (o.feature != feature) continue;
    const std::string value = host_values ? o.default_value : s.manager.feature_option_value(package, feature, o.id);
    if (!copy.set_feature_option(package, feature, o.id, value, &why)) return refuse(error, why);
  }
  if (host_values && !feat_csv_apply_options(copy, package, feature, offer->packages[0].feats, error)) return false;
  ModSelection selection;
  selection.enabled = false;
  selection.version = selected->version;
  ModFeatureSelection &chosen = selection.features[feature];
  chosen.enabled = true;
  for (const ModOption &o : selected->options)
    if (o.feature == feature) chosen.values[o.id] = copy.feature_option_value(package, feature, o.id);
  std::string text = "psx-trusted-settings-v1\n" + package + "\n" + selected->version + "\n" + feature + "\n";
  for (const auto &[id, value] : chosen.values) text += id + "=" + value + "\n";
  plan.selections[package] = std::move(selection);
  fingerprint += mod_store::fingerprint_text(text);
  return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &fingerprint,
                                              std::string *error) {
  fingerprint.clear();
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  ModRoomOffer offer;
  if (!profile || !profile->settings_package || !mod_room_offer_read(caps, offer, nullptr) || !offer.valid ||
      offer.packages.size() != 1)
    return refuse(error, "Title netplay settings offer is missing");
  ModResolution scratch;
  return prepare_profile_settings(*profile, &offer, scratch, fingerprint, error);
}

bool mod_runtime_commit_netplay(const std::string &disc, std::string &error) {
  mod_runtime_clear_for_netplay(&error);
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  if (!profile) return true;
  RuntimeMods &s = mod_runtime_state();
  if (!s.initialized || !mod_plugin_registered(profile->simulation_plugin))
    return refuse(&error, "Title netplay simulation plugin is not registered");
  ModResolution plan;
  std::string fingerprint;
  ModPackageManager local;
  ModRoomOffer room;
  const int read = mod_room_offer_current(room, &error);
  if (read < 0) return false;
  const ModRoomOffer *offer = read > 0 ? &room : nullptr;
  bool loading = false;
  if (!profile->loading_plugin) {
    if (!prepare_profile_settings(*profile, offer, plan, fingerprint, &error)) return false;
  } else if (!loading_plan(*profile, offer, disc, local, plan, fingerprint, loading, &error)) {
    return false;
  }
  if (offer && profile->settings_package && !offer->packages.empty() && fingerprint != offer->plan_fp)
    return refuse(&error, "Title netplay settings fingerprint does not match the host offer");
  bool trigger = false;
  if (profile->renderer_option)
    trigger = s.manager.feature_option_value(plan, text_or_empty(profile->settings_package),
                                             text_or_empty(profile->settings_feature),
                                             profile->renderer_option) == profile->renderer_option_value;
  if (psx_mod_netplay_aspect() != 0) trigger = true;
  const bool add_renderer = trigger && profile->renderer_plugin;
  if (add_renderer && !mod_plugin_registered(profile->renderer_plugin))
    return refuse(&error, "Title netplay renderer plugin is not registered");
  if (!profile->settings_package && !profile->loading_plugin && offer && !offer->packages.empty())
    return refuse(&error, "Title netplay profile does not accept package mod plans");
  if (!psx_mod_netplay_set_options_identity(fingerprint.c_str()))
    return refuse(&error, "Title netplay settings identity is invalid");
  if (profile->loading_plugin) psx_mod_netplay_set_loading(loading ? 1 : 0);
  plan.ok = true;
  plan.fingerprint = profile->version;
  if (!fingerprint.empty()) {
    char identity[65];
    if (!psx_mod_netplay_content_identity("", identity)) return false;
    plan.fingerprint = identity;
  }
  ModResolution::Plugin simulation;
  simulation.plugin_id = profile->simulation_plugin;
  simulation.package_id = text_or_empty(profile->settings_package);
  simulation.feature_id = text_or_empty(profile->settings_feature);
  plan.plugins.push_back(simulation);
  if (add_renderer) {
    ModResolution::Plugin renderer;
    renderer.plugin_id = profile->renderer_plugin;
    plan.plugins.push_back(renderer);
  }
  s.measured_disc_path = disc;
  s.plan = std::move(plan);
  s.plan_installed = true;
  reset_live_option_overrides();
  if (!profile->loading_plugin) {
    mod_runtime_set_session_plan_fp("");
  } else {
    if (!mod_runtime_holds_offline_store()) mod_runtime_hold_offline_store(s.manager);
    s.manager = std::move(local);
    mod_runtime_set_session_plan_fp(fingerprint);
    std::printf("kelvantor: title netplay loading = %s\n", loading ? "resident assets" : "original disc loader");
  }
  psx_mod_netplay_set_active(1);
  std::printf("kelvantor: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
  std::fflush(stdout);
  return true;
}

}  // namespace KelvantorV4
