#include "core/state_hooks.h"

extern "C" {

uint32_t g_psx_savestate_pending = 0;
uint32_t g_psx_selfcheck_pending = 0;
uint32_t g_psx_rewind_pending = 0;

constinit PsxStateHooks g_psx_state_hooks = {};

}  // extern "C"
