// ICE descriptions and candidate lines: the bounded reader and the writer.
#include "net/ice_desc.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kIceCandTypeNames[] = {"host", "srflx", "prflx", "relay"};

bool ice_is_blank(char c) { return c == ' ' || c == '\t'; }

bool ice_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Splits `s` at runs of blanks; at most `cap` fields, -1 when there are more.
int ice_split_fields(std::string_view s, std::string_view* fields, int cap) {
  int n = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ice_is_blank(s[i])) ++i;
    if (i >= s.size()) break;
    size_t j = i;
    while (j < s.size() && !ice_is_blank(s[j])) ++j;
    if (n == cap) return -1;
    fields[n++] = s.substr(i, j - i);
    i = j;
  }
  return n;
}

// Decimal digits only, no sign, value within [lo, hi].
bool ice_parse_u32(std::string_view s, uint64_t lo, uint64_t hi, uint32_t* out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A numeric IPv4 or IPv6 address, copied in its given form.
bool ice_parse_address(std::string_view s, char* out) {
  if (s.empty() || s.size() > TNET_ICE_ADDR_TEXT_MAX) return false;
  char text[TNET_ICE_ADDR_TEXT_MAX + 1];
  std::memcpy(text, s.data(), s.size());
  text[s.size()] = '\0';
  unsigned char bin[16];
  if (inet_pton(AF_INET, text, bin) != 1 && inet_pton(AF_INET6, text, bin) != 1) return false;
  std::memcpy(out, text, s.size() + 1);
  return true;
}

bool ice_eq_nocase(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool ice_starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

int ice_cand_parse_view(std::string_view line, tnet_ice_cand* out) {
  if (ice_starts_with(line, "a=")) line.remove_prefix(2);
  if (ice_starts_with(line, "candidate:")) line.remove_prefix(10);
  // Bounded after the prefix, so the written form ("a=candidate:" and the
  // fields) always fits a line.
  if (line.size() > TNET_ICE_DESC_LINE_MAX - 12) return -1;
  // foundation component transport priority address port "typ" type, then
  // name/value pairs: 8 + 2 * 16 fields at most.
  std::string_view f[40];
  const int n = ice_split_fields(line, f, 40);
  if (n < 8 || (n - 8) % 2 != 0) return -1;
  tnet_ice_cand c{};
  if (f[0].size() > TNET_ICE_FOUNDATION_MAX) return -1;
  for (char ch : f[0])
    if (!ice_char(ch)) return -1;
  std::memcpy(c.foundation, f[0].data(), f[0].size());
  if (!ice_parse_u32(f[1], 1, 256, &c.component)) return -1;
  if (!ice_eq_nocase(f[2], "udp")) return -1;
  if (!ice_parse_u32(f[3], 1, 0xFFFFFFFFull, &c.priority)) return -1;
  if (!ice_parse_address(f[4], c.address)) return -1;
  uint32_t port = 0;
  if (!ice_parse_u32(f[5], 1, 65535, &port)) return -1;
  c.port = static_cast<uint16_t>(port);
  if (f[6] != "typ") return -1;
  int type = -1;
  for (int t = 0; t < 4; ++t)
    if (f[7] == kIceCandTypeNames[t]) type = t;
  if (type < 0) return -1;
  c.type = static_cast<uint8_t>(type);
  bool seen_raddr = false, seen_rport = false;
  for (int i = 8; i < n; i += 2) {
    if (f[i] == "raddr") {
      if (seen_raddr || !ice_parse_address(f[i + 1], c.related_address)) return -1;
      seen_raddr = true;
    } else if (f[i] == "rport") {
      uint32_t rp = 0;
      if (seen_rport || !ice_parse_u32(f[i + 1], 0, 65535, &rp)) return -1;
      c.related_port = static_cast<uint16_t>(rp);
      seen_rport = true;
    }
    // Other extension pairs (generation, network-id, tcptype, ...) are
    // ignored; their presence is bounded by the field count.
  }
  if (seen_raddr != seen_rport) return -1;
  c.has_related = seen_raddr ? 1 : 0;
  *out = c;
  return 0;
}

bool ice_cred_valid_view(std::string_view s, bool ufrag) {
  const size_t min = ufrag ? TNET_ICE_UFRAG_MIN : TNET_ICE_PWD_MIN;
  if (s.size() < min || s.size() > TNET_ICE_CRED_MAX) return false;
  for (char c : s)
    if (!ice_char(c)) return false;
  return true;
}

// Appends `s` to out[*len]; false when it does not fit with the NUL.
bool ice_append(char* out, size_t cap, size_t* len, std::string_view s) {
  if (*len + s.size() + 1 > cap) return false;
  std::memcpy(out + *len, s.data(), s.size());
  *len += s.size();
  out[*len] = '\0';
  return true;
}

int ice_fail(char* out, size_t cap) {
  if (out && cap > 0) out[0] = '\0';
  return -1;
}

}  // namespace

extern "C" {

const char* tnet_ice_cand_type_name(int type) { return type >= 0 && type < 4 ? kIceCandTypeNames[type] : "unknown"; }

int tnet_ice_cand_parse(const char* line, size_t length, tnet_ice_cand* out) {
  if (!line || !out) return -1;
  return ice_cand_parse_view(std::string_view(line, length), out);
}

int tnet_ice_cand_format(const tnet_ice_cand* cand, char* out, size_t cap) {
  if (!out || cap == 0) return -1;
  if (!cand) return ice_fail(out, cap);
  // Only what the reader accepts is written, so a line always reads back.
  tnet_ice_cand check{};
  char line[TNET_ICE_DESC_LINE_MAX + 1];
  int n = 0;
  if (cand->has_related)
    n = std::snprintf(line, sizeof line, "a=candidate:%.*s %u UDP %u %.*s %u typ %s raddr %.*s rport %u",
                      TNET_ICE_FOUNDATION_MAX, cand->foundation, cand->component, cand->priority,
                      TNET_ICE_ADDR_TEXT_MAX, cand->address, cand->port, tnet_ice_cand_type_name(cand->type),
                      TNET_ICE_ADDR_TEXT_MAX, cand->related_address, cand->related_port);
  else
    n = std::snprintf(line, sizeof line, "a=candidate:%.*s %u UDP %u %.*s %u typ %s", TNET_ICE_FOUNDATION_MAX,
                      cand->foundation, cand->component, cand->priority, TNET_ICE_ADDR_TEXT_MAX, cand->address,
                      cand->port, tnet_ice_cand_type_name(cand->type));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof line || static_cast<size_t>(n) >= cap) return ice_fail(out, cap);
  if (ice_cand_parse_view(std::string_view(line, static_cast<size_t>(n)), &check) != 0) return ice_fail(out, cap);
  std::memcpy(out, line, static_cast<size_t>(n) + 1);
  return n;
}

int tnet_ice_cred_valid(const char* text, size_t length, int ufrag) {
  if (!text) return 0;
  return ice_cred_valid_view(std::string_view(text, length), ufrag != 0) ? 1 : 0;
}

int tnet_ice_desc_parse(const char* text, size_t length, tnet_ice_desc* out) {
  if (!text || !out || length > TNET_ICE_DESC_TEXT_MAX) return -1;
  // Built in a record of its own and copied out on success only.
  tnet_ice_desc d{};
  bool have_ufrag = false, have_pwd = false;
  const std::string_view all(text, length);
  size_t i = 0;
  while (i < all.size()) {
    size_t j = i;
    while (j < all.size() && all[j] != '\n' && all[j] != '\r') ++j;
    std::string_view line = all.substr(i, j - i);
    if (j < all.size() && all[j] == '\r' && j + 1 < all.size() && all[j + 1] == '\n') ++j;
    i = j + 1;
    while (!line.empty() && ice_is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && ice_is_blank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() > TNET_ICE_DESC_LINE_MAX) return -1;
    if (ice_starts_with(line, "a=ice-ufrag:")) {
      const std::string_view v = line.substr(12);
      if (have_ufrag || !ice_cred_valid_view(v, true)) return -1;
      std::memcpy(d.ufrag, v.data(), v.size());
      have_ufrag = true;
    } else if (ice_starts_with(line, "a=ice-pwd:")) {
      const std::string_view v = line.substr(10);
      if (have_pwd || !ice_cred_valid_view(v, false)) return -1;
      std::memcpy(d.pwd, v.data(), v.size());
      have_pwd = true;
    } else if (ice_starts_with(line, "a=candidate:") || ice_starts_with(line, "candidate:")) {
      if (d.cand_count >= TNET_ICE_DESC_MAX_CANDS) return -1;
      if (ice_cand_parse_view(line, &d.cands[d.cand_count]) != 0) return -1;
      ++d.cand_count;
    } else if (line == "a=end-of-candidates") {
      d.end_of_candidates = 1;
    } else if (ice_starts_with(line, "a=") && line.size() > 2) {
      // Another session attribute (ice-options, ice-lite, ...): not ours.
    } else {
      return -1;
    }
  }
  if (!have_ufrag || !have_pwd) return -1;
  *out = d;
  return 0;
}

int tnet_ice_desc_format(const tnet_ice_desc* desc, char* out, size_t cap) {
  if (!out || cap == 0) return -1;
  if (!desc || desc->cand_count > TNET_ICE_DESC_MAX_CANDS) return ice_fail(out, cap);
  const std::string_view ufrag(desc->ufrag, strnlen(desc->ufrag, sizeof desc->ufrag));
  const std::string_view pwd(desc->pwd, strnlen(desc->pwd, sizeof desc->pwd));
  if (!ice_cred_valid_view(ufrag, true) || !ice_cred_valid_view(pwd, false)) return ice_fail(out, cap);
  size_t len = 0;
  out[0] = '\0';
  if (!ice_append(out, cap, &len, "a=ice-ufrag:") || !ice_append(out, cap, &len, ufrag) ||
      !ice_append(out, cap, &len, "\na=ice-pwd:") || !ice_append(out, cap, &len, pwd) ||
      !ice_append(out, cap, &len, "\n"))
    return ice_fail(out, cap);
  for (uint32_t k = 0; k < desc->cand_count; ++k) {
    char line[TNET_ICE_DESC_LINE_MAX + 1];
    const int n = tnet_ice_cand_format(&desc->cands[k], line, sizeof line);
    if (n < 0 || !ice_append(out, cap, &len, std::string_view(line, static_cast<size_t>(n))) ||
        !ice_append(out, cap, &len, "\n"))
      return ice_fail(out, cap);
  }
  if (desc->end_of_candidates && !ice_append(out, cap, &len, "a=end-of-candidates\n")) return ice_fail(out, cap);
  if (len > TNET_ICE_DESC_TEXT_MAX) return ice_fail(out, cap);
  return static_cast<int>(len);
}

}  // extern "C"
