// State shared by the precision-tracking sources (core/pgxp*.cpp).
#pragma once

#include <cstdint>

#include "core/int_util.h"
#include "core/pgxp.h"

namespace Kelvantor::Pgxp {

constexpr uint32_t kTableEntries = 0x440000;
constexpr uint32_t kScratchEntries = 256;
constexpr int kGprShadows = 34;  // 0-31, HI 32, LO 33
constexpr int kHi = 32, kLo = 33;

extern PGXPValue* s_ram;
extern PGXPValue s_scratch[kScratchEntries];
extern PGXPValue s_gpr[kGprShadows];
extern PGXPValue s_gte[32];
extern PGXPValue s_gtc[32];
extern PGXPScalar s_gpr_s[kGprShadows];
extern PGXPScalar s_gte_s[32];
extern PGXPScalar s_gtc_s[32];
extern uint32_t s_gen;
extern bool s_enabled;
extern bool s_cpu_mode;
extern bool s_projection_tracking;
extern bool s_preserve_projection;
extern bool s_culling;
extern float s_tolerance;
extern bool s_position_fallback;
extern uint64_t s_stats[kPgxpStatCount];

inline bool current(const PGXPValue& v) { return v.generation == s_gen; }
inline bool current(const PGXPScalar& s) { return s.generation == s_gen; }

inline PGXPValue no_precision(uint32_t value) {
  PGXPValue v{};
  v.value = value;
  v.generation = s_gen;
  return v;
}

// Keeps what still describes the new native value.
inline void validate(PGXPValue& v, uint32_t value) {
  if (v.value != value) v.flags &= static_cast<uint16_t>(~(kPgxpProjection | kPgxpUnclamped));
  if (((v.value ^ value) & 0xFFFFu) && (v.flags & kPgxpX))
    v.flags &= static_cast<uint16_t>(~(kPgxpX | kPgxpDepth | kPgxpXOffGrid));
  if (((v.value ^ value) >> 16) && (v.flags & kPgxpY))
    v.flags &= static_cast<uint16_t>(~(kPgxpY | kPgxpDepth | kPgxpYOffGrid));
  v.value = value;
}

// A current source validated against the value, else no precision.
inline PGXPValue copy_validated(const PGXPValue& source, uint32_t value) {
  if (!current(source)) return no_precision(value);
  PGXPValue v = source;
  validate(v, value);
  return v;
}

inline int32_t half_lo(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline int32_t half_hi(uint32_t w) { return static_cast<int16_t>(w >> 16); }

// The rt and rd register fields of an instruction word.
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }

// A canonical 11-bit screen coordinate of a word's half.
inline bool canonical_half(uint32_t half) {
  const int32_t h16 = static_cast<int16_t>(half & 0xFFFF);
  const int32_t h11 = sign11(half);
  return h16 == h11 && h16 >= -1023 && h16 <= 1022;
}

// The next ring slot of the store ring (null when it is not allocated).
void note_store(uint32_t address, uint32_t value, uint8_t opcode, int source_register, const PGXPValue* source,
                const PGXPValue* destination);
void note_word_miss(uint32_t address, uint32_t value, const PGXPValue* shadow, uint8_t reason);

}  // namespace Kelvantor::Pgxp
