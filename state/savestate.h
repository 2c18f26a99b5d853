// Save-state slots: the safe-point service of pending save and load requests.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Non-zero while a save or load request waits for a safe point.
extern uint32_t g_psx_savestate_pending;
// Called only at the interrupt safe point with the resume PC hint.
void savestate_poll(CPUState *cpu, uint32_t resume_pc);

}  // extern "C"
