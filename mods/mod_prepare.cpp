// Media preparation before a plan is committed: the registered preparer of
// every switched-on feature that needs one runs with the feature's input
// files, and what it returns is checked against the manifest and recorded
// as the chosen paths of the prepared resources. Also whether resolving
// would need the measured disc digest.
#include <exception>
#include <map>
#include <string>

#include "config/toml_read.h"
#include "core/process.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugins.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"
#include "mods/mods_util.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

constexpr const char kCanceled[] = "Preparation canceled.";

// One preparation call; every failure ends it with one message.
class Preparation {
 public:
  Preparation(ModPackageManager &manager, const std::string &game_id, const fs::path &disc_path,
              const fs::path &cache_root, bool alternate, const ModProgressCallback &progress)
      : manager_(manager),
        game_id_(game_id),
        disc_path_(disc_path),
        cache_root_(cache_root),
        alternate_(alternate),
        progress_(progress) {}

  bool run(std::string &error) {
    effective_ = manager_.effective_selections(nullptr, nullptr, nullptr);
    working_ = manager_.selections;
    for (const auto &[id, versions] : manager_.packages) {
      const ModPackage *package = manager_.selected_package(id);
      if (!package || package->prepare.empty() || !targets_game(*package, game_id_)) continue;
      const ModSelection &s = selection_or_default(effective_, id);
      for (const ModFeature &f : package->features) {
        if (!selection_feature_enabled(*package, s, f.id)) continue;
        if (!prepare_feature(*package, s, f, error)) return false;
      }
    }
    if (!report("Verifying prepared content")) return fail(error, kCanceled);
    manager_.selections = std::move(working_);
    return true;
  }

 private:
  static bool fail(std::string &error, std::string text) {
    error = std::move(text);
    return false;
  }

  bool report(const std::string &text) const { return !progress_ || progress_(-1.0f, text); }

  bool prepare_feature(const ModPackage &r, const ModSelection &s, const ModFeature &f, std::string &error) {
    const ModMediaPrepare *preparer = mod_media_preparer(r.prepare, false);
    if (!preparer) return fail(error, r.name + ": media preparer is not installed");
    if (!report("Preparing " + f.name)) return fail(error, kCanceled);

    ModPrepareContext context;
    context.package = &r;
    context.feature_id = f.id;
    context.disc_path = disc_path_;
    context.cache_root = cache_root_;
    context.program_root = manager_.root.parent_path();
    context.progress = progress_;
    for (const ModResource &q : r.resources) {
      if (q.feature != f.id || !q.input_only || !conditions_match(r, s, f.id, q.conditions)) continue;
      const std::string path = manager_.feature_resource_path(r.id, f.id, q.id);
      if (path.empty() && q.required) return fail(error, r.name + ": select " + q.label);
      context.inputs[q.id] = path;
    }

    const ModMediaPrepare *operation = alternate_ ? mod_media_preparer(r.prepare, true) : preparer;
    std::map<std::string, fs::path> outputs;
    std::string why;
    bool ok = false;
    {
      LaunchTimingMark timing(HostLaunchStage::media_provider, r.id.c_str(), f.id.c_str());
      if (operation) {
        try {
          ok = (*operation)(context, outputs, why);
        } catch (const std::exception &e) {
          return fail(error, e.what());
        } catch (...) {
          return fail(error, "unknown error");
        }
      }
      timing.set_success(ok);
    }
    if (!ok) return fail(error, r.name + ": " + why);

    for (const auto &[resource, path] : outputs) {
      const ModResource *q = find_resource(r, f.id, resource);
      if (!q || q->input_only || q->sha256.empty() || !conditions_match(r, s, f.id, q->conditions))
        return fail(error, "preparer returned an undeclared or unverified output");
      // The selection file stores paths as TOML text, which must be UTF-8.
      if (!config_read::utf8_valid(path.string()))
        return fail(error, "preparer returned a path that is not valid UTF-8");
      working_[r.id].features[f.id].resources[resource] = path;
    }
    for (const ModResource &q : r.resources) {
      if (q.feature != f.id || q.input_only || !q.required || !conditions_match(r, s, f.id, q.conditions)) continue;
      if (!outputs.count(q.id)) return fail(error, r.name + ": preparer omitted " + q.label);
    }
    return true;
  }

  ModPackageManager &manager_;
  const std::string &game_id_;
  const fs::path &disc_path_;
  const fs::path &cache_root_;
  const bool alternate_;
  const ModProgressCallback &progress_;
  std::map<std::string, ModSelection> effective_;
  std::map<std::string, ModSelection> working_;
};

}  // namespace

bool ModPackageManager::prepare_resources(const std::string &game_id, const fs::path &disc_path,
                                          const fs::path &cache_root, std::string *error, bool alternate,
                                          const ModProgressCallback &progress) {
  std::string message;
  bool ok = false;
  try {
    ok = Preparation(*this, game_id, disc_path, cache_root, alternate, progress).run(message);
  } catch (const std::exception &e) {
    // A progress callback or the store itself may throw; the selections
    // have not been replaced then.
    message = e.what();
    ok = false;
  } catch (...) {
    message = "unknown error";
    ok = false;
  }
  if (!ok && error) *error = message;
  return ok;
}

bool ModPackageManager::needs_disc_digest(const std::string &game_id, const std::string &content_digest) const {
  for (const auto &[id, versions] : packages) {
    const ModSelection &s = selection_or_default(selections, id);
    const ModPackage *r = find_selected(packages, id, s);
    if (!r) continue;
    bool on = false;
    for (const ModFeature &f : r->features)
      if ((on = selection_feature_enabled(*r, s, f.id))) break;
    if (!on) continue;
    if (!r->derived_discs.empty()) return true;
    bool matched = false, all_pinned = true;
    for (const ModTarget &t : r->targets) {
      if ((t.game_id != "*" && t.game_id != game_id) || (!t.exe_sha256.empty() && t.exe_sha256 != content_digest))
        continue;
      matched = true;
      all_pinned = all_pinned && !t.disc_sha256.empty();
    }
    if (matched && all_pinned) return true;
  }
  return false;
}

}  // namespace KelvantorV4
