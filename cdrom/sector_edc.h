// The CD-ROM sector error detection code (ECMA-130 EDC): a CRC-32 with the
// reflected polynomial 0xD8018001, initial value 0 and no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

// The EDC of `size` bytes, continuing from `edc` (0 to start).
uint32_t cd_sector_edc(const uint8_t* data, size_t size, uint32_t edc = 0);

}  // namespace PS1
