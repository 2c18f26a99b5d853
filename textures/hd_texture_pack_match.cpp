// Matching a textured draw to the one tracked upload that supplies all of its
// texels, and the CRC-32 helpers over VRAM words.
#include <bit>

#include "core/hash.h"
#include "textures/hd_texture_pack_impl.h"

static_assert(std::endian::native == std::endian::little, "VRAM words are hashed as their in-memory bytes");

namespace hdtex {
namespace {

constexpr uint64_t kVramWords = 0x80000;

uint32_t clut_crc(const uint16_t* vram, uint32_t clut_x, uint32_t clut_y, int depth) {
  const uint32_t n = depth == 0 ? 16 : 256;
  const uint16_t* row = vram + static_cast<size_t>(clut_y % kVramHeight) * kVramWidth;
  const uint32_t x = clut_x % kVramWidth;
  const uint32_t first = std::min(n, kVramWidth - x);
  uint32_t state = crc32_update(0xFFFFFFFFu, row + x, first * 2);
  if (first < n) state = crc32_update(state, row, (n - first) * 2);
  return ~state;
}

// True when the fragments leave nothing of `rect`.
bool covered(const Upload& u, const Fragment& rect, std::vector<Fragment>& left, std::vector<Fragment>& next) {
  left.assign(1, rect);
  for (const Fragment& f : u.fragments) {
    next.clear();
    const Rect r{f.x, f.y, f.width, f.height};
    for (const Fragment& piece : left)
      if (!subtract_rect(piece, r, next)) next.push_back(piece);
    left.swap(next);
    if (left.empty()) return true;
  }
  return left.empty();
}

}  // namespace
}  // namespace hdtex

extern "C" {

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
  if (words == nullptr || count == 0) return 0;
  return ~crc32_update(0xFFFFFFFFu, words, static_cast<uint64_t>(count) * 2);
}

uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y, int depth) {
  using namespace hdtex;
  if (depth == 2 || vram == nullptr || vram_words < kVramWords || (depth != 0 && depth != 1)) return 0;
  return clut_crc(vram, clut_x, clut_y, depth);
}

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
  using namespace hdtex;
  if (out != nullptr) *out = HdTextureMatch{};
  if (pack == nullptr || query == nullptr || query->depth > 2 || query->vram == nullptr ||
      query->vram_words < kVramWords)
    return -1;
  try {
    const HdTextureDrawQuery& q = *query;
    const int shift = 2 - q.depth;
    struct Span {
      uint32_t lo, hi;
    };
    auto split = [](uint8_t lo, uint8_t hi, Span* spans) {
      if (lo <= hi) {
        spans[0] = {lo, hi};
        return 1;
      }
      spans[0] = {lo, 255};
      spans[1] = {0, hi};
      return 2;
    };
    Span us[2], vs[2];
    const int nu = split(q.u_min, q.u_max, us), nv = split(q.v_min, q.v_max, vs);
    std::vector<Fragment> rects, pieces;
    for (int iv = 0; iv < nv; ++iv)
      for (int iu = 0; iu < nu; ++iu) {
        physical_fragments(q.page_x + (us[iu].lo >> shift), q.page_y + vs[iv].lo,
                           (us[iu].hi >> shift) - (us[iu].lo >> shift) + 1, vs[iv].hi - vs[iv].lo + 1, pieces);
        rects.insert(rects.end(), pieces.begin(), pieces.end());
      }
    const uint32_t palette_key = q.depth == 2 ? 0 : clut_crc(q.vram, q.clut_x, q.clut_y, q.depth);
    std::vector<uint64_t> candidates;
    upload_index_collect(*pack, rects, candidates);

    const Upload* chosen = nullptr;
    const EntryRecord* chosen_entry = nullptr;
    std::vector<Fragment> left, next;
    for (uint64_t serial : candidates) {
      auto at = pack->by_serial.find(serial);
      if (at == pack->by_serial.end()) continue;
      const Upload& u = pack->uploads[at->second];
      auto entry = pack->entries.find(make_key(u.texture_hash, palette_key));
      if (entry == pack->entries.end() && q.depth != 2) entry = pack->entries.find(make_key(u.texture_hash, kIndexPaletteKey));
      if (entry == pack->entries.end()) continue;
      bool all = true;
      for (const Fragment& r : rects)
        if (!covered(u, r, left, next)) {
          all = false;
          break;
        }
      if (!all) continue;
      if (entry->second.ambiguous || chosen != nullptr) return 2;
      chosen = &u;
      chosen_entry = &entry->second;
    }
    if (chosen == nullptr) return 0;
    if (out != nullptr) {
      out->texture_hash = chosen_entry->texture_hash;
      out->palette_key = chosen_entry->palette_key;
      out->image_path = chosen_entry->image_path.c_str();
      out->name = chosen_entry->name.c_str();
      out->upload_serial = chosen->serial;
      out->upload_width = chosen->width;
      out->upload_height = chosen->height;
      const uint32_t ox = (q.page_x + (uint32_t(q.u_min) >> shift)) % kVramWidth;
      const uint32_t oy = (q.page_y + uint32_t(q.v_min)) % kVramHeight;
      for (const Fragment& f : chosen->fragments)
        if (ox >= f.x && ox < f.x + f.width && oy >= f.y && oy < f.y + f.height) {
          out->origin_x = static_cast<uint16_t>(ox - f.x + f.src_x);
          out->origin_y = static_cast<uint16_t>(oy - f.y + f.src_y);
          break;
        }
    }
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int hd_texture_pack_match_draw(const HdTexturePack* pack, uint32_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out) {
  const uint32_t depth = (texpage >> 7) & 3;
  if (depth == 3) {
    if (out != nullptr) *out = HdTextureMatch{};
    return -1;
  }
  HdTextureDrawQuery q{};
  q.page_x = static_cast<uint16_t>((texpage & 0xF) * 64);
  q.page_y = static_cast<uint16_t>(((texpage >> 4) & 1) * 256);
  q.depth = static_cast<uint8_t>(depth);
  q.u_min = u_min;
  q.u_max = u_max;
  q.v_min = v_min;
  q.v_max = v_max;
  q.clut_x = clut_x;
  q.clut_y = clut_y;
  q.vram = vram;
  q.vram_words = vram_words;
  return hd_texture_pack_match(pack, &q, out);
}

}  // extern "C"
