// The activation plan: what resolving the stored selections for one game and
// disc produces, and what the mod runtime installs, compares between netplay
// peers by its fingerprint and keeps by value. Every record is a plain value.
// The package list holds shared, immutable copies of the active package
// records, so a kept plan stays valid after the store that resolved it was
// rescanned, changed or destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

namespace KelvantorV4 {

struct ModResolution {
  struct Write {
    struct Field {
      uint64_t offset = 0;
      std::vector<uint8_t> bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    // Guest address (main_exe) or byte offset in the raw or user-data view.
    uint64_t address = 0;
    // The guard: bytes that must be present before the write. A sparse write
    // guards its whole range and writes only its fields.
    std::vector<uint8_t> expected;
    // Same length as expected; empty for a sparse write.
    std::vector<uint8_t> replace;
    // Sorted by offset; empty for a plain write.
    std::vector<Field> fields;
    std::string package_id;
    std::string feature_id;
  };

  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::vector<uint8_t> data;
    std::string sha256;
    std::string expected_sha256;
    std::string package_id;
    std::string feature_id;
  };

  struct DerivedDisc {
    std::string kind;
    std::string patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package_id;
  };

  struct Plugin {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
  };

  struct Resource {
    std::string package_id;
    std::string feature_id;
    std::string resource_id;
    std::string path;
    std::string format;
    std::string sha256;
    // A verified resource's loaded content, shared by every copy of the plan
    // and by every entry that uses the same resource; null when unverified.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };

  struct Diagnostic {
    std::string message;
    // "requirement:<package>/<feature>", "plugin:<id>" or a contested location.
    std::string subject;
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;
    std::string other_feature_id;
  };

  // A feature that is on only because another enabled feature requires it.
  struct ImplicitFeature {
    std::string package_id;
    std::string feature_id;
    std::string required_by_package_id;
    std::string required_by_feature_id;
  };

  ModResolution() = default;
  ModResolution(const ModResolution &) = default;
  ModResolution(ModResolution &&) noexcept = default;
  ModResolution &operator=(const ModResolution &other);
  ModResolution &operator=(ModResolution &&other) noexcept;

  // Drops everything a failed plan must not carry: the plan vectors, the
  // package list, the selections and the fingerprint. Errors, diagnostics
  // and implicit features stay.
  void fail();

  bool ok = false;
  // SHA-256 of the plan's canonical text; empty unless ok.
  std::string fingerprint;
  // Active packages in dependency order (a package after those it requires).
  std::vector<std::shared_ptr<const ModPackage>> packages;
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  // The effective selections the plan was resolved from; filled only when ok.
  std::map<std::string, ModSelection> selections;
  std::vector<std::string> errors;
};

// What resolution hands a built-in resolver: the active packages (package id
// to the selected record of every active package, ordered by id) and the
// effective selections. Both point into the running resolution and are valid
// only during the call.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage *> *active_packages = nullptr;
  const std::map<std::string, ModSelection> *selections = nullptr;
};

// A progress report: a fraction (-1 when none is known) and a text; false
// asks the caller to cancel.
using ModProgressCallback = std::function<bool(float fraction, const std::string &text)>;

// What one media-preparer call receives, built anew for every prepared
// feature; read-only for the preparer.
struct ModPrepareContext {
  // The selected version of the package; valid during the call only.
  const ModPackage *package = nullptr;
  std::string feature_id;
  std::filesystem::path disc_path;
  // The folder for prepared media.
  std::filesystem::path cache_root;
  // The folder that holds the mods folder.
  std::filesystem::path program_root;
  // Input resource id -> the player's file (empty for an optional input
  // that was not chosen).
  std::map<std::string, std::filesystem::path> inputs;
  // The caller's progress callback (may be empty).
  ModProgressCallback progress;
};

// The canonical text of a successful plan, the text its fingerprint is the
// SHA-256 of: the disc digest line, the packages with their features and
// option values (from the plan's selections), then the writes, overlays,
// derived discs, plugins and resources, one line each.
std::string mod_plan_canonical_text(const ModResolution &plan, const std::string &disc_digest);

}  // namespace KelvantorV4
