// The 8x8 bitmap font of the host overlays: 95 glyphs for 0x20..0x7E, one
// byte per row from the top, bit 0 the leftmost pixel.  Shapes follow the
// public-domain "basic" ASCII set.  Shared by the on-screen display, the
// save-state menu and the rewind strip.
#pragma once

#include <cstdint>

namespace KelvantorV4::ui_font {
extern const uint8_t FONT8X8[95][8];
// The glyph of a byte; anything outside 0x20..0x7E is '?'.
const uint8_t* glyph8x8(unsigned char c);
}  // namespace KelvantorV4::ui_font
