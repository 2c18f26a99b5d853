// Scanning the store: the legacy packages/ folder is moved into installed/,
// then bundled/ and installed/ are read into the catalogue. A bad manifest is
// a warning line; only a folder that cannot be listed stops the scan.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

using mod_store::fail;

namespace {

// Whether a listed entry is a folder, following symbolic links; an entry
// whose status cannot be read is not one.
bool entry_is_folder(const fs::directory_entry &entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

// Any kind of object at the path, a dangling link included.
bool something_at(const fs::path &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

template <class Record>
void drop_owned(std::vector<Record> &records, const std::set<std::string> &features) {
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const Record &r) { return features.count(r.feature) != 0; }),
                records.end());
}

}  // namespace

bool ModPackageManager::strip_developer_features(ModPackage &package) {
  std::set<std::string> dropped;
  for (const ModFeature &f : package.features)
    if (f.channel == ModChannel::developer) dropped.insert(f.id);
  if (!dropped.empty()) {
    package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                          [&](const ModFeature &f) { return dropped.count(f.id) != 0; }),
                           package.features.end());
    drop_owned(package.options, dropped);
    drop_owned(package.constraints, dropped);
    drop_owned(package.requirements, dropped);
    drop_owned(package.patches, dropped);
    drop_owned(package.overlays, dropped);
    drop_owned(package.plugins, dropped);
    drop_owned(package.resources, dropped);
  }
  return !package.features.empty();
}

void ModPackageManager::migrate_legacy_root() {
  const fs::path legacy = root / "packages";
  std::error_code status_ec;
  if (!fs::exists(fs::status(legacy, status_ec))) return;
  const fs::path installed = installed_root();
  const fs::path bundled = bundled_root();
  const mod_store::StoreMoveOps &ops = mod_store::store_move_ops();
  int failures = 0;
  std::error_code ec;
  for (fs::directory_iterator ids(legacy, ec), end; !ec && ids != end; ids.increment(ec)) {
    if (!entry_is_folder(*ids)) continue;
    const std::string id = ids->path().filename().string();
    for (fs::directory_iterator versions(ids->path(), ec); !ec && versions != end; versions.increment(ec)) {
      if (!entry_is_folder(*versions)) continue;
      const fs::path from = versions->path();
      const std::string version = from.filename().string();
      std::error_code ignored;
      if (something_at(bundled / id / version) || something_at(installed / id / version)) {
        fs::remove_all(from, ignored);
        continue;
      }
      std::error_code step;
      fs::create_directories(installed / id, step);
      if (step) {
        ++failures;
        continue;
      }
      const fs::path to = installed / id / version;
      ops.rename(from, to, step);
      if (!step) continue;
      step.clear();
      ops.copy_tree(from, to, step);
      if (step) {
        // A half-made copy would be scanned as a broken package: the legacy
        // folder keeps the only whole one.
        fs::remove_all(to, ignored);
        ++failures;
        continue;
      }
      fs::remove_all(from, ignored);
    }
    if (ec) break;
  }
  if (failures == 0 && !ec) {
    std::error_code ignored;
    fs::remove_all(legacy, ignored);
    return;
  }
  scan_warnings.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                          " package version(s) to " + installed.string() + "; the old catalog was left in place");
}

bool ModPackageManager::scan_root(const fs::path &dir, ModPackageOrigin origin, std::string *error) {
  std::error_code status_ec;
  if (!fs::exists(fs::status(dir, status_ec))) return true;
  std::error_code ec;
  for (fs::directory_iterator ids(dir, ec), end; !ec && ids != end; ids.increment(ec)) {
    if (!entry_is_folder(*ids)) continue;
    const std::string id_name = ids->path().filename().string();
    for (fs::directory_iterator versions(ids->path(), ec); !ec && versions != end; versions.increment(ec)) {
      if (!entry_is_folder(*versions)) continue;
      const fs::path manifest = versions->path() / "manifest.toml";
      const bool present = fs::exists(manifest, ec);
      if (ec) break;
      if (!present) continue;
      ModPackage package;
      std::string message;
      if (!read_manifest(manifest, package, &message)) {
        // The reader's message already leads with the manifest's path.
        scan_warnings.push_back(message);
        continue;
      }
      if (package.id != id_name || package.version != versions->path().filename().string()) {
        scan_warnings.push_back(manifest.string() + ": package path does not match manifest id/version");
        continue;
      }
      if (std::find(excluded_package_ids.begin(), excluded_package_ids.end(), package.id) !=
          excluded_package_ids.end())
        continue;
      if (!developer_features && !strip_developer_features(package)) continue;
      package.origin = origin;
      const std::string id = package.id;
      const std::string version = package.version;
      packages[id][version] = std::move(package);
    }
    if (ec) break;
  }
  if (ec) return fail(error, "cannot scan packages: " + ec.message());
  return true;
}

bool ModPackageManager::scan(std::string *error) {
  packages.clear();
  scan_warnings.clear();
  migrate_legacy_root();
  if (!scan_root(bundled_root(), ModPackageOrigin::bundled, error)) return false;
  return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

}  // namespace KelvantorV4
