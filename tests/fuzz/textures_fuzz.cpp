// Texture-pack inputs on arbitrary bytes: the replacement image probe and
// decode (with a 1 MiB decoded budget so huge declared sizes are refused
// before any decode), key-file lines, PNG file names and the "HDT1" upload
// tracking payload (an accepted payload must save back byte for byte).
#include <cstdlib>
#include <cstring>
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

void fuzz_tracking(const uint8_t* data, size_t size) {
  const int ok = hd_texture_pack_tracking_state_check(data, size);
  HdTexturePack pack;
  if (hd_texture_pack_tracking_state_load(&pack, data, size) != ok) __builtin_trap();
  if (!ok) {
    if (!pack.uploads.empty() || pack.next_serial != 1) __builtin_trap();
    return;
  }
  uint8_t* saved = nullptr;
  size_t saved_size = 0;
  if (!hd_texture_pack_tracking_state_save(&pack, &saved, &saved_size) || saved_size != size ||
      std::memcmp(saved, data, size) != 0)
    __builtin_trap();
  std::free(saved);
  hd_texture_pack_invalidate(&pack, 1000, 500, 100, 40);
  const uint16_t words[4] = {1, 2, 3, 4};
  hd_texture_pack_track_upload(&pack, 2, 2, 2, 2, words, 4, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_image(data, size);
  fuzz_tracking(data, size);
  fuzz_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
