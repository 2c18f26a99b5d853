// Feature resource paths: the path the player chose, the manifest default
// inside the package folder, a generated default under the mods root, and
// shared sources whose one binding every package naming them uses.
#include <system_error>

#include "config/toml_read.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_store_files.h"
#include "mods/mod_versions.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

using mod_store::fail;

namespace {

bool wants_folder(const ModResource &resource) {
  return resource.format == "folder" || resource.format == "directory";
}

// The kind of what the path finally names (links followed); a missing path
// has neither kind.
bool has_kind(const ModResource &resource, const fs::path &path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return false;
  return wants_folder(resource) ? fs::is_directory(st) : fs::is_regular_file(st);
}

}  // namespace

fs::path effective_resource_path(const ModPackage &package, const ModSelection &selection, const std::string &feature,
                                 const std::string &resource, const fs::path &generated) {
  const ModFeature *f = find_feature(package, feature);
  if (!f || f->legacy) return {};
  const auto fs_entry = selection.features.find(feature);
  if (fs_entry != selection.features.end()) {
    const auto chosen = fs_entry->second.resources.find(resource);
    if (chosen != fs_entry->second.resources.end() && !chosen->second.empty()) return chosen->second;
  }
  const ModResource *r = find_resource(package, feature, resource);
  if (r && !r->default_path.empty() && !package.root.empty()) {
    const fs::path candidate = package.root / r->default_path;
    if (!has_kind(*r, candidate)) return {};
    std::error_code ec1, ec2;
    const fs::path real = fs::canonical(candidate, ec1);
    const fs::path real_root = fs::canonical(package.root, ec2);
    if (ec1 || ec2) return {};
    // A default that a link leads out of the package folder is not used.
    const fs::path inside = real.lexically_relative(real_root);
    if (inside.empty() || inside.has_root_directory() || *inside.begin() == "..") return {};
    return candidate;
  }
  return generated;
}

bool ModPackageManager::set_feature_resource_path(const std::string &id, const std::string &feature,
                                                  const std::string &resource, const fs::path &path,
                                                  std::string *error) {
  const ModPackage *package = selected_package(id);
  const ModFeature *f = package ? find_feature(*package, feature) : nullptr;
  const ModResource *r = f && !f->legacy ? find_resource(*package, feature, resource) : nullptr;
  if (!r) return fail(error, "unknown feature resource");
  if (path.empty()) return fail(error, "resource path is empty");
  // The selection file is UTF-8 text: a path it cannot hold would make the
  // whole file unreadable at the next start.
  if (!config_read::utf8_valid(path.native())) return fail(error, "selected resource path is not valid UTF-8");
  if (!has_kind(*r, path))
    return fail(error, wants_folder(*r) ? "selected resource path is not a directory"
                                        : "selected resource path is not a file");
  if (r->shared_source.empty())
    selections[id].features[feature].resources[resource] = path;
  else
    sources[r->shared_source] = path;
  return true;
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string &id, const std::string &feature,
                                                               const std::string &resource, const fs::path &relative,
                                                               std::string *error) {
  const ModPackage *package = selected_package(id);
  const ModResource *r = package ? find_resource(*package, feature, resource) : nullptr;
  if (!r || !r->shared_source.empty()) return fail(error, "invalid generated resource default");
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory())
    return fail(error, "invalid generated resource default");
  for (const fs::path &part : relative)
    if (part.empty() || part == "." || part == "..")
      return fail(error, "generated resource default must stay relative to mods root");
  std::error_code ec;
  const fs::path absolute = fs::absolute(root / relative, ec);
  if (ec) return fail(error, ec.message());
  generated_resource_defaults[{id, feature, resource}] = absolute;
  return true;
}

std::string ModPackageManager::generated_resource_default(const std::string &id, const std::string &feature,
                                                          const std::string &resource) const {
  const auto it = generated_resource_defaults.find({id, feature, resource});
  return it == generated_resource_defaults.end() ? std::string() : it->second.string();
}

bool ModPackageManager::feature_resource_active(const std::string &id, const std::string &feature,
                                                const std::string &resource) const {
  const ModPackage *package = selected_package(id);
  const ModResource *r = package ? find_resource(*package, feature, resource) : nullptr;
  if (!r) return false;
  return conditions_match(*package, selection_or_default(selections, id), feature, r->conditions);
}

std::string ModPackageManager::feature_resource_path(const std::string &id, const std::string &feature,
                                                     const std::string &resource) const {
  const ModPackage *package = selected_package(id);
  if (!package) return {};
  const ModResource *r = find_resource(*package, feature, resource);
  if (r && !r->shared_source.empty()) {
    const auto bound = sources.find(r->shared_source);
    if (bound != sources.end()) return bound->second.string();
    for (const auto &[other_id, versions] : packages) {
      const ModPackage *other = selected_package(other_id);
      const auto s = selections.find(other_id);
      if (!other || s == selections.end()) continue;
      for (const ModResource &o : other->resources) {
        if (o.shared_source != r->shared_source) continue;
        const fs::path p = effective_resource_path(*other, s->second, o.feature, o.id,
                                                   generated_resource_default(other_id, o.feature, o.id));
        if (!p.empty()) return p.string();
      }
    }
    return {};
  }
  return effective_resource_path(*package, selection_or_default(selections, id), feature, resource,
                                 generated_resource_default(id, feature, resource))
      .string();
}

}  // namespace KelvantorV4
