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

}  // extern "C"
