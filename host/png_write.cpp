#include "host/png_write.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/hash.h"
#include "core/le_bytes.h"

namespace {

constexpr uint32_t kMaxStoredBlock = 65535;
constexpr uint32_t kAdlerMod = 65521;
constexpr size_t kAdlerRun = 5552;

// Adler-32 sums carried across blocks; both reduced after every run of at
// most 5,552 bytes.
void adler_update(uint32_t &a, uint32_t &b, const uint8_t *bytes, size_t size) {
  for (size_t i = 0; i < size;) {
    const size_t end = std::min(size, i + kAdlerRun);
    for (; i < end; ++i) {
      a += bytes[i];
      b += a;
    }
    a %= kAdlerMod;
    b %= kAdlerMod;
  }
}

bool put(std::FILE *f, const uint8_t *data, size_t len, uint32_t &crc) {
  crc = crc32_update(crc, data, len);
  return std::fwrite(data, 1, len, f) == len;
}

}  // namespace

bool png_chunk(std::FILE *file, const char type[4], const uint8_t *data, uint32_t length) {
  if (!file) return false;
  uint8_t head[8];
  le_bytes::be_put32(head, length);
  std::memcpy(head + 4, type, 4);
  uint32_t crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
  bool ok = std::fwrite(head, 1, 8, file) == 8;
  if (length) ok = put(file, data, length, crc) && ok;
  uint8_t tail[4];
  le_bytes::be_put32(tail, ~crc);
  return std::fwrite(tail, 1, 4, file) == 4 && ok;
}

std::mutex png_writer_mutex;

namespace {

// The one encoder behind every PNG the program writes: 8-bit RGB (3
// channels) or RGBA (4 channels).
bool write_pixels(std::FILE *file, const uint8_t *rgb, int width, int height, size_t stride, int channels) {
  if (!file || !rgb || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  if (channels != 3 && channels != 4) return false;
  const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
  const size_t filtered = (row + 1) * static_cast<size_t>(height);
  const size_t blocks = (filtered + kMaxStoredBlock - 1) / kMaxStoredBlock;
  const size_t zlen = 2 + 5 * blocks + filtered + 4;
  if (zlen > 0x7FFFFFFFu) return false;
  // One stored block at a time: its 5-byte header and up to 65,535 bytes.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[5 + kMaxStoredBlock]);
  if (!block) return false;

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bool ok = std::fwrite(kSignature, 1, 8, file) == 8;
  uint8_t ihdr[13] = {0};
  le_bytes::be_put32(ihdr, static_cast<uint32_t>(width));
  le_bytes::be_put32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;                      // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;  // colour type: RGBA or RGB
  ok = png_chunk(file, "IHDR", ihdr, sizeof ihdr) && ok;

  // IDAT: the zlib header, the filtered rows (filter byte 0, then the row)
  // in stored blocks, the Adler-32; its CRC runs over all of it.
  uint8_t head[10];
  le_bytes::be_put32(head, static_cast<uint32_t>(zlen));
  std::memcpy(head + 4, "IDAT", 4);
  head[8] = 0x78;
  head[9] = 0x01;
  ok = std::fwrite(head, 1, 4, file) == 4 && ok;
  uint32_t crc = 0xFFFFFFFFu, a = 1, b = 0;
  ok = put(file, head + 4, 6, crc) && ok;
  size_t y = 0, col = 0;  // position in the filtered stream; col 0 is the filter byte
  for (size_t pos = 0; pos < filtered && ok;) {
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kMaxStoredBlock, filtered - pos));
    uint8_t *p = block.get();
    p[0] = pos + len == filtered ? 1 : 0;
    p[1] = static_cast<uint8_t>(len & 0xFF);
    p[2] = static_cast<uint8_t>(len >> 8);
    p[3] = static_cast<uint8_t>(~len & 0xFF);
    p[4] = static_cast<uint8_t>((~len >> 8) & 0xFF);
    uint8_t *out = p + 5;
    for (uint32_t left = len; left;) {
      if (col == 0) {
        *out++ = 0;  // filter: none
        col = 1;
        --left;
        continue;
      }
      const size_t n = std::min<size_t>(left, row - (col - 1));
      std::memcpy(out, rgb + y * stride + (col - 1), n);
      out += n;
      left -= static_cast<uint32_t>(n);
      col += n;
      if (col == row + 1) {
        col = 0;
        ++y;
      }
    }
    adler_update(a, b, p + 5, len);
    ok = put(file, p, 5 + len, crc);
    pos += len;
  }
  uint8_t tail[8];
  le_bytes::be_put32(tail, (b << 16) | a);
  ok = put(file, tail, 4, crc) && ok;
  le_bytes::be_put32(tail + 4, ~crc);
  ok = std::fwrite(tail + 4, 1, 4, file) == 4 && ok;
  ok = png_chunk(file, "IEND", nullptr, 0) && ok;
  return ok && !std::ferror(file);
}

}  // namespace

bool png_write_rgb(std::FILE *file, const uint8_t *rgb, int width, int height, size_t stride) {
  return write_pixels(file, rgb, width, height, stride, 3);
}

bool png_write_channels(std::FILE *file, const uint8_t *pixels, int width, int height, int channels) {
  if (channels != 3 && channels != 4) return false;
  return write_pixels(file, pixels, width, height, static_cast<size_t>(width) * static_cast<size_t>(channels),
                      channels);
}

std::string png_encode_rgb24(const uint8_t *rgb, int width, int height, size_t stride) {
  char *text = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&text, &size);
  if (!f) return {};
  const bool ok = png_write_rgb(f, rgb, width, height, stride);
  std::fclose(f);
  std::string png = ok ? std::string(text, size) : std::string();
  std::free(text);
  return png;
}
