#include "mods/mod_runtime.h"

// --- Disc view of the committed mod plan ---
// No mod plan can be committed yet, so the disc is always the disc as stored.

uint32_t mod_runtime_disc_extent_start() { return 0; }

uint32_t mod_runtime_disc_sector_count(uint32_t n) { return n; }

int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, size_t) { return 0; }

void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) {}

int mod_runtime_cdda_track_count() { return 0; }

uint32_t mod_runtime_cdda_track_start(int) { return 0; }

int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, size_t, uint32_t*) { return 0; }

// --- Queries of the guest machine core ---
extern "C" {

// No plugin can open a host-output scope while no mod plan is committed.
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

// --- Hooks the interpreter consults (least form: none registered) ---
int32_t g_psx_mod_instruction_hooks = 0;
int32_t g_psx_mod_function_entry_hooks = 0;
PsxFuncOverrideHook g_psx_func_override_hook = nullptr;
void psx_mod_instruction(CPUState *, uint32_t, uint32_t) {}
uint32_t psx_mod_memory_address(CPUState *, uint32_t, uint32_t, uint32_t address) { return address; }
int psx_mod_function_entry(CPUState *, uint32_t) { return 0; }
int psx_mod_try_function_replacement(CPUState *, uint32_t) { return 0; }

}  // extern "C"
