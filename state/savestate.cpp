// Save states and rewind, least form until snapshots are built: no request is
// ever pending and rewind is not configured.
#include "state/savestate.h"

extern "C" {

uint32_t g_psx_savestate_pending = 0;
void savestate_poll(CPUState *, uint32_t) {}
void psx_rewind_poll(CPUState *, uint32_t) {}

// --- Staged loads: refused, there are no save states to load ---
int savestate_request_load(int) { return 0; }
uint32_t savestate_get_status(void) { return 0; }

// --- Disc scope: only remembered; no slot files are named yet ---
static int s_disc_scope = 0;
void savestate_set_disc_scope(int n) { s_disc_scope = n < 0 ? 0 : n; }
int savestate_disc_scope(void) { return s_disc_scope; }

void boot_state_trigger_capture(CPUState *) {}

}  // extern "C"
