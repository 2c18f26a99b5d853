// Plugin registry, resolver and preparer registries, and the plugin audit.
#include "mods/mod_plugins.h"

#include <filesystem>
#include <set>

#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace KelvantorV4 {

namespace {

struct RegisteredPlugin {
  ModSimpleCallback savestate = nullptr;
  ModSimpleCallback activation = nullptr;
  ModSimpleCallback session_reset = nullptr;
  ModSimpleCallback vblank = nullptr;
  ModPcmCallback pcm = nullptr;
  std::vector<ModFunctionEntryHook> function_entry_hooks;
  std::vector<ModFunctionEntryHook> guest_functions;
  std::vector<ModInstructionHook> instruction_hooks;
  bool override_marker = false;

  bool has_hook() const {
    return savestate || activation || session_reset || vblank || pcm || !function_entry_hooks.empty() ||
           !guest_functions.empty() || !instruction_hooks.empty();
  }
};

struct MediaPreparer {
  ModMediaPrepare prepare;
  ModMediaPrepare alternate;
};

std::map<std::string, RegisteredPlugin> &registered_plugins() {
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

std::map<std::string, ModBuiltinResolver> &builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolver> resolvers;
  return resolvers;
}

std::map<std::string, MediaPreparer> &media_preparers() {
  static std::map<std::string, MediaPreparer> preparers;
  return preparers;
}

// Registrations close when the first session activates its plugins.
bool registry_sealed = false;

const RegisteredPlugin *find_plugin(const std::string &id) {
  const auto &plugins = registered_plugins();
  const auto it = plugins.find(id);
  return it == plugins.end() ? nullptr : &it->second;
}

// Stores a callback of one kind; the entry is created only when it is taken.
template <typename Callback>
bool register_callback(const std::string &id, Callback callback, Callback RegisteredPlugin::*slot) {
  if (registry_sealed || !mod_plugin_id_valid(id) || !callback) return false;
  const RegisteredPlugin *existing = find_plugin(id);
  if (existing && existing->*slot) return false;
  registered_plugins()[id].*slot = callback;
  return true;
}

bool register_entry_hook(const std::string &id, const ModFunctionEntryHook &hook) {
  if (registry_sealed || !mod_plugin_id_valid(id) || hook.address == 0) return false;
  if (const RegisteredPlugin *p = find_plugin(id))
    for (const ModFunctionEntryHook &h : p->function_entry_hooks)
      if (((h.address ^ hook.address) & 0x1FFFFFFFu) == 0) return false;
  registered_plugins()[id].function_entry_hooks.push_back(hook);
  return true;
}

// The address rule of instruction and memory-address hooks: word-aligned,
// KSEG2 excluded, inside the 8 MiB of RAM.
bool instruction_address_ok(uint32_t address) {
  return address <= 0xBFFFFFFFu && (address & 3u) == 0 && (address & 0x1FFFFFFFu) < 0x800000u;
}

bool load_or_store(uint32_t word) {
  const uint32_t op = word >> 26;
  return (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 || op == 0x3A;
}

template <typename Hook>
std::vector<Hook> list_copy(const std::string &id, std::vector<Hook> RegisteredPlugin::*list) {
  const RegisteredPlugin *p = find_plugin(id);
  return p ? p->*list : std::vector<Hook>{};
}

void invoke(const std::string &id, ModSimpleCallback RegisteredPlugin::*slot) {
  const RegisteredPlugin *p = find_plugin(id);
  if (p && p->*slot) (p->*slot)();
}

// The reader's text names the manifest already ("<path>: <message>"); a
// text that does not gets the path in front, so each line names it once.
std::string manifest_error_line(const fs::path &manifest, const std::string &error) {
  const std::string path = manifest.string();
  if (error.compare(0, path.size() + 1, path + ":") == 0) return error;
  return path + ": " + error;
}

}  // namespace

bool mod_plugin_id_valid(const std::string &id) { return mod_id_valid(id); }

void mod_seal_plugin_registry() { registry_sealed = true; }
bool mod_plugin_registry_open() { return !registry_sealed; }

bool mod_register_savestate_plugin(const std::string &id, ModSimpleCallback callback) {
  return register_callback(id, callback, &RegisteredPlugin::savestate);
}

bool mod_register_activation_plugin(const std::string &id, ModSimpleCallback callback) {
  return register_callback(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_session_reset_plugin(const std::string &id, ModSimpleCallback callback) {
  return register_callback(id, callback, &RegisteredPlugin::session_reset);
}

bool mod_register_vblank_plugin(const std::string &id, ModSimpleCallback callback) {
  return register_callback(id, callback, &RegisteredPlugin::vblank);
}

bool mod_register_pcm_plugin(const std::string &id, ModPcmCallback callback) {
  return register_callback(id, callback, &RegisteredPlugin::pcm);
}

bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModEntryCallback entry) {
  if (!entry) return false;
  return register_entry_hook(id, {address, entry, nullptr});
}

bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFilterCallback filter) {
  if (!filter) return false;
  return register_entry_hook(id, {address, nullptr, filter});
}

bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModEntryCallback function) {
  if (registry_sealed || !mod_plugin_id_valid(id) || !function) return false;
  if (address > 0xBFFFFFFFu || (address & 3u)) return false;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys < 0x0F000000u || phys > 0x0FFFFFFFu) return false;
  for (const auto &[other, plugin] : registered_plugins())
    for (const ModFunctionEntryHook &h : plugin.guest_functions)
      if (h.address == phys) return false;
  registered_plugins()[id].guest_functions.push_back({phys, function, nullptr});
  return true;
}

bool mod_register_instruction_plugin(const std::string &id, uint32_t address, uint32_t word,
                                     ModEntryCallback callback) {
  if (registry_sealed || !mod_plugin_id_valid(id) || !callback || !instruction_address_ok(address)) return false;
  const uint32_t phys = address & 0x1FFFFFFCu;
  if (const RegisteredPlugin *p = find_plugin(id))
    for (const ModInstructionHook &h : p->instruction_hooks)
      if (h.address == phys) return false;
  registered_plugins()[id].instruction_hooks.push_back({phys, word, callback, nullptr});
  return true;
}

bool mod_register_memory_address_plugin(const std::string &id, uint32_t address, uint32_t word,
                                        ModMemoryAddressCallback callback) {
  if (registry_sealed || !mod_plugin_id_valid(id) || !callback || !load_or_store(word) ||
      !instruction_address_ok(address))
    return false;
  const uint32_t phys = address & 0x1FFFFFFCu;
  if (const RegisteredPlugin *p = find_plugin(id))
    for (const ModInstructionHook &h : p->instruction_hooks)
      if (h.address == phys && h.word == word && h.memory_address) return false;
  registered_plugins()[id].instruction_hooks.push_back({phys, word, nullptr, callback});
  return true;
}

bool mod_register_function_override_marker(const std::string &id) {
  if (registry_sealed || !mod_plugin_id_valid(id)) return false;
  const RegisteredPlugin *existing = find_plugin(id);
  if (existing && existing->override_marker) return false;
  registered_plugins()[id].override_marker = true;
  return true;
}

void mod_invoke_savestate_plugin(const std::string &id) { invoke(id, &RegisteredPlugin::savestate); }
void mod_invoke_activation_plugin(const std::string &id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string &id) { invoke(id, &RegisteredPlugin::vblank); }

ModPcmCallback mod_pcm_callback(const std::string &id) {
  const RegisteredPlugin *p = find_plugin(id);
  return p ? p->pcm : nullptr;
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id) {
  return list_copy(id, &RegisteredPlugin::function_entry_hooks);
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id) {
  return list_copy(id, &RegisteredPlugin::guest_functions);
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id) {
  return list_copy(id, &RegisteredPlugin::instruction_hooks);
}

bool mod_plugin_registered(const std::string &id) {
  const RegisteredPlugin *p = find_plugin(id);
  return p && (p->has_hook() || p->override_marker);
}

std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto &[id, plugin] : registered_plugins())
    if (plugin.has_hook()) ids.push_back(id);
  return ids;
}

void mod_reset_plugin_sessions() {
  for (const auto &[id, plugin] : registered_plugins())
    if (plugin.session_reset) plugin.session_reset();
}

void mod_clear_plugins_for_tests() {
  registered_plugins().clear();
  registry_sealed = false;
}

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver) {
  if (!mod_plugin_id_valid(id) || !resolver) return false;
  return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

const ModBuiltinResolver *mod_builtin_resolver(const std::string &id) {
  const auto &resolvers = builtin_resolvers();
  const auto it = resolvers.find(id);
  return it == resolvers.end() ? nullptr : &it->second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

bool mod_register_media_preparer(const std::string &id, ModMediaPrepare prepare, ModMediaPrepare alternate) {
  if (!mod_plugin_id_valid(id) || !prepare) return false;
  return media_preparers().emplace(id, MediaPreparer{std::move(prepare), std::move(alternate)}).second;
}

const ModMediaPrepare *mod_media_preparer(const std::string &id, bool alternate) {
  const auto &preparers = media_preparers();
  const auto it = preparers.find(id);
  if (it == preparers.end()) return nullptr;
  const ModMediaPrepare &fn = alternate ? it->second.alternate : it->second.prepare;
  return fn ? &fn : nullptr;
}

void mod_clear_media_preparers_for_tests() { media_preparers().clear(); }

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
      // store would install.
      ModPackage package;
      std::string error;
      if (ModPackageManager::read_manifest(it->path(), package, &error)) {
        ++audit.manifests;
        for (const ModPlugin &plugin : package.plugins) declared.insert(plugin.id);
      } else {
        audit.errors.push_back(manifest_error_line(it->path(), error));
      }
    }
    if (ec) audit.errors.push_back(root + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string &id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

}  // namespace KelvantorV4

namespace {

int register_plain(const char *id, KelvantorV4::ModSimpleCallback callback,
                   bool (*registration)(const std::string &, KelvantorV4::ModSimpleCallback)) {
  if (!id) return 0;
  return registration(id, callback) ? 1 : 0;
}

}  // namespace

extern "C" {

int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void)) {
  return register_plain(id, callback, KelvantorV4::mod_register_vblank_plugin);
}

int psx_mod_register_activation_plugin(const char *id, void (*callback)(void)) {
  return register_plain(id, callback, KelvantorV4::mod_register_activation_plugin);
}

int psx_mod_register_session_reset_plugin(const char *id, void (*callback)(void)) {
  return register_plain(id, callback, KelvantorV4::mod_register_session_reset_plugin);
}

int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void)) {
  return register_plain(id, callback, KelvantorV4::mod_register_savestate_plugin);
}

int psx_mod_register_pcm_plugin(const char *id, void (*callback)(int16_t *samples, uint32_t count)) {
  if (!id) return 0;
  return KelvantorV4::mod_register_pcm_plugin(id, callback) ? 1 : 0;
}

}  // extern "C"
