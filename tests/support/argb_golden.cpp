#include "support/argb_golden.h"

#include <filesystem>
#include <vector>

#include "host/png_write.h"

namespace kelvantor::test {

uint64_t argb_hash(const uint32_t* px, int w, int h, int stride) {
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (v >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  };
  mix(static_cast<uint32_t>(w));
  mix(static_cast<uint32_t>(h));
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(px) + size_t(y) * stride);
    for (int x = 0; x < w; ++x) mix(row[x]);
  }
  return hash;
}

bool write_argb_png(const std::string& path, const uint32_t* px, int w, int h, int stride) {
  if (w < 1 || h < 1) return false;
  // Failure pictures go through the project's one PNG writer (RGB; the alpha
  // byte is part of the hash but not of the picture).
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(px) + size_t(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
      o[0] = (row[x] >> 16) & 0xFF;
      o[1] = (row[x] >> 8) & 0xFF;
      o[2] = row[x] & 0xFF;
    }
  }
  return png_write_rgb24(path, rgb.data(), w, h, size_t(w) * 3);
}

::testing::AssertionResult argb_matches_golden(const std::string& name, const uint32_t* px, int w, int h, int stride,
                                               uint64_t expected) {
  uint64_t got = argb_hash(px, w, h, stride);
  if (got == expected) return ::testing::AssertionSuccess();
  std::filesystem::path dir = std::filesystem::path(KELVANTOR_BINARY_DIR) / "golden-failures";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string path = (dir / (name + ".png")).string();
  write_argb_png(path, px, w, h, stride);
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(got));
  return ::testing::AssertionFailure() << name << ": hash " << buf << " (picture in " << path << ")";
}

}  // namespace kelvantor::test
