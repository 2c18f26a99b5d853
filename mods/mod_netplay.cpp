// Netplay mod commits and the checks plan installation shares with them.
// Without netplay mod commits in this build, every netplay commit of a
// started mod runtime refuses with one text; nothing is committed.
#include "mods/mod_netplay.h"

#include <cstdio>

#include "mods/func_override.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_plan.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace KelvantorV4 {

namespace {

constexpr const char *kNoNetplayCommits = "netplay mod commits are not available in this build";

// Without a started mod runtime there are no mods to commit, as for the
// offline commit; otherwise the commit is refused.
bool refuse_netplay_commit(std::string &error) {
  error.clear();
  if (!mod_runtime_state().initialized) return true;
  error = kNoNetplayCommits;
  return false;
}

}  // namespace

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

bool mod_runtime_verify_session_plan_fp(std::string *error) {
  if (mod_runtime_session_plan_fp().empty()) return true;
  // No plan can be resolved the portable way here, so the local fingerprint
  // is empty and never equals the host's.
  if (error) *error = "this machine resolves the session's mods differently from the host";
  return false;
}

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

bool mod_runtime_feature_host_only(const std::string &package, const std::string &feature) {
  const RuntimeMods &s = mod_runtime_state();
  if (!s.initialized) return false;
  const ModPackage *p = s.manager.selected_package(package);
  if (!p) return false;
  for (const ModFeature &f : p->features)
    if (f.id == feature) return f.host_only;
  return false;
}

bool mod_runtime_commit_netplay(const std::string &, std::string &error) { return refuse_netplay_commit(error); }
bool mod_runtime_commit_netplay_view(const std::string &, std::string &error) { return refuse_netplay_commit(error); }
bool mod_runtime_commit_for_netplay(const std::string &, std::string &error) { return refuse_netplay_commit(error); }
bool mod_runtime_commit_for_direct_netplay(const std::string &, std::string &error) {
  return refuse_netplay_commit(error);
}

}  // namespace KelvantorV4
