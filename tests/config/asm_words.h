// Instruction words the MIPS cross assembler made for the configuration
// tests (tests/config/*.S, assembled by tests/config/extra.cmake).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvantor::test {

// The little-endian words of a flat file the MIPS cross assembler made
// (KELVANTOR_CONFIG_ASM_DIR/<name>), in order; empty when it is missing.
inline std::vector<uint32_t> assembled_words(const std::string& name) {
  std::ifstream in(std::string(KELVANTOR_CONFIG_ASM_DIR) + "/" + name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto b = [&](size_t k) { return uint32_t(uint8_t(bytes[i + k])); };
    out.push_back(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  }
  return out;
}

}  // namespace kelvantor::test
