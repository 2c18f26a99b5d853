// Restore, thread, register and probe trace commands. Only the thread-context
// ring has a recorder (the guest kernel's context save and restore); the
// other families answer their empty results of fixed form and their freeze
// fragments are empty arrays.
#include <cstdio>
#include <string>

#include "core/json_out.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"

void debug_fragment_sink_file(const char *text, size_t len, void *ctx) {
  std::fwrite(text, 1, len, static_cast<std::FILE *>(ctx));
}

void handle_ack(const DebugRequest &req) { send_ok(req.id); }

void handle_ce_profile(const DebugRequest &req) {
  static char profile[49152];
  const int n = ce_profile_json(profile, sizeof profile);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof profile) {
    send_error(req.id, "profile too long");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", req.id, profile);
}

void handle_thread_ctx_ring(const DebugRequest &req) {
  int64_t count = json_arg_int(req, "count", 64);
  if (count < 0) count = 0;
  if (count > 256) count = 256;
  const uint64_t total = psx_thread_ctx_ring_seq();
  const uint64_t available = total < 256 ? total : 256;
  const uint64_t n = static_cast<uint64_t>(count) < total ? static_cast<uint64_t>(count) : total;
  std::string out;
  if (!debug_reply_reserve(out, 240 * static_cast<size_t>(n) + 256, req.id)) return;
  json_out::StringSink sink{out};
  json_out::Writer j(sink);
  j.begin_object().field("id", req.id).field("ok", true).field("total", total).field("available", available);
  j.key("entries").begin_array();
  for (uint64_t s = total - n; s < total; ++s) {
    uint32_t w[9];
    if (!psx_thread_ctx_ring_get(static_cast<uint32_t>(s), w)) continue;
    j.begin_object().field("seq", w[0]).field("frame", w[1]).field("op", w[2] == 1 ? "restore" : "save");
    j.hex_field("tcb", w[3]).hex_field("resume_pc", w[4]).hex_field("sp", w[5]).hex_field("ra", w[6]);
    j.hex_field("sr", w[7]).hex_field("epc", w[8]).end_object();
  }
  j.end_array().end_object();
  out += "\n";
  debug_server_send_text(out.data(), out.size());
}

void handle_restore_trace(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[]}", req.id, 0ULL, 0ULL);
}

void handle_restore_trace_window(const DebugRequest &req) {
  const int64_t byte_seq = json_arg_int(req, "byte_seq", -1);
  if (byte_seq < 0) {
    send_error(req.id, "missing byte_seq");
    return;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[],\"emitted\":%d}", req.id,
      0ULL, 0ULL, static_cast<int>(byte_seq), 0);
}

void handle_thread_trace(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d,\"oldest_seq\":%llu}",
      req.id, 0ULL, 0ULL, 0, 0ULL);
}

void handle_sreg_trace_dump(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[],\"emitted\":%d}",
      req.id, 0ULL, 0ULL, 0ULL, 0);
}

void handle_sreg_trace_find(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", req.id);
}

void handle_sreg_trace_stats(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", req.id, 0ULL, 0ULL,
                        262144u);
}

void handle_probe_trace(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", req.id, 0ULL, 0ULL);
  debug_server_send_line("]}\n");
}

void debug_server_freeze_dump_thread_trace_emit(DebugFragmentSink sink, void *ctx, uint32_t) {
  if (sink) sink("[]", 2, ctx);
}

void debug_server_freeze_dump_restore_trace_emit(DebugFragmentSink sink, void *ctx, uint32_t) {
  if (sink) sink("[]", 2, ctx);
}

extern "C" {

void debug_server_freeze_dump_thread_trace_json(std::FILE *f, uint32_t max) {
  if (f) debug_server_freeze_dump_thread_trace_emit(debug_fragment_sink_file, f, max);
}

void debug_server_freeze_dump_restore_trace_json(std::FILE *f, uint32_t max) {
  if (f) debug_server_freeze_dump_restore_trace_emit(debug_fragment_sink_file, f, max);
}

void debug_server_freeze_dump_fn_entry_json(std::FILE *f, int) {
  if (f) std::fputs("[]", f);
}

}  // extern "C"
