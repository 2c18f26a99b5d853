// Hands the debug server's bodies of the machine's trace hooks to the table
// the machine calls through (core/trace_hooks.h).
#include "debug/machine_trace_hooks.h"

extern "C" {

void debug_fill_machine_trace_hooks(void) {
  PsxTraceHooks &h = g_psx_trace_hooks;
  h.fatal_halt = debug_fatal_halt;
  h.refuse_exit = debug_refuse_exit;
  h.crash_trace_dump = debug_crash_trace_dump;
  h.server_poll = debug_server_serve_pending;
  h.fntrace_is_game_started = debug_fntrace_is_game_started;
  h.fntrace_record = debug_fntrace_record;
  h.fntrace_maybe_mark_game_started = debug_fntrace_maybe_mark_game_started;
  h.ram_read_watch = debug_ram_read_watch_note;
  h.parity_note_write = debug_parity_trace_note_write;
  h.parity_is_armed = debug_parity_trace_is_armed;
  h.parity_record = debug_parity_trace_record;
  h.card_data_writes_check = debug_card_data_writes_check;
  h.card_data_writes_arm = debug_card_data_writes_arm;
  h.card_read_summary_record = debug_card_read_summary_record;
  h.update_poll = debug_pad_update_poll;
  h.input_route_consumed = debug_input_route_consumed;
  h.event_record = debug_event_ring_record_aux;
  h.device_trace_note = debug_device_trace_note;
  h.publish_note = debug_publish_note;
  h.unknown_dispatch_record = debug_unknown_dispatch_record;
  h.gpu_timeline_note = debug_gpu_timeline_note;
  h.host_span_begin = debug_host_span_begin;
  h.host_span_end = debug_host_span_end;
  h.interp_preload_counters = debug_interp_preload_counters;
  h.interp_preload_close = debug_interp_preload_close;
}

}  // extern "C"
