#include "gpu_vram_golden.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "support/argb_golden.h"

namespace kelvantor::test {

uint64_t vram_region_hash(const uint16_t* vram, int x, int y, int w, int h) {
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](uint8_t b) {
    hash ^= b;
    hash *= 0x100000001B3ull;
  };
  for (int i = 0; i < 4; ++i) mix(uint8_t(uint32_t(w) >> (8 * i)));
  for (int i = 0; i < 4; ++i) mix(uint8_t(uint32_t(h) >> (8 * i)));
  for (int row = 0; row < h; ++row) {
    const uint16_t* line = vram + ((y + row) & 511) * 1024;
    for (int col = 0; col < w; ++col) {
      const uint16_t p = line[(x + col) & 1023];
      mix(uint8_t(p));
      mix(uint8_t(p >> 8));
    }
  }
  return hash;
}

bool write_vram_png(const std::string& path, const uint16_t* vram, int x, int y, int w, int h) {
  if (w < 1 || h < 1) return false;
  std::vector<uint32_t> argb(size_t(w) * size_t(h));
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const uint16_t p = vram[((y + row) & 511) * 1024 + ((x + col) & 1023)];
      const uint32_t r = ((p & 31) * 255) / 31, g = (((p >> 5) & 31) * 255) / 31, b = (((p >> 10) & 31) * 255) / 31;
      argb[size_t(row) * w + col] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return write_argb_png(path, argb.data(), w, h, w * 4);
}

::testing::AssertionResult vram_matches_golden(const std::string& name, const uint16_t* vram, int x, int y, int w,
                                               int h, uint64_t expected) {
  const uint64_t got = vram_region_hash(vram, x, y, w, h);
  if (got == expected) return ::testing::AssertionSuccess();
  const std::filesystem::path dir = std::filesystem::path(KELVANTOR_BINARY_DIR) / "golden-failures";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string png = (dir / (name + ".png")).string();
  const bool written = write_vram_png(png, vram, x, y, w, h);
  char buf[96];
  std::snprintf(buf, sizeof(buf), "0x%016llXull, expected 0x%016llXull", static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(expected));
  return ::testing::AssertionFailure() << "VRAM region " << name << " hashes to " << buf
                                       << (written ? "; picture written to " + png : "; picture could not be written");
}

}  // namespace kelvantor::test
