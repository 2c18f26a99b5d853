// BIOS modules: a player's BIOS image compiled once into a shared library,
// kept in a cache beside the executable, checked, loaded and registered as a
// BIOS backend.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bios_backend.h"

extern "C" {

enum {
  PSX_BIOS_MODULE_ABI_VERSION = 2,
  PSX_BIOS_MODULE_FLAVOR = 0,
};
#define PSX_BIOS_MODULE_CODEGEN_HASH 0x976CEF21u
#define PSX_BIOS_MODULE_ARCH_ABI "linux-x64"
// The builder's own output stamp (BUILDER_STAMP in
// tools/codegen/bios_module_build.py). A cached module with another stamp,
// or none, was built by an older builder and is rebuilt.
#define PSX_BIOS_MODULE_BUILDER_STAMP 2u

// The runtime entries a BIOS module receives beside the compiled-module
// callbacks table (192 bytes, one pointer per slot).
struct BiosModuleHostTable {
  uint64_t size;  // 192
  void *arith_overflow;
  void *break_trap;
  void *unaligned_access;
  void *rfe_escape_check;
  void *dirty_ram_dispatch;
  void *dirty_ram_is_dirty;
  void *dirty_ram_text_native_ok;
  void *kernel_bless_dispatchable;
  void *game_address_in_text;
  void *fntrace_is_game_started;
  void *fntrace_record;
  void *debug_server_trace_dispatch;
  void *debug_server_log_probe;
  void *segment_miss_record_kind;
  void *bios_hle_hook;  // address of g_psx_bios_hle_hook
  int32_t *dispatch_depth;
  uint64_t *dispatch_static_hits;
  uint32_t *debug_current_func_addr;
  int32_t *bail_flattened;
  uint32_t *ram_mask;
  uint64_t *frame_count;
  int32_t *mod_guest_functions;
  void *mod_dispatch_guest_function;
};
static_assert(sizeof(BiosModuleHostTable) == 192, "BiosModuleHostTable is 192 bytes");

// Where the builder and compilers are found beside the executable.
struct BiosToolchainProbe {
  char toolchain[1100];
  char python[1100];
  char script[1100];
  char marker[1100];  // "kelvantor-bios"
  char tcc[1100];
  char compiler[1100];  // from "compiler.txt"; empty when none
  int has_tcc;
  int use_gcc;
};

typedef void (*PsxBiosModuleProgressFn)(void *context, float fraction, const char *text);

void psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void *context);
const char *psx_bios_module_last_message(void);
// 1 and the probe filled when the builder can run.
int psx_bios_module_probe_toolchain(const char *exe_dir, BiosToolchainProbe *probe);
int psx_bios_module_cache_path(const char *exe_dir, const char *image_id, uint32_t crc32, char *buffer,
                               size_t size);
int psx_bios_module_is_cached(const char *bios_path, const char *exe_dir);
void psx_bios_module_fill_callbacks(BiosModuleHostTable *table);
const BiosBackend *psx_bios_module_load(const char *module_path, char *message, size_t size);
const BiosBackend *psx_bios_module_acquire(const char *bios_path, const char *exe_dir, int build_allowed,
                                           char *message, size_t size);
// The identity row of a BIOS image: a known retail image or the open BIOS.
const PsxKnownBiosImage *psx_bios_module_identity(uint32_t crc32, uint32_t size);

// Compiled guest code does not return to the runtime while it loops (a boot
// ends parked in the kernel's halt loop). Runs the active backend from `pc`
// and stops it at a device service point once `done` (checked every 4096
// guest cycles; may be null) answers non-zero or `cycle_budget` guest cycles
// have passed. 1 when `done` stopped it, 0 when the budget ran out or the
// code returned to the runtime by itself.
int psx_bios_module_run_until(CPUState *cpu, uint32_t pc, uint64_t cycle_budget, int (*done)(void *context),
                              void *context);

}  // extern "C"
