// Projection-command observer installed by frame generation while it
// captures or replays projections. The slot, g_psx_projection_command, and
// its type belong to the GTE (core/framegen_hooks.h).
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/framegen_hooks.h"
