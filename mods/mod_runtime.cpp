// Mod runtime, least form until the runtime is built: no plugin is loaded,
// so no hook, override or replacement is ever registered or running.
#include "mods/mod_runtime.h"

extern "C" {

// --- Host-output scope ---

int psx_mod_host_output_scope(void) { return 0; }

// --- Guest-function replacements: none registered ---

int32_t g_psx_mod_guest_functions = 0;
int psx_mod_dispatch_guest_function(CPUState *, uint32_t) { return 0; }

// --- Function-entry state ---

static int32_t s_entry_depth = 0;
static int32_t s_replacement_depth = 0;
static void *s_current_hook = nullptr;
static CPUState *s_hook_cpu = nullptr;

int psx_mod_function_entry_active(void) { return (s_entry_depth > 0 || s_replacement_depth > 0) ? 1 : 0; }

void mod_runtime_function_entry_context_save(ModFunctionEntryContext *ctx) {
  if (!ctx) return;
  ctx->entry_depth = s_entry_depth;
  ctx->replacement_depth = s_replacement_depth;
  ctx->current_hook = s_current_hook;
  ctx->hook_cpu = s_hook_cpu;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *ctx) {
  if (!ctx) return;
  s_entry_depth = ctx->entry_depth;
  s_replacement_depth = ctx->replacement_depth;
  s_current_hook = ctx->current_hook;
  s_hook_cpu = ctx->hook_cpu;
}

// --- Hooks compiled code and the interpreter reach: nothing registered ---

void mod_runtime_on_vblank(void) {}
void psx_mod_instruction(CPUState *, uint32_t, uint32_t) {}
uint32_t psx_mod_memory_address(CPUState *, uint32_t, uint32_t, uint32_t address) { return address; }
int psx_mod_function_entry(CPUState *, uint32_t) { return 0; }
int psx_mod_try_function_replacement(CPUState *, uint32_t) { return 0; }

}  // extern "C"
