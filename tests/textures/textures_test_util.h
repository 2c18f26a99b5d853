// Helpers several texture tests share.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace textures_test {

// zlib's CRC-32 over `count` VRAM words as they lie in memory: the hash a
// hash-list pack names uploads by, computed here apart from the pack's code.
inline uint32_t zcrc(const uint16_t* words, size_t count) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(words), static_cast<uInt>(count * 2)));
}

}  // namespace textures_test
