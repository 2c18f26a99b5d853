// Projection-command observer installed by frame generation while it
// captures or replays projections.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"

extern "C" {

// Called before each RTPS and RTPT with the CPU state, the command word and
// whether the command charges latency. May rewrite control words 0-7
// (rotation and translation) and then returns nonzero; otherwise returns 0
// and changes nothing.
typedef int (*PsxProjectionCommandFn)(CPUState* cpu, uint32_t command, int charge);

// Null while no observer is installed.
extern PsxProjectionCommandFn g_psx_projection_command;

}  // extern "C"
