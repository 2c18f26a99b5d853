// Mod runtime, least form until the runtime is built: no mod plan is
// committed and no plugin is loaded, so no hook, override or replacement is
// ever registered or running.
#include "mods/mod_runtime.h"

#include "core/memory.h"

// --- Disc view of the committed mod plan ---
// No mod plan can be committed yet, so the disc is always the disc as stored.

uint32_t mod_runtime_disc_extent_start() { return 0; }

uint32_t mod_runtime_disc_sector_count(uint32_t n) { return n; }

int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, size_t) { return 0; }

void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) {}

int mod_runtime_cdda_track_count() { return 0; }

uint32_t mod_runtime_cdda_track_start(int) { return 0; }

int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, size_t, uint32_t*) { return 0; }

extern "C" {

// --- Host-output scope ---

int psx_mod_host_output_scope(void) { return 0; }

// --- Guest memory for plugins ---
// No plugin scope can be active yet, so every read is an ordinary bus load.
uint32_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address) & 0xFFu; }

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

// Without a committed plan there are no VBlank hooks: VBlanks are only counted.
static uint64_t s_mod_vblanks = 0;
void mod_runtime_on_vblank(void) { ++s_mod_vblanks; }
uint64_t mod_runtime_vblank_count(void) { return s_mod_vblanks; }
int32_t g_psx_mod_instruction_hooks = 0;
int32_t g_psx_mod_function_entry_hooks = 0;
PsxFuncOverrideHook g_psx_func_override_hook = nullptr;
void psx_mod_instruction(CPUState *, uint32_t, uint32_t) {}
uint32_t psx_mod_memory_address(CPUState *, uint32_t, uint32_t, uint32_t address) { return address; }
int psx_mod_function_entry(CPUState *, uint32_t) { return 0; }
int psx_mod_try_function_replacement(CPUState *, uint32_t) { return 0; }

void mod_runtime_on_dispatch(uint32_t) {}

}  // extern "C"
