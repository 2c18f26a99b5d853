// A command reply built in one buffer of fixed capacity and sent as one line:
// text appended past the capacity is cut, never overruns.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The emulation thread's storage for large replies: grown when a reply needs
// more, kept between commands so that a dump of a full ring neither maps fresh
// pages nor frees them each time. One reply borrows it at a time.
struct SharedReplyStorage {
  char *buf = nullptr;
  size_t cap = 0;
  bool borrowed = false;
  ~SharedReplyStorage() { std::free(buf); }
  static SharedReplyStorage &get() {
    static thread_local SharedReplyStorage storage;
    return storage;
  }
};

struct ReplyBuffer {
  char *buf = nullptr;
  size_t cap = 0;
  size_t len = 0;
  explicit ReplyBuffer(size_t capacity) : buf(static_cast<char *>(std::malloc(capacity))), cap(capacity) {
    if (buf) buf[0] = 0;
  }
  // Borrows the thread's shared storage (its own allocation when the storage
  // is already lent out); the text and capacity behave alike.
  struct Shared {};
  ReplyBuffer(size_t capacity, Shared) {
    SharedReplyStorage &s = SharedReplyStorage::get();
    if (s.borrowed || capacity == 0) {
      buf = static_cast<char *>(std::malloc(capacity ? capacity : 1));
      cap = buf ? capacity : 0;
      if (buf) buf[0] = 0;
      return;
    }
    if (s.cap < capacity) {
      char *grown = static_cast<char *>(std::realloc(s.buf, capacity));
      if (!grown) return;
      s.buf = grown;
      s.cap = capacity;
    }
    s.borrowed = true;
    shared_ = true;
    buf = s.buf;
    cap = capacity;
    buf[0] = 0;
  }
  ~ReplyBuffer() {
    if (shared_)
      SharedReplyStorage::get().borrowed = false;
    else
      std::free(buf);
  }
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

  // Formatting without printf for replies of many records; like add(), text
  // past the capacity is cut.
  void raw(const char *text, size_t n) {
    if (buf && len + n < cap) {
      // The common case, a copy of a size the compiler often knows.
      std::memcpy(buf + len, text, n);
      len += n;
      buf[len] = 0;
      return;
    }
    if (!buf || len + 1 >= cap) return;
    n = cap - 1 - len;
    std::memcpy(buf + len, text, n);
    len += n;
    buf[len] = 0;
  }
  template <size_t N>
  void lit(const char (&text)[N]) {
    raw(text, N - 1);
  }
  void str(const char *text) { raw(text, std::strlen(text)); }
  // %llu / %lld.
  void u64(uint64_t v) {
    char t[24];
    raw(t, size_t(std::to_chars(t, t + sizeof t, v).ptr - t));
  }
  void i64(int64_t v) {
    char t[24];
    raw(t, size_t(std::to_chars(t, t + sizeof t, v).ptr - t));
  }
  // "0x%08X" and "0x%02X", quotes not included.
  void hex32(uint32_t v) {
    char t[10] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) t[2 + i] = "0123456789ABCDEF"[(v >> (28 - 4 * i)) & 15u];
    raw(t, sizeof t);
  }
  void hex8(uint8_t v) {
    const char t[4] = {'0', 'x', "0123456789ABCDEF"[v >> 4], "0123456789ABCDEF"[v & 15u]};
    raw(t, sizeof t);
  }

 private:
  bool shared_ = false;
};

// DICR with bit 31 recomputed as the master flag: bit 15, or a channel flag
// (bits 24-30) together with the master enable (bit 23).
inline uint32_t dicr_with_master(uint32_t dicr) {
  const bool master = (dicr & 0x8000u) || ((dicr & 0x00800000u) && (dicr & 0x7F000000u));
  return (dicr & 0x7FFFFFFFu) | (master ? 0x80000000u : 0u);
}
