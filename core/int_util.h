// Small integer helpers: the signed 11-bit field of a word and integer
// division rounded towards negative or positive infinity.
#pragma once

#include <cstdint>

// The signed 11-bit value in the low bits of `v` (a GP0 vertex coordinate or
// a GTE screen coordinate).
inline int32_t sign11(uint32_t v) { return int32_t(v << 21) >> 21; }

// n / d rounded down (towards negative infinity), for either sign of n and d.
inline int64_t floor_div(int64_t n, int64_t d) {
  int64_t q = n / d;
  if (n % d != 0 && ((n < 0) != (d < 0))) --q;
  return q;
}

// n / d rounded up (towards positive infinity), for either sign of n and d.
inline int64_t ceil_div(int64_t n, int64_t d) {
  int64_t q = n / d;
  if (n % d != 0 && ((n < 0) == (d < 0))) ++q;
  return q;
}

// The same roundings in 32-bit arithmetic, for callers whose values and
// results are 32-bit.
inline int32_t floor_div32(int32_t n, int32_t d) {
  int32_t q = n / d;
  if (n % d != 0 && ((n < 0) != (d < 0))) --q;
  return q;
}
inline int32_t ceil_div32(int32_t n, int32_t d) { return -floor_div32(-n, d); }
