// Selection operations: choosing a version, switching legacy packages and
// features with the requirement cascade, option values, and the effective
// selection set in which other packages' requirements switch features on.
#include <set>
#include <tuple>

#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"

namespace KelvantorV4 {

using mod_store::fail;

namespace {

// Commits `working` as the id's selection when the package's constraints
// hold; otherwise "<id>/<feature>: <why>" and nothing changes.
bool commit_checked(std::map<std::string, ModSelection> &selections, const ModPackage &package, const std::string &id,
                    const std::string &feature, ModSelection &working, std::string *error) {
  std::string failing, why;
  if (!package_constraints_satisfied(package, working, &failing, &why))
    return fail(error, id + "/" + (failing.empty() ? feature : failing) + ": " + why);
  selections[id] = std::move(working);
  return true;
}

}  // namespace

bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature,
                                std::set<std::string> &visiting, std::string *error) {
  if (!visiting.insert(feature).second) return true;
  for (const ModConstraint &k : package.constraints) {
    if (k.kind != ModConstraintKind::requires_feature || k.feature != feature) continue;
    const ModFeature *target = find_feature(package, k.requires_feature);
    if (!target || target->legacy) {
      visiting.erase(feature);
      return fail(error, feature + ": has an invalid feature requirement");
    }
    ModFeatureSelection &entry = selection.features[k.requires_feature];
    entry.enabled = true;
    if (!k.requires_option.empty()) entry.values[k.requires_option] = k.requires_value;
    if (!apply_feature_requirements(package, selection, target->id, visiting, error)) {
      visiting.erase(feature);
      return false;
    }
  }
  visiting.erase(feature);
  return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint &k : package.constraints) {
      if (k.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature *owner = find_feature(package, k.feature);
      if (!owner || owner->legacy) continue;
      if (selection_feature_enabled(package, selection, k.feature) &&
          !runtime_constraint_satisfied(package, selection, k, nullptr)) {
        selection.features[k.feature].enabled = false;
        changed = true;
      }
    }
  }
}

bool ModPackageManager::select_version(const std::string &id, const std::string &version, std::string *error) {
  const auto versions = packages.find(id);
  if (versions == packages.end() || !versions->second.count(version))
    return fail(error, "package version is not installed");
  selections[id].version = version;
  return true;
}

bool ModPackageManager::set_enabled(const std::string &id, bool on, std::string *error) {
  if (!packages.count(id)) return fail(error, "package is not installed");
  const ModPackage *package = selected_package(id);
  if (!package) return fail(error, "package/version is not installed");
  if (!legacy_only(*package)) return fail(error, "feature-style packages must be enabled per feature");
  selections[id].enabled = on;
  return true;
}

bool ModPackageManager::set_option(const std::string &id, const std::string &option, const std::string &value,
                                   std::string *error) {
  const ModPackage *package = selected_package(id);
  if (!package) return fail(error, "package/version is not installed");
  if (!legacy_only(*package)) return fail(error, "feature-style package options must name a feature");
  const ModOption *o = find_option(*package, "legacy", option);
  if (!o) return fail(error, "unknown package option");
  if (!valid_option_value(*o, value)) return fail(error, "invalid option value");
  selections[id].values[option] = value;
  return true;
}

bool ModPackageManager::set_feature_enabled(const std::string &id, const std::string &feature, bool on,
                                            std::string *error) {
  const ModPackage *package = selected_package(id);
  const ModFeature *f = package ? find_feature(*package, feature) : nullptr;
  if (!f || f->legacy) return fail(error, "unknown package feature");
  ModSelection working = selections[id];
  if (on) {
    std::set<std::string> visiting;
    if (!apply_feature_requirements(*package, working, feature, visiting, error)) return false;
  }
  working.features[feature].enabled = on;
  if (!on) cascade_unsatisfied_feature_requirements(*package, working);
  return commit_checked(selections, *package, id, feature, working, error);
}

bool ModPackageManager::set_feature_option(const std::string &id, const std::string &feature,
                                           const std::string &option, const std::string &value, std::string *error) {
  const ModPackage *package = selected_package(id);
  const ModFeature *f = package ? find_feature(*package, feature) : nullptr;
  const ModOption *o = f && !f->legacy ? find_option(*package, feature, option) : nullptr;
  if (!o) return fail(error, "unknown feature option");
  if (!valid_option_value(*o, value)) return fail(error, "invalid feature option value");
  ModSelection working = selections[id];
  working.features[feature].values[option] = value;
  cascade_unsatisfied_feature_requirements(*package, working);
  return commit_checked(selections, *package, id, feature, working, error);
}

bool ModPackageManager::feature_enabled(const std::string &id, const std::string &feature) const {
  const ModPackage *package = selected_package(id);
  return package && selection_feature_enabled(*package, selection_or_default(selections, id), feature);
}

std::string ModPackageManager::feature_option_value(const std::string &id, const std::string &feature,
                                                    const std::string &option) const {
  const ModPackage *package = selected_package(id);
  if (!package) return {};
  return effective_option_value(*package, selection_or_default(selections, id), feature, option);
}

std::string ModPackageManager::feature_option_value(const ModResolution &plan, const std::string &id,
                                                    const std::string &feature, const std::string &option) const {
  const ModPackage *package = selected_package(id);
  if (!package) return {};
  return effective_option_value(*package, selection_or_default(plan.selections, id), feature, option);
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> ids;
  for (const auto &[id, selection] : selections) {
    const auto versions = packages.find(id);
    if (versions == packages.end() || versions->second.empty()) ids.push_back(id);
  }
  return ids;
}

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature> *implicit, std::vector<ModResolution::Diagnostic> *diagnostics,
    std::vector<std::string> *errors) const {
  std::map<std::string, ModSelection> result = selections;
  if (packages.empty()) return result;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;

  auto installed = [&](const std::string &id) {
    const auto it = packages.find(id);
    return it != packages.end() && !it->second.empty();
  };
  auto fail_requirement = [&](const std::string &from, const ModFeatureRequirement &r, const std::string &reason) {
    const std::string message =
        from + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
    if (errors) errors->push_back(message);
    if (diagnostics)
      diagnostics->push_back(
          {message, "requirement:" + r.package + "/" + r.requires_feature, from, r.feature, r.package,
           r.requires_feature});
  };

  for (bool changed = true; changed;) {
    changed = false;
    for (const auto &[id, versions] : packages) {
      const ModPackage *record = find_selected(packages, id, selection_or_default(result, id));
      if (!record) continue;
      for (const ModFeatureRequirement &r : record->requirements) {
        // Earlier requirements of this pass may have changed the selection.
        const ModSelection &own = selection_or_default(result, id);
        if (!find_feature(*record, r.feature) || !selection_feature_enabled(*record, own, r.feature) ||
            !conditions_match(*record, own, r.feature, r.conditions))
          continue;
        if (!handled.emplace(id, r.feature, r.package, r.requires_feature).second) continue;
        if (!installed(r.package)) {
          fail_requirement(id, r, "package " + r.package + " is not in this build's mod catalog");
          continue;
        }
        const ModSelection &theirs = selection_or_default(result, r.package);
        const ModPackage *target = find_selected(packages, r.package, theirs);
        if (!target) {
          fail_requirement(id, r, "the selected version of " + r.package + " is not installed");
          continue;
        }
        if (!version_satisfies(target->version, r.version)) {
          fail_requirement(id, r, r.package + " " + target->version + " does not satisfy " + r.version);
          continue;
        }
        const ModFeature *wanted = find_feature(*target, r.requires_feature);
        if (!wanted || wanted->legacy) {
          fail_requirement(id, r, r.package + " " + target->version + " has no feature " + r.requires_feature);
          continue;
        }
        if (selection_feature_enabled(*target, theirs, r.requires_feature)) continue;
        ModSelection working = theirs;
        working.features[r.requires_feature].enabled = true;
        std::set<std::string> visiting;
        std::string why;
        if (!apply_feature_requirements(*target, working, r.requires_feature, visiting, &why)) {
          fail_requirement(id, r, why);
          continue;
        }
        result[r.package] = std::move(working);
        changed = true;
        if (implicit) implicit->push_back({r.package, r.requires_feature, id, r.feature});
      }
    }
  }
  return result;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string &id, const std::string &feature) const {
  if (feature_enabled(id, feature)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  effective_selections(&implicit, nullptr, nullptr);
  for (const ModResolution::ImplicitFeature &f : implicit)
    if (f.package_id == id && f.feature_id == feature) return true;
  return false;
}

}  // namespace KelvantorV4
