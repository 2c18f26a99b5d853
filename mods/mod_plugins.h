// The plugin registry: everything built-in enhancements and loaded code
// modules register by plugin id (callbacks, function-entry and instruction
// hooks, guest functions), the built-in resolvers and media preparers the
// package store calls by id, and the audit of registered ids against the
// ids mod manifests declare.
//
// The registries have no lock: registration happens before a session runs
// (static initialisers, module loading at start-up), and lookups happen on
// the thread that commits while the main thread waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

struct CPUState;

namespace KelvantorV4 {

using ModSimpleCallback = void (*)();
using ModPcmCallback = void (*)(int16_t *samples, uint32_t count);
using ModEntryCallback = void (*)(CPUState *cpu, uint32_t address);
using ModFilterCallback = int (*)(CPUState *cpu, uint32_t address);
using ModMemoryAddressCallback = uint32_t (*)(const CPUState *cpu, uint32_t pc, uint32_t word, uint32_t address);

struct ModFunctionEntryHook {
  uint32_t address = 0;
  ModEntryCallback entry = nullptr;
  ModFilterCallback filter = nullptr;
};

struct ModInstructionHook {
  uint32_t address = 0;  // physical, word-aligned
  uint32_t word = 0;
  ModEntryCallback instruction = nullptr;
  ModMemoryAddressCallback memory_address = nullptr;
};

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no manifest declares
  std::vector<std::string> declared;    // ids the manifests declare, ascending
  std::vector<std::string> errors;      // one line per unreadable root or manifest
  size_t manifests = 0;                 // manifests read
};

// 1 to 96 characters of a-z, 0-9, '-', '.', '_'; no '.' first or last.
bool mod_plugin_id_valid(const std::string &id);

// Plugins register before sessions start (static initialisers run before
// main): the first plugin activation closes the registry, and every later
// registration is refused. mod_clear_plugins_for_tests opens it again.
void mod_seal_plugin_registry();
bool mod_plugin_registry_open();

// --- Registrations: false (and no change) for a bad id, a null callback,
// an address outside the kind's rule or a second one of the same kind ---
bool mod_register_savestate_plugin(const std::string &id, ModSimpleCallback callback);
bool mod_register_activation_plugin(const std::string &id, ModSimpleCallback callback);
bool mod_register_session_reset_plugin(const std::string &id, ModSimpleCallback callback);
bool mod_register_vblank_plugin(const std::string &id, ModSimpleCallback callback);
bool mod_register_pcm_plugin(const std::string &id, ModPcmCallback callback);
// Refused for address 0 or when the id already hooks the same low 29 bits
// (entry and filter hooks share the rule).
bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModEntryCallback entry);
bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFilterCallback filter);
// A host-side guest function at a physical address in 0x0F000000..0x0FFFFFFF
// (word-aligned, address at most 0xBFFFFFFF); one owner per address.
bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModEntryCallback function);
// Hooks on one instruction inside the 8 MiB of RAM.
bool mod_register_instruction_plugin(const std::string &id, uint32_t address, uint32_t word,
                                     ModEntryCallback callback);
// Only for load and store words (LB..LWR, SB..SWL, SW, SWR, LWC2, SWC2).
bool mod_register_memory_address_plugin(const std::string &id, uint32_t address, uint32_t word,
                                        ModMemoryAddressCallback callback);
bool mod_register_function_override_marker(const std::string &id);

// --- Queries and calls by id ---
void mod_invoke_savestate_plugin(const std::string &id);
void mod_invoke_activation_plugin(const std::string &id);
void mod_invoke_vblank_plugin(const std::string &id);
ModPcmCallback mod_pcm_callback(const std::string &id);
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id);
// Any callback or hook; failing that, the override marker.
bool mod_plugin_registered(const std::string &id);
// Ids with at least one callback or hook (a marker alone does not count),
// ascending.
std::vector<std::string> mod_registered_plugin_ids();
// Every session-reset callback, in ascending id order.
void mod_reset_plugin_sessions();
void mod_clear_plugins_for_tests();

// --- Built-in resolvers ("builtin:<id>" in a manifest) ---
using ModBuiltinResolver =
    std::function<bool(const ModPackage &package, const ModSelection &selection,
                       const ModBuiltinResolverContext &context, std::vector<ModResolution::Write> &writes,
                       std::vector<std::string> &messages)>;
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver);
// The resolver registered under the id, or null.
const ModBuiltinResolver *mod_builtin_resolver(const std::string &id);
void mod_clear_builtin_resolvers_for_tests();

// --- Media preparers (manifest key "prepare") ---
using ModMediaPrepare = std::function<bool(const ModPrepareContext &context,
                                           std::map<std::string, std::filesystem::path> &outputs,
                                           std::string &error)>;
bool mod_register_media_preparer(const std::string &id, ModMediaPrepare prepare, ModMediaPrepare alternate);
// The preparer's normal or alternate callable; null when the id is unknown
// or registered without that callable.
const ModMediaPrepare *mod_media_preparer(const std::string &id, bool alternate);
void mod_clear_media_preparers_for_tests();

// Walks each root for "manifest.toml" files, reads each with the package
// store's manifest reader and collects the plugin ids they declare. Never
// fails as a call: every problem is one line of `errors`.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &roots);

}  // namespace KelvantorV4

extern "C" {
// Plain-name registrations for code modules: 1 registered, 0 refused.
int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void));
int psx_mod_register_activation_plugin(const char *id, void (*callback)(void));
int psx_mod_register_session_reset_plugin(const char *id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void));
int psx_mod_register_pcm_plugin(const char *id, void (*callback)(int16_t *samples, uint32_t count));

// The built-in enhancement plugins (mods/builtin_plugins.cpp); each runs
// once from a static initialiser and registers its plugin group.
void psx_register_builtin_speed_plugins(void);
void psx_register_builtin_pgxp_plugin(void);
void psx_register_builtin_bezel_plugin(void);
void psx_register_builtin_ram_plugins(void);
void psx_register_builtin_hd_textures_plugin(void);
void psx_register_builtin_crt_filter_plugin(void);
void psx_register_builtin_image_filtering_plugin(void);
void psx_register_builtin_enhanced_audio_plugin(void);
void psx_register_builtin_rewind_plugin(void);
void psx_register_builtin_internal_resolution_plugin(void);
// All of the above.
void psx_register_builtin_plugins(void);
}
