// Draw matching of a DuckStation-layout pack: the replacement parts that
// cover the texels one textured draw samples, found through the tracked
// uploads and the page groups of the draw's depth, checked against the live
// palette, clipped to the draw, deduplicated, ranked and cached.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "textures/duck_texture_pack_impl.h"

namespace ducktex {

namespace {

bool same_query(const MatchCache& m, const HdTextureDrawQuery& q, uint32_t semi) {
  const HdTextureDrawQuery& c = m.query;
  return m.semi_transparent == semi && c.vram == q.vram && c.page_x == q.page_x && c.page_y == q.page_y &&
         c.depth == q.depth && c.clut_x == q.clut_x && c.clut_y == q.clut_y && c.u_min == q.u_min &&
         c.u_max == q.u_max && c.v_min == q.v_min && c.v_max == q.v_max;
}

bool duplicate(const DuckTextureMatch& a, const DuckTextureMatch& b) {
  return a.key.kind == b.key.kind && a.key.palette_format == b.key.palette_format &&
         a.key.texture_hash == b.key.texture_hash && a.key.palette_hash == b.key.palette_hash &&
         a.key.palette_min == b.key.palette_min && a.key.palette_max == b.key.palette_max &&
         a.origin_u == b.origin_u && a.origin_v == b.origin_v && a.image_w == b.image_w && a.image_h == b.image_h &&
         a.u == b.u && a.v == b.v && a.w == b.w && a.h == b.h;
}

bool ranks_before(const DuckTextureMatch& a, const DuckTextureMatch& b) {
  if (a.key.kind != b.key.kind) return a.key.kind == 1;
  const uint32_t area_a = uint32_t(a.image_w) * a.image_h, area_b = uint32_t(b.image_w) * b.image_h;
  if (area_a != area_b) return area_a > area_b;
  if (a.entry != b.entry) return a.entry < b.entry;
  if (a.v != b.v) return a.v < b.v;
  return a.u < b.u;
}

// One search over the pack's index for one query.
struct Search {
  DuckTexturePack& pack;
  const HdTextureDrawQuery& q;
  Rect qr;
  uint32_t tpw;
  std::vector<DuckTextureMatch> candidates;
  uint64_t visits = 0;
  uint64_t groups = 0;
  uint64_t hashed = 0;
  bool overflow = false;

  // The live palette hash for a key, or false when the key cannot match.
  bool palette_matches(const DuckTextureKey& key) const {
    if (q.depth == 2) return key.palette_hash == 0;
    const uint32_t size = q.depth == 0 ? 16 : 256;
    if (key.palette_min > key.palette_max || key.palette_max >= size) return false;
    if (q.clut_x >= kVramWidth || q.clut_x % 16 != 0 || q.clut_y >= kVramHeight) return false;
    size_t count;
    if (key.palette_min == 0 && key.palette_max == size - 1) {
      count = std::min<uint32_t>(size, kVramWidth - q.clut_x);
    } else {
      if (uint32_t(q.clut_x) + key.palette_max > kVramWidth - 1) return false;
      count = size_t(key.palette_max) - key.palette_min + 1;
    }
    const uint16_t* row = q.vram + size_t(q.clut_y) * kVramWidth + q.clut_x;
    return duck_texture_hash_words_le(row, count) == key.palette_hash;
  }

  void candidate(uint32_t index, int32_t origin_u, int32_t origin_v, const Rect& region) {
    if (candidates.size() >= kCandidateLimit) {
      overflow = true;
      return;
    }
    const Entry& entry = pack.entries[index];
    const DuckTextureKey& key = entry.key;
    if (!palette_matches(key)) return;
    const int32_t t = static_cast<int32_t>(tpw);
    const int32_t rx = static_cast<int32_t>(region.x), ry = static_cast<int32_t>(region.y);
    const int32_t rw = static_cast<int32_t>(region.width), rh = static_cast<int32_t>(region.height);
    const int32_t px = q.page_x, py = q.page_y;
    const int32_t u_lo = std::max({(rx - px) * t, origin_u, int32_t(q.u_min)});
    const int32_t u_hi = std::min({(rx + rw - px) * t, origin_u + int32_t(key.width), int32_t(q.u_max) + 1});
    const int32_t v_lo = std::max({ry - py, origin_v, int32_t(q.v_min)});
    const int32_t v_hi = std::min({ry + rh - py, origin_v + int32_t(key.height), int32_t(q.v_max) + 1});
    if (u_hi <= u_lo || v_hi <= v_lo) return;
    DuckTextureMatch m{};
    m.key = key;
    m.entry = uint64_t(index) + 1;
    m.path = entry.path.c_str();
    m.origin_u = origin_u;
    m.origin_v = origin_v;
    m.image_w = key.width;
    m.image_h = key.height;
    m.u = u_lo;
    m.v = v_lo;
    m.w = static_cast<uint16_t>(u_hi - u_lo);
    m.h = static_cast<uint16_t>(v_hi - v_lo);
    candidates.push_back(m);
  }

  // False once a budget is exceeded.
  bool visit() {
    if (++visits > kEntryVisitLimit) {
      overflow = true;
      return false;
    }
    return true;
  }

  void uploads() {
    const auto& index = pack.upload_index[q.depth];
    for (const Upload& upload : pack.uploads) {
      if (!intersects(upload.rect, qr)) continue;
      const Source& source = *upload.source;
      upload.source->drawn = true;
      auto found = index.find(source.hash);
      if (found == index.end()) continue;
      for (uint32_t number : found->second) {
        if (!visit()) return;
        const DuckTextureKey& key = pack.entries[number].key;
        if (key.source_width != source.rect.width || key.source_height != source.rect.height) continue;
        const Rect placed{source.rect.x + key.offset_x / tpw, source.rect.y + key.offset_y, key.width / tpw,
                          key.height};
        if (!intersects(placed, qr)) continue;
        const int32_t origin_u = (int32_t(source.rect.x) - q.page_x) * int32_t(tpw) + key.offset_x;
        const int32_t origin_v = int32_t(source.rect.y) + key.offset_y - q.page_y;
        candidate(number, origin_u, origin_v, upload.rect);
        if (overflow) return;
      }
    }
  }

  uint64_t rect_hash(const Rect& r) {
    for (const RectHash& cached : pack.rect_hashes)
      if (cached.vram == q.vram && cached.rect.x == r.x && cached.rect.y == r.y && cached.rect.width == r.width &&
          cached.rect.height == r.height)
        return cached.hash;
    hashed += uint64_t(r.width) * r.height * 2;
    if (hashed > kHashByteLimit) {
      overflow = true;
      return 0;
    }
    const uint64_t hash = duck_texture_hash_rect(q.vram, q.vram_words, r.x, r.y, r.width, r.height);
    if (pack.rect_hash_limit != 0) {
      if (pack.rect_hashes.size() >= pack.rect_hash_limit) pack.rect_hashes.erase(pack.rect_hashes.begin());
      pack.rect_hashes.push_back(RectHash{r, hash, q.vram});
    }
    return hash;
  }

  void pages() {
    for (const auto& [group_key, group] : pack.page_groups[q.depth]) {
      const Rect placed{group.rect.x / tpw + q.page_x, group.rect.y + q.page_y, group.rect.width / tpw,
                        group.rect.height};
      if (!intersects(placed, qr)) continue;
      if (++groups > kPageGroupLimit) {
        overflow = true;
        return;
      }
      const uint64_t hash = rect_hash(placed);
      if (overflow) return;
      auto found = group.by_hash.find(hash);
      if (found == group.by_hash.end()) continue;
      for (uint32_t number : found->second) {
        if (!visit()) return;
        candidate(number, int32_t(group.rect.x), int32_t(group.rect.y), placed);
        if (overflow) return;
      }
    }
  }
};

// The full search for a query not in the cache; fills `parts` and returns
// the result code.
int search(DuckTexturePack& pack, const HdTextureDrawQuery& q, const Rect& qr, bool semi,
           std::vector<DuckTextureMatch>& parts) {
  Search s{pack, q, qr, texels_per_word(q.depth), {}};
  s.uploads();
  if (!s.overflow) s.pages();
  if (s.overflow) {
    if (!pack.hash_budget_noted) {
      pack.hash_budget_noted = true;
      note(pack, "page candidate geometry/hash budget exceeded");
    }
    return -1;
  }
  for (const DuckTextureMatch& c : s.candidates) {
    auto kept = std::find_if(parts.begin(), parts.end(), [&c](const DuckTextureMatch& p) { return duplicate(p, c); });
    if (kept == parts.end()) {
      parts.push_back(c);
    } else if ((c.key.st_flag != 0) == semi && (kept->key.st_flag != 0) != semi) {
      *kept = c;
    }
  }
  if (parts.empty()) return 0;
  if (parts.size() > kMatchPartLimit) {
    parts.clear();
    return -1;
  }
  for (const DuckTextureMatch& p : parts)
    if (pack.entries[p.entry - 1].ambiguous) {
      parts.clear();
      return 2;
    }
  std::sort(parts.begin(), parts.end(), ranks_before);
  return 1;
}

int match_parts(DuckTexturePack& pack, const HdTextureDrawQuery& q, bool semi, DuckTextureMatch* parts,
                size_t capacity, size_t* count) {
  Rect qr;
  if (!query_rect(q, qr)) return 0;
  const uint32_t semi_flag = semi ? 1 : 0;
  const MatchCache* hit = nullptr;
  for (const MatchCache& m : pack.match_cache)
    if (same_query(m, q, semi_flag)) {
      hit = &m;
      break;
    }
  if (hit == nullptr) {
    MatchCache fresh;
    fresh.query = q;
    fresh.semi_transparent = semi_flag;
    fresh.result = search(pack, q, qr, semi, fresh.parts);
    if (pack.match_cache.size() >= kMatchCacheLimit) pack.match_cache.erase(pack.match_cache.begin());
    pack.match_cache.push_back(std::move(fresh));
    hit = &pack.match_cache.back();
  }
  if (hit->parts.size() > capacity) return -1;
  if (!hit->parts.empty()) std::memcpy(parts, hit->parts.data(), hit->parts.size() * sizeof(DuckTextureMatch));
  *count = hit->parts.size();
  return hit->result;
}

}  // namespace

bool query_rect(const HdTextureDrawQuery& q, Rect& out) {
  if (q.vram == nullptr || q.vram_words < kVramWords || q.depth > 2 || q.u_min > q.u_max || q.v_min > q.v_max)
    return false;
  const uint32_t tpw = texels_per_word(q.depth);
  if (q.page_x % 64 != 0 || q.page_x >= kVramWidth || (q.page_y != 0 && q.page_y != 256) ||
      q.page_x + 256 / tpw > kVramWidth)
    return false;
  const Rect r{q.page_x + q.u_min / tpw, q.page_y + uint32_t(q.v_min), q.u_max / tpw - q.u_min / tpw + 1,
               uint32_t(q.v_max) - q.v_min + 1};
  if (r.x + r.width > kVramWidth || r.y + r.height > kVramHeight) return false;
  out = r;
  return true;
}

}  // namespace ducktex

extern "C" {

int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* parts, size_t capacity, size_t* count) {
  using namespace ducktex;
  if (count == nullptr) return -1;
  *count = 0;
  if (pack == nullptr || query == nullptr || (parts == nullptr && capacity != 0)) return -1;
  try {
    return match_parts(*pack, *query, semi_transparent != 0, parts, capacity, count);
  } catch (...) {
    *count = 0;
    return -1;  // out of memory: the draw keeps the game's own texels
  }
}

int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out) {
  using namespace ducktex;
  if (out == nullptr) return -1;
  *out = DuckTextureMatch{};
  if (pack == nullptr || query == nullptr) return -1;
  DuckTextureMatch parts[kMatchPartLimit];
  size_t count = 0;
  const int result = duck_texture_pack_match_parts(pack, query, semi_transparent, parts, kMatchPartLimit, &count);
  if (result != 1) return result;
  const DuckTextureMatch* whole = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const DuckTextureMatch& p = parts[i];
    if (p.u > query->u_min || p.v > query->v_min || p.u + p.w < int32_t(query->u_max) + 1 ||
        p.v + p.h < int32_t(query->v_max) + 1)
      continue;
    if (whole != nullptr) return 2;
    whole = &p;
  }
  if (whole == nullptr) return 0;
  *out = *whole;
  return 1;
}

int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
  return duck_texture_pack_match_draw(pack, query, 0, out);
}

}  // extern "C"
