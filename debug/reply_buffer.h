// A command reply built in one buffer of fixed capacity and sent as one line:
// text appended past the capacity is cut, never overruns.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct ReplyBuffer {
  char *buf = nullptr;
  size_t cap = 0;
  size_t len = 0;
  explicit ReplyBuffer(size_t capacity) : buf(static_cast<char *>(std::malloc(capacity))), cap(capacity) {
    if (buf) buf[0] = 0;
  }
  ~ReplyBuffer() { std::free(buf); }
  ReplyBuffer(const ReplyBuffer &) = delete;
  ReplyBuffer &operator=(const ReplyBuffer &) = delete;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!buf || len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
    if (n > 0) len = std::min(cap - 1, len + size_t(n));
  }
  bool near_end(size_t budget) const { return len + budget >= cap; }
};

// DICR with bit 31 recomputed as the master flag: bit 15, or a channel flag
// (bits 24-30) together with the master enable (bit 23).
inline uint32_t dicr_with_master(uint32_t dicr) {
  const bool master = (dicr & 0x8000u) || ((dicr & 0x00800000u) && (dicr & 0x7F000000u));
  return (dicr & 0x7FFFFFFFu) | (master ? 0x80000000u : 0u);
}
