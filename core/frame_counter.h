// The host frame counter, advanced once per host frame by the frame loop;
// read by every layer that stamps records with the frame they belong to.
#pragma once

#include <cstdint>

extern "C" {
extern uint64_t s_frame_count;
}
