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

// --- Native dispatch (least form: no module is loaded) ---
int overlay_loader_dispatch(CPUState *, uint32_t) { return 0; }
int overlay_loader_call_native(CPUState *, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }

void overlay_loader_get_miss_reasons(uint64_t above_kernel[11], uint64_t kernel[11]) {
  for (int i = 0; i < 11; ++i) {
    if (above_kernel) above_kernel[i] = 0;
    if (kernel) kernel[i] = 0;
  }
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t *flag) {
  if (flag) *flag = 0;
  return 0;
}

}  // extern "C"
