// The decode-and-dump worker of a DuckStation-layout pack: one thread that
// writes the dump jobs of finalisation and decodes replacement images on
// request into a byte-budgeted cache, the leases the drawing side takes of
// ready images, and the parallel preload that pins a whole pack.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "textures/duck_texture_pack_impl.h"
#include "textures/texture_image.h"
#include "textures/texture_preload.h"

namespace ducktex {

namespace {

std::atomic<WorkerHook> g_decode_hook{nullptr};
std::atomic<WorkerHook> g_dump_hook{nullptr};

struct Lease {
  std::shared_ptr<Image> image;
};

std::shared_ptr<Image> decode_image(const std::vector<uint8_t>& bytes, uint64_t limit) {
  DecodedTextureImage decoded;
  std::string error;
  if (!texture_image_decode(bytes.data(), bytes.size(), static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX)),
                            decoded, error))
    return nullptr;
  auto image = std::make_shared<Image>();
  image->width = decoded.width;
  image->height = decoded.height;
  image->rgba = std::move(decoded.rgba);
  return image;
}

uint64_t image_bytes(const Decode& d) { return d.image ? d.image->rgba.size() : 0; }

// Evicts ready, unpinned records, least recently used first, until `extra`
// more bytes fit the budget or nothing is left to evict.
void make_room(Worker& w, uint64_t extra) {
  while (w.decode_budget < w.decoded_bytes + extra) {
    auto oldest = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it)
      if (it->second.state == kDecodeReady && !it->second.pinned &&
          (oldest == w.decodes.end() || it->second.last_use < oldest->second.last_use))
        oldest = it;
    if (oldest == w.decodes.end()) return;
    w.decoded_bytes -= std::min(w.decoded_bytes, image_bytes(oldest->second));
    w.decodes.erase(oldest);
    ++w.evictions;
  }
}

void run_dump(Worker& w, std::unique_lock<std::mutex>& lock) {
  Dump job = std::move(w.dump_queue.front());
  w.dump_queue.pop_front();
  w.writing = true;
  w.cv.notify_all();
  lock.unlock();
  std::string failure;
  try {
    if (WorkerHook hook = g_dump_hook.load()) hook(job.path.string());
    failure = write_dump(job);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "texture dump allocation failed";
  }
  const uint64_t bytes = job.image ? job.image->rgba.size() : 0;
  job.image.reset();
  lock.lock();
  if (!failure.empty()) w.error = failure;
  w.dump_bytes -= std::min(w.dump_bytes, bytes);
  w.writing = false;
  lock.unlock();
  w.cv.notify_all();
  lock.lock();
}

void run_decode(Worker& w, std::unique_lock<std::mutex>& lock, std::vector<uint8_t>& bytes) {
  const uint64_t number = w.decode_queue.front();
  w.decode_queue.pop_front();
  auto found = w.decodes.find(number);
  if (found == w.decodes.end()) return;
  found->second.state = kDecodeDecoding;
  const std::string path = found->second.path;
  const uint64_t budget = w.decode_budget;
  lock.unlock();
  std::shared_ptr<Image> image;
  try {
    if (WorkerHook hook = g_decode_hook.load()) hook(path);
    if (texture_image_read_file(path, bytes)) image = decode_image(bytes, budget);
  } catch (...) {
    image.reset();
  }
  bytes.clear();
  lock.lock();
  found = w.decodes.find(number);
  if (found == w.decodes.end()) return;
  if (!image) {
    found->second.state = kDecodeFailed;
    return;
  }
  const uint64_t size = image->rgba.size();
  make_room(w, size);
  found = w.decodes.find(number);  // eviction only takes ready records, never this one
  if (w.decode_budget < w.decoded_bytes + size) {
    found->second.state = kDecodeFailed;
    return;
  }
  w.decoded_bytes += size;
  found->second.image = std::move(image);
  found->second.state = kDecodeReady;
  found->second.last_use = ++w.tick;
  ++w.decoded_count;
}

const Entry* usable_entry(const DuckTexturePack& pack, uint64_t number) {
  if (number == 0 || number > pack.entries.size()) return nullptr;
  const Entry& entry = pack.entries[number - 1];
  return entry.ambiguous ? nullptr : &entry;
}

}  // namespace

void worker_main(Worker* worker) {
  Worker& w = *worker;
  std::vector<uint8_t> bytes;
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.cv.wait(lock, [&w] { return w.stop || !w.dump_queue.empty() || !w.decode_queue.empty(); });
    if (w.stop) {
      if (w.dump_queue.empty()) return;
      run_dump(w, lock);
    } else if (w.dump_queue.empty()) {
      run_decode(w, lock, bytes);
      w.cv.notify_all();
    } else {
      run_dump(w, lock);
    }
  }
}

bool start_worker(DuckTexturePack& pack) {
  Worker& w = pack.worker;
  if (w.thread.joinable()) return true;
  if (w.start_refused) return false;
  try {
    w.thread = std::thread(worker_main, &w);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void set_decode_hook_for_test(WorkerHook hook) { g_decode_hook.store(hook); }
void set_dump_write_hook_for_test(WorkerHook hook) { g_dump_hook.store(hook); }

}  // namespace ducktex

extern "C" {

int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry) {
  using namespace ducktex;
  if (pack == nullptr) return -1;
  const Entry* e = usable_entry(*pack, entry);
  if (e == nullptr) return -1;
  Worker& w = pack->worker;
  try {
    std::lock_guard<std::mutex> lock(w.mutex);
    auto found = w.decodes.find(entry);
    if (found != w.decodes.end()) {
      found->second.last_use = ++w.tick;
      if (found->second.state == kDecodeReady) return 1;
      return found->second.state == kDecodeFailed ? -1 : 0;
    }
    if (w.decode_budget == 0) return -1;
    if (w.decode_queue.size() >= kDecodeQueueLimit) return 0;
    if (w.decodes.size() - std::min<uint64_t>(w.decodes.size(), w.pinned_count) >= kUnpinnedRecordLimit) {
      auto oldest = w.decodes.end();
      for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
        const Decode& d = it->second;
        if (d.pinned || (d.state != kDecodeReady && d.state != kDecodeFailed)) continue;
        if (oldest == w.decodes.end() || d.last_use < oldest->second.last_use) oldest = it;
      }
      if (oldest == w.decodes.end()) return 0;
      if (oldest->second.state == kDecodeReady)
        w.decoded_bytes -= std::min(w.decoded_bytes, image_bytes(oldest->second));
      w.decodes.erase(oldest);
    }
    if (!start_worker(*pack)) return -1;
    Decode record;
    record.path = e->path;
    w.decodes.emplace(entry, std::move(record));
    try {
      w.decode_queue.push_back(entry);
    } catch (...) {
      w.decodes.erase(entry);
      throw;
    }
  } catch (...) {
    return -1;
  }
  w.cv.notify_all();
  return 0;
}

int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* out) {
  using namespace ducktex;
  if (out == nullptr) return -1;
  *out = DuckTexturePixels{};
  if (pack == nullptr) return -1;
  Worker& w = pack->worker;
  std::lock_guard<std::mutex> lock(w.mutex);
  auto found = w.decodes.find(entry);
  if (found == w.decodes.end()) return 0;
  if (found->second.state == kDecodeFailed) return -1;
  if (found->second.state != kDecodeReady || !found->second.image) return 0;
  auto* lease = new (std::nothrow) Lease{found->second.image};
  if (lease == nullptr) return -1;
  found->second.last_use = ++w.tick;
  const Image& image = *lease->image;
  out->rgba = image.rgba.data();
  out->width = image.width;
  out->height = image.height;
  out->stride = image.width * 4;
  out->lease = lease;
  return 1;
}

void duck_texture_pixels_release(DuckTexturePixels* pixels) {
  using namespace ducktex;
  if (pixels == nullptr) return;
  delete static_cast<Lease*>(pixels->lease);
  *pixels = DuckTexturePixels{};
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes) {
  using namespace ducktex;
  if (pack == nullptr) return;
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  pack->worker.decode_budget = bytes;
  make_room(pack->worker, 0);
}

int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t cap_bytes, int32_t threads,
                              DuckTexturePreloadStats* out) {
  using namespace ducktex;
  DuckTexturePreloadStats stats{};
  if (out != nullptr) *out = stats;
  if (pack == nullptr) return -1;
  Worker& w = pack->worker;
  uint64_t pinned_bytes = 0;
  const auto finish = [&](int result, bool counts_failed) {
    if (counts_failed) stats.failed = stats.total - stats.loaded - stats.over_cap;
    stats.bytes = pinned_bytes;
    if (out != nullptr) *out = stats;
    return result;
  };
  std::vector<uint64_t> items;  // 1-based entry numbers
  uint64_t budget = 0;
  try {
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      budget = w.decode_budget;
      for (const auto& [number, d] : w.decodes)
        if (d.pinned) pinned_bytes += image_bytes(d);
      for (size_t i = 0; i < pack->entries.size(); ++i) {
        if (pack->entries[i].ambiguous) continue;
        ++stats.total;
        auto d = w.decodes.find(i + 1);
        if (d != w.decodes.end() && d->second.pinned) ++stats.loaded;
      }
      if (cap_bytes < pinned_bytes) return finish(-1, true);
      for (size_t i = 0; i < pack->entries.size(); ++i) {
        if (pack->entries[i].ambiguous) continue;
        auto d = w.decodes.find(i + 1);
        if (d == w.decodes.end() || !d->second.pinned) items.push_back(i + 1);
      }
    }
    std::vector<std::atomic<uint8_t>> status(items.size());
    std::vector<std::shared_ptr<Image>> results(items.size());
    const uint64_t remaining = cap_bytes - pinned_bytes;
    std::atomic<uint64_t> reserved{0};
    const uint32_t thread_limit = threads > 0 ? static_cast<uint32_t>(threads) : 1u;
    stats.worker_errors = static_cast<int32_t>(psx_texpreload::run(items.size(), thread_limit, [&](uint64_t i) {
      status[i].store(2);
      const std::string& path = pack->entries[items[i] - 1].path;
      std::vector<uint8_t> bytes;
      if (!texture_image_read_file(path, bytes)) return;
      TextureImageProbe probe;
      std::string error;
      if (!texture_image_probe(bytes.data(), bytes.size(), static_cast<size_t>(std::min<uint64_t>(budget, SIZE_MAX)),
                               probe, error))
        return;
      const uint64_t need = uint64_t(probe.width) * probe.height * 4;
      psx_texpreload::Reservation share(reserved, remaining, need);
      if (!share.taken) {
        status[i].store(3);
        return;
      }
      if (WorkerHook hook = g_decode_hook.load()) hook(path);
      std::shared_ptr<Image> image = decode_image(bytes, need);
      if (!image || image->rgba.size() != need) return;
      results[i] = std::move(image);
      share.keep = true;
      status[i].store(1);
    }));
    std::lock_guard<std::mutex> lock(w.mutex);
    try {
      for (size_t i = 0; i < items.size(); ++i) {
        const uint8_t s = status[i].load();
        if (s == 3) ++stats.over_cap;
        if (s != 1) continue;
        auto d = w.decodes.find(items[i]);
        if (d != w.decodes.end() && (d->second.pinned || d->second.state == kDecodeQueued ||
                                     d->second.state == kDecodeDecoding))
          continue;
        if (d == w.decodes.end()) d = w.decodes.emplace(items[i], Decode{}).first;
        Decode& record = d->second;
        if (record.state == kDecodeReady) w.decoded_bytes -= std::min(w.decoded_bytes, image_bytes(record));
        record.state = kDecodeReady;
        record.path = pack->entries[items[i] - 1].path;
        record.image = std::move(results[i]);
        record.last_use = ++w.tick;
        record.pinned = true;
        ++w.pinned_count;
        ++w.decoded_count;
        ++stats.loaded;
        pinned_bytes += image_bytes(record);
      }
    } catch (...) {
      return finish(-1, false);
    }
    return finish(stats.loaded == stats.total ? 1 : 0, true);
  } catch (...) {
    return finish(-1, false);
  }
}

}  // extern "C"
