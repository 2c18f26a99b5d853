// What the guest program hd_texture_sprites uploads every frame: the 64 x 64
// 4-bit texture at (320, 0) (16 x 64 words) and its 16-entry CLUT at
// (0, 480), computed here the way the program does; and where it draws it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kelvantor::test {

constexpr int kHdSpriteTexX = 320, kHdSpriteTexY = 0, kHdSpriteClutX = 0, kHdSpriteClutY = 480;
constexpr int kHdSpriteSide = 64;
// Top-left corners of the three sprites in the 320 x 240 display.
constexpr int kHdSpritePos[3][2] = {{32, 32}, {128, 96}, {224, 160}};

inline int hd_sprite_texel(int x, int y) { return (x / 4 + (y / 4) * 5) & 15; }

inline std::vector<uint16_t> hd_sprite_texture_words() {
  std::vector<uint16_t> w(16 * 64, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) w[size_t(y * 16 + x / 4)] |= uint16_t(hd_sprite_texel(x, y) << (4 * (x & 3)));
  return w;
}

inline std::array<uint16_t, 16> hd_sprite_clut() {
  std::array<uint16_t, 16> c{};
  for (int i = 0; i < 16; ++i) c[size_t(i)] = uint16_t((2 * i + 1) | (31 - 2 * i) << 5 | i << 10);
  return c;
}

}  // namespace kelvantor::test
