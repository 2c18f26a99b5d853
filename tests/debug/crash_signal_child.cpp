// A small program linking the runtime for the crash-handler tests: it fills
// the process table as start-up does, installs the crash trace's handlers and
// then ends as its argument says ("segv" raises SIGSEGV, "fault" writes
// through a null pointer, "abort" aborts, "exit" returns normally, "term"
// waits for SIGTERM).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/process_hooks.h"
#include "debug/crash_trace.h"

namespace {

// The write must reach the hardware fault even in a build whose undefined-
// behaviour checks would stop it first.
__attribute__((no_sanitize("undefined"))) void write_through_null() {
  volatile int *volatile nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace

int main(int argc, char **argv) {
  app_install_process_hooks();
  psx_crash_trace_install_handlers();
  psx_crash_trace_set_exit_origin("child_test");
  const char *mode = argc > 1 ? argv[1] : "";
  std::fprintf(stderr, "crash child ready\n");
  std::fflush(stderr);
  if (!std::strcmp(mode, "segv")) ::raise(SIGSEGV);
  if (!std::strcmp(mode, "fault")) write_through_null();
  if (!std::strcmp(mode, "abort")) std::abort();
  if (!std::strcmp(mode, "term")) {
    // The soft-exit handler only sets a flag; this loop is the "frame" that
    // acts on it.
    for (int i = 0; i < 60000; ++i) {
      psx_crash_trace_service_soft_exit(0);
      ::usleep(1000);
    }
    return 3;
  }
  return 0;
}
