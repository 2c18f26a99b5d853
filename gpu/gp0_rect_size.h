// Width and height of a GP0 rectangle command from its words: a variable
// size comes from the size word (after the texture word when textured),
// the fixed sizes are 1, 8 and 16 square.
#pragma once

#include <cstdint>

inline void gp0_rect_size(const uint32_t* w, int32_t* width, int32_t* height) {
  const bool textured = (w[0] >> 26) & 1;
  switch ((w[0] >> 27) & 3) {
    case 0: {
      const uint32_t size = w[textured ? 3 : 2];
      *width = int32_t(size & 0x3FF);
      *height = int32_t((size >> 16) & 0x1FF);
      break;
    }
    case 1:
      *width = *height = 1;
      break;
    case 2:
      *width = *height = 8;
      break;
    default:
      *width = *height = 16;
      break;
  }
}
