// Crash and last-run report: the exit origin that tells the report why the
// process ends, the report "psx_last_run_report.json" written in the current
// folder, the crash and soft-exit signal handlers, and the recent-function
// ring compiled code fills.
//
// The report is built in static buffers and written with open, write and
// rename only, so the crash signal handler can write it: it allocates
// nothing, takes no lock and uses no stdio stream.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

// The reason of the first fatal stop (fatal halt or crash signal); null
// while none. While it is set the exit handler writes no report.
extern const char *g_psx_fatal_reason;

// Recent-function ring written by compiled code: 64 guest addresses, the
// newest at (g_psx_recent_fn_i - 1) mod 64, and the recursing function.
extern uint32_t g_psx_recent_fn[64];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;

// Remembers why the process is about to end ("start_refused", ...); the last
// call wins. A null origin is ignored. Safe in a signal handler.
void psx_crash_trace_set_exit_origin(const char *origin);
// The remembered exit origin ("unknown" until one is set).
const char *psx_crash_trace_exit_origin(void);
// Records the settings file's format, the format written and whether boot
// keys in the file were ignored (nonzero is stored as 1).
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored);
// Installs the crash handlers (SIGSEGV, SIGABRT), the soft-exit handlers
// (SIGINT, SIGTERM, SIGUSR1) and the exit handler; returns the result of the
// exit-handler registration (0 on success). Installs once per process.
int psx_crash_trace_install_handlers(void);
// Caches what the report needs that cannot be computed in a signal handler
// (the build identity). Install calls it; tests may call it alone.
void psx_crash_trace_prepare(void);
// Builds the report and writes "psx_last_run_report.json" (through a
// temporary file and a rename). A report that cannot be written prints one
// line to standard error.
void psx_crash_trace_dump(const char *reason);
// Builds the report into the static buffer without writing it; returns the
// text (valid until the next build) and its length in *len.
const char *psx_crash_trace_build(const char *reason, size_t *len);

// Soft exit: SIGINT, SIGTERM and SIGUSR1 only record their origin and set a
// flag; the next host frame, safe point or halt-loop turn ends the run on
// the main thread. The pending origin, or null.
const char *psx_crash_trace_soft_exit_pending(void);
// Ends the run through the session's exit path with `status` when a soft
// exit is pending; returns otherwise.
void psx_crash_trace_service_soft_exit(int status);

// The compiled-code stack profile (no recorder in this system: always the
// empty profile); returns the characters formatted, as snprintf counts them.
int ce_profile_json(char *buf, int size);

// Four RAM peeks around the registers of `cpu` (null reads as all zero):
// "ra", "s0", "jal_target" and "overlay_80165000", written as
// `"ra":{"addr":…,"len":…,"hex":"…"},…` without surrounding braces. Returns
// the length written, or 0 when it does not fit.
size_t psx_crash_ram_peeks(char *out, size_t size, const CPUState *cpu);
// The 1 KiB scratchpad as lower-case hexadecimal (2048 characters and a
// terminator), or an empty text when there is none; returns the length.
size_t psx_crash_scratchpad_hex(char *out, size_t size);

// Test support: forget the fatal reason, the exit origin, the settings note
// and a pending soft exit.
void psx_crash_trace_reset_for_tests(void);

}  // extern "C"
