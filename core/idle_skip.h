// Idle-loop skipping.
#pragma once

#include <cstdint>

extern "C" {

// Forgets the detector's candidate after a state restore.
void psx_idle_skip_resync_after_restore(uint64_t counter);

}  // extern "C"
