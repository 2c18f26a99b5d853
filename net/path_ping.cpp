// Path ping datagrams: writer, exact reader and the round-trip sample.
#include "net/path_ping.h"

#include <cstdio>
#include <cstring>

namespace {

// One unsigned decimal number of `len` bytes without sign, blank or leading
// zero, at most `max`.
bool ping_decimal(const char *p, size_t len, uint64_t max, uint64_t *out) {
  if (len == 0 || len > 20 || (len > 1 && p[0] == '0')) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    const uint64_t d = static_cast<uint64_t>(p[i] - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace

extern "C" {

int tnet_path_ping_format(char *out, size_t cap, const char *magic, char kind, uint64_t stamp, uint32_t hold) {
  if (!out || cap == 0) return -1;
  out[0] = '\0';
  if (!magic || strnlen(magic, TNET_PATH_PING_MAGIC_MAX + 1) > TNET_PATH_PING_MAGIC_MAX) return -1;
  if (kind != 'P' && kind != 'Q') return -1;
  char buf[TNET_PATH_PING_READ_MAX + 1];
  const int n = std::snprintf(buf, sizeof buf, "%s%c%llu %u", magic, kind, static_cast<unsigned long long>(stamp),
                              static_cast<unsigned>(hold));
  if (n < 0 || n > TNET_PATH_PING_MAX || static_cast<size_t>(n) >= cap) return -1;
  std::memcpy(out, buf, static_cast<size_t>(n) + 1);
  return n;
}

int tnet_path_ping_parse(const void *data, size_t length, const char *magic, char *kind, uint64_t *stamp,
                         uint32_t *hold) {
  if (!data || !magic || length > TNET_PATH_PING_READ_MAX) return -1;
  const size_t mlen = strnlen(magic, TNET_PATH_PING_MAGIC_MAX + 1);
  if (mlen == 0 || mlen > TNET_PATH_PING_MAGIC_MAX) return -1;
  const char *p = static_cast<const char *>(data);
  if (length < mlen + 4 || std::memcmp(p, magic, mlen) != 0) return -1;
  const char k = p[mlen];
  if (k != 'P' && k != 'Q') return -1;
  const char *num = p + mlen + 1;
  const size_t rest = length - mlen - 1;
  const char *space = static_cast<const char *>(std::memchr(num, ' ', rest));
  if (!space) return -1;
  const size_t stamp_len = static_cast<size_t>(space - num);
  uint64_t s = 0, h = 0;
  if (!ping_decimal(num, stamp_len, UINT64_MAX, &s)) return -1;
  if (!ping_decimal(space + 1, rest - stamp_len - 1, UINT32_MAX, &h)) return -1;
  if (kind) *kind = k;
  if (stamp) *stamp = s;
  if (hold) *hold = static_cast<uint32_t>(h);
  return 0;
}

int64_t tnet_path_ping_sample(uint64_t stamp, uint32_t hold, uint64_t arrival_ms, uint64_t max_age_ms) {
  if (stamp > arrival_ms || arrival_ms - stamp > max_age_ms) return -1;
  const uint64_t span = arrival_ms - stamp;
  return span > hold ? static_cast<int64_t>(span - hold) : 0;
}

}  // extern "C"
