// Widescreen configuration and state. The widescreen presentation is not
// configurable yet: the mode stays off, nothing is revealed and no host
// background arena exists.
#include "gpu/ws_config.h"

#include "gpu/gpu_widescreen.h"

extern "C" {

int32_t ws_mode = 0;
uint32_t g_bg2d_host_base = 0;
uint32_t g_bg2d_host_size = 0;

int32_t ws_nw_configured_offset(void) { return 0; }

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43() ? 1 : 0; }

}  // extern "C"
