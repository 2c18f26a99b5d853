// The project's PNG writer: 8-bit RGB, one IDAT of stored (uncompressed)
// deflate blocks, written through a temp file in the destination's folder
// and renamed over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes one chunk: big-endian length, type, data, CRC-32 over type and data.
bool png_chunk(std::FILE *file, const char type[4], const uint8_t *data, uint32_t length);

// Writes the whole PNG of `height` rows of `width` RGB pixels (`stride`
// bytes apart) to an open stream, one stored block at a time; false for a
// zero or oversized picture or a stream error.
bool png_write_rgb(std::FILE *file, const uint8_t *rgb, int width, int height, size_t stride);

// Encodes `height` rows of `width` RGB pixels (`stride` bytes apart) as a PNG
// byte stream; empty for a zero or oversized picture.
std::string png_encode_rgb24(const uint8_t *rgb, int width, int height, size_t stride);

// Encodes and writes atomically; false (no file left behind) on any failure.
bool png_write_rgb24(const std::string &path, const uint8_t *rgb, int width, int height, size_t stride);
