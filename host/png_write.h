// The project's PNG writer: 8-bit RGB or RGBA, one IDAT of stored
// (uncompressed) deflate blocks. Screenshots are written through a temp file
// in the destination's folder and renamed over it; texture dumps publish
// their own temporary file (textures/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// Held by writers of whole PNG files that must not interleave (texture dumps).
extern std::mutex png_writer_mutex;

// Writes one chunk: big-endian length, type, data, CRC-32 over type and data.
bool png_chunk(std::FILE *file, const char type[4], const uint8_t *data, uint32_t length);

// Writes the whole PNG of `height` rows of `width` RGB pixels (`stride`
// bytes apart) to an open stream, one stored block at a time; false for a
// zero or oversized picture or a stream error.
bool png_write_rgb(std::FILE *file, const uint8_t *rgb, int width, int height, size_t stride);

// Writes the whole PNG of `height` rows of `width` pixels with `channels`
// bytes each (3 RGB, 4 RGBA), rows packed; false for a zero or oversized
// picture, another channel count or a stream error.
bool png_write_channels(std::FILE *file, const uint8_t *pixels, int width, int height, int channels);

// Encodes `height` rows of `width` RGB pixels (`stride` bytes apart) as a PNG
// byte stream; empty for a zero or oversized picture.
std::string png_encode_rgb24(const uint8_t *rgb, int width, int height, size_t stride);

// Encodes and writes atomically; false (no file left behind) on any failure.
bool png_write_rgb24(const std::string &path, const uint8_t *rgb, int width, int height, size_t stride);
