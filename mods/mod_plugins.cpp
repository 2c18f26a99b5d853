// Plugin registry and plugin audit.
#include "mods/mod_plugins.h"

#include <filesystem>
#include <map>
#include <set>

#include "config/toml_read.h"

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

// Reads the plugin ids a manifest declares; false with an error text when the
// file cannot be read as a manifest.
bool manifest_plugin_ids(const fs::path &file, std::set<std::string> &ids, std::string &error) {
  try {
    const toml::value root = config_read::parse_file(file);
    if (!root.is_table()) {
      error = "not a table";
      return false;
    }
    if (!root.contains("plugin")) return true;
    const toml::value &list = root.at("plugin");
    if (!list.is_array()) {
      error = "plugin must be an array of tables";
      return false;
    }
    std::set<std::string> found;
    for (const toml::value &entry : list.as_array()) {
      if (!entry.is_table() || !entry.contains("id") || !entry.at("id").is_string() ||
          !mod_plugin_id_valid(entry.at("id").as_string())) {
        error = "invalid plugin id";
        return false;
      }
      found.insert(entry.at("id").as_string());
    }
    ids.insert(found.begin(), found.end());
    return true;
  } catch (const std::exception &e) {
    error = e.what();
    return false;
  }
}

}  // namespace

bool mod_plugin_id_valid(const std::string &id) {
  if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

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
      std::string error;
      if (manifest_plugin_ids(it->path(), declared, error))
        ++audit.manifests;
      else
        audit.errors.push_back(it->path().string() + ": " + error);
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
