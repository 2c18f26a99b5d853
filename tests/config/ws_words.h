// The instruction words of tests/config/ws_words.S, assembled by the MIPS
// cross assembler, by index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvantor::test::ws_words {

// Indexes into the words assembled from tests/config/ws_words.S.
enum WsWord {
  kAddiuNeg53, kOri320, kLui, kAddiuRs5, kAddiuZero, kAddiuImm0, kSlti320, kBneZero, kBneReg, kBltz, kBgez,
  kSltu, kSltuRs0, kSltiu, kSlt, kAngle1, kAngle1023, kAngle1024, kAngleRs5, kAddi512, kSlti300, kSlti1024,
  kAnd0, kAnd1, kAnd2, kBeqF, kBneF, kAndMaskVertex, kAndMaskZero, kAndMaskF, kAndOtherRd, kAndNoF, kAndQuad,
  kBeqReg, kOr, kWsWordCount
};

inline uint32_t word(WsWord w) {
  static const std::vector<uint32_t> words = [] {
    std::ifstream in(std::string(KELVANTOR_CONFIG_ASM_DIR) + "/ws_words.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const auto b = [&](size_t k) { return uint32_t(uint8_t(bytes[i + k])); };
      out.push_back(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
    }
    return out;
  }();
  EXPECT_GE(words.size(), size_t(kWsWordCount)) << "ws_words.bin missing or short";
  return words.size() > size_t(w) ? words[w] : 0;
}

// One field of an assembled word replaced.
inline uint32_t with_rs(uint32_t w, uint32_t rs) { return (w & ~(31u << 21)) | rs << 21; }
inline uint32_t with_rd(uint32_t w, uint32_t rd) { return (w & ~(31u << 11)) | rd << 11; }

}  // namespace kelvantor::test::ws_words
