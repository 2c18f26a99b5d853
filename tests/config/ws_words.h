// The instruction words of tests/config/ws_words.S, assembled by the MIPS
// cross assembler, by index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "asm_words.h"

namespace kelvantor::test::ws_words {

using kelvantor::test::assembled_words;

// Indexes into the words assembled from tests/config/ws_words.S.
enum WsWord {
  kAddiuNeg53, kOri320, kLui, kAddiuRs5, kAddiuZero, kAddiuImm0, kSlti320, kBneZero, kBneReg, kBltz, kBgez,
  kSltu, kSltuRs0, kSltiu, kSlt, kAngle1, kAngle1023, kAngle1024, kAngleRs5, kAddi512, kSlti300, kSlti1024,
  kAnd0, kAnd1, kAnd2, kBeqF, kBneF, kAndMaskVertex, kAndMaskZero, kAndMaskF, kAndOtherRd, kAndNoF, kAndQuad,
  kBeqReg, kOr, kWsWordCount
};

inline uint32_t word(WsWord w) {
  static const std::vector<uint32_t> words = assembled_words("ws_words.bin");
  EXPECT_GE(words.size(), size_t(kWsWordCount)) << "ws_words.bin missing or short";
  return words.size() > size_t(w) ? words[w] : 0;
}

// One field of an assembled word replaced.
inline uint32_t with_rs(uint32_t w, uint32_t rs) { return (w & ~(31u << 21)) | rs << 21; }
inline uint32_t with_rd(uint32_t w, uint32_t rd) { return (w & ~(31u << 11)) | rd << 11; }

}  // namespace kelvantor::test::ws_words
