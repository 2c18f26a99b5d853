#include "modules/overlay_abi.h"

extern "C" {
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
}
