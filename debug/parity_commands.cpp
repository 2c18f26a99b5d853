// Debug commands of the parity and device traces.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "debug/parity_trace.h"
#include "debug/server_commands.h"

namespace {

constexpr size_t kTextBuffer = 12u << 20;

template <class T>
bool fetch(std::vector<T> &records, uint32_t count, int32_t id) {
  try {
    records.resize(count);
  } catch (const std::bad_alloc &) {
    send_error(id, "oom");
    return false;
  }
  return true;
}

bool same_state(const ParityTraceEntry &a, const ParityTraceEntry &b) {
  return a.kind == 0 && b.kind == 0 && a.epc == b.epc && a.state == b.state &&
         std::equal(a.w, a.w + 6, b.w);
}

void append_six(std::string &out, const char *key, const uint32_t *v, bool hex) {
  debug_reply_appendf(out, ",\"%s\":[", key);
  for (int i = 0; i < 6; ++i) debug_reply_appendf(out, hex ? "%s\"0x%08X\"" : "%s%u", i ? "," : "", v[i]);
  out += "]";
}

void append_parity(std::string &out, const ParityTraceEntry &e, uint32_t reps, bool first) {
  debug_reply_appendf(out,
      "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
      "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":\"0x%08X\"",
      first ? "" : ",", static_cast<unsigned long long>(e.seq), e.frame, static_cast<unsigned long long>(e.cycle), reps,
      parity_kind_str(e.kind), e.cur_tcb, e.pc, e.ra, e.sp, e.epc, e.state, e.target);
  append_six(out, "w", e.w, true);
  append_six(out, "wwpc", e.wwpc, true);
  out += ",\"wwcy\":[";
  for (int i = 0; i < 6; ++i) debug_reply_appendf(out, "%s%llu", i ? "," : "", static_cast<unsigned long long>(e.wwcy[i]));
  out += "]";
  append_six(out, "wwf", e.wwf, false);
  append_six(out, "wwt", e.wwt, true);
  out += "}";
}

}  // namespace

void handle_parity_ctl(const DebugRequest &req) {
  if (json_arg_int(req, "reset", 0) != 0) parity_trace_reset();
  const int64_t arm = json_arg_int(req, "arm", -1);
  if (arm == 0 || arm == 1) parity_trace_arm(static_cast<int>(arm));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", req.id,
                        parity_trace_is_armed(), parity_trace_is_frozen(),
                        static_cast<unsigned long long>(parity_trace_total()));
}

void handle_devtrace_ctl(const DebugRequest &req) {
  if (json_arg_int(req, "reset", 0) != 0) device_trace_reset();
  const int64_t arm = json_arg_int(req, "arm", -1);
  if (arm == 0 || arm == 1) device_trace_arm(static_cast<int>(arm));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", req.id, device_trace_is_armed(),
                        static_cast<unsigned long long>(device_trace_total()));
}

void handle_parity_dump(const DebugRequest &req) {
  const uint32_t count =
      static_cast<uint32_t>(std::clamp<int64_t>(json_arg_int(req, "count", kParityRingSize), 1, kParityRingSize));
  const bool fold = json_arg_int(req, "transitions", 0) != 0;
  std::vector<ParityTraceEntry> records;
  std::string out;
  if (!fetch(records, count, req.id) || !debug_reply_reserve(out, kTextBuffer, req.id)) return;
  const uint32_t got = parity_trace_get(records.data(), count);
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
                      req.id, static_cast<unsigned long long>(parity_trace_total()), parity_trace_is_armed(),
                      parity_trace_is_frozen(), got);
  uint32_t emitted = 0, reps = 1;
  for (uint32_t i = 0; i < got && out.size() <= 12580864; ++i) {
    if (fold && i + 1 < got && same_state(records[i], records[i + 1])) {
      ++reps;
      continue;
    }
    append_parity(out, records[i], reps, emitted == 0);
    ++emitted;
    reps = 1;
  }
  debug_reply_appendf(out, "],\"emitted\":%u}\n", emitted);
  debug_server_send_text(out.data(), out.size());
}

void handle_devtrace_dump(const DebugRequest &req) {
  const uint32_t count =
      static_cast<uint32_t>(std::clamp<int64_t>(json_arg_int(req, "count", 65536), 1, kDeviceRingSize));
  uint64_t cyc_lo = 0, cyc_hi = UINT64_MAX;
  json_arg_num(req, "cyc_lo", cyc_lo);
  json_arg_num(req, "cyc_hi", cyc_hi);
  const int64_t src = json_arg_int(req, "src", -1);
  std::vector<DeviceTraceEntry> records;
  std::string out;
  if (!fetch(records, count, req.id) || !debug_reply_reserve(out, kTextBuffer, req.id)) return;
  const uint32_t got = device_trace_get(records.data(), count);
  debug_reply_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", req.id,
                      static_cast<unsigned long long>(device_trace_total()), device_trace_is_armed(), got);
  uint32_t emitted = 0;
  for (uint32_t i = 0; i < got && out.size() < 12582657; ++i) {
    const DeviceTraceEntry &e = records[i];
    if (e.cycle < cyc_lo || e.cycle >= cyc_hi) continue;
    if (src >= 0 && e.source != static_cast<uint64_t>(src)) continue;
    debug_reply_appendf(out, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                        emitted ? "," : "", static_cast<unsigned long long>(e.seq),
                        static_cast<unsigned long long>(e.cycle), e.frame, e.source, device_source_str(e.source),
                        e.detail);
    ++emitted;
  }
  debug_reply_appendf(out, "],\"emitted\":%u}\n", emitted);
  debug_server_send_text(out.data(), out.size());
}
