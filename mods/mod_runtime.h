// Mod runtime: the queries and hooks the guest machine core calls.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Non-zero while the caller runs inside a plugin host-output scope.
int psx_mod_host_output_scope(void);

// Non-zero while at least one mod has registered guest-function replacements.
extern int32_t g_psx_mod_guest_functions;
// Non-zero when a mod replaced or hooked the guest function and ran it.
int psx_mod_dispatch_guest_function(CPUState *cpu, uint32_t address);
// Non-zero while a function-entry hook, override or replacement runs.
int psx_mod_function_entry_active(void);

// Function-entry bookkeeping saved around guest handlers run at the safe point.
struct ModFunctionEntryContext {
  int32_t entry_depth;
  int32_t replacement_depth;
  void *current_hook;
  CPUState *hook_cpu;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext *ctx);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *ctx);

void mod_runtime_on_vblank(void);
void psx_mod_instruction(CPUState *cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t address);
int psx_mod_function_entry(CPUState *cpu, uint32_t pc);
int psx_mod_try_function_replacement(CPUState *cpu, uint32_t pc);

}  // extern "C"
