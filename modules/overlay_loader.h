// Module loader: notifications from code-change tracking.
#pragma once

#include <cstdint>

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

}  // extern "C"
