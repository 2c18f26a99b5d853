// The launcher's image decoder: PNG, JPEG and TGA through a private copy of
// stb_image limited to 16384 pixels a side, so that a hostile header cannot
// ask for an unbounded allocation. Kept apart from the window code so that
// the fuzz set decodes through the same routines.
#include "launcher/launcher_platform.h"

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

namespace {

}  // namespace

extern "C" int launcher_jpeg_tables_sound(const uint8_t *d, size_t n) {
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return true;  // not a JPEG
  size_t i = 2;
  while (i + 1 < n) {
    if (d[i] != 0xFF) {
      ++i;  // entropy-coded data
      continue;
    }
    const uint8_t marker = d[i + 1];
    if (marker == 0xFF) {
      ++i;  // fill byte
      continue;
    }
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xD8) {
      i += 2;  // stuffed byte, restart marker or a marker without a length
      continue;
    }
    if (marker == 0xD9) return true;  // end of image
    if (i + 3 >= n) return true;      // truncated: the decoder refuses it
    const size_t length = static_cast<size_t>(d[i + 2]) << 8 | d[i + 3];
    if (length < 2) return false;
    const size_t end = std::min(n, i + 2 + length);
    if (marker == 0xC4) {
      size_t t = i + 4;
      while (t < end) {
        if (t + 17 > end) return false;
        size_t codes = 0;
        for (size_t c = 1; c <= 16; ++c) codes += d[t + c];
        if (codes > 256 || t + 17 + codes > end) return false;
        t += 17 + codes;
      }
    }
    i += 2 + length;
  }
  return true;
}

namespace {

bool jpeg_tables_sound(const uint8_t *d, size_t n) { return launcher_jpeg_tables_sound(d, n) != 0; }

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
  if (!read_file(path, &bytes) || !jpeg_tables_sound(bytes.data(), bytes.size())) return nullptr;
  int w = 0, h = 0, channels = 0;
  stbi_uc *pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!pixels) return nullptr;
  if (w <= 0 || h <= 0) {
    stbi_image_free(pixels);
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return pixels;
}

void launcher_image_free(uint8_t *pixels) {
  if (pixels) stbi_image_free(pixels);
}

int launcher_image_info(const char *path, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !*path) return 0;
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes) || !jpeg_tables_sound(bytes.data(), bytes.size())) return 0;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int launcher_image_decode_memory(const uint8_t *data, size_t size, size_t max_pixels, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!data || size == 0 || size > 0x7fffffffu || !jpeg_tables_sound(data, size)) return 0;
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
