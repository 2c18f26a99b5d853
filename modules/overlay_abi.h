// Compiled-module interface pieces the bus uses.
#pragma once

extern "C" {

// Set by a running compiled module: commits its pending cycles before a store
// becomes visible. Null when no module has pending cycles.
typedef void (*PsxOverlayFlushFn)(void);
extern PsxOverlayFlushFn g_overlay_flush_pending_cycles;

}  // extern "C"
