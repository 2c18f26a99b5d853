// The mod package store: the catalogue of packages found under the mods
// folder, the player's selections, quick toggles, shared source bindings and
// generated resource defaults. A plain value type with no lock of its own;
// its owner (the mod runtime) serialises every call.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace KelvantorV4 {

class ModPackageManager {
 public:
  explicit ModPackageManager(std::filesystem::path root = {});

  // Points the store at another mods folder: empties the catalogue,
  // selections, sources and generated defaults. No disk access.
  void set_root(std::filesystem::path root);
  std::filesystem::path installed_root() const { return root / "installed"; }
  std::filesystem::path bundled_root() const { return root / "bundled"; }

  // Reads and validates one "manifest.toml" (format versions 1 to 11). On
  // failure returns false and sets *error to "<path>: <message>"; the output
  // record is then partly filled and must be discarded.
  static bool read_manifest(const std::filesystem::path &manifest, ModPackage &package, std::string *error);

  // Rebuilds the catalogue from bundled/ then installed/ after moving the
  // legacy packages/ folder into installed/. Bad manifests become lines of
  // scan_warnings; only a folder that cannot be listed fails ("cannot scan
  // packages: <system text>").
  bool scan(std::string *error);
  // Adds the packages of one store folder with the given origin.
  bool scan_root(const std::filesystem::path &dir, ModPackageOrigin origin, std::string *error);
  // Moves packages/<id>/<version> into installed/; failures are summed up in
  // one line of scan_warnings and the legacy folder is then kept.
  void migrate_legacy_root();
  // Removes developer-channel features and the records they own; whether a
  // feature is left.
  static bool strip_developer_features(ModPackage &package);

  // Installs one package from a ZIP archive (outside input): checked against
  // a strict subset of the format, extracted into .staging/install-<crc>,
  // validated and published as installed/<id>/<version> with one rename.
  // False with one message, and nothing new in the store, otherwise.
  bool install_archive(const std::filesystem::path &archive, std::string *id, std::string *version,
                       std::string *error);

  // (package id, feature id, resource id) -> absolute path below the root.
  std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults;
  std::filesystem::path root;
  bool developer_features = false;
  std::vector<std::string> scan_warnings;
  // Package id -> version text -> package; both ordered byte-wise.
  std::map<std::string, std::map<std::string, ModPackage>> packages;
  std::vector<std::string> excluded_package_ids;
  std::map<std::string, ModSelection> selections;
  // "<package id>/<feature id>" -> visible among the quick toggles.
  std::map<std::string, bool> quick_mods;
  std::map<std::string, std::filesystem::path> sources;
};

}  // namespace KelvantorV4
