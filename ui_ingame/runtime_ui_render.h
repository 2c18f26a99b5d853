// Drawing primitives of the runtime menu's software renderer, on 0xAARRGGBB
// images with a stride in bytes; everything is clipped to the image.
#pragma once

#include <cstdint>

struct TarvicRuntimeUi;

extern "C" {
// The toast alone, at the given scale.
void render_toast_argb(TarvicRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride, int scale);
}

namespace KelvantorV4::runtime_ui_render {
// Filled rectangle; alpha 255 writes the colour, lower values blend.
void rect(uint32_t* px, int width, int height, int stride, int x, int y, int w, int h, uint32_t rgb, int alpha);
// Opaque border of the given thickness inside the rectangle.
void outline(uint32_t* px, int width, int height, int stride, int x, int y, int w, int h, int thickness, uint32_t rgb);
// One line of the 5x7 font; stops before a glyph would pass right_limit.
void draw_text(uint32_t* px, int width, int height, int stride, int x, int y, int scale, uint32_t rgb,
               const char* text, int right_limit);
}  // namespace KelvantorV4::runtime_ui_render
