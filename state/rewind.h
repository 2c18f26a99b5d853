// Rewind: the safe-point capture and load service.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Called only at the interrupt safe point with the resume PC hint.
void psx_rewind_poll(CPUState *cpu, uint32_t resume_pc);

}  // extern "C"
