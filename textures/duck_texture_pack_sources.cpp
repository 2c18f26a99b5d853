// Captured sources of a DuckStation-layout pack: copies of VRAM rectangles
// known to hold a texture, kept within a byte budget, finalised into named
// dump jobs, and the VRAM-to-VRAM copy bracket that can turn a copy into a
// fresh capture of the upload it lands in.
#include <algorithm>
#include <string>
#include <utility>

#include "textures/duck_texture_pack_impl.h"

namespace ducktex {

namespace {

constexpr const char* kBudgetText = "upload snapshot exceeds bounded authoring budget";
constexpr const char* kNoWriterText = "texture dump worker is not running";

uint8_t channel(uint32_t five_bits) { return static_cast<uint8_t>((five_bits * 255 + 15) / 31); }

template <typename T>
void erase_refs(std::vector<T>& list, const Source* source) {
  list.erase(std::remove_if(list.begin(), list.end(), [source](const T& t) { return t.source.get() == source; }),
             list.end());
}

// Hands one job to the worker, starting it on first need and waiting for
// room; false (with `error` set) when the worker has failed or cannot run.
bool enqueue(DuckTexturePack& pack, const std::string& name, std::shared_ptr<Image> image) {
  Worker& w = pack.worker;
  const uint64_t bytes = image->rgba.size();
  std::unique_lock<std::mutex> lock(w.mutex);
  // A single job larger than the byte bound still goes in once nothing else
  // is queued, rather than waiting for room that can never come.
  const auto room = [&] {
    return !w.error.empty() ||
           (w.dump_queue.size() < kDumpQueueLimit && (w.dump_bytes + bytes <= kDumpQueueBytes || w.dump_bytes == 0));
  };
  // Without a running writer the jobs wait in the queue, and a full queue is
  // a failure, never a hang.
  if (start_worker(pack)) w.cv.wait(lock, room);
  if (!w.error.empty()) {
    pack.error = w.error;
    return false;
  }
  if (!room()) {
    if (pack.error.empty()) pack.error = kNoWriterText;
    return false;
  }
  pack.dump_history->add(name);
  w.dump_bytes += bytes;
  w.dump_queue.push_back(Dump{pack.dumps_dir / (name + ".png"), std::move(image)});
  ++pack.dumps_queued;
  w.cv.notify_all();
  return true;
}

// Names, renders and queues one observation; false when it failed.
bool finalize_observation(DuckTexturePack& pack, const Source& source, const Observation& o) {
  const DuckTexturePackConfig& c = pack.config;
  if (o.format > 2) return true;
  const uint32_t s = o.format == 0 ? 2 : o.format == 1 ? 1 : 0;
  const Rect region = c.DumpFullTexturePages && source.kind == 1
                          ? Rect{0, 0, source.rect.width, source.rect.height}
                          : o.rect;
  if (region.x + region.width > source.rect.width || region.y + region.height > source.rect.height) return true;
  if (o.format == 2 && !c.DumpC16Textures) return true;
  if ((region.width << s) < c.DumpTextureWidthThreshold || region.height < c.DumpTextureHeightThreshold) return true;

  DuckTextureKey key{};
  key.kind = source.kind;
  key.palette_format = o.format;
  key.st_flag = o.semi_transparent && !c.DumpTextureForceAlphaChannel ? 1 : 0;
  key.texture_hash = source.kind == 0 ? source.hash
                                      : hash_rows(source.pixels.data(), source.rect.width, region.x, region.y,
                                                  region.width, region.height);
  key.source_width = static_cast<uint16_t>(source.rect.width);
  key.source_height = static_cast<uint16_t>(source.rect.height);
  key.offset_x = static_cast<uint16_t>(region.x << s);
  key.offset_y = static_cast<uint16_t>(region.y);
  key.width = static_cast<uint16_t>(region.width << s);
  key.height = static_cast<uint16_t>(region.height);
  const size_t stride = source.rect.width;
  const auto word = [&](uint32_t tx, uint32_t ty) {
    return source.pixels[size_t(region.y + ty) * stride + region.x + (tx >> s)];
  };
  if (o.format < 2) {
    const uint32_t mask = o.format == 0 ? 15 : 255;
    if (c.ReducePaletteRange) {
      if (o.palette_count == 0) return true;
      uint32_t lo = mask, hi = 0;
      const uint32_t per_word = 1u << s;
      const uint32_t bits = 16 >> s;
      for (uint32_t y = 0; y < region.height; ++y)
        for (uint32_t x = 0; x < region.width; ++x) {
          const uint16_t p = source.pixels[size_t(region.y + y) * stride + region.x + x];
          for (uint32_t t = 0; t < per_word; ++t) {
            const uint32_t index = (p >> (t * bits)) & mask;
            lo = std::min(lo, index);
            hi = std::max(hi, index);
          }
        }
      lo = std::min<uint32_t>(lo, o.palette_count - 1u);
      hi = std::min<uint32_t>(hi, o.palette_count - 1u);
      key.palette_min = static_cast<uint8_t>(lo);
      key.palette_max = static_cast<uint8_t>(hi);
      // The first n entries counted from entry 0, as the matcher reads them.
      if (hi >= lo) key.palette_hash = duck_texture_hash_words_le(o.palette.data(), hi - lo + 1);
    } else {
      key.palette_min = 0;
      key.palette_max = static_cast<uint8_t>(mask);
      key.palette_hash = o.palette_hash;
    }
  }
  const std::string name = stem(key);
  if (name.empty() || pack.dump_history->contains(name)) return true;

  auto image = std::make_shared<Image>();
  image->width = key.width;
  image->height = key.height;
  image->rgba.resize(size_t(key.width) * key.height * 4);
  uint8_t* out = image->rgba.data();
  for (uint32_t ty = 0; ty < key.height; ++ty)
    for (uint32_t tx = 0; tx < key.width; ++tx, out += 4) {
      const uint16_t p = word(tx, ty);
      uint16_t colour = p;
      if (o.format == 0) colour = o.palette[(p >> ((tx & 3) * 4)) & 15];
      else if (o.format == 1) colour = o.palette[(p >> ((tx & 1) * 8)) & 255];
      out[0] = channel(colour & 31);
      out[1] = channel((colour >> 5) & 31);
      out[2] = channel((colour >> 10) & 31);
      if (c.DumpTextureForceAlphaChannel) out[3] = 255;
      else if (colour == 0) out[3] = 0;
      else if ((colour & 0x8000) && key.st_flag) out[3] = 143;
      else out[3] = 255;
    }
  if (pack.dump_history->contains(name)) return true;
  return enqueue(pack, name, std::move(image));
}

}  // namespace

std::shared_ptr<Source> capture_source(DuckTexturePack& pack, const Rect& rect, const uint16_t* vram, uint8_t kind) {
  const uint64_t bytes = uint64_t(rect.width) * rect.height * 2;
  if (bytes > pack.source_budget) {
    pack.error = kBudgetText;
    return {};
  }
  while (!(pack.source_bytes + bytes <= pack.source_budget && pack.uploads.size() < kUploadLimit &&
           pack.sources.size() < kSourceLimit)) {
    if (pack.sources.empty()) return {};
    std::shared_ptr<Source> oldest = pack.sources.front();
    if (!finalize_source(pack, *oldest, false)) return {};
    erase_refs(pack.uploads, oldest.get());
    erase_refs(pack.page_sources, oldest.get());
    pack.source_bytes -= std::min<uint64_t>(pack.source_bytes, oldest->pixels.size() * 2);
    pack.sources.pop_front();
    pack.match_cache.clear();
  }
  auto source = std::make_shared<Source>();
  source->rect = rect;
  source->kind = kind;
  source->owner = &pack;
  source->pixels.reserve(size_t(rect.width) * rect.height);
  for (uint32_t r = 0; r < rect.height; ++r) {
    const uint16_t* row = vram + size_t(rect.y + r) * kVramWidth + rect.x;
    source->pixels.insert(source->pixels.end(), row, row + rect.width);
  }
  if (source->pixels.size() <= kVramWords)
    source->hash = duck_texture_hash_words_le(source->pixels.data(), source->pixels.size());
  pack.sources.push_back(source);
  pack.source_bytes += bytes;
  return source;
}

bool finalize_source(DuckTexturePack& pack, Source& source, bool keep) {
  if (source.owner != &pack) return true;
  bool ok = true;
  for (const Observation& o : source.observations)
    if (!finalize_observation(pack, source, o)) ok = false;
  if (!ok) return false;
  source.pending = false;
  if (!keep) {
    pack.pending_observations -= std::min<uint64_t>(pack.pending_observations, source.observations.size());
    source.observations.clear();
  }
  return true;
}

}  // namespace ducktex

extern "C" {

int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x,
                                 uint16_t dst_y, uint16_t width, uint16_t height, const uint16_t* vram,
                                 uint64_t vram_words) {
  using namespace ducktex;
  if (pack == nullptr || vram == nullptr || vram_words < kVramWords) return 0;
  pack->copy_updates.clear();
  pack->copy_pending = false;
  if (width == 0 || height == 0 || uint32_t(src_x) + width > kVramWidth || uint32_t(src_y) + height > kVramHeight ||
      uint32_t(dst_x) + width > kVramWidth || uint32_t(dst_y) + height > kVramHeight) {
    duck_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
    return 0;
  }
  const Rect dest{dst_x, dst_y, width, height};
  try {
    if (pack->config.ConvertCopiesToWrites) {
      for (const Upload& upload : pack->uploads) {
        if (!intersects(upload.rect, dest)) continue;
        if (!finalize_source(*pack, *upload.source, false)) return 0;
        if (contains(upload.rect, dest))
          pack->copy_updates.push_back(CopyUpdate{upload.source->rect, upload.rect, upload.splits});
      }
      pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                         [&dest](const Upload& u) { return contains(u.rect, dest); }),
                          pack->uploads.end());
    }
  } catch (...) {
    pack->copy_updates.clear();
    return 0;
  }
  duck_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
  pack->copy_rect = dest;
  pack->copy_pending = true;
  return 1;
}

int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
  using namespace ducktex;
  if (pack == nullptr || vram == nullptr || vram_words < kVramWords || !pack->copy_pending) return 0;
  pack->copy_pending = false;
  try {
    for (const CopyUpdate& update : pack->copy_updates) {
      std::shared_ptr<Source> source = capture_source(*pack, update.source_rect, vram, 0);
      if (!source) {
        pack->copy_updates.clear();
        return 0;
      }
      pack->uploads.push_back(Upload{std::move(source), update.upload_rect, update.splits});
    }
  } catch (...) {
    pack->copy_updates.clear();
    return 0;
  }
  pack->copy_updates.clear();
  pack->match_cache.clear();
  ++pack->revision;
  return 1;
}

}  // extern "C"
