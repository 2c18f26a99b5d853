// Crash and last-run report: the exit origin that tells the report why the
// process ended, and the report "psx_last_run_report.json" written in the
// current folder when the process ends.
#pragma once

extern "C" {

// Remembers why the process is about to end ("start_refused", ...); the last
// call wins. A null origin is ignored.
void psx_crash_trace_set_exit_origin(const char *origin);
// The remembered exit origin, or an empty text.
const char *psx_crash_trace_exit_origin(void);
// Registers the exit handler that writes the last-run report; returns the
// result of the registration (0 on success). Installs once per process.
int psx_crash_trace_install_handlers(void);
// Writes the last-run report now with the given reason.
void psx_crash_trace_write_report(const char *reason);

}  // extern "C"
