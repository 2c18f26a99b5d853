// Texture-pack inputs on arbitrary bytes: the replacement image probe and
// decode (with a 1 MiB decoded budget so huge declared sizes are refused
// before any decode), key-file lines and PNG file names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textures/hd_texture_pack_impl.h"
#include "textures/texture_image.h"

namespace {

void fuzz_image(const uint8_t* data, size_t size) {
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
}

void fuzz_text(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    uint64_t key = 0;
    std::string_view name;
    if (hdtex::parse_key_line(line, key, name) && (name.empty() || name.data() < line.data() ||
                                                   name.data() + name.size() > line.data() + line.size()))
      __builtin_trap();
    hdtex::parse_png_filename(line, key);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_image(data, size);
  fuzz_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
