// Mod runtime, least form until the runtime is built: no plugin ever opens a
// host-output scope.
#include "mods/mod_runtime.h"

extern "C" {

int psx_mod_host_output_scope(void) { return 0; }

// --- Function-entry context: no hook runs yet, so the context is only kept ---

static PsxModFunctionEntryContext s_entry_ctx = {};

int psx_mod_function_entry_active(void) {
  return (s_entry_ctx.entry_depth > 0 || s_entry_ctx.replacement_depth > 0) ? 1 : 0;
}

void mod_runtime_function_entry_context_save(PsxModFunctionEntryContext *out) {
  if (out) *out = s_entry_ctx;
}

void mod_runtime_function_entry_context_restore(const PsxModFunctionEntryContext *ctx) {
  if (ctx) s_entry_ctx = *ctx;
  else s_entry_ctx = PsxModFunctionEntryContext{};
}

}  // extern "C"
