// The runtime's package store and the empty mod plan.
#include <cstdint>
#include <cstdio>

#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"

namespace KelvantorV4 {

namespace {

void print_scan_warnings(const ModPackageManager &store) {
  for (const std::string &line : store.scan_warnings)
    std::fprintf(stderr, "kelvantor: mod manifest ignored: %s\n", line.c_str());
}

}  // namespace

ModPackageManager &mod_runtime_store() {
  static ModPackageManager store;
  return store;
}

bool mod_runtime_initialize(const std::string &mods_folder, const std::string &expected_serial,
                            uint32_t guest_address, const std::string &disc_path, std::string &error) {
  error.clear();
  ModPackageManager &store = mod_runtime_store();
  store.set_root(mods_folder);
  const bool scanned = store.scan(&error);
  print_scan_warnings(store);
  // A selection file that cannot be read keeps the mods off, and is never
  // saved over (the store refuses until a load succeeds).
  return scanned && store.load_state(&error);
}

bool mod_runtime_install_archive(const std::string &archive, std::string &error) {
  error.clear();
  ModPackageManager &store = mod_runtime_store();
  if (store.root.empty()) {
    error = "mods are not available";
    return false;
  }
  std::string id, version;
  if (!store.install_archive(archive, &id, &version, &error)) return false;
  // The new version is on disk and catalogued; a scan failure now only means
  // the rest of the catalogue may be stale, which the next start repairs.
  std::string scan_error;
  if (!store.scan(&scan_error)) std::fprintf(stderr, "kelvantor: mods rescan failed: %s\n", scan_error.c_str());
  print_scan_warnings(store);
  return true;
}

bool mod_runtime_commit(const std::string &disc, std::string &error, bool flag) {
  error.clear();
  return true;
}

bool mod_runtime_commit_netplay(const std::string &disc, std::string &error) {
  return mod_runtime_commit(disc, error, false);
}

bool mod_runtime_commit_netplay_view(const std::string &disc, std::string &error) {
  return mod_runtime_commit(disc, error, false);
}

bool mod_runtime_commit_for_netplay(const std::string &disc, std::string &error) {
  return mod_runtime_commit(disc, error, false);
}

bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string &error) {
  return mod_runtime_commit(disc, error, false);
}

std::string mod_runtime_effective_disc_path() { return {}; }

}  // namespace KelvantorV4

extern "C" const PsxModNetplayProfile *psx_mod_netplay_profile(void) { return nullptr; }
