// Debug and automation server hooks that the guest machine calls. The hooks
// themselves are declared in core/trace_hooks.h; this header adds what only
// the debug server and its tests reach.
#pragma once

#include <cstdint>

#include "core/trace_hooks.h"

extern "C" {

// Fatal halt test seam (the halt: psx_fatal_halt, core/trace_hooks.h). Tests
// install a hook (which must not return, e.g. it throws) to catch it; a hook
// that returns falls through to the halt.
typedef void (*PsxFatalHaltHook)(const char *message);
PsxFatalHaltHook psx_fatal_halt_set_hook(PsxFatalHaltHook hook);

// --- Game-start latch (its query, fntrace_is_game_started, is declared in
// core/trace_hooks.h) ---
// Marks the game started (with its side effects) unless it already is.
void fntrace_mark_game_started(void);
// Clears the latch without touching the entry PC.
void fntrace_reset_game_started(void);

// --- Command service at the safe point ---
void debug_server_wait_if_paused(void);

// --- Crash trace ---
// Unknown dispatches recorded since start (debug/unknown_dispatch.cpp).
uint64_t crash_trace_unknown_seq_get(void);

}  // extern "C"
