// The host frame counter, advanced once per host frame by the frame loop.
#pragma once

#include <cstdint>

extern "C" {
extern uint64_t s_frame_count;
}
