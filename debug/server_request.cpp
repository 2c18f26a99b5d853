#include "debug/server_request.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/json_out.h"

const char kDebugPongReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kDebugBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kDebugNotObjectReply[] = "{\"id\":0,\"ok\":false,\"error\":\"request is not a JSON object\"}\n";
const char kDebugTooLongReply[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";

namespace {

constexpr size_t kNameMax = 63;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A whole number read like strtol in base 0 from text that begins with '-'
// or a digit; false otherwise.
bool text_int(const std::string &text, int64_t &out) {
  if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return false;
  out = std::strtoll(text.c_str(), nullptr, 0);
  return true;
}

const nlohmann::json *member(const DebugRequest &req, const char *key) {
  if (!req.args.is_object()) return nullptr;
  const auto it = req.args.find(key);
  return it == req.args.end() ? nullptr : &*it;
}

}  // namespace

DebugRequestKind debug_request_parse(std::string_view line, DebugRequest &out) {
  if (line.size() > kDebugRequestMax + 1) return DebugRequestKind::TooLong;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kDebugRequestMax) return DebugRequestKind::TooLong;
  if (line.empty()) return DebugRequestKind::Empty;

  // A plain command name, perhaps with trailing blanks.
  std::string_view trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
  bool plain = !trimmed.empty();
  for (char c : trimmed) plain = plain && is_name_char(c);
  if (plain) {
    out = DebugRequest{};
    out.name.assign(trimmed.substr(0, kNameMax));
    return DebugRequestKind::Command;
  }

  nlohmann::json parsed = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return DebugRequestKind::NotObject;
  out = DebugRequest{};
  out.args = std::move(parsed);
  if (const auto cmd = out.args.find("cmd"); cmd != out.args.end() && cmd->is_string() && *cmd == "ping")
    return DebugRequestKind::Ping;
  json_get_str(out, "cmd", out.name, kNameMax + 1);
  out.id = static_cast<int32_t>(static_cast<uint32_t>(json_arg_int(out, "id", 0)));
  return DebugRequestKind::Command;
}

bool json_get_str(const DebugRequest &req, const char *key, std::string &out, size_t size) {
  const nlohmann::json *v = member(req, key);
  if (!v) return false;
  if (v->is_string()) {
    out = v->get_ref<const std::string &>();
  } else if (v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v->get<uint64_t>()));
    out = buf;
  } else {
    out = v->dump();
  }
  if (size == 0) out.clear();
  else if (out.size() > size - 1) out.resize(size - 1);
  return true;
}

int64_t json_arg_int(const DebugRequest &req, const char *key, int64_t def) {
  const nlohmann::json *v = member(req, key);
  if (!v) return def;
  int64_t value = def;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (d >= 9.2e18) return LLONG_MAX;
    if (d <= -9.2e18) return LLONG_MIN;
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v->is_string() && text_int(v->get_ref<const std::string &>(), value)) return value;
  return def;
}

bool json_arg_hex(const DebugRequest &req, const char *key, uint32_t &out) {
  std::string text;
  if (!json_get_str(req, key, text, 32)) return false;
  const char *p = text.c_str();
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  out = static_cast<uint32_t>(std::strtoull(p, nullptr, 16));
  return true;
}

bool json_arg_num(const DebugRequest &req, const char *key, uint64_t &out) {
  std::string text;
  if (!json_get_str(req, key, text, 32)) return false;
  out = std::strtoull(text.c_str(), nullptr, 0);
  return true;
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  json_out::escape_append(out, text);
  return out;
}

std::string json_escaped_field(const char *text, size_t field) {
  // Room for field - 1 bytes: the field's NUL comes after them.
  std::string out;
  json_out::escape_append(out, text ? text : "", json_out::HexCase::lower, field ? field - 1 : 0);
  return out;
}

std::string json_escape_upper(const char *text, size_t limit) {
  std::string out;
  json_out::escape_append(out, text ? text : "", json_out::HexCase::upper, limit);
  return out;
}
