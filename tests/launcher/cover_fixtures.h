// Picture fixtures of the cover tests: headers the cover check reads, padded
// to the size range it accepts.
#pragma once

#include <cstdint>
#include <string>

namespace cover_test {

inline void be16(std::string &s, int v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
inline void be32(std::string &s, uint32_t v) {
  be16(s, static_cast<int>(v >> 16));
  be16(s, static_cast<int>(v & 0xFFFF));
}

// SOI, a comment segment that brings the file past 1 KiB, a frame header of
// the given marker, a scan marker and EOI.
inline std::string jpeg(int width, int height, uint8_t frame = 0xC0, int components = 3) {
  std::string s("\xFF\xD8", 2);
  s += "\xFF\xFE";
  be16(s, 1200);
  s += std::string(1198, 'c');
  s += '\xFF';
  s += static_cast<char>(frame);
  be16(s, 8 + 3 * components);
  s += static_cast<char>(8);
  be16(s, height);
  be16(s, width);
  s += static_cast<char>(components);
  for (int i = 0; i < components; ++i) s += std::string("\x01\x11\x00", 3);
  s += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  s += std::string(64, '\x55');
  s += "\xFF\xD9";
  return s;
}

inline std::string png(uint32_t width, uint32_t height, size_t pad = 2000) {
  std::string s("\x89PNG\r\n\x1A\n", 8);
  be32(s, 13);
  s += "IHDR";
  be32(s, width);
  be32(s, height);
  s += std::string("\x08\x06\x00\x00\x00", 5);
  s += std::string(pad, '\0');
  return s;
}

}  // namespace cover_test
