// Registered runtime plugins and the audit of a set of mod packages against
// them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KelvantorV4 {

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no manifest declares
  std::vector<std::string> declared;    // ids the manifests declare, ascending
  std::vector<std::string> errors;      // one line per unreadable root or manifest
  size_t manifests = 0;                 // manifests read
};

// Plugin ids follow the mod store's one id rule (mod_id_valid).
bool mod_plugin_id_valid(const std::string &id);
// Ids of registered plugins that provide at least one hook, ascending.
std::vector<std::string> mod_registered_plugin_ids();
// Walks each root for "manifest.toml" files, reads each with the package
// store's manifest reader and collects the plugin ids they declare; a
// manifest the reader refuses is one error line ("<path>: <message>").
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &roots);
// Registers a per-VBlank plugin callback; false for a bad id, a null
// callback or an id that already has one.
bool mod_register_vblank_plugin(const std::string &id, void (*callback)());
void mod_clear_plugins_for_tests();

}  // namespace KelvantorV4

extern "C" {
int psx_mod_register_vblank_plugin(const char *id, void (*callback)());
}
