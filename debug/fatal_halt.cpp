// The fatal halt: the single stop for fatal conditions of the guest machine,
// the GPU, the scheduler and the devices. The first call keeps a copy of the
// reason (callers may pass stack buffers), writes the last-run report and the
// fatal freeze dump. Without a listening debug server the process ends with
// status 1; with one, emulation stops and the server keeps answering
// post-mortem queries until `quit`, a soft-exit signal or the exit timer
// ends the run (status 1 in every case: the run failed).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/process.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_dump.h"
#include "debug/machine_trace_hooks.h"
#include "debug/server_transport.h"
#include "host/frame_diag.h"

namespace {

PsxFatalHaltHook s_fatal_hook = nullptr;
bool s_once = false;
char s_reason[512];

}  // namespace

extern "C" {

PsxFatalHaltHook psx_fatal_halt_set_hook(PsxFatalHaltHook hook) {
  PsxFatalHaltHook old = s_fatal_hook;
  s_fatal_hook = hook;
  return old;
}

void debug_fatal_halt(const char *message) {
  const char *text = message ? message : "(fatal)";
  if (s_fatal_hook) {
    s_fatal_hook(text);
    // A hook that returns cannot resume the guest: fall through to the halt.
  }
  if (!s_once) {
    s_once = true;
    std::snprintf(s_reason, sizeof s_reason, "%s", text);
    g_psx_fatal_reason = s_reason;
    psx_crash_trace_dump(s_reason);
    freeze_heartbeat_fatal_dump(s_reason);
  }
  const char *reason = g_psx_fatal_reason ? g_psx_fatal_reason : s_reason;
  int listening = 0, port = 0, error = 0;
  debug_server_get_status(&listening, &port, &error);
  if (!listening) {
    std::fprintf(stderr, "kelvantor: FATAL: %s\n", reason);
    std::fflush(stderr);
    std::exit(1);
  }
  std::fprintf(stderr,
               "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
               "queries.\n",
               reason, port);
  std::fflush(stderr);
  for (;;) {
    debug_server_poll();
    psx_crash_trace_service_soft_exit(1);
    if (exit_after_due()) psx_process_session_exit(1, "exit_after_ms");
    ::usleep(1000);
  }
}

}  // extern "C"
