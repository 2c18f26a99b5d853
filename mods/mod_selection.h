// The player's stored choice for one mod package: the version to use, the
// package switch and option values of a legacy package, and per feature its
// state, option values and chosen resource paths. Plain values keyed by the
// ids of the selected version's manifest; maps are ordered byte-wise.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace KelvantorV4 {

struct ModFeatureSelection {
  // Absent: the feature's manifest default applies.
  std::optional<bool> enabled;
  std::map<std::string, std::string> values;
  std::map<std::string, std::filesystem::path> resources;
};

struct ModSelection {
  bool enabled = false;
  // Empty: the highest installed version.
  std::string version;
  // Option values of a legacy package's feature "legacy".
  std::map<std::string, std::string> values;
  std::map<std::string, ModFeatureSelection> features;
};

}  // namespace KelvantorV4
