// VRAM upload tracking of a hash-list pack: which parts of every CPU-to-VRAM
// upload are still intact, a 32 x 16 cell index over VRAM, and the "HDT1"
// payload that carries the tracking through save states and pack reloads.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "textures/hd_texture_pack_impl.h"

namespace hdtex {

namespace {

constexpr size_t kMaxUploads = 8192;
constexpr size_t kMaxFragments = 0x40000;
constexpr size_t kMaxPayload = 8388608;
constexpr size_t kHeaderBytes = 24;
constexpr size_t kUploadBytes = 20;
constexpr size_t kFragmentBytes = 12;

bool empty(const Rect& r) { return r.width == 0 || r.height == 0; }

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

Rect rect_of(const Fragment& f) { return Rect{f.x, f.y, f.width, f.height}; }

Rect join(const Rect& a, const Rect& b) {
  if (empty(a)) return b;
  const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

Rect fragment_bounds(const std::vector<Fragment>& fragments) {
  Rect out;
  for (const Fragment& f : fragments) out = join(out, rect_of(f));
  return out;
}

bool valid_fragment(const Fragment& f, uint32_t w, uint32_t h) {
  return f.width >= 1 && f.height >= 1 && f.x <= 1023 && f.y <= 511 && f.width <= kVramWidth - f.x &&
         f.height <= kVramHeight - f.y && f.src_x < w && f.src_y < h && f.width <= w - f.src_x &&
         f.height <= h - f.src_y;
}

void index_add(HdTexturePack& pack, size_t at) {
  Upload& u = pack.uploads[at];
  if (u.fragments.empty() || empty(u.bounds)) return;
  pack.by_serial[u.serial] = at;
  const Rect& b = u.bounds;
  const uint32_t cy1 = std::min((b.y + b.height - 1) / 32, 15u);
  const uint32_t cx1 = std::min((b.x + b.width - 1) / 32, 31u);
  for (uint32_t cy = b.y / 32; cy <= cy1; ++cy)
    for (uint32_t cx = b.x / 32; cx <= cx1; ++cx) {
      const uint16_t cell = static_cast<uint16_t>(cx + 32 * cy);
      pack.cells[cell].push_back(u.serial);
      u.cells.push_back(cell);
    }
}

void index_remove(HdTexturePack& pack, Upload& u) {
  for (uint16_t cell : u.cells) {
    auto& list = pack.cells[cell];
    list.erase(std::remove(list.begin(), list.end(), u.serial), list.end());
  }
  u.cells.clear();
  pack.by_serial.erase(u.serial);
}

void index_rebuild(HdTexturePack& pack) {
  for (auto& cell : pack.cells) cell.clear();
  pack.by_serial.clear();
  pack.by_serial.max_load_factor(1.0f);
  pack.tracked_bounds = Rect{};
  for (size_t i = 0; i < pack.uploads.size(); ++i) {
    pack.uploads[i].cells.clear();
    index_add(pack, i);
    pack.tracked_bounds = join(pack.tracked_bounds, pack.uploads[i].bounds);
  }
}

void invalidate(HdTexturePack& pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (empty(pack.tracked_bounds)) return;
  if (x + w <= kVramWidth && y + h <= kVramHeight && !overlaps(Rect{x, y, w, h}, pack.tracked_bounds)) return;
  physical_fragments(x, y, w, h, pack.scratch_rects);
  upload_index_collect(pack, pack.scratch_rects, pack.scratch_serials);
  bool any_emptied = false;
  for (uint64_t serial : pack.scratch_serials) {
    auto found = pack.by_serial.find(serial);
    if (found == pack.by_serial.end()) continue;
    const size_t at = found->second;
    Upload& u = pack.uploads[at];
    bool changed = false;
    for (const Fragment& piece : pack.scratch_rects) {
      const Rect r = rect_of(piece);
      if (!overlaps(r, u.bounds)) continue;
      pack.scratch_pieces.clear();
      for (const Fragment& f : u.fragments)
        if (subtract_rect(f, r, pack.scratch_pieces)) changed = true;
        else pack.scratch_pieces.push_back(f);
      u.fragments.swap(pack.scratch_pieces);
    }
    if (!changed) continue;
    index_remove(pack, u);
    if (u.fragments.empty()) {
      u.bounds = Rect{};
      any_emptied = true;
    } else {
      u.bounds = fragment_bounds(u.fragments);
      index_add(pack, at);
    }
  }
  if (any_emptied) {
    pack.uploads.erase(std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                      [](const Upload& u) { return u.fragments.empty(); }),
                       pack.uploads.end());
    index_rebuild(pack);
  }
}

// --- HDT1 -----------------------------------------------------------------

void append_u16_le(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void append_u32_le(std::vector<uint8_t>& out, uint32_t v) {
  append_u16_le(out, static_cast<uint16_t>(v));
  append_u16_le(out, static_cast<uint16_t>(v >> 16));
}
void append_u64_le(std::vector<uint8_t>& out, uint64_t v) {
  append_u32_le(out, static_cast<uint32_t>(v));
  append_u32_le(out, static_cast<uint32_t>(v >> 32));
}

uint64_t read_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct ParsedState {
  uint64_t next_serial = 0;
  std::vector<Upload> uploads;
};

// No fragment of one upload may overlap another: pairwise for a few, a
// coverage bitmap of VRAM (64-bit words per row) for many.
class OverlapCheck {
 public:
  bool add(const std::vector<Fragment>& earlier, const Fragment& f) {
    if (earlier.size() < 64 && !bitmap_on_) {
      for (const Fragment& e : earlier)
        if (overlaps(rect_of(e), rect_of(f))) return false;
      return true;
    }
    if (!bitmap_on_) {
      bits_.assign(kVramHeight * 16, 0);
      bitmap_on_ = true;
      for (const Fragment& e : earlier) mark(e);
    }
    return mark(f);
  }
  void reset() { bitmap_on_ = false; }

 private:
  bool mark(const Fragment& f) {
    for (uint32_t y = f.y; y < f.y + f.height; ++y) {
      uint64_t* row = &bits_[y * 16];
      for (uint32_t x = f.x; x < f.x + f.width;) {
        const uint32_t word = x / 64, bit = x % 64;
        const uint32_t n = std::min(64 - bit, f.x + f.width - x);
        const uint64_t mask = (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
        if (row[word] & mask) return false;
        row[word] |= mask;
        x += n;
      }
    }
    return true;
  }
  std::vector<uint64_t> bits_;
  bool bitmap_on_ = false;
};

bool parse_tracking_state(const uint8_t* data, size_t size, ParsedState& out) {
  if (data == nullptr || size < kHeaderBytes || size > kMaxPayload) return false;
  if (std::memcmp(data, "HDT1", 4) != 0 || read_le(data + 4, 4) != 1) return false;
  out.next_serial = read_le(data + 8, 8);
  const uint64_t count = read_le(data + 16, 4);
  if (out.next_serial == 0 || read_le(data + 20, 4) != 0 || count > kMaxUploads) return false;
  size_t at = kHeaderBytes;
  size_t total_fragments = 0;
  uint64_t largest = 0;
  std::unordered_set<uint64_t> serials;
  OverlapCheck overlap;
  out.uploads.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    if (size - at < kUploadBytes) return false;
    Upload u;
    u.serial = read_le(data + at, 8);
    u.texture_hash = static_cast<uint32_t>(read_le(data + at + 8, 4));
    const uint64_t w = read_le(data + at + 12, 2), h = read_le(data + at + 14, 2);
    const uint64_t fragments = read_le(data + at + 16, 4);
    at += kUploadBytes;
    if (u.serial == 0 || w < 1 || w > kVramWidth || h < 1 || h > kVramHeight || fragments < 1) return false;
    if (fragments > kMaxFragments - total_fragments) return false;
    total_fragments += fragments;
    if ((size - at) / kFragmentBytes < fragments) return false;
    u.width = static_cast<uint16_t>(w);
    u.height = static_cast<uint16_t>(h);
    u.fragments.reserve(fragments);
    overlap.reset();
    for (uint64_t k = 0; k < fragments; ++k, at += kFragmentBytes) {
      Fragment f;
      f.x = static_cast<uint32_t>(read_le(data + at, 2));
      f.y = static_cast<uint32_t>(read_le(data + at + 2, 2));
      f.width = static_cast<uint32_t>(read_le(data + at + 4, 2));
      f.height = static_cast<uint32_t>(read_le(data + at + 6, 2));
      f.src_x = static_cast<uint32_t>(read_le(data + at + 8, 2));
      f.src_y = static_cast<uint32_t>(read_le(data + at + 10, 2));
      if (!valid_fragment(f, u.width, u.height) || !overlap.add(u.fragments, f)) return false;
      u.fragments.push_back(f);
    }
    if (!serials.insert(u.serial).second) return false;
    largest = std::max(largest, u.serial);
    u.bounds = fragment_bounds(u.fragments);
    out.uploads.push_back(std::move(u));
  }
  return at == size && largest < out.next_serial;
}

bool build_tracking_state(const HdTexturePack* pack, std::vector<uint8_t>& out) {
  const uint64_t next = pack != nullptr ? pack->next_serial : 1;
  static const std::vector<Upload> kNone;
  const std::vector<Upload>& uploads = pack != nullptr ? pack->uploads : kNone;
  if (uploads.size() > kMaxUploads) return false;
  size_t fragments = 0;
  for (const Upload& u : uploads) {
    if (u.serial == 0 || u.serial >= next || u.width < 1 || u.width > kVramWidth || u.height < 1 ||
        u.height > kVramHeight || u.fragments.empty())
      return false;
    for (const Fragment& f : u.fragments)
      if (!valid_fragment(f, u.width, u.height)) return false;
    fragments += u.fragments.size();
    if (fragments > kMaxFragments) return false;
  }
  const size_t bytes = kHeaderBytes + kUploadBytes * uploads.size() + kFragmentBytes * fragments;
  if (bytes > kMaxPayload) return false;
  out.reserve(bytes);
  out.insert(out.end(), {'H', 'D', 'T', '1'});
  append_u32_le(out, 1);
  append_u64_le(out, next);
  append_u32_le(out, static_cast<uint32_t>(uploads.size()));
  append_u32_le(out, 0);
  for (const Upload& u : uploads) {
    append_u64_le(out, u.serial);
    append_u32_le(out, u.texture_hash);
    append_u16_le(out, u.width);
    append_u16_le(out, u.height);
    append_u32_le(out, static_cast<uint32_t>(u.fragments.size()));
    for (const Fragment& f : u.fragments)
      for (uint32_t v : {f.x, f.y, f.width, f.height, f.src_x, f.src_y}) append_u16_le(out, static_cast<uint16_t>(v));
  }
  return true;
}

}  // namespace

void physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<Fragment>& out) {
  out.clear();
  if (h < 1 || h > kVramHeight || w < 1 || w > kVramWidth) return;
  const uint32_t px = x % kVramWidth, py = y % kVramHeight;
  const uint32_t w1 = std::min(w, kVramWidth - px), h1 = std::min(h, kVramHeight - py);
  const uint32_t w2 = w - w1, h2 = h - h1;
  out.push_back(Fragment{px, py, w1, h1, 0, 0});
  if (w2 > 0) out.push_back(Fragment{0, py, w2, h1, w1, 0});
  if (h2 > 0) out.push_back(Fragment{px, 0, w1, h2, 0, h1});
  if (w2 > 0 && h2 > 0) out.push_back(Fragment{0, 0, w2, h2, w1, h1});
}

bool subtract_rect(const Fragment& f, const Rect& r, std::vector<Fragment>& out) {
  const uint32_t ix0 = std::max(f.x, r.x), ix1 = std::min(f.x + f.width, r.x + r.width);
  const uint32_t iy0 = std::max(f.y, r.y), iy1 = std::min(f.y + f.height, r.y + r.height);
  if (ix0 >= ix1 || iy0 >= iy1) return false;
  if (f.y < iy0) out.push_back(Fragment{f.x, f.y, f.width, iy0 - f.y, f.src_x, f.src_y});
  if (f.y + f.height > iy1)
    out.push_back(Fragment{f.x, iy1, f.width, f.y + f.height - iy1, f.src_x, f.src_y + (iy1 - f.y)});
  if (ix0 > f.x) out.push_back(Fragment{f.x, iy0, ix0 - f.x, iy1 - iy0, f.src_x, f.src_y + (iy0 - f.y)});
  if (f.x + f.width > ix1)
    out.push_back(
        Fragment{ix1, iy0, f.x + f.width - ix1, iy1 - iy0, f.src_x + (ix1 - f.x), f.src_y + (iy0 - f.y)});
  return true;
}

void upload_index_collect(const HdTexturePack& pack, const std::vector<Fragment>& rects, std::vector<uint64_t>& out) {
  out.clear();
  for (const Fragment& r : rects) {
    if (r.width == 0 || r.height == 0) continue;
    const uint32_t cy1 = std::min((r.y + r.height - 1) / 32, 15u), cx1 = std::min((r.x + r.width - 1) / 32, 31u);
    for (uint32_t cy = r.y / 32; cy <= cy1; ++cy)
      for (uint32_t cx = r.x / 32; cx <= cx1; ++cx) {
        const auto& cell = pack.cells[cx + 32 * cy];
        out.insert(out.end(), cell.begin(), cell.end());
      }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace hdtex

extern "C" {

int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, uint16_t width, uint16_t height,
                                 const uint16_t* pixels, size_t pixel_count, uint32_t* out_texture_hash) {
  using namespace hdtex;
  if (out_texture_hash != nullptr) *out_texture_hash = 0;
  if (pack == nullptr || pixels == nullptr || width == 0 || height == 0 || width > kVramWidth ||
      height > kVramHeight || pixel_count < static_cast<size_t>(width) * height)
    return 0;
  try {
    const uint32_t hash = hd_texture_crc32_words_le(pixels, static_cast<size_t>(width) * height);
    // Coordinates wrap like the GPU's transfers; negative ones wrap too.
    const uint32_t ux = static_cast<uint32_t>(x) % kVramWidth, uy = static_cast<uint32_t>(y) % kVramHeight;
    Upload u;
    physical_fragments(ux, uy, width, height, u.fragments);
    u.serial = pack->next_serial;
    u.texture_hash = hash;
    u.width = width;
    u.height = height;
    u.bounds = fragment_bounds(u.fragments);
    pack->uploads.reserve(pack->uploads.size() + 1);
    invalidate(*pack, ux, uy, width, height);
    ++pack->next_serial;
    pack->uploads.push_back(std::move(u));
    index_rebuild(*pack);
    if (out_texture_hash != nullptr) *out_texture_hash = hash;
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  using namespace hdtex;
  if (pack == nullptr || height > kVramHeight || width > kVramWidth || width == 0 || height == 0) return;
  try {
    invalidate(*pack, x, y, width, height);
  } catch (const std::bad_alloc&) {
    // The index keeps what it had; a later upload rebuilds it.
  }
}

void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  using namespace hdtex;
  if (pack == nullptr) return;
  pack->uploads.clear();
  for (auto& cell : pack->cells) cell.clear();
  pack->by_serial.clear();
  pack->tracked_bounds = Rect{};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) {
  return pack != nullptr ? pack->uploads.size() : 0;
}

int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* buffer, size_t size) {
  using namespace hdtex;
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = 0;
  if (pack == nullptr) return 0;
  int written = 0;
  size_t used = 0;
  for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
    for (const Fragment& f : it->fragments) {
      if (x < f.x || x >= f.x + f.width || y < f.y || y >= f.y + f.height) continue;
      const int n = std::snprintf(
          buffer + used, size - used,
          "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],\"src\":[%u,%u],\"in_pack\":%d}",
          written == 0 ? "" : ",", static_cast<unsigned long long>(it->serial), it->texture_hash, unsigned(it->width),
          unsigned(it->height), f.x, f.y, f.width, f.height, f.src_x, f.src_y,
          hd_texture_pack_has_texture(pack, it->texture_hash));
      if (n < 0 || static_cast<size_t>(n) >= size - used) return written;
      used += static_cast<size_t>(n);
      ++written;
      break;
    }
  }
  return written;
}

int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, size_t* out_size) {
  using namespace hdtex;
  if (out_data == nullptr || out_size == nullptr) return 0;
  *out_data = nullptr;
  *out_size = 0;
  try {
    std::vector<uint8_t> bytes;
    if (!build_tracking_state(pack, bytes)) return 0;
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (copy == nullptr) return 0;
    std::memcpy(copy, bytes.data(), bytes.size());
    *out_data = copy;
    *out_size = bytes.size();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_check(const uint8_t* data, size_t size) {
  using namespace hdtex;
  try {
    ParsedState parsed;
    return parse_tracking_state(data, size, parsed) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, size_t size) {
  using namespace hdtex;
  try {
    ParsedState parsed;
    if (!parse_tracking_state(data, size, parsed)) return 0;
    if (pack == nullptr) return 1;
    pack->next_serial = parsed.next_serial;
    pack->uploads = std::move(parsed.uploads);
    index_rebuild(*pack);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // extern "C"
