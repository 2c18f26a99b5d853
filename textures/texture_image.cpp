#include "textures/texture_image.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <new>

#include <stb/stb_image.h>
#include <webp/decode.h>

#include "core/file_io.h"
#include "core/jpeg_guard.h"

namespace {

std::atomic<TextureImageAllocHook> g_alloc_hook{nullptr};

void note_alloc(size_t bytes) {
  if (TextureImageAllocHook hook = g_alloc_hook.load(std::memory_order_acquire)) hook(bytes);
}

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool fail(std::string& error, const char* text) {
  error = text;
  return false;
}

// stb_image takes an int length; the encoded limit keeps every size in range.
int stb_len(size_t size) { return static_cast<int>(size); }

}  // namespace

bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  if (file_read_whole(path, out, kTextureImageMaxEncoded) == FileRead::ok && !out.empty()) return true;
  out.clear();
  return false;
}

void texture_image_set_alloc_hook(TextureImageAllocHook hook) { g_alloc_hook.store(hook, std::memory_order_release); }

bool texture_image_probe(const uint8_t* data, size_t size, size_t max_decoded_bytes, TextureImageProbe& out,
                         std::string& error) {
  out = TextureImageProbe{};
  error.clear();
  if (data == nullptr || size == 0) return fail(error, "texture image is empty");
  if (size > kTextureImageMaxEncoded) return fail(error, "texture image exceeds 64 MiB encoded limit");

  uint64_t width = 0;
  uint64_t height = 0;
  uint32_t format = 0;
  const bool png = size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
  if (png || (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)) {
    int w = 0, h = 0, comp = 0;
    // The header scan already builds the Huffman tables: check them first.
    if ((!png && !KelvantorV4::jpeg_huffman_tables_sound(data, size)) ||
        !stbi_info_from_memory(data, stb_len(size), &w, &h, &comp) || w < 0 || h < 0)
      return fail(error, png ? "malformed PNG texture image header" : "malformed JPEG texture image header");
    width = static_cast<uint64_t>(w);
    height = static_cast<uint64_t>(h);
    format = png ? kTextureImagePng : kTextureImageJpeg;
  } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    WebPBitstreamFeatures features;
    if (WebPGetFeaturesInternal(data, size, &features, 0x0210) != VP8_STATUS_OK || features.width < 0 ||
        features.height < 0)
      return fail(error, "malformed WebP texture image header");
    if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
    width = static_cast<uint64_t>(features.width);
    height = static_cast<uint64_t>(features.height);
    format = kTextureImageWebp;
  } else {
    return fail(error, "texture image must be PNG, JPEG, or WebP");
  }

  if (width < 1 || height < 1 || width > kTextureImageMaxSide || height > kTextureImageMaxSide)
    return fail(error, "texture image dimensions exceed 8192 pixels per side");
  const uint64_t pixels = width * height;
  if (pixels > kTextureImageMaxPixels || pixels * 4 > max_decoded_bytes)
    return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");

  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.format = format;
  return true;
}

bool texture_image_decode(const uint8_t* data, size_t size, size_t max_decoded_bytes, DecodedTextureImage& out,
                          std::string& error) {
  out.width = 0;
  out.height = 0;
  out.rgba.clear();
  out.rgba.shrink_to_fit();
  error.clear();

  TextureImageProbe probe;
  if (!texture_image_probe(data, size, max_decoded_bytes, probe, error)) return false;
  const size_t bytes = static_cast<size_t>(probe.width) * probe.height * 4;

  try {
    if (probe.format == kTextureImageWebp) {
      note_alloc(bytes);
      std::vector<uint8_t> rgba(bytes, 0);
      if (WebPDecodeRGBAInto(data, size, rgba.data(), rgba.size(), static_cast<int>(probe.width) * 4) == nullptr)
        return fail(error, "malformed WebP texture image payload");
      out.rgba = std::move(rgba);
    } else {
      note_alloc(bytes);
      int w = 0, h = 0, comp = 0;
      stbi_uc* pixels = stbi_load_from_memory(data, stb_len(size), &w, &h, &comp, 4);
      if (pixels == nullptr) return fail(error, "malformed PNG/JPEG texture image payload");
      if (static_cast<uint32_t>(w) != probe.width || static_cast<uint32_t>(h) != probe.height) {
        stbi_image_free(pixels);
        return fail(error, "texture dimensions changed during decode");
      }
      try {
        note_alloc(bytes);
        out.rgba.assign(pixels, pixels + bytes);
      } catch (...) {
        stbi_image_free(pixels);
        throw;
      }
      stbi_image_free(pixels);
    }
  } catch (const std::bad_alloc&) {
    out.rgba.clear();
    out.rgba.shrink_to_fit();
    return fail(error, "texture image allocation failed");
  } catch (const std::length_error&) {
    out.rgba.clear();
    out.rgba.shrink_to_fit();
    return fail(error, "texture image allocation failed");
  }
  out.width = probe.width;
  out.height = probe.height;
  return true;
}
