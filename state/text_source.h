// Comparison of live game text with the compiled source image, page by page.
#pragma once

#include <cstdint>

extern "C" {

uint32_t psx_text_source_mismatch(const uint8_t *data, uint32_t lo, uint32_t size,
                                  const uint32_t *page_crcs, uint32_t crc_count,
                                  uint32_t source_lo, uint32_t source_size,
                                  uint32_t *bitmap, uint32_t bitmap_words,
                                  uint32_t *first_out);

}  // extern "C"
