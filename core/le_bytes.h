// Byte-order field access on byte buffers (snapshot records and sections,
// file headers, disc structures), unaligned-safe.
//
// Names: get16/get32/get64 read and put16/put32/put64 write a little-endian
// field of that many bits at p; be_get16/be_get32/be_get64 and be_put16/be_put32
// do the same for a big-endian field. Reads return the
// field unsigned; a caller that wants a signed value casts the result.
// The little-endian forms copy with memcpy, which is the field's byte order
// because the host is little-endian; the big-endian forms shift bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace le_bytes {

inline void put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void put64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint16_t get16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t get64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint16_t be_get16(const uint8_t *p) { return uint16_t(uint32_t(p[0]) << 8 | p[1]); }
inline uint32_t be_get32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t be_get64(const uint8_t *p) { return uint64_t(be_get32(p)) << 32 | be_get32(p + 4); }
inline void be_put16(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void be_put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace le_bytes
