// VRAM tracking of a DuckStation-layout pack: which rectangles still hold
// intact uploads, cutting and merging them, forgetting what the guest
// overwrites, retiring sources nothing refers to, and carrying the tracked
// state into a reloaded pack.
#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "textures/duck_texture_pack_impl.h"

namespace ducktex {

namespace {

// Up to four parts of a wrapped write; empty parts have width or height 0.
std::array<Rect, 4> wrapped_parts(uint16_t x, uint16_t y, uint32_t width, uint32_t height) {
  const uint32_t x0 = x % kVramWidth;
  const uint32_t y0 = y % kVramHeight;
  const uint32_t w1 = std::min(kVramWidth - x0, width);
  const uint32_t h1 = std::min(kVramHeight - y0, height);
  return {Rect{x0, y0, w1, h1}, Rect{0, y0, width - w1, h1}, Rect{x0, 0, w1, height - h1},
          Rect{0, 0, width - w1, height - h1}};
}

bool empty(const Rect& r) { return r.width == 0 || r.height == 0; }

Rect page_rect(const HdTextureDrawQuery& q) {
  const uint32_t width = q.depth == 0 ? 64 : q.depth == 1 ? 128 : 256;
  return Rect{q.page_x, q.page_y, width, 256};
}

bool clut_row(const HdTextureDrawQuery& q, Rect& out) {
  if (q.depth > 1) return false;
  const uint32_t entries = q.depth == 0 ? 16 : 256;
  out = Rect{q.clut_x, q.clut_y, q.clut_x < kVramWidth ? std::min(kVramWidth - q.clut_x, entries) : 0u, 1};
  return true;
}

bool match_hit(const MatchCache& m, const Rect& part) {
  Rect clut;
  return intersects(page_rect(m.query), part) || (clut_row(m.query, clut) && intersects(clut, part));
}

// A page source whose pixels or one of whose palettes lie in the part.
bool page_hit(const PageSource& page, const Rect& part) {
  const Source& s = *page.source;
  if (intersects(s.rect, part)) return true;
  for (const Observation& o : s.observations) {
    if (o.format > 1) continue;
    if (o.clut_x < part.x + part.width && part.x < uint32_t(o.clut_x) + o.palette_count && part.y <= o.clut_y &&
        o.clut_y < part.y + part.height)
      return true;
  }
  return false;
}

bool touches_anything(const DuckTexturePack& pack, const Rect& part) {
  for (const Upload& u : pack.uploads)
    if (intersects(u.rect, part)) return true;
  for (const PageSource& p : pack.page_sources)
    if (page_hit(p, part)) return true;
  for (const RectHash& r : pack.rect_hashes)
    if (intersects(r.rect, part)) return true;
  for (const MatchCache& m : pack.match_cache)
    if (match_hit(m, part)) return true;
  return false;
}

// Rebuilds the upload list around one written part; true when any upload
// was hit.
bool cut_uploads(DuckTexturePack& pack, const Rect& part) {
  size_t hits = 0;
  for (const Upload& u : pack.uploads) hits += intersects(u.rect, part) ? 1 : 0;
  if (hits == 0) return false;
  // The one allocation comes first; after it the uploads are moved, which
  // cannot fail, so the list is replaced only by a complete rebuild.
  std::vector<Upload> rebuilt;
  rebuilt.reserve(std::min(pack.uploads.size() + 3 * hits, kUploadLimit));
  for (Upload& u : pack.uploads) {
    if (!intersects(u.rect, part)) {
      if (rebuilt.size() < kUploadLimit) rebuilt.push_back(std::move(u));
      continue;
    }
    const Rect& r = u.rect;
    const uint32_t ix = std::max(r.x, part.x), iy = std::max(r.y, part.y);
    const uint32_t ix2 = std::min(r.x + r.width, part.x + part.width);
    const uint32_t iy2 = std::min(r.y + r.height, part.y + part.height);
    const uint32_t ih = iy2 - iy;
    const bool covered = contains(part, r);
    if (u.splits < pack.config.MaxVRAMWriteSplits && !covered && rebuilt.size() <= kUploadLimit - 4) {
      const Rect pieces[4] = {
          {r.x, r.y, r.width, iy - r.y},
          {r.x, iy2, r.width, r.y + r.height - iy2},
          {r.x, iy, ix - r.x, ih},
          {ix2, iy, r.x + r.width - ix2, ih},
      };
      for (const Rect& piece : pieces)
        if (!empty(piece)) rebuilt.push_back(Upload{u.source, piece, u.splits + 1});
    }
  }
  pack.uploads = std::move(rebuilt);
  return true;
}

template <typename T, typename Hit>
bool remove_hits(std::vector<T>& list, Hit hit) {
  const auto end = std::remove_if(list.begin(), list.end(), hit);
  const bool removed = end != list.end();
  list.erase(end, list.end());
  return removed;
}

Rect united(const Rect& a, const Rect& b) {
  if (empty(a)) return b;
  const uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  const uint32_t right = std::max(a.x + a.width, b.x + b.width);
  const uint32_t bottom = std::max(a.y + a.height, b.y + b.height);
  return Rect{x, y, right - x, bottom - y};
}

int track_upload(DuckTexturePack& pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                 const uint16_t* vram, uint64_t vram_words) {
  if (vram == nullptr || vram_words < kVramWords || width == 0 || height == 0 || uint32_t(x) + width > kVramWidth ||
      uint32_t(y) + height > kVramHeight)
    return 0;
  const Rect incoming{x, y, width, height};
  if (!pack.uploads.empty()) {
    const Upload& last = pack.uploads.back();
    const Rect& l = last.rect;
    const bool mergeable = last.splits == 0 && !last.source->drawn;
    const bool vertical = incoming.x == l.x && incoming.width == l.width && incoming.y == l.y + l.height &&
                          incoming.height <= pack.config.MaxVRAMWriteCoalesceHeight;
    const bool horizontal = incoming.y == l.y && incoming.height == l.height && incoming.x == l.x + l.width &&
                            incoming.width <= pack.config.MaxVRAMWriteCoalesceWidth;
    if (mergeable && (vertical || horizontal)) {
      const Rect merged = united(l, incoming);
      pack.uploads.pop_back();
      retire_unused(pack);
      std::shared_ptr<Source> source = capture_source(pack, merged, vram, 0);
      if (!source) return 0;
      pack.uploads.push_back(Upload{std::move(source), merged, 0});
      pack.match_cache.clear();
      return 1;
    }
  }
  std::shared_ptr<Source> source = capture_source(pack, incoming, vram, 0);
  if (!source) return 0;
  pack.uploads.push_back(Upload{std::move(source), incoming, 0});
  pack.match_cache.clear();
  return 1;
}

int copy_tracking(DuckTexturePack& pack, const DuckTexturePack& old) {
  std::vector<Upload> uploads = old.uploads;
  std::vector<PageSource> pages = old.page_sources;
  std::unordered_map<const Source*, std::shared_ptr<Source>> clones;
  std::deque<std::shared_ptr<Source>> sources;
  uint64_t bytes = 0, observations = 0;
  const bool same_root = pack.root == old.root;
  const auto clone = [&](std::shared_ptr<Source>& ref) {
    auto [it, created] = clones.try_emplace(ref.get());
    if (created) {
      auto copy = std::make_shared<Source>(*ref);
      copy->owner = &pack;
      if (!same_root && !copy->observations.empty()) copy->pending = true;
      bytes += copy->pixels.size() * 2;
      observations += copy->observations.size();
      sources.push_back(copy);
      it->second = std::move(copy);
    }
    ref = it->second;
  };
  for (Upload& u : uploads) clone(u.source);
  for (PageSource& p : pages) clone(p.source);
  if (bytes > pack.source_budget) return 0;
  if (duck_texture_pack_flush_dumps(&pack, nullptr, 0) != 1) return 0;
  pack.uploads.swap(uploads);
  pack.page_sources.swap(pages);
  pack.sources.swap(sources);
  pack.source_bytes = bytes;
  pack.pending_observations = observations;
  if (same_root) pack.dump_history = old.dump_history;
  pack.copy_updates.clear();
  pack.copy_pending = false;
  pack.rect_hashes.clear();
  pack.match_cache.clear();
  ++pack.revision;
  return 1;
}

}  // namespace

void retire_unused(DuckTexturePack& pack) {
  std::vector<const Source*> used;
  used.reserve(pack.uploads.size() + pack.page_sources.size());
  for (const Upload& u : pack.uploads) used.push_back(u.source.get());
  for (const PageSource& p : pack.page_sources) used.push_back(p.source.get());
  std::sort(used.begin(), used.end());
  uint64_t freed = 0;
  const auto retired = [&](const std::shared_ptr<Source>& source) {
    if (std::binary_search(used.begin(), used.end(), source.get())) return false;
    if (finalize_source(pack, *source, false)) {
      freed += source->pixels.size() * 2;
      return true;
    }
    if (pack.error.empty()) pack.error = "texture dump could not be finalized";
    return false;
  };
  // Oldest first; the sources that stay keep their order.
  auto keep = pack.sources.begin();
  for (auto it = pack.sources.begin(); it != pack.sources.end(); ++it) {
    if (retired(*it)) continue;
    if (keep != it) *keep = std::move(*it);
    ++keep;
  }
  pack.sources.erase(keep, pack.sources.end());
  pack.source_bytes -= std::min(pack.source_bytes, freed);
}

}  // namespace ducktex

extern "C" {

void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  using namespace ducktex;
  if (pack == nullptr || width == 0 || height == 0) return;
  if (width > kVramWidth || height > kVramHeight) {
    duck_texture_pack_reset_tracking(pack);
    return;
  }
  const std::array<Rect, 4> parts = wrapped_parts(x, y, width, height);
  bool touched = false;
  for (const Rect& part : parts)
    if (!empty(part) && touches_anything(*pack, part)) touched = true;
  if (!touched) return;
  ++pack->revision;
  bool changed = false;
  try {
    for (const Rect& part : parts) {
      if (empty(part)) continue;
      if (cut_uploads(*pack, part)) changed = true;
      if (remove_hits(pack->page_sources, [&part](const PageSource& p) { return page_hit(p, part); }))
        changed = true;
      remove_hits(pack->rect_hashes, [&part](const RectHash& r) { return intersects(r.rect, part); });
      remove_hits(pack->match_cache, [&part](const MatchCache& m) { return match_hit(m, part); });
    }
    if (changed) retire_unused(*pack);
  } catch (...) {
    // Each list is replaced only once its rebuild is complete.
  }
}

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
  if (pack == nullptr) return;
  const bool flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0) == 1;
  pack->uploads.clear();
  pack->page_sources.clear();
  pack->copy_updates.clear();
  pack->copy_pending = false;
  if (flushed) {
    pack->sources.clear();
    pack->source_bytes = 0;
    pack->pending_observations = 0;
  }
  pack->rect_hashes.clear();
  pack->match_cache.clear();
  ++pack->revision;
}

int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, uint64_t vram_words) {
  if (pack == nullptr) return 0;
  duck_texture_pack_invalidate(pack, x, y, width, height);
  try {
    return ducktex::track_upload(*pack, x, y, width, height, vram, vram_words);
  } catch (...) {
    return 0;
  }
}

int duck_texture_pack_copy_tracking(DuckTexturePack* pack, const DuckTexturePack* old_pack) {
  if (pack == nullptr || old_pack == nullptr) return 0;
  if (pack == old_pack) return 1;
  try {
    return ducktex::copy_tracking(*pack, *old_pack);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
