// The session's active guest hooks: built by plugin activation from the
// plan's plugins (mods/mod_activation.cpp), walked by the hook dispatch
// (mods/mod_runtime.cpp). Lists are sorted by physical address; records at
// one address keep registration order.
#pragma once

#include <cstdint>
#include <vector>

#include "mods/mod_plugins.h"
#include "mods/mod_resolution.h"
#include "mods/mod_runtime.h"

struct CPUState;

namespace KelvantorV4 {

struct ActiveFunctionEntryHook {
  uint32_t address;  // physical (low 29 bits)
  ModEntryCallback entry;
  ModFilterCallback filter;
  const ModResolution::Plugin *plugin;  // null for the game's own hooks
};
struct ActiveInstructionHook {
  uint32_t address;  // physical
  uint32_t word;     // the instruction the hook expects there
  ModEntryCallback instruction;
  const ModResolution::Plugin *plugin;
  ModMemoryAddressCallback memory_address;
};
struct ActivePCMHook {
  ModPcmCallback callback;
  const ModResolution::Plugin *plugin;
};

struct HookTables {
  std::vector<ActiveFunctionEntryHook> function_entry;
  std::vector<ActiveFunctionEntryHook> guest_functions;
  std::vector<ActiveInstructionHook> instructions;
  std::vector<ActivePCMHook> pcm;
  // The game's netplay hooks; they outlive sessions (the game registers
  // them once).
  std::vector<ActiveFunctionEntryHook> game_netplay;
};
HookTables &mod_hook_tables();
// Publishes the gates from the tables' sizes.
void mod_hook_tables_publish();

// Runs one call into plugin code in its own context: the caller's context is
// saved, the plugin and CPU state become the current ones with no finish
// request, and everything is restored when the scope ends (exceptions too).
class ModCallScope {
 public:
  ModCallScope(const ModResolution::Plugin *plugin, CPUState *cpu);
  ~ModCallScope();
  ModCallScope(const ModCallScope &) = delete;
  ModCallScope &operator=(const ModCallScope &) = delete;

 private:
  ModCallContext saved_{};
};

// Tests only: drops the game's netplay hooks and forgets the remembered
// PSX_GAME_FILTER_OFFLINE_PROBE answer.
void mod_game_netplay_hooks_reset_for_tests();

}  // namespace KelvantorV4
