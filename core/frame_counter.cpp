#include "core/frame_counter.h"

extern "C" {
uint64_t s_frame_count = 0;
}
