// VRAM golden helpers: a stable hash of a VRAM region, and a check that
// writes the region as a PNG only when it does not match.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace kelvantor::test {

// FNV-1a 64 over the region's pixels (row by row, little-endian), with the
// region's size mixed in first. Coordinates wrap inside 1024 x 512.
uint64_t vram_region_hash(const uint16_t* vram, int x, int y, int w, int h);

// Writes the region as an RGBA PNG (5:5:5 expanded to 8 bits, bit 15 ignored)
// to `path`; false when it could not be written.
bool write_vram_png(const std::string& path, const uint16_t* vram, int x, int y, int w, int h);

// Passes when the region's hash is `expected`; otherwise fails with both
// hashes and writes "<binary dir>/golden-failures/<name>.png".
::testing::AssertionResult vram_matches_golden(const std::string& name, const uint16_t* vram, int x, int y, int w,
                                               int h, uint64_t expected);

}  // namespace kelvantor::test
