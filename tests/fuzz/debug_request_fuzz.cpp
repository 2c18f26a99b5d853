// One request line as the I/O thread receives it: classified, and for a
// command every argument reader run over the keys commands use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "debug/server_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view line(reinterpret_cast<const char *>(data), size);
  DebugRequest req;
  const DebugRequestKind kind = debug_request_parse(line, req);
  if (kind != DebugRequestKind::Command) return 0;
  if (req.name.size() > 63) std::abort();
  static const char *const keys[] = {"cmd", "id", "addr", "len", "val", "count", "frame", "start", "end", "slot"};
  for (const char *key : keys) {
    std::string text;
    if (json_get_str(req, key, text, 32) && text.size() > 31) std::abort();
    (void)json_arg_int(req, key, -1);
    uint32_t hex = 0;
    (void)json_arg_hex(req, key, hex);
    uint64_t num = 0;
    (void)json_arg_num(req, key, num);
    const std::string escaped = json_escape(text);
    for (const char c : escaped)
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  return 0;
}
