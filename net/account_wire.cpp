// The account sign-in's readers of outside text and its body escaping (see
// account_internal.h).
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "net/account_internal.h"

namespace {

void acct_copy_text(char *out, size_t cap, const char *text, size_t len) {
  if (!out || cap == 0) return;
  if (len > cap - 1) len = cap - 1;
  if (len) std::memcpy(out, text, len);
  out[len] = '\0';
}

// Longest prefix of `text` of at most `limit` bytes that ends on a UTF-8
// code-point boundary.
size_t acct_utf8_cut(const std::string &text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

void account_parse_endpoint(const char *url, char *host, size_t host_cap, int *port, int *tls) {
  if (host && host_cap) host[0] = '\0';
  if (port) *port = 8765;
  if (tls) *tls = 0;
  if (!url || !*url) return;
  if (std::strncmp(url, "ws://", 5) == 0) url += 5;
  else if (std::strncmp(url, "wss://", 6) == 0) {
    url += 6;
    if (tls) *tls = 1;
  }
  size_t len = std::strcspn(url, "/");
  if (host_cap && len > host_cap - 1) len = host_cap - 1;
  std::string text(url, len);
  const size_t colon = text.rfind(':');
  if (colon != std::string::npos && text.find(']', colon) == std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    long value = 0;
    bool ok = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      else value = value * 10 + (c - '0');
    }
    if (port) *port = ok && value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
    text.resize(colon);
  }
  acct_copy_text(host, host_cap, text.data(), text.size());
}

int account_read_answer(const char *raw, size_t len, char *body, size_t body_cap) {
  acct_copy_text(body, body_cap, "", 0);
  if (!raw || len < 12) return -4;
  const std::string text(raw, len);
  int status = 0;
  for (size_t i = 9; i < 12 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    status = status * 10 + (text[i] - '0');
  const size_t mark = text.find("\r\n\r\n");
  if (mark != std::string::npos) acct_copy_text(body, body_cap, text.data() + mark + 4, text.size() - mark - 4);
  return status;
}

int account_json_str(const char *text, const char *key, char *out, size_t size, bool whole) {
  acct_copy_text(out, size, "", 0);
  if (!text || !key || !out || size == 0) return 0;
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return 0;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return 0;
  const std::string &value = it->get_ref<const std::string &>();
  // A NUL inside would cut the value unseen.
  if (value.find('\0') != std::string::npos) return 0;
  if (whole && value.size() > size - 1) return 0;
  acct_copy_text(out, size, value.data(), acct_utf8_cut(value, size - 1));
  return out[0] != '\0';
}

std::string account_json_escape(const char *value, size_t max_len) {
  std::string out;
  for (const char *p = value; p && *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) continue;
    const bool pair = c == '"' || c == '\\';
    if (out.size() + (pair ? 2 : 1) > max_len) break;
    if (pair) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

int account_parse_secret(const char *data, size_t len, char *player_id, size_t id_cap, char *secret,
                         size_t secret_cap) {
  acct_copy_text(player_id, id_cap, "", 0);
  acct_copy_text(secret, secret_cap, "", 0);
  if (!data || !player_id || !secret || id_cap == 0 || secret_cap == 0) return 0;
  if (len > 167) len = 167;
  size_t line = 0;
  while (line < len && data[line] != '\r' && data[line] != '\n') ++line;
  const char *space = static_cast<const char *>(std::memchr(data, ' ', line));
  if (!space) return 0;
  const size_t id_len = static_cast<size_t>(space - data);
  const size_t secret_len = line - id_len - 1;
  if (id_len == 0 || secret_len == 0 || id_len > 63 || secret_len > 95 || id_len >= id_cap || secret_len >= secret_cap)
    return 0;
  for (size_t i = 0; i < line; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == 0x7F) return 0;
  }
  acct_copy_text(player_id, id_cap, data, id_len);
  acct_copy_text(secret, secret_cap, space + 1, secret_len);
  return 1;
}

std::string account_error_text(const char *body) {
  char value[64];
  if (!account_json_str(body, "error", value, sizeof value, false)) return {};
  std::string out;
  for (const char *p = value; *p; ++p)
    if (*p >= 0x20 && *p < 0x7F) out += *p;
  return out;
}
