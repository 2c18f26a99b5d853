// The empty mod plan.
#include <cstdint>

#include "mods/mod_plan.h"

namespace KelvantorV4 {

bool mod_runtime_initialize(const std::string &mods_folder, const std::string &expected_serial,
                            uint32_t guest_address, const std::string &disc_path, std::string &error) {
  error.clear();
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
