// Bounded little-endian cursor through which every device writes (and
// parses) its snapshot section. The same emit routine runs twice: first over
// a cursor without a buffer to count the section's bytes, then over a buffer
// of exactly that size. A section routine written once over PstWriteVisitor
// and PstReadVisitor (below) names each field once for both directions.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PstCursor {
  uint8_t* position;  // next byte; null during a counting pass
  uint8_t* end;       // one past the buffer; null when there is no buffer
  uint64_t total;     // bytes emitted so far
};

// Writers: 1 when the field was accepted, 0 when it was refused (null
// cursor, or not enough room before `end`; nothing changes then).
int pst_w_u8(PstCursor* c, uint32_t value);
int pst_w_u16(PstCursor* c, uint32_t value);
int pst_w_i16(PstCursor* c, int32_t value);
int pst_w_u32(PstCursor* c, uint32_t value);
int pst_w_i32(PstCursor* c, int32_t value);
int pst_w_u64(PstCursor* c, uint64_t value);
// Copies `length` bytes; a null source only advances over them.
int pst_w_bytes(PstCursor* c, const void* source, size_t length);

// Reads one byte into `out` (when not null) and advances; 0 at the end.
int pst_r_u8(PstCursor* c, uint8_t* out);
// Readers of the writers' fields: 1 when the field was read into `out`
// (when not null), 0 when fewer bytes remain before `end` or the cursor has
// no bounds; nothing changes then. Reads do not count into `total`.
int pst_r_u16(PstCursor* c, uint16_t* out);
int pst_r_i16(PstCursor* c, int16_t* out);
int pst_r_u32(PstCursor* c, uint32_t* out);
int pst_r_i32(PstCursor* c, int32_t* out);
int pst_r_u64(PstCursor* c, uint64_t* out);
// Copies `length` bytes into `out`; a null `out` only advances over them.
int pst_r_bytes(PstCursor* c, void* out, size_t length);

}  // extern "C"

// Cursor helpers for the two passes.
inline PstCursor pst_counting_cursor() { return PstCursor{nullptr, nullptr, 0}; }
inline PstCursor pst_buffer_cursor(void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  return PstCursor{p, p ? p + size : nullptr, 0};
}

// A cursor over a section to be parsed; the readers never write through it.
inline PstCursor pst_read_cursor(const void* section, size_t size) {
  auto* p = static_cast<uint8_t*>(const_cast<void*>(section));
  return PstCursor{p, p ? p + size : nullptr, 0};
}

// The two directions of a section routine `template <class IO> void
// visit(IO& io, Image& s)`: the writer emits each named field from `s`, the
// reader fills it. `ok` turns false at the first field that does not fit (or
// mark that does not match) and every later field is left untouched, so a
// refused parse is noticed once at the end. The width names the wire field;
// the value keeps the type of the variable it comes from or goes to.
struct PstWriteVisitor {
  PstCursor c;
  bool ok = true;

  template <class T>
  void u8(const T& v) {
    ok = ok && pst_w_u8(&c, static_cast<uint32_t>(v));
  }
  template <class T>
  void u16(const T& v) {
    ok = ok && pst_w_u16(&c, static_cast<uint32_t>(v));
  }
  template <class T>
  void i16(const T& v) {
    ok = ok && pst_w_i16(&c, static_cast<int32_t>(v));
  }
  template <class T>
  void u32(const T& v) {
    ok = ok && pst_w_u32(&c, static_cast<uint32_t>(v));
  }
  template <class T>
  void i32(const T& v) {
    ok = ok && pst_w_i32(&c, static_cast<int32_t>(v));
  }
  template <class T>
  void u64(const T& v) {
    ok = ok && pst_w_u64(&c, static_cast<uint64_t>(v));
  }
  void bytes(const void* p, size_t n) { ok = ok && pst_w_bytes(&c, p, n); }
  // A fixed marker: written as given, checked when read.
  void mark(const void* p, size_t n) { bytes(p, n); }
  void mark_u32(uint32_t v) { u32(v); }
};

struct PstReadVisitor {
  PstCursor c;
  bool ok = true;

  template <class T>
  void u8(T& v) {
    take<uint8_t>(v, pst_r_u8);
  }
  template <class T>
  void u16(T& v) {
    take<uint16_t>(v, pst_r_u16);
  }
  template <class T>
  void i16(T& v) {
    take<int16_t>(v, pst_r_i16);
  }
  template <class T>
  void u32(T& v) {
    take<uint32_t>(v, pst_r_u32);
  }
  template <class T>
  void i32(T& v) {
    take<int32_t>(v, pst_r_i32);
  }
  template <class T>
  void u64(T& v) {
    take<uint64_t>(v, pst_r_u64);
  }
  void bytes(void* p, size_t n) { ok = ok && pst_r_bytes(&c, p, n); }
  void mark(const void* p, size_t n) {
    const auto* want = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n && ok; ++i) {
      uint8_t got = 0;
      ok = pst_r_u8(&c, &got) && got == want[i];
    }
  }
  void mark_u32(uint32_t v) {
    uint32_t got = 0;
    ok = ok && pst_r_u32(&c, &got) && got == v;
  }

  // The next `n` bytes, handed whole to a nested section's own reader, and
  // the cursor moved past them; null (and `ok` false) when fewer remain.
  const uint8_t* span(size_t n) {
    if (!ok || left() < n) {
      ok = false;
      return nullptr;
    }
    const uint8_t* at = c.position;
    c.position += n;
    return at;
  }

  // Bytes not yet read.
  size_t left() const { return c.position && c.end > c.position ? size_t(c.end - c.position) : 0; }
  bool at_end() const { return left() == 0; }

 private:
  template <class W, class T, class R>
  void take(T& v, R read) {
    W w{};
    if (ok && read(&c, &w)) {
      v = static_cast<T>(w);
    } else {
      ok = false;
    }
  }
};
