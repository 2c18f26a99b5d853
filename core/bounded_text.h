// Text appended into a caller's buffer that is never written past its size:
// each piece is formatted into what is left (always NUL-terminated) and
// `used` counts the bytes written so far; `total` sums the full lengths of the
// pieces (what an unbounded buffer would have received).
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct BoundedText {
  char *buf;
  int32_t size;
  int32_t used = 0;
  int64_t total = 0;

  int32_t left() const { return size - used; }
  // Room left as the full-length count sees it (negative once cut).
  int64_t left_total() const { return int64_t(size) - total; }
  void put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    const bool room = buf && size > 0 && used < size - 1;
    const int n = room ? std::vsnprintf(buf + used, size_t(size - used), fmt, ap) : std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) total += n;
    if (room && n > 0) used = std::min(used + n, size - 1);
  }
  // The full length as an int (saturated).
  int full() const { return total > 0x7FFFFFFF ? 0x7FFFFFFF : int(total); }
};
