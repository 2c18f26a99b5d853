#include "launcher/launcher_icon.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "core/outside_file.h"
#include "host/png_write.h"

namespace {

uint8_t round_cap(double v) {
  if (v <= 0) return 0;
  v += 0.5;
  return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

// Writes the buffer to "<path>.part", flushed and closed, then renames it
// over the path; on any failure the part file is removed.
bool icon_save(const char *path, const uint8_t *data, size_t size) {
  if (!path || !*path || std::strlen(path) >= 1100) return false;
  char part[1108];
  std::snprintf(part, sizeof part, "%s.part", path);
  std::FILE *f = std::fopen(part, "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(part, path) != 0) {
    ::unlink(path);
    ok = std::rename(part, path) == 0;
  }
  if (!ok) ::unlink(part);
  return ok;
}

// Area averaging of the source rectangle a destination pixel covers.
void area_pixel(const uint8_t *src, int w, int h, double y0, double y1, double x0, double x1, uint8_t *d) {
  double sum[3] = {0, 0, 0}, aw = 0, cover = 0;
  const int iy0 = static_cast<int>(std::floor(y0)), iy1 = static_cast<int>(std::ceil(y1));
  const int ix0 = static_cast<int>(std::floor(x0)), ix1 = static_cast<int>(std::ceil(x1));
  for (int y = iy0; y < iy1 && y < h; ++y) {
    const double cy = std::fmin(y1, y + 1.0) - std::fmax(y0, static_cast<double>(y));
    if (cy <= 0) continue;
    for (int x = ix0; x < ix1 && x < w; ++x) {
      const double cx = std::fmin(x1, x + 1.0) - std::fmax(x0, static_cast<double>(x));
      if (cx <= 0) continue;
      const double area = cx * cy;
      const uint8_t *p = src + (static_cast<size_t>(y) * w + x) * 4;
      const double a = area * p[3];
      sum[0] += a * p[0];
      sum[1] += a * p[1];
      sum[2] += a * p[2];
      aw += a;
      cover += area;
    }
  }
  if (aw <= 0 || cover <= 0) return;
  for (int k = 0; k < 3; ++k) d[k] = round_cap(sum[k] / aw);
  d[3] = round_cap(aw / cover);
}

void bilinear_pixel(const uint8_t *src, int w, int h, double sy, double sx, uint8_t *d) {
  sy = std::fmin(std::fmax(sy, 0.0), h - 1.0);
  sx = std::fmin(std::fmax(sx, 0.0), w - 1.0);
  const int y0 = static_cast<int>(sy), x0 = static_cast<int>(sx);
  const int y1 = y0 + 1 < h ? y0 + 1 : y0, x1 = x0 + 1 < w ? x0 + 1 : x0;
  const double fy = sy - y0, fx = sx - x0;
  const int ys[2] = {y0, y1}, xs[2] = {x0, x1};
  const double wy[2] = {1 - fy, fy}, wx[2] = {1 - fx, fx};
  double sum[3] = {0, 0, 0}, aw = 0, wt = 0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      const double weight = wy[a] * wx[b];
      const uint8_t *p = src + (static_cast<size_t>(ys[a]) * w + xs[b]) * 4;
      const double al = weight * p[3];
      sum[0] += al * p[0];
      sum[1] += al * p[1];
      sum[2] += al * p[2];
      aw += al;
      wt += weight;
    }
  if (aw <= 0 || wt <= 0) return;
  for (int k = 0; k < 3; ++k) d[k] = round_cap(sum[k] / aw);
  d[3] = round_cap(aw / wt);
}

// Upper-case letters and digits of a game code; empty when more than 15.
std::string plain_code(const char *s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && s[i]; ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out.size() > 15 ? std::string() : out;
}

}  // namespace

extern "C" {

void launcher_icon_square(const uint8_t *src, int w, int h, int edge, int nearest, uint8_t *out) {
  if (!out || edge <= 0) return;
  std::memset(out, 0, static_cast<size_t>(edge) * edge * 4);
  if (!src || w <= 0 || h <= 0) return;
  int dw, dh;
  if (w < h) {
    dh = edge;
    dw = static_cast<int>((static_cast<int64_t>(edge) * w + h / 2) / h);
  } else {
    dw = edge;
    dh = static_cast<int>((static_cast<int64_t>(edge) * h + w / 2) / w);
  }
  if (dw < 1) dw = 1;
  if (dh < 1) dh = 1;
  const int oy = (edge - dh) / 2, ox = (edge - dw) / 2;
  const bool shrinks = dw < w || dh < h;
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      uint8_t *d = out + (static_cast<size_t>(oy + i) * edge + ox + j) * 4;
      if (nearest) {
        const int64_t sy = static_cast<int64_t>(h) * (2 * i + 1) / (2 * static_cast<int64_t>(dh));
        const int64_t sx = static_cast<int64_t>(w) * (2 * j + 1) / (2 * static_cast<int64_t>(dw));
        std::memcpy(d, src + (static_cast<size_t>(sy) * w + sx) * 4, 4);
      } else if (shrinks) {
        area_pixel(src, w, h, static_cast<double>(i) * h / dh, static_cast<double>(i + 1) * h / dh,
                   static_cast<double>(j) * w / dw, static_cast<double>(j + 1) * w / dw, d);
      } else {
        bilinear_pixel(src, w, h, (i + 0.5) * h / dh - 0.5, (j + 0.5) * w / dw - 0.5, d);
      }
    }
}

int launcher_icon_write_ico(const char *path, const uint8_t *pixels, int width, int height, int nearest) {
  if (!path || !*path || !pixels || width <= 0 || height <= 0) return 0;
  static const int kEdges[4] = {16, 32, 48, 256};
  std::vector<uint8_t> file(6 + 16 * 4);
  le_bytes::put16(file.data() + 2, 1);
  le_bytes::put16(file.data() + 4, 4);
  std::vector<uint8_t> square;
  for (int n = 0; n < 4; ++n) {
    const int e = kEdges[n];
    const size_t mask_row = static_cast<size_t>((e + 31) / 32) * 4;
    const size_t image = 40 + static_cast<size_t>(e) * e * 4 + mask_row * e;
    uint8_t *dir = file.data() + 6 + 16 * n;
    dir[0] = static_cast<uint8_t>(e == 256 ? 0 : e);
    dir[1] = dir[0];
    le_bytes::put16(dir + 4, 1);
    le_bytes::put16(dir + 6, 32);
    le_bytes::put32(dir + 8, static_cast<uint32_t>(image));
    le_bytes::put32(dir + 12, static_cast<uint32_t>(file.size()));
    square.assign(static_cast<size_t>(e) * e * 4, 0);
    launcher_icon_square(pixels, width, height, e, nearest, square.data());
    const size_t at = file.size();
    file.resize(at + image, 0);
    uint8_t *h = file.data() + at;
    le_bytes::put32(h, 40);
    le_bytes::put32(h + 4, static_cast<uint32_t>(e));
    le_bytes::put32(h + 8, static_cast<uint32_t>(2 * e));
    le_bytes::put16(h + 12, 1);
    le_bytes::put16(h + 14, 32);
    le_bytes::put32(h + 20, static_cast<uint32_t>(4 * e * e + mask_row * e));
    uint8_t *bgra = h + 40;
    uint8_t *mask = bgra + static_cast<size_t>(e) * e * 4;
    for (int row = 0; row < e; ++row) {
      const uint8_t *s = square.data() + static_cast<size_t>(e - 1 - row) * e * 4;  // bottom row first
      uint8_t *d = bgra + static_cast<size_t>(row) * e * 4;
      for (int x = 0; x < e; ++x) {
        d[x * 4 + 0] = s[x * 4 + 2];
        d[x * 4 + 1] = s[x * 4 + 1];
        d[x * 4 + 2] = s[x * 4 + 0];
        d[x * 4 + 3] = s[x * 4 + 3];
        if (s[x * 4 + 3] == 0) mask[row * mask_row + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
    }
  }
  return icon_save(path, file.data(), file.size()) ? 1 : 0;
}

int launcher_icon_write_png(const char *path, const uint8_t *pixels, int width, int height, int edge, int nearest) {
  if (!path || !*path || !pixels || width <= 0 || height <= 0 || edge < 1 || edge > 1024) return 0;
  std::vector<uint8_t> square(static_cast<size_t>(edge) * edge * 4);
  launcher_icon_square(pixels, width, height, edge, nearest, square.data());
  char *buffer = nullptr;
  size_t size = 0;
  std::FILE *mem = open_memstream(&buffer, &size);
  if (!mem) return 0;
  const bool encoded = png_write_channels(mem, square.data(), edge, edge, 4);
  const bool closed = std::fclose(mem) == 0;
  const bool ok = encoded && closed && icon_save(path, reinterpret_cast<const uint8_t *>(buffer), size);
  std::free(buffer);
  return ok ? 1 : 0;
}

int launcher_icon_from_memcard(const char *path, const char *const *codes, int count, uint8_t out[1024], int *block) {
  if (block) *block = 0;
  if (!path || !*path || !out) return 0;
  std::vector<uint8_t> file;
  if (!KelvantorV4::read_outside_file(path, 134976, file, nullptr)) return 0;
  if (file.size() != 131072 && file.size() != 131136 && file.size() != 134976) return 0;
  const uint8_t *card = file.data() + (file.size() - 131072);
  if (card[0] != 'M' || card[1] != 'C') return 0;
  std::vector<std::string> wanted;
  for (int i = 0; codes && i < count; ++i)
    if (codes[i]) wanted.push_back(plain_code(codes[i], std::strlen(codes[i])));
  for (int frame = 1; frame <= 15; ++frame) {
    const uint8_t *dir = card + 128 * frame;
    if (dir[0] != 0x51 || dir[1] || dir[2] || dir[3]) continue;
    if (std::memchr(dir + 10, 0, 12)) continue;
    const std::string code = plain_code(reinterpret_cast<const char *>(dir + 12), 10);
    if (code.empty()) continue;
    bool match = false;
    for (const std::string &w : wanted) match = match || (!w.empty() && w == code);
    if (!match) continue;
    const uint8_t *save = card + 8192 * frame;
    if (save[0] != 'S' || save[1] != 'C' || save[2] < 0x11 || save[2] > 0x13) continue;
    uint8_t palette[16][4];
    for (int c = 0; c < 16; ++c) {
      const uint32_t v = save[96 + 2 * c] | (uint32_t{save[97 + 2 * c]} << 8);
      const uint32_t r = v & 31, g = (v >> 5) & 31, b = (v >> 10) & 31;
      palette[c][0] = static_cast<uint8_t>((r << 3) | (r >> 2));
      palette[c][1] = static_cast<uint8_t>((g << 3) | (g >> 2));
      palette[c][2] = static_cast<uint8_t>((b << 3) | (b >> 2));
      palette[c][3] = 255;
      if (v == 0) std::memset(palette[c], 0, 4);
    }
    for (int i = 0; i < 128; ++i) {
      const uint8_t byte = save[128 + i];
      std::memcpy(out + i * 8, palette[byte & 15], 4);
      std::memcpy(out + i * 8 + 4, palette[byte >> 4], 4);
    }
    if (block) *block = frame;
    return 1;
  }
  return 0;
}

}  // extern "C"
