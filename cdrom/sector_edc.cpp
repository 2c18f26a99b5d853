#include "cdrom/sector_edc.h"

#include <array>

namespace PS1 {

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t edc = i;
    for (int bit = 0; bit < 8; ++bit) edc = (edc >> 1) ^ ((edc & 1u) ? 0xD8018001u : 0u);
    table[i] = edc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t cd_sector_edc(const uint8_t* data, size_t size, uint32_t edc) {
  for (size_t i = 0; i < size; ++i) edc = (edc >> 8) ^ kTable[(edc ^ data[i]) & 0xFFu];
  return edc;
}

}  // namespace PS1
