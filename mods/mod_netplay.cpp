// Netplay mod commits and the checks plan installation shares with them.
// Without netplay mod commits in this build, every netplay commit of a
// started mod runtime refuses with one text; nothing is committed.
#include "mods/mod_netplay.h"

#include "mods/mod_plan.h"
#include "mods/mod_runtime_state.h"

namespace KelvantorV4 {

namespace {

constexpr const char *kNoNetplayCommits = "netplay mod commits are not available in this build";

// Without a started mod runtime there are no mods to commit, as for the
// offline commit; otherwise the commit is refused.
bool refuse(std::string &error) {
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

bool mod_runtime_commit_netplay(const std::string &, std::string &error) { return refuse(error); }
bool mod_runtime_commit_netplay_view(const std::string &, std::string &error) { return refuse(error); }
bool mod_runtime_commit_for_netplay(const std::string &, std::string &error) { return refuse(error); }
bool mod_runtime_commit_for_direct_netplay(const std::string &, std::string &error) { return refuse(error); }

}  // namespace KelvantorV4
