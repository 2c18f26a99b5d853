// The package store object: construction and its root.
#include "mods/mod_package_manager.h"

#include <utility>

namespace KelvantorV4 {

ModPackageManager::ModPackageManager(std::filesystem::path root_folder) : root(std::move(root_folder)) {}

void ModPackageManager::set_root(std::filesystem::path root_folder) {
  root = std::move(root_folder);
  packages.clear();
  selections.clear();
  sources.clear();
  generated_resource_defaults.clear();
}

}  // namespace KelvantorV4
