// Refuse and exit with a status: the test seam of the comparison models'
// refusal exit (psx_refuse_exit, declared with the other machine hooks in
// core/trace_hooks.h).
#pragma once

#include "core/trace_hooks.h"

extern "C" {

// Test seam: replaces the process exit. The hook must not return (it throws
// or exits by itself).
typedef void (*PsxRefuseExitHook)(int status, const char *message);
PsxRefuseExitHook psx_refuse_exit_set_hook(PsxRefuseExitHook hook);

}  // extern "C"
