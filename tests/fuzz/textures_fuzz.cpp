// Replacement image probe and decode on arbitrary bytes, with a 1 MiB
// decoded budget so huge declared sizes are refused before any decode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "textures/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextureImageProbe probe;
  std::string error;
  const bool probed = texture_image_probe(data, size, 1 << 20, probe, error);
  if (probed != error.empty()) __builtin_trap();
  DecodedTextureImage image;
  if (texture_image_decode(data, size, 1 << 20, image, error)) {
    if (!probed || image.rgba.size() != size_t(image.width) * image.height * 4) __builtin_trap();
  } else if (!image.rgba.empty() || error.empty()) {
    __builtin_trap();
  }
  return 0;
}
