// Mod runtime: the queries the guest machine core makes.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero while the caller runs inside a plugin host-output scope.
int psx_mod_host_output_scope(void);

// --- Function-entry context (saved around guest handlers run at the safe point) ---
struct CPUState;
struct PsxModFunctionEntryContext {
  int32_t entry_depth;
  int32_t replacement_depth;
  void *current_hook;
  CPUState *cpu;
};
int psx_mod_function_entry_active(void);
void mod_runtime_function_entry_context_save(PsxModFunctionEntryContext *out);
void mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *ctx);

}  // extern "C"
