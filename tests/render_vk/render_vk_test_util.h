// Small helpers that several Vulkan renderer tests use alike.
#pragma once

#include <cstdint>

namespace kelvantor::test {

// Pure 15-bit VRAM colours.
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

// True when each 8-bit channel of the low 24 bits of `got` lies within `tol`
// of `want`'s.
inline bool near(uint32_t got, uint32_t want, int tol = 8) {
  for (int s = 0; s < 24; s += 8) {
    const int a = int((got >> s) & 0xFF), b = int((want >> s) & 0xFF);
    if (a - b > tol || b - a > tol) return false;
  }
  return true;
}

}  // namespace kelvantor::test
