// Save-state slots, least form until snapshots are built: no request is ever
// pending, so the poll has nothing to take or apply.
#include "state/savestate.h"

extern "C" {

uint32_t g_psx_savestate_pending = 0;
void savestate_poll(CPUState *, uint32_t) {}

}  // extern "C"
