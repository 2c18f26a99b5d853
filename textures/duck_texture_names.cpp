// Replacement names of DuckStation-layout packs: the exact grammar in both
// directions, the validity rules and the XXH3-64 hashes of VRAM words. The
// grammar is the whole contract with packs made by other tools, so parsing
// accepts exactly what it describes and nothing more.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "core/text.h"
#include "textures/duck_texture_pack_impl.h"

namespace ducktex {

namespace {

constexpr size_t kNameLimit = 192;
constexpr size_t kHashChunkWords = 1024;

bool hex64(std::string_view text, uint64_t& out) {
  if (text.size() != 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    uint64_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint64_t>(c - 'A' + 10);
    else return false;
    v = (v << 4) | d;
  }
  out = v;
  return true;
}

bool u16_word(std::string_view text, uint16_t& out) {
  uint64_t v = 0;
  if (!decimal(text, 0xFFFF, v)) return false;
  out = static_cast<uint16_t>(v);
  return true;
}

// "<width>x<height>", split at the first lower-case x, both halves non-zero.
bool dimensions(std::string_view text, uint16_t& width, uint16_t& height) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  if (!u16_word(text.substr(0, x), width) || !u16_word(text.substr(x + 1), height)) return false;
  return width != 0 && height != 0;
}

bool valid_key(const DuckTextureKey& k) {
  if (k.kind > 1 || k.palette_format > 2 || k.st_flag > 1) return false;
  if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
  if (k.width < 1 || k.height < 1) return false;
  if (k.palette_format == 0 && ((k.offset_x % 4) != 0 || (k.width % 4) != 0)) return false;
  if (k.palette_format == 1 && ((k.offset_x % 2) != 0 || (k.width % 2) != 0)) return false;
  const uint32_t right = uint32_t(k.offset_x) + k.width;
  const uint32_t bottom = uint32_t(k.offset_y) + k.height;
  if (right > uint32_t(k.source_width) * texels_per_word(k.palette_format)) return false;
  if (bottom > k.source_height) return false;
  if (k.kind == 1) {
    if (right > 256 || bottom > 256 || k.source_height != 256) return false;
    if (k.source_width != 256 / texels_per_word(k.palette_format)) return false;
  }
  if (k.palette_format != 2) {
    if (k.palette_min > k.palette_max) return false;
    if (k.palette_format == 0 && k.palette_max > 15) return false;
  } else if (k.palette_hash != 0 || k.palette_min != 0 || k.palette_max != 0) {
    return false;
  }
  return true;
}

bool parse(std::string_view text, DuckTextureKey& key) {
  if (text.size() > kNameLimit || text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos)
    return false;
  if (text.find('.') != std::string_view::npos) {
    if (!image_extension(text)) return false;
    text = text.substr(0, text.find('.'));
  }
  std::string_view words[10];
  size_t count = 0;
  for (size_t start = 0;;) {
    const size_t dash = text.find('-', start);
    if (count == 10) return false;
    words[count++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 7 && count != 10) return false;
  key = DuckTextureKey{};
  if (words[0] == "texupload") key.kind = 0;
  else if (words[0] == "texpage") key.kind = 1;
  else return false;
  std::string_view format = words[1];
  if (format.size() > 2 && format.substr(0, 2) == "ST") {
    key.st_flag = 1;
    format.remove_prefix(2);
  }
  if (format == "P4") key.palette_format = 0;
  else if (format == "P8") key.palette_format = 1;
  else if (format == "C16") key.palette_format = 2;
  else return false;
  if (!hex64(words[2], key.texture_hash)) return false;
  size_t w = 3;
  const bool indexed = key.palette_format != 2;
  if (indexed) {
    if (count != 10 || !hex64(words[w++], key.palette_hash)) return false;
  } else if (count != 7) {
    return false;
  }
  if (!dimensions(words[w++], key.source_width, key.source_height)) return false;
  if (!u16_word(words[w++], key.offset_x) || !u16_word(words[w++], key.offset_y)) return false;
  if (!dimensions(words[w++], key.width, key.height)) return false;
  if (indexed) {
    const std::string_view first = words[w++];
    uint64_t min = 0, max = 0;
    if (first.empty() || first.front() != 'P' || !decimal(first.substr(1), 0xFFFFFFFFull, min)) return false;
    if (!decimal(words[w++], 0xFFFFFFFFull, max)) return false;
    if (min > 255 || max > 255) return false;
    key.palette_min = static_cast<uint8_t>(min);
    key.palette_max = static_cast<uint8_t>(max);
  }
  return valid_key(key);
}

// Streams `count` words into the state as little-endian bytes.
void feed_words(XXH3_state_t& state, const uint16_t* words, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    XXH3_64bits_update(&state, words, count * sizeof(uint16_t));
  } else {
    uint8_t bytes[kHashChunkWords * 2];
    while (count != 0) {
      const size_t n = count < kHashChunkWords ? count : kHashChunkWords;
      for (size_t i = 0; i < n; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
      }
      XXH3_64bits_update(&state, bytes, n * 2);
      words += n;
      count -= n;
    }
  }
}

}  // namespace

bool decimal(std::string_view text, uint64_t max, uint64_t& out) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return false;
  }
  out = v;
  return true;
}

bool image_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  for (char& c : ext) c = text_to_lower(c);
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

std::string stem(const DuckTextureKey& key) {
  char buffer[kNameBuffer];
  if (!duck_texture_format_name(&key, buffer, sizeof buffer)) return {};
  return buffer;
}

uint64_t hash_rows(const uint16_t* base, size_t stride, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  for (uint32_t r = 0; r < height; ++r) feed_words(state, base + size_t(y + r) * stride + x, width);
  return XXH3_64bits_digest(&state);
}

}  // namespace ducktex

extern "C" {

int duck_texture_parse_name(const char* name, DuckTextureKey* out) {
  if (name == nullptr || out == nullptr) return 0;
  try {
    const size_t length = strnlen(name, ducktex::kNameBuffer + 1);
    DuckTextureKey key{};
    if (!ducktex::parse(std::string_view(name, length), key)) return 0;
    *out = key;
    return 1;
  } catch (...) {
    return 0;
  }
}

int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size) {
  if (key == nullptr || buffer == nullptr || size == 0) return 0;
  if (!ducktex::valid_key(*key)) return 0;
  static const char* const kFormats[] = {"P4", "P8", "C16"};
  const char* kind = key->kind == 0 ? "texupload" : "texpage";
  const char* st = key->st_flag ? "ST" : "";
  int n;
  if (key->palette_format != 2) {
    n = std::snprintf(
        buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st, kFormats[key->palette_format],
        static_cast<unsigned long long>(key->texture_hash), static_cast<unsigned long long>(key->palette_hash),
        unsigned(key->source_width), unsigned(key->source_height), unsigned(key->offset_x), unsigned(key->offset_y),
        unsigned(key->width), unsigned(key->height), unsigned(key->palette_min), unsigned(key->palette_max));
  } else {
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, kFormats[2],
                      static_cast<unsigned long long>(key->texture_hash), unsigned(key->source_width),
                      unsigned(key->source_height), unsigned(key->offset_x), unsigned(key->offset_y),
                      unsigned(key->width), unsigned(key->height));
  }
  return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

uint64_t duck_texture_hash_words_le(const uint16_t* words, size_t count) {
  if (count > ducktex::kVramWords || (words == nullptr && count != 0)) return 0;
  if (count == 0) return XXH3_64bits(nullptr, 0);
  return ducktex::hash_rows(words, count, 0, 0, static_cast<uint32_t>(count), 1);
}

uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height) {
  x &= 0xFFFF;
  y &= 0xFFFF;
  width &= 0xFFFF;
  height &= 0xFFFF;
  if (vram == nullptr || vram_words < ducktex::kVramWords || width == 0 || height == 0 ||
      x + width > ducktex::kVramWidth || y + height > ducktex::kVramHeight)
    return 0;
  return ducktex::hash_rows(vram, ducktex::kVramWidth, x, y, width, height);
}

}  // extern "C"

#undef XXH_STATIC_LINKING_ONLY
