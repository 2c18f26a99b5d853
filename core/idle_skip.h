// Idle-loop skipping.
#pragma once

#include <cstdint>

extern "C" {

// Forgets the detector's candidate after a state restore.
void psx_idle_skip_resync_after_restore(uint64_t counter);
struct CPUState;
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState *cpu, uint32_t pc);

}  // extern "C"
