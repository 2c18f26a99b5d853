#include "core/module_hooks.h"

extern "C" {

// The loader's and the recorder's state the bus and the CPU test on their own
// paths lives here, so the machine links without modules/.
int32_t g_call_unit_depth = 0;
int32_t g_ds_recording = 0;
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;

constinit PsxModuleHooks g_psx_module_hooks = {};

}  // extern "C"
