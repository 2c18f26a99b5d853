// Idle-loop skipping.
#pragma once

#include <cstdint>

extern "C" {

// Forgets the detector's candidate after a state restore.
void psx_idle_skip_resync_after_restore(uint64_t counter);
struct CPUState;
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState *cpu, uint32_t pc);
// Nesting count: while non-zero, idle observations are ignored (raised by the
// module loader around interrupt checks it makes for compiled code).
extern int32_t g_idle_note_suppress;

}  // extern "C"
