#pragma once
// A check run on image bytes before they reach stb_image. The installed
// stb_image fills a 257-entry code-length table from a JPEG's Huffman table
// without checking that the table declares at most 256 codes, so a hostile
// file writes past it. Every decoder of outside images asks this first.
#include <cstddef>
#include <cstdint>

namespace KelvantorV4 {

// False when `data` is a JPEG whose Huffman tables declare more than 256
// codes or run past their segment; true for anything else (other formats,
// and truncated JPEGs the decoder refuses by itself).
bool jpeg_huffman_tables_sound(const uint8_t *data, size_t size);

}  // namespace KelvantorV4
