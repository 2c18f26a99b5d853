// Plugin registry and plugin audit.
#include "mods/mod_plugins.h"

#include <filesystem>
#include <map>
#include <set>

#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

struct RegisteredPlugin {
  void (*vblank)() = nullptr;
};

std::map<std::string, RegisteredPlugin> &registry() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

}  // namespace

bool mod_plugin_id_valid(const std::string &id) { return mod_id_valid(id); }

std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto &[id, plugin] : registry())
    if (plugin.vblank) ids.push_back(id);
  return ids;
}

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &roots) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const std::string &root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      audit.errors.push_back(root + ": not a directory");
      continue;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (it->path().filename() != "manifest.toml" || !fs::is_regular_file(it->path(), ec2)) continue;
      // The store's own reader: the audit accepts exactly the manifests the
      // store would install. Its error text already leads with the path.
      ModPackage package;
      std::string error;
      if (ModPackageManager::read_manifest(it->path(), package, &error)) {
        ++audit.manifests;
        for (const ModPlugin &plugin : package.plugins) declared.insert(plugin.id);
      } else {
        audit.errors.push_back(error);
      }
    }
    if (ec) audit.errors.push_back(root + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string &id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

bool mod_register_vblank_plugin(const std::string &id, void (*callback)()) {
  if (!mod_plugin_id_valid(id) || !callback) return false;
  RegisteredPlugin &p = registry()[id];
  if (p.vblank) return false;
  p.vblank = callback;
  return true;
}

void mod_clear_plugins_for_tests() { registry().clear(); }

}  // namespace KelvantorV4

extern "C" int psx_mod_register_vblank_plugin(const char *id, void (*callback)()) {
  if (!id) return 0;
  return KelvantorV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
