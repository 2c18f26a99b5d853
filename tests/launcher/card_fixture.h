// Memory-card images for the launcher's icon tests: a blank formatted card
// and saves written into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "launcher/memcard_format.h"

namespace launcher_test {

// A card with saves: directory frame `block` holds a first block with the
// given game code, its block an "SC" header with a palette and bitmap.
inline void add_save(std::vector<uint8_t> &card, int block, const char *code, uint8_t icon_flag, uint16_t colour) {
  uint8_t *dir = card.data() + 128 * block;
  std::memset(dir, 0, 128);
  dir[0] = 0x51;
  std::memcpy(dir + 10, "BA", 2);
  std::memcpy(dir + 12, code, std::strlen(code));
  uint8_t *save = card.data() + 8192 * block;
  std::memset(save, 0, 8192);
  save[0] = 'S';
  save[1] = 'C';
  save[2] = icon_flag;
  // Palette: entry 0 transparent (word 0), entry 1 the given colour.
  save[96 + 2] = static_cast<uint8_t>(colour);
  save[96 + 3] = static_cast<uint8_t>(colour >> 8);
  // Bitmap: the left pixel of each byte entry 1, the right pixel entry 0.
  for (int i = 0; i < 128; ++i) save[128 + i] = 0x01;
}

inline std::vector<uint8_t> blank_card() {
  std::vector<uint8_t> card(TARVICUI_MEMCARD_SIZE);
  tarvicui_memcard_blank_image(card.data());
  return card;
}

}  // namespace launcher_test
