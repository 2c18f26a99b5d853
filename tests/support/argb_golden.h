// Golden checks for 0xAARRGGBB pictures: a stable hash, a PNG writer, and a
// check that writes the picture as a PNG when it does not match.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace kelvantor::test {

// FNV-1a 64 over the pixels row by row (stride in bytes), size mixed in first.
uint64_t argb_hash(const uint32_t* px, int w, int h, int stride);

// Writes the picture as an RGBA PNG; false when it could not be written.
bool write_argb_png(const std::string& path, const uint32_t* px, int w, int h, int stride);

// Passes when the hash is `expected`; otherwise fails with both hashes and
// writes "<binary dir>/golden-failures/<name>.png".
::testing::AssertionResult argb_matches_golden(const std::string& name, const uint32_t* px, int w, int h, int stride,
                                               uint64_t expected);

}  // namespace kelvantor::test
