// Refuse and exit with a status: the end of the process for a comparison
// model that meets something it cannot model. Unlike the fatal halt it is
// never held by a listening debug server and ends with the status its model
// names; the exit handlers still run (memory cards flushed, last-run report
// written).
#pragma once

extern "C" {

// Test seam: replaces the process exit. The hook must not return (it throws
// or exits by itself).
typedef void (*PsxRefuseExitHook)(int status, const char *message);
PsxRefuseExitHook psx_refuse_exit_set_hook(PsxRefuseExitHook hook);

// Writes `message` (complete, newline included) to standard error, records the
// exit origin "comparison_model_refused", flushes every stream and exits with
// `status` through the process's exit handlers.
[[noreturn]] void psx_refuse_exit(int status, const char *message);

}  // extern "C"
