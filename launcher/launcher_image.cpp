// The launcher's image decoder: PNG, JPEG and TGA through a private copy of
// stb_image limited to 16384 pixels a side, so that a hostile header cannot
// ask for an unbounded allocation. Kept apart from the window code so that
// the fuzz set decodes through the same routines.
#include "launcher/launcher_platform.h"

#include <cstdio>
#include <cstdlib>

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

extern "C" {

uint8_t *launcher_image_load_rgba(const char *path, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !*path) return nullptr;
  int w = 0, h = 0, channels = 0;
  stbi_uc *pixels = stbi_load(path, &w, &h, &channels, 4);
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
  int w = 0, h = 0, channels = 0;
  if (!stbi_info(path, &w, &h, &channels)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

// The decoder over a byte buffer, for the fuzz set: 1 when it decoded.
int launcher_image_decode_memory(const uint8_t *data, size_t size, int *width, int *height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!data || size == 0 || size > 0x7fffffffu) return 0;
  int w = 0, h = 0, channels = 0;
  stbi_uc *pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (!pixels) return 0;
  stbi_image_free(pixels);
  if (width) *width = w;
  if (height) *height = h;
  return w > 0 && h > 0;
}

}  // extern "C"
