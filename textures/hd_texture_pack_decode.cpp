// Decode cache of a hash-list pack: a bounded request queue served by one
// worker thread, a byte budget with least-recently-used eviction, leases for
// the drawing thread, and the parallel preload that pins a whole pack.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include <stb/stb_image.h>

#include "textures/hd_texture_pack_impl.h"
#include "textures/texture_image.h"
#include "textures/texture_preload.h"

namespace hdtex {

namespace {

std::atomic<DecodeHook> g_decode_hook{nullptr};

struct Lease {
  std::shared_ptr<DecodedImage> image;
};

// stb_image decode to RGBA8, refusing anything whose header does not fit
// `limit` decoded bytes before any pixel memory is allocated. When `expect_w`
// is non-zero the decoded size must equal it.
std::shared_ptr<DecodedImage> decode_rgba(const std::vector<uint8_t>& bytes, uint64_t limit, int expect_w = 0,
                                          int expect_h = 0) {
  TextureImageProbe probe;
  std::string error;
  if (!texture_image_probe(bytes.data(), bytes.size(), static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX)), probe,
                           error))
    return nullptr;
  int w = 0, h = 0, comp = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (pixels == nullptr) return nullptr;
  std::shared_ptr<DecodedImage> image;
  if (w >= 1 && h >= 1 && (expect_w == 0 || (w == expect_w && h == expect_h))) {
    try {
      image = std::make_shared<DecodedImage>();
      image->rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
      image->width = w;
      image->height = h;
    } catch (...) {
      stbi_image_free(pixels);
      throw;
    }
  }
  stbi_image_free(pixels);
  return image;
}

void evict(DecodeCache& c, uint64_t extra) {
  while (c.budget < c.used_bytes + extra) {
    auto oldest = c.decodes.end();
    for (auto it = c.decodes.begin(); it != c.decodes.end(); ++it)
      if (it->second.state == kDecodeReady && !it->second.pinned &&
          (oldest == c.decodes.end() || it->second.stamp < oldest->second.stamp))
        oldest = it;
    if (oldest == c.decodes.end()) return;
    c.used_bytes -= oldest->second.bytes;
    c.decodes.erase(oldest);
  }
}

void decode_worker(DecodeCache* c) {
  std::vector<uint8_t> bytes;
  for (;;) {
    uint64_t key;
    std::string path;
    uint64_t budget;
    {
      std::unique_lock<std::mutex> hold(c->lock);
      c->wake.wait(hold, [&] { return c->stop || !c->queue.empty(); });
      if (c->stop) return;
      key = c->queue.front();
      c->queue.pop_front();
      auto found = c->decodes.find(key);
      if (found == c->decodes.end()) continue;
      found->second.state = kDecodeDecoding;
      path = found->second.path;
      budget = c->budget;
    }
    std::shared_ptr<DecodedImage> image;
    try {
      if (DecodeHook hook = g_decode_hook.load()) hook(path);
      // Probed first with the current budget, so a small file declaring a
      // huge picture fails without being decoded.
      if (texture_image_read_file(path, bytes)) image = decode_rgba(bytes, budget);
    } catch (...) {
      image.reset();
    }
    std::lock_guard<std::mutex> hold(c->lock);
    auto found = c->decodes.find(key);
    if (found == c->decodes.end()) continue;
    const uint64_t size = image ? image->rgba.size() : 0;
    if (image && size <= c->budget) {
      evict(*c, size);
      found = c->decodes.find(key);  // eviction never erases a record that is not ready
      if (c->used_bytes + size <= c->budget) {
        found->second.image = std::move(image);
        found->second.bytes = size;
        found->second.state = kDecodeReady;
        found->second.stamp = ++c->use_clock;
        c->used_bytes += size;
        continue;
      }
    }
    found->second.state = kDecodeFailed;
  }
}

const EntryRecord* usable_entry(const HdTexturePack* pack, uint64_t key) {
  auto found = pack->entries.find(key);
  if (found == pack->entries.end() || found->second.ambiguous) return nullptr;
  return &found->second;
}

}  // namespace

DecodeCache::~DecodeCache() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  wake.notify_all();
  if (worker.joinable()) worker.join();
}

void set_decode_hook_for_test(DecodeHook hook) { g_decode_hook.store(hook); }

}  // namespace hdtex

extern "C" {

int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_key) {
  using namespace hdtex;
  if (pack == nullptr) return -1;
  const uint64_t key = make_key(texture_hash, palette_key);
  const EntryRecord* entry = usable_entry(pack, key);
  if (entry == nullptr) return -1;
  DecodeCache& c = pack->cache;
  try {
    std::lock_guard<std::mutex> hold(c.lock);
    auto found = c.decodes.find(key);
    if (found != c.decodes.end()) {
      if (found->second.state == kDecodeFailed) return -1;
      if (found->second.state == kDecodeReady) {
        found->second.stamp = ++c.use_clock;
        return 1;
      }
      return 0;
    }
    if (c.budget == 0) return -1;
    if (c.queue.size() >= kDecodeQueueLimit) return 0;
    if (!c.started) {
      // Marked started only once the thread exists, so a failed start is
      // retried by the next request instead of queueing for no worker.
      c.worker = std::thread(decode_worker, &c);
      c.started = true;
    }
    Decode record;
    record.path = entry->image_path;
    c.decodes.emplace(key, std::move(record));
    c.queue.push_back(key);
    c.wake.notify_one();
    return 0;
  } catch (...) {
    // Out of memory or no thread: nothing queued; later draws ask again.
    return 0;
  }
}

int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t palette_key,
                                    HdTexturePixels* out) {
  using namespace hdtex;
  if (out == nullptr) return -1;
  *out = HdTexturePixels{};
  if (pack == nullptr) return -1;
  DecodeCache& c = pack->cache;
  std::lock_guard<std::mutex> hold(c.lock);
  auto found = c.decodes.find(make_key(texture_hash, palette_key));
  if (found == c.decodes.end()) return 0;
  if (found->second.state == kDecodeFailed) return -1;
  if (found->second.state != kDecodeReady || !found->second.image) return 0;
  auto* lease = new (std::nothrow) Lease{found->second.image};
  if (lease == nullptr) return -1;
  found->second.stamp = ++c.use_clock;
  const DecodedImage& image = *lease->image;
  out->rgba = image.rgba.data();
  out->width = static_cast<uint32_t>(image.width);
  out->height = static_cast<uint32_t>(image.height);
  out->stride = out->width * 4;
  out->lease = lease;
  return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
  using namespace hdtex;
  if (pixels == nullptr) return;
  delete static_cast<Lease*>(pixels->lease);
  *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
  using namespace hdtex;
  if (pack == nullptr) return;
  std::lock_guard<std::mutex> hold(pack->cache.lock);
  pack->cache.budget = bytes;
  evict(pack->cache, 0);
}

int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap, uint32_t thread_limit, HdTexturePreloadStats* out) {
  using namespace hdtex;
  HdTexturePreloadStats stats{};
  if (out != nullptr) *out = stats;
  if (pack == nullptr) return -1;
  DecodeCache& c = pack->cache;
  uint64_t pinned_bytes = 0;
  auto finish = [&](int result) {
    stats.failed = stats.total - stats.over_cap - stats.loaded;
    stats.bytes = pinned_bytes;
    if (out != nullptr) *out = stats;
    return result;
  };
  struct Item {
    uint64_t key;
    std::string path;
  };
  std::vector<Item> items;
  uint64_t per_image_limit = 0;
  try {
    {
      std::lock_guard<std::mutex> hold(c.lock);
      per_image_limit = c.budget;
      for (const auto& [key, d] : c.decodes)
        if (d.pinned) pinned_bytes += d.bytes;
      for (const auto& [key, entry] : pack->entries) {
        if (entry.ambiguous) continue;
        ++stats.total;
        auto d = c.decodes.find(key);
        if (d != c.decodes.end() && d->second.pinned) ++stats.loaded;
      }
      if (pinned_bytes > cap) return finish(-1);
      for (const auto& [key, entry] : pack->entries) {
        if (entry.ambiguous) continue;
        auto d = c.decodes.find(key);
        if (d == c.decodes.end() || !d->second.pinned) items.push_back(Item{key, entry.image_path});
      }
    }

    std::vector<std::atomic<uint8_t>> status(items.size());
    std::vector<std::shared_ptr<DecodedImage>> results(items.size());
    const uint64_t allowance = cap - pinned_bytes;
    std::atomic<uint64_t> reserved{0};
    stats.worker_errors = static_cast<int32_t>(psx_texpreload::run(items.size(), thread_limit, [&](uint64_t i) {
      status[i].store(2);
      std::vector<uint8_t> bytes;
      if (!texture_image_read_file(items[i].path, bytes)) return;
      int w = 0, h = 0, comp = 0;
      if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp) || w <= 0 || h <= 0 ||
          static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > per_image_limit / 4)
        return;
      const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
      psx_texpreload::Reservation share(reserved, allowance, need);
      if (!share.taken) {
        status[i].store(3);
        return;
      }
      if (DecodeHook hook = g_decode_hook.load()) hook(items[i].path);
      std::shared_ptr<DecodedImage> image = decode_rgba(bytes, per_image_limit, w, h);
      if (!image) return;
      results[i] = std::move(image);
      share.keep = true;
      status[i].store(1);
    }));

    std::lock_guard<std::mutex> hold(c.lock);
    for (size_t i = 0; i < items.size(); ++i) {
      if (status[i].load() == 3) {
        ++stats.over_cap;
        continue;
      }
      if (status[i].load() != 1) continue;
      auto d = c.decodes.find(items[i].key);
      if (d != c.decodes.end() &&
          (d->second.pinned || d->second.state == kDecodeQueued || d->second.state == kDecodeDecoding))
        continue;
      if (d == c.decodes.end()) d = c.decodes.emplace(items[i].key, Decode{}).first;
      Decode& rec = d->second;
      if (rec.state == kDecodeReady) c.used_bytes -= rec.bytes;
      rec.state = kDecodeReady;
      rec.pinned = true;
      rec.path = items[i].path;
      rec.bytes = results[i]->rgba.size();
      rec.image = std::move(results[i]);
      rec.stamp = ++c.use_clock;
      ++stats.loaded;
      pinned_bytes += rec.bytes;
    }
    return finish(stats.loaded == stats.total ? 1 : 0);
  } catch (...) {
    return finish(-1);
  }
}

}  // extern "C"
