// The package store object: construction, its root, and finding the version
// a selection refers to.
#include "mods/mod_package_manager.h"

#include <utility>

#include "mods/mod_versions.h"

namespace KelvantorV4 {

ModPackageManager::ModPackageManager(std::filesystem::path root_folder) : root(std::move(root_folder)) {}

void ModPackageManager::set_root(std::filesystem::path root_folder) {
  root = std::move(root_folder);
  packages.clear();
  selections.clear();
  sources.clear();
  generated_resource_defaults.clear();
  state_unreadable = false;
}

const ModPackage *find_selected(const std::map<std::string, std::map<std::string, ModPackage>> &packages,
                                const std::string &id, const ModSelection &selection) {
  const auto versions = packages.find(id);
  if (versions == packages.end() || versions->second.empty()) return nullptr;
  if (!selection.version.empty()) {
    const auto exact = versions->second.find(selection.version);
    return exact == versions->second.end() ? nullptr : &exact->second;
  }
  // Versions are walked in byte order; among versions that compare equal the
  // first one stays.
  const std::string *best_version = nullptr;
  const ModPackage *best = nullptr;
  for (const auto &[version, package] : versions->second)
    if (!best || compare_semver(version, *best_version) > 0) {
      best_version = &version;
      best = &package;
    }
  return best;
}

const ModSelection &selection_or_default(const std::map<std::string, ModSelection> &selections,
                                         const std::string &id) {
  static const ModSelection kDefault;
  const auto it = selections.find(id);
  return it == selections.end() ? kDefault : it->second;
}

bool legacy_only(const ModPackage &package) {
  return package.features.size() == 1 && package.features[0].legacy;
}

const ModPackage *ModPackageManager::selected_package(const std::string &id) const {
  return find_selected(packages, id, selection_or_default(selections, id));
}

}  // namespace KelvantorV4
