// The launcher's image decoder: PNG, JPEG and TGA through a private copy of
// stb_image limited to 16384 pixels a side, so that a hostile header cannot
// ask for an unbounded allocation. Kept apart from the window code so that
// the fuzz set decodes through the same routines.
#include "launcher/launcher_platform.h"

#include "core/jpeg_guard.h"
#include "core/outside_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 16384
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

extern "C" int launcher_jpeg_tables_sound(const uint8_t *d, size_t n) {
  return KelvantorV4::jpeg_huffman_tables_sound(d, n) ? 1 : 0;
}

namespace {

// The whole file, when it is a regular file of at most 256 MiB.
bool read_file(const char *path, std::vector<uint8_t> *out) {
  return KelvantorV4::read_outside_file(path, uint64_t{256} << 20, *out, nullptr) && !out->empty();
}

}  // namespace

extern "C" {

uint8_t *launcher_image_load_rgba(const char *path, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !*path) return nullptr;
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes)) return nullptr;
  return launcher_image_rgba_from_memory(bytes.data(), bytes.size(), SIZE_MAX, width, height);
}

void launcher_image_free(uint8_t *pixels) {
  if (pixels) stbi_image_free(pixels);
}

int launcher_image_info(const char *path, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !*path) return 0;
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes) || !KelvantorV4::jpeg_huffman_tables_sound(bytes.data(), bytes.size())) return 0;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

uint8_t *launcher_image_rgba_from_memory(const uint8_t *data, size_t size, size_t max_pixels, int *width,
                                         int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!data || size == 0 || size > 0x7fffffffu || !KelvantorV4::jpeg_huffman_tables_sound(data, size)) return nullptr;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) || w <= 0 || h <= 0 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > max_pixels)
    return nullptr;
  stbi_uc *pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (!pixels) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return pixels;
}

int launcher_image_decode_memory(const uint8_t *data, size_t size, size_t max_pixels, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!data || size == 0 || size > 0x7fffffffu || !KelvantorV4::jpeg_huffman_tables_sound(data, size)) return 0;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) || w <= 0 || h <= 0 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > max_pixels)
    return 0;
  stbi_uc *pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (!pixels) return 0;
  stbi_image_free(pixels);
  if (width) *width = w;
  if (height) *height = h;
  return w > 0 && h > 0;
}

}  // extern "C"

#undef STB_IMAGE_STATIC
#undef STB_IMAGE_IMPLEMENTATION
#undef STBI_ONLY_PNG
#undef STBI_ONLY_JPEG
#undef STBI_ONLY_TGA
#undef STBI_MAX_DIMENSIONS
