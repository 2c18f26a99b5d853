// Idle-loop skipping, least form until it is built: nothing is ever detected.
#include "core/idle_skip.h"

extern "C" {

void psx_idle_skip_resync_after_restore(uint64_t) {}

}  // extern "C"
