// Netplay mod commits: the room commit steers the store to a room's offer,
// the direct commit makes the local plan's portable fingerprint the content
// peers compare, the own-view commit keeps features that change only this
// player's view; the vanilla reset, the end of netplay (the player's own
// selection back) and the checks plan installation shares with them.
#include "mods/mod_netplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "mods/func_override.h"
#include "mods/mod_features.h"
#include "mods/mod_install.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace KelvantorV4 {

namespace {

ModLobbyMatchCapsQuery match_caps_query = nullptr;

bool fail_with(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

// The text of a fixed array up to its NUL; false when the array holds none.
bool bounded_text(const char *field, size_t width, std::string &out) {
  const void *nul = std::memchr(field, '\0', width);
  if (!nul) return false;
  out.assign(field, static_cast<const char *>(nul) - field);
  return true;
}

std::vector<std::string> split_tokens(const std::string &list, char separator) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (true) {
    const size_t end = list.find(separator, start);
    tokens.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return tokens;
    start = end + 1;
  }
}

bool any_feature_enabled(const ModPackageManager &m, const ModPackage &p) {
  for (const ModFeature &f : p.features)
    if (m.feature_enabled(p.id, f.id)) return true;
  return false;
}

const ModRoomOffer::Package *offered(const ModRoomOffer &offer, const std::string &id) {
  for (const ModRoomOffer::Package &p : offer.packages)
    if (p.id == id) return &p;
  return nullptr;
}

// Step 8 of the room commit: at most 8 passes steering every selected
// package towards the offer; false (error set) when an enable fails.
bool converge_on_offer(ModPackageManager &m, const ModRoomOffer &offer, std::string &error) {
  for (int pass = 0; pass < 8 && !m.packages.empty(); ++pass) {
    bool changed = false;
    for (const auto &[id, versions] : m.packages) {
      const ModPackage *p = m.selected_package(id);
      if (!p) continue;
      const ModRoomOffer::Package *o = offered(offer, id);
      std::string why;
      if (legacy_only(*p)) {
        const bool wanted = o != nullptr;
        if (wanted == any_feature_enabled(m, *p)) continue;
        const bool ok = m.set_enabled(id, wanted, &why);
        if (!ok && wanted) return fail_with(&error, why);
        changed = true;
        continue;
      }
      for (const ModFeature &f : p->features) {
        if (f.host_only) continue;
        const bool wanted = o ? feat_csv_wants(o->feats.c_str(), f.id) : false;
        if (wanted == m.feature_enabled(id, f.id)) continue;
        const bool ok = m.set_feature_enabled(id, f.id, wanted, &why);
        if (!ok && wanted) return fail_with(&error, why);
        if (ok) changed = true;
      }
    }
    if (!changed) break;
  }
  return true;
}

// Step 9: every offered package on, with exactly the offered features and
// option values.
bool apply_offer(ModPackageManager &m, const ModRoomOffer &offer, std::string &error) {
  for (const ModRoomOffer::Package &o : offer.packages) {
    if (o.id.empty()) continue;
    const ModPackage *p = m.selected_package(o.id);
    if (!p) return fail_with(&error, o.id + " is not installed");
    std::string why;
    if (legacy_only(*p)) {
      if (!m.set_enabled(o.id, true, &why)) return fail_with(&error, why);
      continue;
    }
    if (!o.feats.empty()) {
      for (const std::string &token : split_tokens(o.feats, ',')) {
        std::string feature, options;
        feat_token_split(token, feature, options);
        const bool known = std::any_of(p->features.begin(), p->features.end(),
                                       [&](const ModFeature &f) { return f.id == feature; });
        if (!known) return fail_with(&error, o.id + ": unknown netplay feature " + feature);
      }
    }
    for (const ModFeature &f : p->features) {
      if (f.host_only) continue;
      const bool wanted = feat_csv_wants(o.feats.c_str(), f.id);
      if (!m.set_feature_enabled(o.id, f.id, wanted, &why) && wanted) return fail_with(&error, why);
      if (wanted && !o.feats.empty() && !feat_csv_apply_options(m, o.id, f.id, o.feats, &error)) return false;
    }
  }
  return true;
}

std::string joined_errors(const ModResolution &plan) {
  std::string joined;
  for (size_t i = 0; i < plan.errors.size(); ++i) joined += (i ? "\n" : "") + plan.errors[i];
  return joined;
}

// Step 3 of the own-features commit: the disc's digest, measured once.
void measure_disc_once(RuntimeMods &s, const std::string &disc) {
  if (disc == s.measured_disc_path && !s.measured_disc_digest.empty()) return;
  std::string digest, dropped;
  if (!measured_disc_digest(disc, digest, &dropped)) digest.clear();
  s.measured_disc_path = disc;
  s.measured_disc_digest = digest;
}

}  // namespace

// --- The room's record ---

void mod_set_lobby_match_caps_query(ModLobbyMatchCapsQuery query) { match_caps_query = query; }
ModLobbyMatchCapsQuery mod_lobby_match_caps_query() { return match_caps_query; }
const PsxLobbyMatchCaps *mod_lobby_match_caps() { return match_caps_query ? match_caps_query() : nullptr; }

bool mod_room_offer_read(const PsxLobbyMatchCaps &caps, ModRoomOffer &offer, std::string *error) {
  ModRoomOffer read;
  read.valid = caps.valid != 0;
  if (read.valid) {
    bool ok = caps.mod_count >= 0 && caps.mod_count <= PSX_LOBBY_MAX_MOD_PKGS &&
              bounded_text(caps.mod_plan_fp, sizeof caps.mod_plan_fp, read.plan_fp);
    for (int32_t i = 0; ok && i < caps.mod_count; ++i) {
      const PsxLobbyModPkg &in = caps.mods[i];
      ModRoomOffer::Package p;
      ok = bounded_text(in.id, sizeof in.id, p.id) && bounded_text(in.ver, sizeof in.ver, p.ver) &&
           bounded_text(in.feats, sizeof in.feats, p.feats);
      read.packages.push_back(std::move(p));
    }
    if (!ok) return fail_with(error, "Netplay mod plan offer is malformed.");
    read.aspect_num = caps.aspect_num;
    read.aspect_den = caps.aspect_den;
  }
  offer = std::move(read);
  return true;
}

int mod_room_offer_current(ModRoomOffer &offer, std::string *error) {
  const PsxLobbyMatchCaps *caps = mod_lobby_match_caps();
  if (!caps || !caps->valid) return 0;
  return mod_room_offer_read(*caps, offer, error) ? 1 : -1;
}

int mod_netplay_aspect_mode(int32_t numerator, int32_t denominator) {
  if (numerator <= 0 || denominator < 1) return 0;
  const int64_t n = numerator, d = denominator;
  if (n * 9 == d * 21) return 2;
  if (n * 9 == d * 16) return 1;
  return 0;
}

// --- Checks shared with plan installation ---

bool mod_sha256_text(const std::string &text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool netplay_resources_verified(const std::vector<ModResolution::Resource> &resources, std::string *error) {
  for (const ModResolution::Resource &r : resources) {
    const size_t size = r.bytes ? r.bytes->size() : 0;
    if (size != 0 && mod_sha256_text(r.sha256)) continue;
    if (error)
      *error = r.package_id + "/" + r.feature_id + ": netplay requires a verified size and SHA-256 for resource " +
               r.resource_id;
    return false;
  }
  return true;
}

std::string mod_runtime_plan_fingerprint_portable(const std::string &disc, std::string *error) {
  RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) return "";
  const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
  ModResolution plan;
  if (profile && profile->loading_plugin) {
    s.measured_disc_path = disc;
    s.measured_disc_digest.clear();
    std::string digest;
    if (!measured_disc_digest(disc, digest, error)) return "";
    s.measured_disc_digest = digest;
    plan = title_loading_selection(s.manager).resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, false);
  } else {
    plan = s.manager.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, false);
  }
  if (!plan.ok) {
    if (error) *error = joined_errors(plan);
    return "";
  }
  if (!netplay_resources_verified(plan.resources, error)) return "";
  return plan.fingerprint;
}

std::string mod_runtime_plan_fingerprint_portable() {
  return mod_runtime_plan_fingerprint_portable(mod_runtime_state().measured_disc_path, nullptr);
}

bool mod_runtime_verify_session_plan_fp(std::string *error) {
  const std::string host = mod_runtime_session_plan_fp();
  if (host.empty()) return true;
  const std::string here = mod_runtime_plan_fingerprint_portable();
  if (!here.empty() && here == host) return true;
  std::string text = "this machine resolves the session's mods differently from the host";
  if (!here.empty()) text += " (host " + host.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
  return fail_with(error, text);
}

// --- Vanilla reset and the end of netplay ---

bool mod_runtime_clear_for_netplay(std::string *error) {
  mod_reset_plugin_sessions();
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_loading(0);
  psx_mod_netplay_set_options_identity("");
  RuntimeMods &s = mod_runtime_state();
  if (s.initialized) {
    mod_runtime_clear_function_entry_hooks();
    mod_runtime_clear_disc_additions(s);
    s.plan = ModResolution();
    s.plan_installed = true;
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
    s.last_resolution = ModResolution();
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.effective_disc_path.clear();
    s.last_error.clear();
    s.main_writes_applied = false;
    s.disc_patches_enabled = false;
    s.disc_plan_rejected = false;
    s.own_features_plan = false;
    func_override_reset_package_armed();
    for (FunctionOverridePlugin &p : function_override_plugins()) p.armed = false;
    std::printf("kelvantor: mods cleared for netplay (vanilla session)\n");
    std::fflush(stdout);
  }
  if (error) error->clear();
  return true;
}

void mod_runtime_end_netplay() {
  if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
  if (!mod_runtime_holds_offline_store()) return;
  mod_runtime_clear_for_netplay(nullptr);
  RuntimeMods &s = mod_runtime_state();
  mod_runtime_take_offline_store(s.manager);
  mod_runtime_set_session_plan_fp("");
  s.last_resolution = s.manager.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, true);
}

bool mod_runtime_feature_host_only(const std::string &package, const std::string &feature) {
  const RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) return false;
  const ModPackage *p = s.manager.selected_package(package);
  if (!p) return false;
  for (const ModFeature &f : p->features)
    if (f.id == feature) return f.host_only;
  return false;
}

// --- Feature lists ---

void feat_token_split(const std::string &token, std::string &feature, std::string &options) {
  const size_t eq = token.find('=');
  feature = token.substr(0, eq);
  options = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

bool feat_csv_apply_options(ModPackageManager &store, const std::string &package, const std::string &feature,
                            const std::string &list, std::string *error) {
  if (list.empty()) return true;
  for (const std::string &token : split_tokens(list, ',')) {
    std::string id, options;
    feat_token_split(token, id, options);
    if (id != feature || options.empty()) continue;
    for (const std::string &item : split_tokens(options, '+')) {
      const size_t tilde = item.find('~');
      if (tilde == std::string::npos || tilde == 0)
        return fail_with(error, package + "/" + feature + ": malformed option in netplay mod plan");
      const std::string key = item.substr(0, tilde);
      std::string why;
      if (!store.set_feature_option(package, feature, key, item.substr(tilde + 1), &why))
        return fail_with(error, why.empty() ? package + "/" + feature + ": unsupported netplay option " + key : why);
    }
    return true;
  }
  return true;
}

// --- The room and direct commits ---

bool mod_runtime_commit_for_netplay(const std::string &disc, std::string &error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  ModRoomOffer offer;
  const int room = mod_room_offer_current(offer, &error);
  if (room < 0) return false;
  if (room == 0) return mod_runtime_commit_for_direct_netplay(disc, error);
  if (offer.packages.empty()) {
    mod_runtime_set_session_plan_fp("");
    commit_netplay_own_features(disc, &error, true);
    return true;
  }
  if (offer.plan_fp.empty()) return fail_with(&error, "Netplay mod plan is missing its fingerprint.");
  RuntimeMods &s = mod_runtime_state();
  ModPackageManager backup = s.manager;
  const std::string saved_fp = mod_runtime_session_plan_fp();
  mod_runtime_set_session_plan_fp(offer.plan_fp);
  auto failure_exit = [&](const std::string &text) {
    error = text;
    s.manager = std::move(backup);
    mod_runtime_set_session_plan_fp(saved_fp);
    return false;
  };
  if (s.initialized) {
    for (const ModRoomOffer::Package &p : offer.packages) {
      if (p.id.empty() || p.ver.empty()) continue;
      std::string why;
      if (!s.manager.select_version(p.id, p.ver, &why))
        return failure_exit(why.empty() ? p.id + " " + p.ver + " is not installed" : why);
    }
    std::string why;
    if (!converge_on_offer(s.manager, offer, why) || !apply_offer(s.manager, offer, why)) return failure_exit(why);
  }
  std::string why;
  if (!mod_runtime_commit(disc, why, false)) return failure_exit(why);
  if (!mod_runtime_holds_offline_store()) mod_runtime_hold_offline_store(std::move(backup));
  error.clear();
  return true;
}

bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string &error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) {
    mod_runtime_set_session_plan_fp("");
    error.clear();
    return true;
  }
  ModPackageManager backup = s.manager;
  const std::string saved_fp = mod_runtime_session_plan_fp();
  mod_runtime_set_session_plan_fp("");
  if (!mod_runtime_commit(disc, error, false)) {
    s.manager = std::move(backup);
    mod_runtime_set_session_plan_fp(saved_fp);
    return false;
  }
  const std::string fp = mod_runtime_plan_fingerprint_portable();
  if (fp.size() == 64) {
    mod_runtime_set_session_plan_fp(fp);
    if (!mod_runtime_holds_offline_store()) mod_runtime_hold_offline_store(std::move(backup));
    return true;
  }
  // The plan just installed has no fingerprint a peer could verify: it does
  // not stay installed.
  mod_runtime_clear_for_netplay(nullptr);
  s.manager = std::move(backup);
  mod_runtime_set_session_plan_fp(saved_fp);
  return fail_with(&error, "LAN mods did not produce a verified content fingerprint.");
}

// --- Own-view features ---

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan) {
  std::map<std::string, bool> keys;
  for (const ModResolution::Plugin &p : plan.plugins) {
    const bool role = p.local_view || p.input || p.host_output || p.host_only;
    const auto [it, fresh] = keys.emplace(p.package_id + "/" + p.feature_id, role);
    if (!fresh) it->second = it->second && role;
  }
  for (const ModResolution::Write &w : plan.writes) keys[w.package_id + "/" + w.feature_id] = false;
  for (const ModResolution::Overlay &o : plan.overlays) keys[o.package_id + "/" + o.feature_id] = false;
  for (const ModResolution::DerivedDisc &d : plan.derived_discs) keys[d.package_id + "/*"] = false;
  std::vector<std::string> out;
  for (const auto &[key, own] : keys) {
    if (!own) continue;
    const std::string package = key.substr(0, key.find('/'));
    if (keys.count(package + "/*")) continue;
    out.push_back(key);
  }
  return out;
}

void commit_netplay_own_features(const std::string &disc, std::string *error, bool host_only_filter) {
  std::string why;
  mod_runtime_clear_for_netplay(&why);
  RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) return;
  measure_disc_once(s, disc);
  const ModResolution full = s.manager.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, false);
  if (!full.ok) return;
  std::vector<std::string> keys = mod_runtime_netplay_view_features(full);
  if (host_only_filter) {
    std::erase_if(keys, [](const std::string &key) {
      const size_t slash = key.find('/');
      return !mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1));
    });
  }
  if (keys.empty()) return;
  std::map<std::string, ModSelection> own = s.manager.selections;
  for (const auto &[id, versions] : s.manager.packages) {
    const ModPackage *p = s.manager.selected_package(id);
    if (!p) continue;
    for (const ModFeature &f : p->features) {
      if (f.legacy) continue;
      ModFeatureSelection &entry = own[id].features[f.id];
      if (!std::binary_search(keys.begin(), keys.end(), id + "/" + f.id)) entry.enabled = false;
    }
  }
  std::map<std::string, ModSelection> saved = std::move(s.manager.selections);
  s.manager.selections = std::move(own);
  ModResolution plan = s.manager.resolve(s.game_id, s.disc_content_sha256, s.measured_disc_digest, false);
  s.manager.selections = std::move(saved);
  if (!install_plan(std::move(plan), false, false, why)) {
    std::fprintf(stderr, "kelvantor: netplay own-view mods unavailable (%s)\n", why.c_str());
    std::fflush(stderr);
    mod_runtime_clear_for_netplay(error);
    return;
  }
  s.own_features_plan = true;
  for (const std::string &key : keys)
    std::printf("kelvantor: netplay keeps %s for this player's own view only\n", key.c_str());
  std::fflush(stdout);
  if (error) error->clear();
}

bool mod_runtime_commit_netplay_view(const std::string &disc, std::string &error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  commit_netplay_own_features(disc, &error, false);
  return true;
}

bool mod_runtime_netplay_input_active() {
  const RuntimeMods &s = mod_runtime_state();
  if (!s.own_features_plan || !s.plan.ok) return false;
  return std::any_of(s.plan.plugins.begin(), s.plan.plugins.end(),
                     [](const ModResolution::Plugin &p) { return p.input; });
}

bool mod_runtime_netplay_view_active() {
  const RuntimeMods &s = mod_runtime_state();
  return s.own_features_plan && s.plan.ok && !s.plan.plugins.empty();
}

}  // namespace KelvantorV4
