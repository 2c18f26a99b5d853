// Removing one installed version of a package. Everything the player uses
// stays: a version that is on, required by an active package, bundled, or
// explicitly selected while another version remains is refused. The version
// folder is first moved into .staging/ in one rename, so a failure leaves the
// store as it was, and only then deleted.
#include <atomic>
#include <system_error>

#include <unistd.h>

#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

using mod_store::fail;

namespace {

// Some feature of the record is on under the selection.
bool active(const ModPackage &package, const ModSelection &selection) {
  for (const ModFeature &f : package.features)
    if (selection_feature_enabled(package, selection, f.id)) return true;
  return false;
}

}  // namespace

bool ModPackageManager::remove_version(const std::string &id, const std::string &version, std::string *error) {
  std::vector<ModResolution::ImplicitFeature> implicit;
  const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);

  const ModSelection &own = selection_or_default(effective, id);
  const ModPackage *selected = find_selected(packages, id, own);
  if (selected && selected->version == version && active(*selected, own)) {
    for (const ModResolution::ImplicitFeature &f : implicit)
      if (f.package_id == id)
        return fail(error, "cannot remove a version required by " + f.required_by_package_id + "/" +
                               f.required_by_feature_id);
    return fail(error, "cannot remove an active package version");
  }
  for (const auto &[other, versions] : packages) {
    if (other == id) continue;
    const ModSelection &theirs = selection_or_default(effective, other);
    const ModPackage *record = find_selected(packages, other, theirs);
    if (!record || !active(*record, theirs)) continue;
    for (const ModRequirement &dependency : record->dependencies)
      if (dependency.id == id && version_satisfies(version, dependency.version))
        return fail(error, "cannot remove a version required by " + other);
  }
  const auto versions = packages.find(id);
  if (versions == packages.end() || !versions->second.count(version))
    return fail(error, "package version is not installed");
  const auto entry = versions->second.find(version);
  if (entry->second.origin == ModPackageOrigin::bundled)
    return fail(error, "cannot remove a bundled package; it ships with the game");
  // Removing the version the player named while another stays installed
  // would make every later resolution fail for this package.
  const auto stored = selections.find(id);
  if (stored != selections.end() && stored->second.version == version && versions->second.size() > 1)
    return fail(error, "cannot remove the selected version; select another version first");

  // One rename takes the version out of the store; what cannot be deleted
  // afterwards stays under .staging/ and out of the catalogue.
  static std::atomic<unsigned> serial{0};
  const fs::path staging_root = root / ".staging";
  std::error_code ec;
  fs::create_directories(staging_root, ec);
  if (ec) return fail(error, "cannot remove package version: " + ec.message());
  const fs::path doomed =
      staging_root / ("remove-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" + id);
  mod_store::StoreMoveOps &ops = mod_store::store_move_ops();
  ops.rename(entry->second.root, doomed, ec);
  if (ec) return fail(error, "cannot remove package version: " + ec.message());
  const fs::path id_folder = entry->second.root.parent_path();
  versions->second.erase(entry);
  if (versions->second.empty()) {
    packages.erase(versions);
    // The id's folder goes with its last version (only when empty).
    std::error_code ignored;
    fs::remove(id_folder, ignored);
  }
  ops.remove_tree(doomed, ec);
  return true;
}

}  // namespace KelvantorV4
