// The frame_trace command: the frame trace exported as JSON or as a
// "traceEvents" timeline, measured first and rendered into a buffer of
// exactly that size.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "debug/recorders/frame_trace.h"
#include "debug/server_commands.h"

void handle_frame_trace(const DebugRequest &req) {
  const int64_t max_arg = json_arg_int(req, "max", 240);
  const int max = max_arg <= 0 ? 0 : int(std::min<int64_t>(max_arg, 0x7FFFFFFF));
  std::string format;
  if (!json_get_str(req, "format", format, 16)) format = "json";
  const bool chrome = format == "chrome";
  const auto render = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
  const int len = render(nullptr, 0, max);
  if (len <= 0) return send_error(req.id, "frame trace export failed");
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size_t(len) + 1]);
  if (!buf) return send_error(req.id, "out of memory");
  render(buf.get(), len + 1, max);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
      "\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
      req.id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
      static_cast<unsigned long long>(psx_frame_trace_committed()),
      static_cast<unsigned long long>(psx_frame_trace_dropped()),
      static_cast<unsigned long long>(psx_frame_trace_missing()), json_escape(format).c_str(), max, buf.get());
}
