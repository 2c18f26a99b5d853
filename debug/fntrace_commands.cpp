// Debug commands of the function-entry trace: arm, list, clear and dump.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "core/json_out.h"
#include "debug/fntrace.h"
#include "debug/server_commands.h"

namespace {

constexpr size_t kDumpBuffer = 4u << 20;
constexpr size_t kDumpLimit = kDumpBuffer - 256;

}  // namespace

void debug_reply_appendf(std::string &out, const char *fmt, ...) {
  char buf[256];
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0 && size_t(n) < sizeof buf) {
    out.append(buf, size_t(n));
  } else if (n > 0) {
    // A longer piece is formatted again straight into the reply.
    const size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    std::vsnprintf(out.data() + at, size_t(n) + 1, fmt, again);
    out.resize(at + size_t(n));
  }
  va_end(again);
}

bool debug_reply_reserve(std::string &out, size_t size, int32_t id) {
  try {
    out.reserve(size);
  } catch (const std::bad_alloc &) {
    send_error(id, "oom");
    return false;
  }
  return true;
}

void handle_fntrace_arm(const DebugRequest &req) {
  uint32_t target = 0;
  if (!json_arg_hex(req, "target", target)) {
    send_error(req.id, "missing target");
    return;
  }
  if (target == 0) {
    fntrace_arm_clear();
    send_ok(req.id);
    return;
  }
  fntrace_arm(static_cast<int>(target));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", req.id, target,
                        fntrace_arm_count());
}

void handle_fntrace_arm_clear(const DebugRequest &req) {
  fntrace_arm_clear();
  send_ok(req.id);
}

void handle_fntrace_armed(const DebugRequest &req) {
  std::string out;
  if (!debug_reply_reserve(out, 2048, req.id)) return;
  json_out::StringSink sink{out};
  json_out::Writer j(sink);
  j.begin_object()
      .field("id", req.id)
      .field("ok", true)
      .field("count", fntrace_arm_count())
      .key("targets")
      .begin_array();
  for (uint32_t i = 0; i < fntrace_arm_count(); ++i) j.hex(fntrace_arm_get(i));
  j.end_array().end_object();
  debug_server_send_text(out.data(), out.size());
}

void handle_fntrace_clear(const DebugRequest &req) {
  fntrace_clear();
  send_ok(req.id);
}

void handle_fntrace_dump(const DebugRequest &req) {
  uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
  json_arg_hex(req, "target_lo", target_lo);
  json_arg_hex(req, "target_hi", target_hi);
  int64_t count = json_arg_int(req, "count", 256);
  count = std::clamp<int64_t>(count, 1, kFntraceRingSize);

  const uint64_t total = g_fntrace_seq;
  const uint64_t available = std::min<uint64_t>(total, kFntraceRingSize);
  uint64_t seq_lo = 0, seq_hi = 0;
  const bool has_lo = json_arg_num(req, "seq_lo", seq_lo);
  const bool has_hi = json_arg_num(req, "seq_hi", seq_hi);
  const bool windowed = has_lo || has_hi;
  uint64_t lo = 0, hi = 0;
  if (windowed) {
    hi = (seq_hi == 0 || seq_hi > total) ? total : seq_hi;
    lo = std::min(std::max(has_lo ? seq_lo : 0, total - available), hi);
  }

  std::string out;
  if (!debug_reply_reserve(out, kDumpBuffer, req.id)) return;
  json_out::StringSink sink{out};
  json_out::Writer j(sink);
  j.begin_object().field("id", req.id).field("ok", true).field("total", total).field("available", available);
  j.field("seq_lo", lo).field("seq_hi", hi).hex_field("target_lo", target_lo).hex_field("target_hi", target_hi);
  j.field("armed", fntrace_arm_count()).key("entries").begin_array();
  int emitted = 0;
  auto emit = [&](uint64_t seq) {
    const FnTraceEntry *e = fntrace_entry_at(seq);
    if (!e || e->target < target_lo || e->target >= target_hi) return;
    j.begin_object().field("seq", seq).hex_field("target", e->target).hex_field("ra", e->ra);
    j.hex_field("a0", e->a0).hex_field("a1", e->a1).hex_field("a2", e->a2).hex_field("a3", e->a3);
    j.hex_field("s3", e->s3).hex_field("sp", e->sp).field("frame", e->frame).end_object();
    ++emitted;
  };
  if (windowed) {
    for (uint64_t s = lo; s < hi && emitted < count && out.size() < kDumpLimit; ++s) emit(s);
  } else {
    for (uint64_t k = 0; k < available && emitted < count && out.size() < kDumpLimit; ++k) emit(total - 1 - k);
  }
  j.end_array().field("emitted", emitted).end_object();
  out += "\n";
  debug_server_send_text(out.data(), out.size());
}
