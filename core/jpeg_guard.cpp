#include "core/jpeg_guard.h"

#include <algorithm>

namespace KelvantorV4 {

bool jpeg_huffman_tables_sound(const uint8_t *d, size_t n) {
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return true;  // not a JPEG
  size_t i = 2;
  while (i + 1 < n) {
    if (d[i] != 0xFF) {
      ++i;  // entropy-coded data
      continue;
    }
    const uint8_t marker = d[i + 1];
    if (marker == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8) {
      i += 2;  // stuffed byte, restart marker or a marker without a length
      continue;
    }
    if (marker == 0xD9) return true;  // end of image
    if (i + 3 >= n) return true;      // truncated: the decoder refuses it
    const size_t length = static_cast<size_t>(d[i + 2]) << 8 | d[i + 3];
    if (length < 2) return false;
    const size_t end = std::min(n, i + 2 + length);
    if (marker == 0xC4) {
      size_t t = i + 4;
      while (t < end) {
        if (t + 17 > end) return false;
        size_t codes = 0;
        for (size_t c = 1; c <= 16; ++c) codes += d[t + c];
        if (codes > 256 || t + 17 + codes > end) return false;
        t += 17 + codes;
      }
    }
    i += 2 + length;
  }
  return true;
}

}  // namespace KelvantorV4
