// Accented letters added to the game's own 4-bit font: a glyph copied into a
// free cell with a diacritic drawn over or under it, or turned by 180 degrees.
#include <algorithm>
#include <utility>

#include "ui_ingame/native_text.h"

namespace KelvantorV4 {

namespace {

struct Cell {
  const NativeFontAtlas& atlas;
  uint32_t x0, y0;  // top-left pixel
  uint8_t get(uint32_t x, uint32_t y) const {
    const uint64_t n = uint64_t(y0 + y) * atlas.width + (x0 + x);
    const uint8_t byte = atlas.pixels[n / 2];
    return (n & 1) ? byte >> 4 : byte & 0x0F;
  }
};

// The first and last rows holding ink at or below row `from`; top ==
// cell_height when there is none.
void ink_rows(const std::vector<uint8_t>& buf, uint32_t w, uint32_t h, uint32_t from, uint32_t& top,
              uint32_t& bottom) {
  top = h;
  bottom = 0;
  for (uint32_t y = from; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (buf[y * w + x] != 0) {
        top = std::min(top, y);
        bottom = y;
        break;
      }
    }
  }
}

}  // namespace

bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t destination, NativeGlyphMark mark,
                         std::string& error, unsigned skip_rows) {
  error.clear();
  const uint32_t w = atlas.cell_width, h = atlas.cell_height;
  // Sizes multiply in 64 bits: a huge atlas must not wrap past the check.
  if (atlas.width == 0 || atlas.height == 0 || w == 0 || h == 0 || atlas.width % w != 0 || atlas.width % 2 != 0 ||
      atlas.height % h != 0 || w > 64 || h > 64 ||
      atlas.pixels.size() != uint64_t(atlas.width) * atlas.height / 2) {
    error = "Invalid native font atlas";
    return false;
  }
  const uint64_t columns = atlas.width / w;
  const uint64_t cells = columns * (atlas.height / h);
  if (source >= cells || destination >= cells || source == destination || skip_rows >= h) {
    error = "Glyph cell outside native atlas";
    return false;
  }
  const Cell src{atlas, uint32_t(source % columns) * w, uint32_t(source / columns) * h};
  const Cell dst{atlas, uint32_t(destination % columns) * w, uint32_t(destination / columns) * h};
  std::vector<uint8_t> buf(size_t(w) * h);
  uint32_t histogram[16] = {};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (dst.get(x, y) != 0) {
        error = "Destination glyph cell is occupied";
        return false;
      }
      const uint8_t v = src.get(x, y);
      buf[y * w + x] = v;
      ++histogram[v];
    }
  }
  std::fill(buf.begin(), buf.begin() + size_t(skip_rows) * w, uint8_t(0));
  uint32_t top = h, bottom = 0;
  ink_rows(buf, w, h, 0, top, bottom);
  if (top == h) {
    error = "Source font glyph is blank";
    return false;
  }
  uint8_t ink = 1;
  for (uint8_t v = 2; v < 16; ++v) {
    if (histogram[v] > histogram[ink]) ink = v;
  }
  const int32_t cx = int32_t(w / 2);
  const auto put = [&](int32_t x, int32_t y) { buf[size_t(y) * w + size_t(x)] = ink; };

  if (mark == kNativeMarkCedilla) {
    if (w < 8 || h < 12 || bottom + 3 >= h) {
      error = "No native-font room for cedilla";
      return false;
    }
    const int32_t b = int32_t(bottom);
    put(cx, b + 1);
    put(cx + 1, b + 2);
    put(cx, b + 3);
    put(cx - 1, b + 3);
  } else if (mark == kNativeMarkTurned) {
    std::reverse(buf.begin(), buf.end());
  } else {
    if (w < 8 || h < 12) {
      error = "Native cell too small for an accent";
      return false;
    }
    const uint32_t shift = top < 3 ? 3 - top : 0;
    if (bottom + shift >= h) {
      error = "No native-font headroom for accent";
      return false;
    }
    if (shift) {
      std::vector<uint8_t> moved(buf.size(), 0);
      std::copy(buf.begin(), buf.end() - size_t(shift) * w, moved.begin() + size_t(shift) * w);
      buf = std::move(moved);
      top = 3;
    }
    const int32_t r = int32_t(top) - 3;
    switch (mark) {
      case kNativeMarkAcute:
        put(cx, r), put(cx + 1, r), put(cx - 1, r + 1), put(cx, r + 1);
        break;
      case kNativeMarkGrave:
        put(cx - 2, r), put(cx - 1, r), put(cx - 1, r + 1), put(cx, r + 1);
        break;
      case kNativeMarkCircumflex:
        put(cx, r), put(cx + 1, r), put(cx - 1, r + 1), put(cx + 2, r + 1);
        break;
      case kNativeMarkTilde:
        put(cx - 1, r), put(cx, r), put(cx + 3, r), put(cx - 2, r + 1), put(cx + 1, r + 1), put(cx + 2, r + 1);
        break;
      default:  // the diaeresis, for any other value too
        put(cx - 2, r), put(cx - 1, r), put(cx + 2, r), put(cx + 3, r);
        break;
    }
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t n = uint64_t(dst.y0 + y) * atlas.width + (dst.x0 + x);
      uint8_t& byte = atlas.pixels[n / 2];
      const uint8_t v = buf[y * w + x];
      byte = (n & 1) ? uint8_t((byte & 0x0F) | (v << 4)) : uint8_t((byte & 0xF0) | v);
    }
  }
  return true;
}

}  // namespace KelvantorV4
