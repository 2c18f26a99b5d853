// Module loader, least form until loading is built: no module is loaded, so
// there is nothing to revalidate when watched code changes.
#include "modules/overlay_loader.h"

#include "modules/overlay_abi.h"

extern "C" {

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore(void) {}

// --- Escapes and thread switches: no shadow run ever starts yet ---

int32_t g_call_unit_depth = 0;

int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }

static void flush_pending_module_cycles() {
  PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles;
  g_overlay_flush_pending_cycles = nullptr;
  if (flush) flush();
}

void overlay_loader_shadow_escape_fixup(uint64_t) { flush_pending_module_cycles(); }
void overlay_loader_shadow_scheduler_escape_fixup(void) { flush_pending_module_cycles(); }

}  // extern "C"
