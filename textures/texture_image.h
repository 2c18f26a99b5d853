// Replacement images: format probe and RGBA8 decode of PNG, JPEG and WebP
// files from texture packs. Both calls are pure functions of their inputs and
// safe to call from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
  kTextureImagePng = 0,
  kTextureImageJpeg = 1,
  kTextureImageWebp = 2,
};

constexpr size_t kTextureImageMaxEncoded = 67108864;  // 64 MiB
constexpr uint32_t kTextureImageMaxSide = 8192;
constexpr uint64_t kTextureImageMaxPixels = 16777216;

struct TextureImageProbe {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
};

struct DecodedTextureImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first
};

// Reads the header only: recognises the format by its signature and checks
// every size limit (width * height * 4 at most max_decoded_bytes) before any
// pixel memory exists. On failure `out` stays zero and `error` holds why.
bool texture_image_probe(const uint8_t* data, size_t size, size_t max_decoded_bytes, TextureImageProbe& out,
                         std::string& error);

// Probes with the same limit, then decodes to RGBA8. On failure `out` is empty
// (0 x 0, no pixels) and `error` holds why.
bool texture_image_decode(const uint8_t* data, size_t size, size_t max_decoded_bytes, DecodedTextureImage& out,
                          std::string& error);

// Reads a whole replacement file when it holds 1 byte to 64 MiB; false (and
// `out` empty) otherwise.
bool texture_image_read_file(const std::string& path, std::vector<uint8_t>& out);

// Test seam: called with the byte count of every pixel buffer the decoder is
// about to allocate (its own RGBA buffer and, for PNG/JPEG, the decoder's).
// Null (the default) calls nothing.
using TextureImageAllocHook = void (*)(size_t bytes);
void texture_image_set_alloc_hook(TextureImageAllocHook hook);
