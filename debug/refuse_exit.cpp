#include "debug/refuse_exit.h"

#include <cstdio>
#include <cstdlib>

#include "debug/crash_trace.h"
#include "debug/machine_trace_hooks.h"

extern "C" {

static PsxRefuseExitHook s_refuse_hook = nullptr;

PsxRefuseExitHook psx_refuse_exit_set_hook(PsxRefuseExitHook hook) {
  const PsxRefuseExitHook old = s_refuse_hook;
  s_refuse_hook = hook;
  return old;
}

void debug_refuse_exit(int status, const char *message) {
  const char *text = message ? message : "";
  std::fputs(text, stderr);
  psx_crash_trace_set_exit_origin("comparison_model_refused");
  std::fflush(nullptr);
  if (s_refuse_hook) s_refuse_hook(status, text);
  std::exit(status);
}

}  // extern "C"
