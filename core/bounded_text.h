// Text appended into a caller's buffer that is never written past its size:
// each piece is formatted into what is left (always NUL-terminated) and
// `used` counts the bytes written so far.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct BoundedText {
  char *buf;
  int32_t size;
  int32_t used = 0;

  int32_t left() const { return size - used; }
  void put(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!buf || size <= 0 || used >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + used, size_t(size - used), fmt, ap);
    va_end(ap);
    if (n > 0) used = std::min(used + n, size - 1);
  }
};
