#include "launcher/launcher_emoji.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/outside_file.h"
#include "launcher/launcher_platform.h"

namespace {

struct Range {
  uint32_t lo, hi;
};

// Code points that are emoji on their own.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that are emoji only when U+FE0F follows.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328}, {0x23CF, 0x23CF}, {0x23ED, 0x23EF}, {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB}, {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FC},
    {0x2600, 0x2604},   {0x260E, 0x260E},   {0x2611, 0x2611}, {0x2618, 0x2618}, {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A}, {0x262E, 0x262F}, {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668}, {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699}, {0x269B, 0x269C}, {0x26A0, 0x26A7}, {0x26B0, 0x26B1},
    {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3}, {0x26E9, 0x26F1}, {0x26F4, 0x26F4}, {0x26F7, 0x26F9},
    {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D}, {0x270F, 0x270F}, {0x2712, 0x2712}, {0x2714, 0x2714},
    {0x2716, 0x2716},   {0x271D, 0x271D},   {0x2721, 0x2721}, {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x3030, 0x3030}, {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

template <size_t N>
bool in_ranges(const Range (&table)[N], uint32_t cp) {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (cp < table[mid].lo) hi = mid;
    else if (cp > table[mid].hi) lo = mid + 1;
    else return true;
  }
  return false;
}

constexpr uint32_t kVs16 = 0xFE0F, kKeycap = 0x20E3, kZwj = 0x200D, kCancelTag = 0xE007F;

bool is_modifier(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// One code point at `pos` (< len): its value and byte length (at least 1).
// Overlong forms and surrogates pass; a broken sequence is one byte, U+FFFD
// unless ASCII.
uint32_t decode(const uint8_t *s, size_t len, size_t pos, size_t *n) {
  const uint8_t b = s[pos];
  size_t need = 0;
  uint32_t cp = 0;
  if (b < 0x80) {
    *n = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0) need = 1, cp = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) need = 2, cp = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) need = 3, cp = b & 0x07;
  if (need == 0 || len - pos <= need) {
    *n = 1;
    return 0xFFFD;
  }
  for (size_t k = 1; k <= need; ++k) {
    const uint8_t c = s[pos + k];
    if ((c & 0xC0) != 0x80) {
      *n = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *n = need + 1;
  return cp;
}

// The code point at `pos`, or 0 (with length 0) at the end of the text.
uint32_t peek(const uint8_t *s, size_t len, size_t pos, size_t *n) {
  if (pos >= len) {
    *n = 0;
    return 0;
  }
  return decode(s, len, pos, n);
}

// The byte length of the emoji element starting at `pos`, or 0.
size_t element(const uint8_t *s, size_t len, size_t pos) {
  size_t n = 0, m = 0;
  const uint32_t cp = decode(s, len, pos, &n);
  size_t end = pos + n;
  if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
    uint32_t next = peek(s, len, end, &m);
    if (next == kVs16) {
      end += m;
      next = peek(s, len, end, &m);
    }
    return next == kKeycap ? end + m - pos : 0;
  }
  if (is_regional(cp)) {
    const uint32_t next = peek(s, len, end, &m);
    return is_regional(next) ? end + m - pos : end - pos;
  }
  if (in_ranges(kPresentation, cp)) {
    uint32_t next = peek(s, len, end, &m);
    if (next == kVs16) {
      end += m;
      next = peek(s, len, end, &m);
    }
    if (!is_modifier(cp) && is_modifier(next)) {
      end += m;
      next = peek(s, len, end, &m);
    }
    size_t tags = end;
    while (is_tag(next)) {
      tags += m;
      next = peek(s, len, tags, &m);
    }
    if (next == kCancelTag && tags > end) end = tags + m;
    return end - pos;
  }
  if (in_ranges(kTextDefault, cp)) {
    uint32_t next = peek(s, len, end, &m);
    if (next != kVs16) return 0;
    end += m;
    next = peek(s, len, end, &m);
    if (is_modifier(next)) end += m;
    return end - pos;
  }
  return 0;
}

// ASCII bytes other than '#', '*' and digits never start an element.
bool ascii_plain(uint8_t b) { return b < 0x80 && b != '#' && b != '*' && (b < '0' || b > '9'); }

struct FlagSheet {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, tile_w = 0, tile_h = 0;
  bool present[26][26] = {};
  bool loaded = false;
};

FlagSheet g_sheet;

// Tiles of up to 128 x 128 pixels: a larger sheet is refused before decoding.
constexpr size_t kSheetMaxPixels = size_t{26 * 128} * (26 * 128);

int letter_index(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

uint8_t round_clamp(double v) {
  v += 0.5;
  if (v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

extern "C" {

int tarvic_emoji_scan(const char *text, size_t length, size_t start, size_t *found_start, size_t *found_length) {
  if (!text || !found_start || !found_length) return 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  size_t pos = start;
  while (pos < length) {
    if (ascii_plain(s[pos])) {
      ++pos;
      continue;
    }
    size_t el = element(s, length, pos);
    if (el) {
      size_t end = pos + el;
      for (;;) {
        size_t m = 0;
        if (peek(s, length, end, &m) != kZwj) break;
        const size_t next = end + m < length ? element(s, length, end + m) : 0;
        if (!next) break;
        end += m + next;
      }
      *found_start = pos;
      *found_length = end - pos;
      return 1;
    }
    size_t n = 0;
    decode(s, length, pos, &n);
    pos += n;
  }
  return 0;
}

const char *tarvic_emoji_backend_name(void) { return "none"; }
int tarvic_emoji_backend_available(void) { return 0; }
int tarvic_emoji_render_win32(const char *, size_t, int, TarvicEmojiImage *) { return 0; }
int tarvic_emoji_render_freetype(const char *, size_t, int, TarvicEmojiImage *) { return 0; }
const char *tarvic_emoji_freetype_name(void) { return "none"; }

void tarvic_emoji_free(TarvicEmojiImage *image) {
  if (!image) return;
  std::free(image->pixels);
  image->pixels = nullptr;
  image->width = 0;
  image->height = 0;
}

int tarvic_emoji_render(const char *text, size_t length, int pixel_height, TarvicEmojiImage *image) {
  if (image) tarvic_emoji_free(image);
  if (!text || !image || length == 0 || pixel_height <= 0) return 0;
  char a = 0, b = 0;
  if (tarvic_emoji_flags_code(text, length, &a, &b) && tarvic_emoji_flags_has(a, b))
    return tarvic_emoji_flags_render(a, b, pixel_height, image);
  return 0;
}

int tarvic_emoji_flags_load(const char *path) {
  if (!path || !*path) return 0;
  std::vector<uint8_t> bytes;
  if (!KelvantorV4::read_outside_file(path, uint64_t{64} << 20, bytes, nullptr)) return 0;
  return tarvic_emoji_flags_load_memory(bytes.data(), bytes.size());
}

int tarvic_emoji_flags_load_memory(const uint8_t *data, size_t size) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!data || size < 8 || std::memcmp(data, kPngSignature, 8) != 0) return 0;
  int w = 0, h = 0;
  uint8_t *pixels = launcher_image_rgba_from_memory(data, size, kSheetMaxPixels, &w, &h);
  if (!pixels) return 0;
  if (w < 26 || h < 26 || w % 26 || h % 26) {
    launcher_image_free(pixels);
    return 0;
  }
  FlagSheet next;
  next.pixels.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
  launcher_image_free(pixels);
  next.width = w;
  next.height = h;
  next.tile_w = w / 26;
  next.tile_h = h / 26;
  for (int r = 0; r < 26; ++r)
    for (int c = 0; c < 26; ++c) {
      bool any = false;
      for (int y = 0; y < next.tile_h && !any; ++y) {
        const uint8_t *row = next.pixels.data() + ((static_cast<size_t>(r) * next.tile_h + y) * w + c * next.tile_w) * 4;
        for (int x = 0; x < next.tile_w; ++x)
          if (row[x * 4 + 3]) {
            any = true;
            break;
          }
      }
      next.present[r][c] = any;
    }
  next.loaded = true;
  g_sheet = std::move(next);
  return 1;
}

void tarvic_emoji_flags_unload(void) { g_sheet = FlagSheet{}; }

int tarvic_emoji_flags_available(void) { return g_sheet.loaded ? 1 : 0; }

int tarvic_emoji_flags_has(char first, char second) {
  const int r = letter_index(first), c = letter_index(second);
  return g_sheet.loaded && r >= 0 && c >= 0 && g_sheet.present[r][c] ? 1 : 0;
}

int tarvic_emoji_flags_code(const char *text, size_t length, char *first, char *second) {
  if (!text || length != 8) return 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
  for (int k = 0; k < 2; ++k) {
    const uint8_t *p = s + 4 * k;
    if (p[0] != 0xF0 || p[1] != 0x9F || p[2] != 0x87 || p[3] < 0xA6 || p[3] > 0xBF) return 0;
  }
  if (first) *first = static_cast<char>('A' + (s[3] - 0xA6));
  if (second) *second = static_cast<char>('A' + (s[7] - 0xA6));
  return 1;
}

int tarvic_emoji_flags_render(char first, char second, int pixel_height, TarvicEmojiImage *image) {
  if (!image) return 0;
  tarvic_emoji_free(image);
  const int r = letter_index(first), c = letter_index(second);
  if (!g_sheet.loaded || r < 0 || c < 0 || pixel_height <= 0 || !g_sheet.present[r][c]) return 0;
  const int th = g_sheet.tile_h, tw = g_sheet.tile_w, h = pixel_height;
  const double wd = static_cast<double>(h) * tw / th + 0.5;
  if (wd < 1 || wd > 65536) return 0;
  const int w = static_cast<int>(wd);
  if (static_cast<uint64_t>(w) * h > (uint64_t{1} << 26)) return 0;
  uint8_t *out = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(w) * h, 4));
  if (!out) return 0;
  const size_t stride = static_cast<size_t>(g_sheet.width) * 4;
  const uint8_t *tile = g_sheet.pixels.data() + static_cast<size_t>(r) * th * stride + static_cast<size_t>(c) * tw * 4;
  for (int i = 0; i < h; ++i) {
    const int y0 = static_cast<int>(static_cast<int64_t>(i) * th / h);
    int y1 = static_cast<int>(static_cast<int64_t>(i + 1) * th / h);
    if (y0 >= th) continue;
    if (y1 <= y0) y1 = y0 + 1;
    if (y1 > th) y1 = th;
    for (int j = 0; j < w; ++j) {
      const int x0 = static_cast<int>(static_cast<int64_t>(j) * tw / w);
      int x1 = static_cast<int>(static_cast<int64_t>(j + 1) * tw / w);
      if (x0 >= tw) continue;
      if (x1 <= x0) x1 = x0 + 1;
      if (x1 > tw) x1 = tw;
      double sum[3] = {0, 0, 0}, asum = 0;
      int count = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const uint8_t *p = tile + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
          const double a = p[3] / 255.0;
          sum[0] += p[0] * a;
          sum[1] += p[1] * a;
          sum[2] += p[2] * a;
          asum += a;
          ++count;
        }
      if (asum <= 0) continue;
      uint8_t *d = out + (static_cast<size_t>(i) * w + j) * 4;
      for (int k = 0; k < 3; ++k) d[k] = round_clamp(sum[k] / asum);
      d[3] = round_clamp(255.0 * asum / count);
    }
  }
  image->width = w;
  image->height = h;
  image->pixels = out;
  return 1;
}

}  // extern "C"
