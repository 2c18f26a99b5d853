// Page-by-page comparison of live game text with the compiled source image.
#include "state/text_source.h"

#include "core/hash.h"

extern "C" {

uint32_t psx_text_source_mismatch(const uint8_t *data, uint32_t lo, uint32_t size,
                                  const uint32_t *page_crcs, uint32_t crc_count,
                                  uint32_t source_lo, uint32_t source_size,
                                  uint32_t *bitmap, uint32_t bitmap_words,
                                  uint32_t *first_out) {
  if (first_out) *first_out = 0;
  if (!data || !page_crcs || !bitmap || size == 0 || crc_count == 0 || source_size == 0 ||
      bitmap_words == 0)
    return 0;
  uint32_t newly = 0;
  bool have_first = false;
  auto mark = [&](uint64_t a) {
    uint32_t w = static_cast<uint32_t>(a >> 17);
    if (w >= bitmap_words) return;
    uint32_t bit = 1u << ((a >> 12) & 31);
    if (bitmap[w] & bit) return;
    bitmap[w] |= bit;
    ++newly;
    // The first page reported is the first one newly marked; a page marked
    // by an earlier write is not news.
    if (!have_first) {
      have_first = true;
      if (first_out) *first_out = static_cast<uint32_t>(a & ~0xFFFull);
    }
  };
  const uint64_t end = static_cast<uint64_t>(lo) + size;
  if (lo != source_lo) {
    for (uint64_t a = lo & ~0xFFFull; a < end; a += 0x1000) mark(a);
    return newly;
  }
  const uint64_t src_end = static_cast<uint64_t>(source_lo) + source_size;
  uint64_t pos = lo;
  for (uint32_t i = 0; pos < src_end && i < crc_count; ++i) {
    uint64_t piece_end = (pos & ~0xFFFull) + 0x1000;
    if (piece_end > src_end) piece_end = src_end;
    if (piece_end > end ||
        crc32_compute(data + (pos - lo), piece_end - pos) != page_crcs[i])
      mark(pos);
    pos = piece_end;
  }
  return newly;
}

}  // extern "C"
