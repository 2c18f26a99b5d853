// Candidate-line rules of the ICE agent: description stripping, candidate and
// pair types, the public-address test of remote candidates.
#include "net/ice_strip.h"

#include <cstring>

namespace {

constexpr const char *kStripTypes[][2] = {
    {" typ relay", "relay"},
    {" typ srflx", "srflx"},
    {" typ prflx", "prflx"},
    {" typ host", "host"},
};

bool strip_blank(char c) { return c == ' ' || c == '\t'; }

// 1 when `line[0..len)` contains `needle`.
bool strip_contains(const char *line, size_t len, const char *needle) {
  const size_t n = std::strlen(needle);
  if (n > len) return false;
  for (size_t i = 0; i + n <= len; ++i) {
    if (std::memcmp(line + i, needle, n) == 0) return true;
  }
  return false;
}

bool strip_starts(const char *p, size_t len, const char *prefix) {
  const size_t n = std::strlen(prefix);
  return len >= n && std::memcmp(p, prefix, n) == 0;
}

// A candidate line that is not a relay candidate.
bool strip_drops(const char *line, size_t len) {
  size_t i = 0;
  while (i < len && strip_blank(line[i])) ++i;
  const bool candidate = strip_starts(line + i, len - i, "a=candidate:") || strip_starts(line + i, len - i, "candidate:");
  return candidate && !strip_contains(line, len, " typ relay");
}

// Past blanks, an optional "a=" and "candidate:" of a candidate line.
const char *strip_candidate_body(const char *line) {
  while (strip_blank(*line)) ++line;
  if (std::strncmp(line, "a=", 2) == 0) line += 2;
  if (std::strncmp(line, "candidate:", 10) == 0) line += 10;
  return line;
}

// The `index`-th (0-based) blank- or tab-separated field; false when absent.
bool strip_field(const char *body, int index, const char **start, size_t *len) {
  const char *p = body;
  for (int field = 0;; ++field) {
    while (strip_blank(*p)) ++p;
    if (*p == '\0' || *p == '\r' || *p == '\n') return false;
    const char *begin = p;
    while (*p && !strip_blank(*p) && *p != '\r' && *p != '\n') ++p;
    if (field == index) {
      *start = begin;
      *len = static_cast<size_t>(p - begin);
      return true;
    }
  }
}

bool strip_private(uint32_t a) {
  const uint32_t b0 = a >> 24, b1 = (a >> 16) & 0xFF;
  return b0 == 10 || b0 == 127 || (b0 == 169 && b1 == 254) || (b0 == 172 && b1 >= 16 && b1 <= 31) ||
         (b0 == 192 && b1 == 168);
}

}  // namespace

extern "C" {

int tnet_ice_strip_non_relay(const char *text, size_t length, char *out, size_t cap) {
  if (!text || !out || cap == 0) return -1;
  const size_t limit = cap < TNET_ICE_STRIP_MAX ? cap : size_t{TNET_ICE_STRIP_MAX};
  const size_t len = strnlen(text, length);
  size_t used = 0;
  size_t pos = 0;
  while (pos < len) {
    size_t end = pos;
    while (end < len && text[end] != '\n' && text[end] != '\r') ++end;
    const size_t line_len = end - pos;
    if (!strip_drops(text + pos, line_len)) {
      // The line, its "\n" and the final NUL must fit below the limit.
      if (used + line_len + 1 + 1 > limit) {
        out[0] = '\0';
        return -1;
      }
      std::memcpy(out + used, text + pos, line_len);
      used += line_len;
      out[used++] = '\n';
    }
    pos = end;
    if (pos < len && text[pos] == '\r') ++pos;
    if (pos < len && text[pos] == '\n' && (pos == end || text[pos - 1] == '\r')) ++pos;
  }
  out[used] = '\0';
  return 0;
}

const char *tnet_ice_candidate_type(const char *line) {
  if (!line) return "unknown";
  const size_t len = std::strlen(line);
  for (const auto &t : kStripTypes) {
    if (strip_contains(line, len, t[0])) return t[1];
  }
  return "unknown";
}

const char *tnet_ice_pair_type(const char *local_line, const char *remote_line) {
  const char *local = tnet_ice_candidate_type(local_line);
  const char *remote = tnet_ice_candidate_type(remote_line);
  if (std::strcmp(local, "relay") == 0 || std::strcmp(remote, "relay") == 0) return "relay";
  return std::strcmp(remote, "unknown") != 0 ? remote : local;
}

int tnet_ice_candidate_line(const char *line) {
  if (!line) return 0;
  const char *start = nullptr;
  size_t len = 0;
  return strip_field(strip_candidate_body(line), 4, &start, &len) ? 1 : 0;
}

int tnet_ice_parse_ipv4(const char *text, size_t length, uint32_t *out) {
  if (!text) return 0;
  uint32_t addr = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= length || text[pos] != '.') return 0;
      ++pos;
    }
    uint32_t value = 0;
    size_t digits = 0;
    while (pos < length && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return 0;
    addr = (addr << 8) | value;
  }
  if (pos != length) return 0;
  if (out) *out = addr;
  return 1;
}

int tnet_ice_candidate_public_ipv4(const char *line) {
  if (!line) return 0;
  const char *start = nullptr;
  size_t len = 0;
  if (!strip_field(strip_candidate_body(line), 4, &start, &len)) return 0;
  uint32_t addr = 0;
  if (!tnet_ice_parse_ipv4(start, len, &addr)) return 0;
  return strip_private(addr) ? 0 : 1;
}

}  // extern "C"
