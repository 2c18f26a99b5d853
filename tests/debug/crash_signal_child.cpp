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

int main(int argc, char **argv) {
  app_install_process_hooks();
  psx_crash_trace_install_handlers();
  psx_crash_trace_set_exit_origin("child_test");
  const char *mode = argc > 1 ? argv[1] : "";
  std::fprintf(stderr, "crash child ready\n");
  std::fflush(stderr);
  if (!std::strcmp(mode, "segv")) ::raise(SIGSEGV);
  if (!std::strcmp(mode, "fault")) {
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
  }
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
