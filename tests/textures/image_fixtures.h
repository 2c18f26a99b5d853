// Encoded image fixtures built in memory by the texture tests (no fixture
// file is committed): PNG/JPEG through stb_image_write, palette and 16-bit
// PNGs through libpng, WebP through libwebp and its mux library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace texfix {

using Bytes = std::vector<uint8_t>;

// A w x h RGBA pattern where every pixel differs from its neighbours.
Bytes pattern_rgba(uint32_t w, uint32_t h, uint32_t seed = 0);
Bytes png_rgba(uint32_t w, uint32_t h, const Bytes& rgba);
Bytes jpeg_rgb(uint32_t w, uint32_t h, const Bytes& rgba);
// 8-bit palette PNG; pixel i uses palette entry i % palette.size(), with the
// palette's alpha written as a tRNS chunk.
Bytes png_palette(uint32_t w, uint32_t h, const std::vector<uint32_t>& palette_rgba);
// 16-bit RGBA PNG with the given 16-bit channel value everywhere.
Bytes png_rgba16(uint32_t w, uint32_t h, uint16_t r, uint16_t g, uint16_t b, uint16_t a);
Bytes webp_lossless(uint32_t w, uint32_t h, const Bytes& rgba);
Bytes webp_animated(uint32_t w, uint32_t h);
// Signature plus an IHDR chunk claiming w x h (8-bit RGBA), padded with
// zero bytes up to total_size.
Bytes png_header_only(uint32_t w, uint32_t h, size_t total_size = 33);

}  // namespace texfix
