// Widescreen configuration and state: what GP0 decoding asks of it.
#pragma once

#include <cstdint>

extern "C" {

// 0 off, 1 stretched, 2 native wide.
extern int32_t ws_mode;
// Columns revealed on each side of the 4:3 picture in native-wide mode.
int32_t ws_nw_configured_offset(void);
// Native wide mode on and the frame not presented at 4:3.
int ws_native_wide_active(void);
// Host background arena (guest address and size in bytes; size 0 = none).
extern uint32_t g_bg2d_host_base;
extern uint32_t g_bg2d_host_size;

}  // extern "C"
