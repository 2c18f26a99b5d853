// Bounded snapshot section cursor.
#include "gpu/pst_cursor.h"

#include <cstring>

namespace {

// One field of n bytes, stored little-endian from `value` (n <= 8) or copied
// from `source` when `raw` is set.
int pst_put(PstCursor* c, uint64_t value, const void* source, size_t n, bool raw) {
  if (!c) return 0;
  if (c->position) {
    if (!c->end || c->position > c->end || size_t(c->end - c->position) < n) return 0;
    if (raw) {
      if (source && n) std::memcpy(c->position, source, n);
    } else {
      for (size_t i = 0; i < n; ++i) c->position[i] = uint8_t(value >> (8 * i));
    }
    c->position += n;
  }
  c->total += n;
  return 1;
}

// One field of n bytes from the cursor into `out` (when not null); a read
// needs both bounds.
int pst_get(PstCursor* c, void* out, size_t n) {
  if (!c || !c->position || !c->end || c->position > c->end || size_t(c->end - c->position) < n) return 0;
  if (out && n) std::memcpy(out, c->position, n);
  c->position += n;
  return 1;
}

// A little-endian field of n bytes (n <= 8).
int pst_get_le(PstCursor* c, uint64_t* out, size_t n) {
  uint8_t b[8] = {};
  if (!pst_get(c, b, n)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(b[i]) << (8 * i);
  *out = v;
  return 1;
}

template <class T>
int pst_get_field(PstCursor* c, T* out) {
  uint64_t v = 0;
  if (!pst_get_le(c, &v, sizeof(T))) return 0;
  if (out) *out = static_cast<T>(v);
  return 1;
}

}  // namespace

extern "C" {

int pst_w_u8(PstCursor* c, uint32_t value) { return pst_put(c, value & 0xFFu, nullptr, 1, false); }
int pst_w_u16(PstCursor* c, uint32_t value) { return pst_put(c, value & 0xFFFFu, nullptr, 2, false); }
int pst_w_i16(PstCursor* c, int32_t value) { return pst_put(c, uint32_t(value) & 0xFFFFu, nullptr, 2, false); }
int pst_w_u32(PstCursor* c, uint32_t value) { return pst_put(c, value, nullptr, 4, false); }
int pst_w_i32(PstCursor* c, int32_t value) { return pst_put(c, uint32_t(value), nullptr, 4, false); }
int pst_w_u64(PstCursor* c, uint64_t value) { return pst_put(c, value, nullptr, 8, false); }

int pst_w_bytes(PstCursor* c, const void* source, size_t length) { return pst_put(c, 0, source, length, true); }

// A cursor without an end is never read from: every read is bounded.
int pst_r_u8(PstCursor* c, uint8_t* out) { return pst_get_field(c, out); }

int pst_r_u16(PstCursor* c, uint16_t* out) { return pst_get_field(c, out); }
int pst_r_i16(PstCursor* c, int16_t* out) { return pst_get_field(c, out); }
int pst_r_u32(PstCursor* c, uint32_t* out) { return pst_get_field(c, out); }
int pst_r_i32(PstCursor* c, int32_t* out) { return pst_get_field(c, out); }
int pst_r_u64(PstCursor* c, uint64_t* out) { return pst_get_field(c, out); }
int pst_r_bytes(PstCursor* c, void* out, size_t length) { return pst_get(c, out, length); }

}  // extern "C"
