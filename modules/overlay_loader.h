// Module loader: notifications from code-change tracking.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t offset, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);

// --- Escapes and thread switches seen by the shadow comparison ---
// Compiled-code call units in progress.
extern int32_t g_call_unit_depth;
// 1 when a guest thread switch must not happen now (a native replay runs).
int overlay_loader_shadow_native_thread_switch_bail(void);
// Called by every long jump out of guest code: commits the running module's
// pending cycles and ends a shadow run begun under that escape epoch.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);

// --- Native dispatch that the interpreter offers PCs to ---
// Least form until modules are loaded: no PC is a candidate and nothing
// native ever runs, so the interpreter keeps the code.
// 1 when compiled code ran for target (the state holds its result).
int overlay_loader_dispatch(CPUState *state, uint32_t target);
// The same for a call made by interpreted code.
int overlay_loader_call_native(CPUState *state, uint32_t target);
int overlay_loader_is_candidate(uint32_t address);

// The loader's miss reasons (11 above the kernel window, 11 inside it).
// Least form: no loader runs, so nothing was ever missed.
void overlay_loader_get_miss_reasons(uint64_t above_kernel[11], uint64_t kernel[11]);

// The CRC of the last module validation (the address is not looked at); 0 in
// *flag. Least form: no validation ever ran, so 0.
uint32_t psx_overlay_resident_crc_at(uint32_t address, uint8_t *flag);

}  // extern "C"
