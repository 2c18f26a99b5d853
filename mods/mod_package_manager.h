// The mod package store: the catalogue of packages found under the mods
// folder, the player's selections, quick toggles, shared source bindings and
// generated resource defaults. A plain value type with no lock of its own;
// its owner (the mod runtime) serialises every call.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"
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

  // --- Selections (none of these writes the state file) ---
  // The version the stored selection names, or the highest installed one;
  // null when the id is not installed or the named version is not.
  const ModPackage *selected_package(const std::string &id) const;
  bool select_version(const std::string &id, const std::string &version, std::string *error);
  // The package switch of a legacy package.
  bool set_enabled(const std::string &id, bool on, std::string *error);
  // An option of a legacy package.
  bool set_option(const std::string &id, const std::string &option, const std::string &value, std::string *error);
  // Switches a feature with the requirement cascade; the change is committed
  // only when the package's constraints hold afterwards.
  bool set_feature_enabled(const std::string &id, const std::string &feature, bool on, std::string *error);
  bool set_feature_option(const std::string &id, const std::string &feature, const std::string &option,
                          const std::string &value, std::string *error);
  bool feature_enabled(const std::string &id, const std::string &feature) const;
  std::string feature_option_value(const std::string &id, const std::string &feature,
                                   const std::string &option) const;
  // The same, read from the selections a plan was resolved from.
  std::string feature_option_value(const ModResolution &plan, const std::string &id, const std::string &feature,
                                   const std::string &option) const;
  // Stored selections whose package has no installed version, ascending.
  std::vector<std::string> dormant_selections() const;

  // The stored selections with cross-package requirements applied: required
  // features switched on, failures reported. Each output may be null and is
  // appended to, never cleared.
  std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                                                           std::vector<ModResolution::Diagnostic> *diagnostics,
                                                           std::vector<std::string> *errors) const;
  // Off in the stored selection but switched on by another package's need.
  bool feature_implicitly_enabled(const std::string &id, const std::string &feature) const;

  // --- Resource paths ---
  bool set_feature_resource_path(const std::string &id, const std::string &feature, const std::string &resource,
                                 const std::filesystem::path &path, std::string *error);
  bool set_generated_feature_resource_default(const std::string &id, const std::string &feature,
                                              const std::string &resource, const std::filesystem::path &relative,
                                              std::string *error);
  std::string generated_resource_default(const std::string &id, const std::string &feature,
                                         const std::string &resource) const;
  bool feature_resource_active(const std::string &id, const std::string &feature, const std::string &resource) const;
  std::string feature_resource_path(const std::string &id, const std::string &feature,
                                    const std::string &resource) const;

  // --- The selection file "state.toml" in the root ---
  // Written to "state.toml.tmp", synced and renamed into place. Refused while
  // the last load failed, so a file that could not be read is never replaced.
  bool save_state(std::string *error) const;
  // Replaces selections, quick toggles and sources with the file's content
  // (a missing file is success with empty maps). On failure the three maps
  // are empty and the message is "<path>: <reason>".
  bool load_state(std::string *error);
  bool quick_visible(const std::string &id, const std::string &feature) const;
  // Stores the toggle and saves; the old toggles come back when saving fails.
  bool set_quick_visible(const std::string &id, const std::string &feature, bool visible, std::string *error);
  const ModFeature *selected_feature(const std::string &id, const std::string &feature) const;

  // --- Resolution and media preparation ---
  // Turns the stored selections into one activation plan for the game and
  // disc. Never throws: every problem is an error line (and, between
  // features, a diagnostic) of a failed, emptied plan. With `live` set,
  // content that depends on a media preparer is left out.
  ModResolution resolve(const std::string &game_id, const std::string &content_digest,
                        const std::string &disc_digest, bool live) const;
  // Runs the registered media preparer of every switched-on feature of a
  // selected package that targets the game, checks the outputs against the
  // manifest and records them as the chosen resource paths. On failure one
  // message and `selections` unchanged. Does not save the state file.
  bool prepare_resources(const std::string &game_id, const std::filesystem::path &disc_path,
                         const std::filesystem::path &cache_root, std::string *error, bool alternate,
                         const ModProgressCallback &progress);
  // Whether resolving for the game would need the measured disc digest: a
  // switched-on package derives a disc or pins the exact disc it applies to.
  bool needs_disc_digest(const std::string &game_id, const std::string &content_digest) const;

  // --- Removal ---
  // Deletes one installed version unless it is in use, required by an active
  // package, bundled, or the explicitly selected one while another version
  // stays installed. Selections are never touched.
  bool remove_version(const std::string &id, const std::string &version, std::string *error);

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
  // Set by a load_state that failed, cleared by one that succeeded and by
  // set_root: while set, save_state refuses.
  bool state_unreadable = false;
};

// The version a selection refers to: the named one when the selection names
// one (null when it is not installed), else the highest installed version.
const ModPackage *find_selected(const std::map<std::string, std::map<std::string, ModPackage>> &packages,
                                const std::string &id, const ModSelection &selection);
// The id's entry, or a default selection (what a query on an id without an
// entry behaves as).
const ModSelection &selection_or_default(const std::map<std::string, ModSelection> &selections,
                                         const std::string &id);
// Exactly one feature, and that one the synthetic legacy feature.
bool legacy_only(const ModPackage &package);

// Switches on what `feature` requires inside its own package (recursively;
// a cycle back to a feature on the current path ends there). Changes made
// before a failure stay in `selection`; callers work on a copy.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature,
                                std::set<std::string> &visiting, std::string *error);
// Switches off, until nothing changes, every enabled feature whose
// requires_feature constraint fails.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection);

// The player's path, else the manifest default inside the package folder,
// else `generated`; empty for an undeclared or legacy feature.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              const std::string &feature, const std::string &resource,
                                              const std::filesystem::path &generated);

// A TOML basic string holding exactly `text` (which must be valid UTF-8):
// quote, backslash, LF and CR escaped by letter, every other control byte
// but tab as \u00XX.
std::string quote_toml(const std::string &text);

}  // namespace KelvantorV4
