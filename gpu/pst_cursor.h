// Bounded little-endian cursor through which every device writes (and
// parses) its snapshot section. The same emit routine runs twice: first over
// a cursor without a buffer to count the section's bytes, then over a buffer
// of exactly that size.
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

}  // extern "C"

// Cursor helpers for the two passes.
inline PstCursor pst_counting_cursor() { return PstCursor{nullptr, nullptr, 0}; }
inline PstCursor pst_buffer_cursor(void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  return PstCursor{p, p ? p + size : nullptr, 0};
}
