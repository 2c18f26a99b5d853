// Save states and rewind, least form until snapshots are built: no request is
// ever pending and rewind is not configured.
#include "state/savestate.h"

extern "C" {

uint32_t g_psx_savestate_pending = 0;
void savestate_poll(CPUState *, uint32_t) {}
void psx_rewind_poll(CPUState *, uint32_t) {}
// Rewind is not configured, so there is no strip to present.
int psx_rewind_needs_present(void) { return 0; }
bool psx_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return false;
}
float psx_rewind_slide(void) { return 0.0f; }

// --- Staged loads: refused, there are no save states to load ---
int savestate_request_load(int) { return 0; }
uint32_t savestate_get_status(void) { return 0; }

// --- Disc scope: only remembered; no slot files are named yet ---
static int s_disc_scope = 0;
void savestate_set_disc_scope(int n) { s_disc_scope = n < 0 ? 0 : n; }
int savestate_disc_scope(void) { return s_disc_scope; }

}  // extern "C"
