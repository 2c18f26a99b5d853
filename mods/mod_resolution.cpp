// The plan record's assignment and its failed form.
#include "mods/mod_resolution.h"

namespace KelvantorV4 {

ModResolution &ModResolution::operator=(const ModResolution &other) {
  if (this == &other) return *this;
  ModResolution copy(other);
  return *this = std::move(copy);
}

ModResolution &ModResolution::operator=(ModResolution &&other) noexcept {
  if (this == &other) return *this;
  ok = other.ok;
  fingerprint = std::move(other.fingerprint);
  packages = std::move(other.packages);
  writes = std::move(other.writes);
  overlays = std::move(other.overlays);
  derived_discs = std::move(other.derived_discs);
  plugins = std::move(other.plugins);
  resources = std::move(other.resources);
  diagnostics = std::move(other.diagnostics);
  implicit_features = std::move(other.implicit_features);
  selections = std::move(other.selections);
  errors = std::move(other.errors);
  return *this;
}

void ModResolution::fail() {
  ok = false;
  fingerprint.clear();
  packages.clear();
  writes.clear();
  overlays.clear();
  derived_discs.clear();
  plugins.clear();
  resources.clear();
  selections.clear();
}

}  // namespace KelvantorV4
