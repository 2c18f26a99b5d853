// Fixed-point arithmetic shared by the GTE commands: 44-bit accumulators,
// saturations and their FLAG bits.
#pragma once

#include <cstdint>

#include "core/gte.h"

namespace Kelvantor::GTE::detail {

// FLAG bits that raise the error summary (bit 31): 30-23 and 18-13.
constexpr uint32_t kFlagSummaryMask = 0x7F87E000u;
constexpr uint32_t kFlagSzOtz = 1u << 18;
constexpr uint32_t kFlagDivide = 1u << 17;
constexpr uint32_t kFlagMac0Pos = 1u << 16;
constexpr uint32_t kFlagMac0Neg = 1u << 15;
constexpr uint32_t kFlagSx = 1u << 14;
constexpr uint32_t kFlagSy = 1u << 13;
constexpr uint32_t kFlagIr0 = 1u << 12;

constexpr int64_t kAcc44Max = (int64_t(1) << 43) - 1;
constexpr int64_t kAcc44Min = -(int64_t(1) << 43);

inline int shift_of(uint32_t cmd) { return (cmd >> 19) & 1 ? 12 : 0; }
inline bool lm_of(uint32_t cmd) { return ((cmd >> 10) & 1) != 0; }

inline uint32_t with_summary(uint32_t flag) {
  return (flag & kFlagSummaryMask) ? flag | 0x80000000u : flag;
}

// Sign-extends the low 44 bits.
inline int64_t trunc44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }

// Sets the overflow bit of MACn (n = 1..3) for a value outside 44 bits.
inline void mac_overflow(GTEState& s, int n, int64_t v) {
  if (v > kAcc44Max) {
    s.FLAG |= 1u << (31 - n);  // 30, 29, 28
  } else if (v < kAcc44Min) {
    s.FLAG |= 1u << (28 - n);  // 27, 26, 25
  }
}

// One partial sum of MACn: overflow bits, then truncation to 44 bits.
inline int64_t acc44(GTEState& s, int n, int64_t v) {
  mac_overflow(s, n, v);
  return trunc44(v);
}

// IRn (n = 1..3) from a shifted MAC value; saturation sets bit 24, 23, 22.
inline int16_t saturate_ir(GTEState& s, int n, int64_t v, bool lm) {
  const int64_t lower = lm ? 0 : -0x8000;
  if (v < lower) {
    s.FLAG |= 1u << (25 - n);
    return static_cast<int16_t>(lower);
  }
  if (v > 0x7FFF) {
    s.FLAG |= 1u << (25 - n);
    return 0x7FFF;
  }
  return static_cast<int16_t>(v);
}

// The 32-bit MAC register a shifted accumulator lands in. IR values and their
// saturation bits are taken from this register, never from the wider
// accumulator: with sf = 0 a sum past 32 bits wraps before IR sees it.
inline int32_t mac32(int64_t shifted) { return static_cast<int32_t>(shifted); }

// Stores MACn and IRn from a full-precision accumulator.
inline void store_mac_ir(GTEState& s, int n, int64_t acc, int sh, bool lm) {
  const int32_t m = mac32(acc >> sh);
  s.MAC[n] = m;
  s.IR[n] = saturate_ir(s, n, m, lm);
}

// MAC0 overflow bits for a 64-bit result.
inline int64_t mac0_check(GTEState& s, int64_t v) {
  if (v > INT32_MAX) {
    s.FLAG |= kFlagMac0Pos;
  } else if (v < INT32_MIN) {
    s.FLAG |= kFlagMac0Neg;
  }
  return v;
}

// Clamps v to [lo, hi], setting bit when it had to.
inline int64_t clamp_flag(GTEState& s, int64_t v, int64_t lo, int64_t hi, uint32_t bit) {
  if (v < lo) {
    s.FLAG |= bit;
    return lo;
  }
  if (v > hi) {
    s.FLAG |= bit;
    return hi;
  }
  return v;
}

}  // namespace Kelvantor::GTE::detail
