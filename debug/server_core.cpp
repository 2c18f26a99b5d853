// The server's own pieces: dispatch through the command table, the start-up
// steps of the built families, the registered CPU, the small state accessors
// compiled code calls, and the commands `ping` and `quit`.
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/lockstep.h"
#include "core/site_tables.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug/guest_cycle_profile.h"
#include "debug/pad_input.h"
#include "debug/recorders.h"
#include "debug/server_commands.h"
#include "debug/watch_commands.h"

namespace {

CPUState *s_cpu = nullptr;
int s_fmv_quiet = 0;
int s_fmv_quiet_allowed = -1;  // -1 until PSX_DEBUG_FMV_QUIET is read

// Nothing a command does is taken into lockstep recording.
struct LockstepSuppress {
  LockstepSuppress() { ls_suppress_begin(); }
  ~LockstepSuppress() { ls_suppress_end(); }
};

}  // namespace

const PSXDebugCommand *debug_command_find(const char *name) {
  if (!name) return nullptr;
  for (const PSXDebugCommand *row = s_commands; row->name; ++row)
    if (std::strcmp(row->name, name) == 0) return row;
  return nullptr;
}

void debug_server_dispatch(const DebugRequest &req) {
  const PSXDebugCommand *row = req.name.empty() ? nullptr : debug_command_find(req.name.c_str());
  if (!row) {
    send_error(req.id, "unknown command");
    return;
  }
  LockstepSuppress suppress;
  row->handler(req);
}

void debug_server_start_env() {
  debug_pad_start_env();
  frame_history_start_env();
  write_traces_start_env();
  probe_commands_start_env();
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

void debug_server_start_rings() {
  // The guest cycle profile samples only for a server that can be asked for
  // it: its sample points cut the device service's slices short.
  guest_cycle_profile_install();
  frame_history_start_rings();
  memory_commands_start();
  phase_sampler_start_runtime();
  geometry_commands_start();
  write_traces_start_rings();
  probe_commands_start_rings();
}

void handle_not_built(const DebugRequest &req) { send_error(req.id, "unknown command"); }

void handle_ping(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
      "\"segment_miss_total\":%llu}",
      req.id, static_cast<unsigned long long>(s_frame_count),
      static_cast<unsigned long long>(crash_trace_unknown_seq_get()), crash_trace_unknown_unique_count(),
      static_cast<unsigned long long>(psx_segment_miss_total()));
}

void handle_quit(const DebugRequest &req) {
  send_ok(req.id);
  psx_crash_trace_set_exit_origin("tcp_quit");
  debug_server_quit_after_reply();
}

CPUState *debug_server_cpu() { return s_cpu; }

extern "C" {

uint32_t g_psx_last_fn_entry = 0;

void debug_server_set_cpu(CPUState *cpu) {
  s_cpu = cpu;
  debug_cpu_ptr = cpu;
}

int debug_server_set_fmv_quiet(int on) {
  if (s_fmv_quiet_allowed < 0) {
    s_fmv_quiet_allowed = env_flag_unless_starts_zero("PSX_DEBUG_FMV_QUIET");
  }
  s_fmv_quiet = on && s_fmv_quiet_allowed ? 1 : 0;
  return s_fmv_quiet;
}

int debug_server_fmv_quiet(void) { return s_fmv_quiet; }
int debug_server_check_watchpoints(void) { return s_fmv_quiet; }
void debug_server_log_call_entry_fn(uint32_t pc) { g_psx_last_fn_entry = pc; }

}  // extern "C"

std::string debug_server_run_line(const std::string &line) {
  DebugRequest req;
  switch (debug_request_parse(line, req)) {
    case DebugRequestKind::Empty: return {};
    case DebugRequestKind::Ping: return kDebugPongReply;
    case DebugRequestKind::NotObject: return kDebugNotObjectReply;
    case DebugRequestKind::TooLong: return kDebugTooLongReply;
    case DebugRequestKind::Command: break;
  }
  return debug_server_run_request(req);
}
