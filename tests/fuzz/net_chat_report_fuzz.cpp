// Chat reports built from what other players sent (message ids) and what
// the player typed (reason, note). The first byte chooses the buffer size
// (64..) and the id count; the rest splits at NUL bytes into the reason, the
// note, the six context values and the ids. A built report is valid JSON of
// exactly the answered length.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/chat_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const size_t out_size = 64 + size_t(data[0]) * 16;
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  parts.push_back(cur);
  auto part = [&](size_t i) -> const char * { return i < parts.size() ? parts[i].c_str() : nullptr; };
  const TNetChatReportContext ctx{part(2), part(3), part(4), part(5), part(6), part(7)};
  std::vector<const char *> ids;
  for (size_t i = 8; i < parts.size(); ++i) ids.push_back(parts[i].c_str());
  const int count = (data[0] & 1) ? static_cast<int>(ids.size()) : static_cast<int>(ids.size()) + 3;
  std::vector<const char *> id_array(ids);
  id_array.resize(static_cast<size_t>(count > 0 ? count : 1), nullptr);
  std::vector<char> out(out_size);
  const size_t n = tnet_chat_report_build(out.data(), out_size, id_array.data(), count, part(0), part(1),
                                          (data[0] & 2) ? nullptr : &ctx);
  if (n == 0) {
    if (out[0] != '\0') std::abort();
    return 0;
  }
  if (n >= out_size || std::strlen(out.data()) != n) std::abort();
  if (!nlohmann::json::accept(std::string(out.data(), n))) std::abort();
  return 0;
}
