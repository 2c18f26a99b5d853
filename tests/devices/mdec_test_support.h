// Helpers shared by the MDEC tests: feeding words through the data port,
// draining the output and reading fields of the snapshot section.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/mdec.h"

namespace mdec_test {

constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kStatus = 0x1F801824;

inline void feed(const std::vector<uint32_t>& words) {
  for (uint32_t w : words) mdec_write(kData, w);
}

// Reads words through the data port while output is pending.
inline std::vector<uint32_t> drain() {
  std::vector<uint32_t> out;
  while ((mdec_read(kStatus) & 0x80000000u) == 0) out.push_back(mdec_read(kData));
  return out;
}

inline std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> s(mdec_snapshot_bytes());
  mdec_snapshot_write(s.data());
  return s;
}

inline uint32_t field32(const std::vector<uint8_t>& s, size_t at) {
  return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}

inline void put32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One macroblock of six blocks, each a DC halfword and the end code.
inline std::vector<uint32_t> flat_macroblock_words(uint16_t dc) {
  return std::vector<uint32_t>(6, dc | 0xFE000000u);
}

}  // namespace mdec_test
