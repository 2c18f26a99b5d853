// The launcher's image decoder on arbitrary bytes (PNG, JPEG, TGA): a
// decode either fails or yields a size within the decoder's limits, and a
// header of more than a million pixels is refused before any decode.
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int w = -1, h = -1;
  const int ok = launcher_image_decode_memory(data, size, size_t{1} << 20, &w, &h);
  if (ok) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || static_cast<size_t>(w) * static_cast<size_t>(h) > (1u << 20))
      __builtin_trap();
  } else if (w != 0 || h != 0) {
    __builtin_trap();
  }
  return 0;
}
