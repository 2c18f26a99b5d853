#include "host/png_write.h"

#include <algorithm>
#include <vector>

#include "core/hash.h"
#include "host/frame_diag.h"

namespace {

constexpr uint32_t kMaxStoredBlock = 65535;
constexpr uint32_t kAdlerMod = 65521;
constexpr size_t kAdlerRun = 5552;

void put_be32(std::string &out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void append_chunk(std::string &out, const char type[4], const uint8_t *data, uint32_t length) {
  put_be32(out, length);
  const size_t crc_from = out.size();
  out.append(type, 4);
  if (length) out.append(reinterpret_cast<const char *>(data), length);
  const uint32_t crc = crc32_compute(out.data() + crc_from, out.size() - crc_from);
  put_be32(out, crc);
}

uint32_t adler32_runs(const std::vector<uint8_t> &bytes) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t end = std::min(bytes.size(), i + kAdlerRun);
    for (; i < end; ++i) {
      a += bytes[i];
      b += a;
    }
    a %= kAdlerMod;
    b %= kAdlerMod;
  }
  return (b << 16) | a;
}

}  // namespace

bool png_chunk(std::FILE *file, const char type[4], const uint8_t *data, uint32_t length) {
  std::string out;
  append_chunk(out, type, data, length);
  return file && std::fwrite(out.data(), 1, out.size(), file) == out.size();
}

std::string png_encode_rgb24(const uint8_t *rgb, int width, int height, size_t stride) {
  if (!rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535) return {};
  const size_t row = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> scanlines;
  scanlines.reserve((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    scanlines.push_back(0);  // filter: none
    const uint8_t *src = rgb + static_cast<size_t>(y) * stride;
    scanlines.insert(scanlines.end(), src, src + row);
  }
  std::string z;
  z.push_back(static_cast<char>(0x78));
  z.push_back(static_cast<char>(0x01));
  for (size_t pos = 0; pos < scanlines.size();) {
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kMaxStoredBlock, scanlines.size() - pos));
    const bool last = pos + len == scanlines.size();
    z.push_back(static_cast<char>(last ? 1 : 0));
    z.push_back(static_cast<char>(len & 0xFF));
    z.push_back(static_cast<char>(len >> 8));
    z.push_back(static_cast<char>(~len & 0xFF));
    z.push_back(static_cast<char>((~len >> 8) & 0xFF));
    z.append(reinterpret_cast<const char *>(scanlines.data() + pos), len);
    pos += len;
  }
  put_be32(z, adler32_runs(scanlines));

  std::string png("\x89PNG\r\n\x1a\n", 8);
  uint8_t ihdr[13] = {0};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // colour type: RGB
  append_chunk(png, "IHDR", ihdr, sizeof ihdr);
  append_chunk(png, "IDAT", reinterpret_cast<const uint8_t *>(z.data()), static_cast<uint32_t>(z.size()));
  append_chunk(png, "IEND", nullptr, 0);
  return png;
}

bool png_write_rgb24(const std::string &path, const uint8_t *rgb, int width, int height, size_t stride) {
  const std::string png = png_encode_rgb24(rgb, width, height, stride);
  return !png.empty() && psx::atomic_write_file(path, png);
}
