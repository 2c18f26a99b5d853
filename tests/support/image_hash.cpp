#include "support/image_hash.h"

#include <stb/stb_image.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kelvantor::test {

ImageHash image_hash_pixels(const uint8_t *pixels, int width, int height, int channels, int grid) {
  ImageHash h;
  h.width = width;
  h.height = height;
  h.grid = grid;
  if (!pixels || grid < 2 || grid > 256 || width < grid || height < grid || (channels != 3 && channels != 4))
    return h;
  const size_t g = static_cast<size_t>(grid);
  std::vector<double> sum(g * g, 0.0);
  std::vector<long> count(g * g, 0);
  for (int y = 0; y < height; ++y) {
    const size_t by = static_cast<size_t>(y) * g / static_cast<size_t>(height);
    const uint8_t *row = pixels + static_cast<size_t>(y) * width * channels;
    for (int x = 0; x < width; ++x) {
      const size_t bx = static_cast<size_t>(x) * g / static_cast<size_t>(width);
      const uint8_t *p = row + static_cast<size_t>(x) * channels;
      sum[by * g + bx] += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      ++count[by * g + bx];
    }
  }
  std::vector<double> avg(g * g);
  for (size_t i = 0; i < g * g; ++i) avg[i] = count[i] ? sum[i] / count[i] : 0.0;
  for (size_t y = 0; y < g; ++y)
    for (size_t x = 0; x + 1 < g; ++x) h.bits.push_back(avg[y * g + x] > avg[y * g + x + 1] ? 1 : 0);
  for (size_t y = 0; y + 1 < g; ++y)
    for (size_t x = 0; x < g; ++x) h.bits.push_back(avg[y * g + x] > avg[(y + 1) * g + x] ? 1 : 0);
  return h;
}

bool image_hash_file(const std::string &png_path, ImageHash *out, std::string *error, int grid) {
  int w = 0, h = 0, n = 0;
  stbi_uc *px = stbi_load(png_path.c_str(), &w, &h, &n, 3);
  if (!px) {
    if (error) *error = "cannot decode " + png_path;
    return false;
  }
  *out = image_hash_pixels(px, w, h, 3, grid);
  stbi_image_free(px);
  if (out->bits.empty()) {
    if (error) *error = "picture too small to hash: " + png_path;
    return false;
  }
  return true;
}

int image_hash_distance(const ImageHash &a, const ImageHash &b) {
  if (a.width != b.width || a.height != b.height || a.grid != b.grid || a.bits.size() != b.bits.size()) return -1;
  int d = 0;
  for (size_t i = 0; i < a.bits.size(); ++i) d += a.bits[i] != b.bits[i];
  return d;
}

std::string image_hash_hex(const ImageHash &hash) {
  std::string s =
      std::to_string(hash.width) + "x" + std::to_string(hash.height) + "/" + std::to_string(hash.grid) + ":";
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < hash.bits.size(); i += 4) {
    int nibble = 0;
    for (size_t b = 0; b < 4; ++b) nibble = nibble << 1 | (i + b < hash.bits.size() ? hash.bits[i + b] : 0);
    s += kHex[nibble];
  }
  return s;
}

bool image_hash_from_hex(const std::string &text, ImageHash *out) {
  int w = 0, h = 0, g = 0, used = 0;
  if (std::sscanf(text.c_str(), "%dx%d/%d:%n", &w, &h, &g, &used) != 3 || used <= 0 || g < 2 || g > 256)
    return false;
  ImageHash r;
  r.width = w;
  r.height = h;
  r.grid = g;
  const size_t want = static_cast<size_t>(2 * g * (g - 1));
  for (size_t i = static_cast<size_t>(used); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r' || c == ' ') continue;
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    for (int b = 3; b >= 0; --b) r.bits.push_back(static_cast<uint8_t>(v >> b & 1));
  }
  if (r.bits.size() < want) return false;
  r.bits.resize(want);
  *out = r;
  return true;
}

bool image_hash_matches(const std::string &png_path, const std::string &golden, int tolerance, std::string *why) {
  std::string text = golden;
  if (text.find(':') == std::string::npos) {
    std::ifstream in(golden, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  ImageHash want, got;
  if (!image_hash_from_hex(text, &want)) {
    if (why) *why = "unreadable golden hash: " + golden;
    return false;
  }
  std::string error;
  if (!image_hash_file(png_path, &got, &error, want.grid)) {
    if (why) *why = error;
    return false;
  }
  const int d = image_hash_distance(got, want);
  if (d >= 0 && d <= tolerance) return true;
  if (why) *why = "hash " + image_hash_hex(got) + " is " + std::to_string(d) + " bits from the golden";
  return false;
}

}  // namespace kelvantor::test
