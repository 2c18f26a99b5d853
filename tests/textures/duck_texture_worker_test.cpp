// The decode-and-dump worker of DuckStation-layout packs: on-demand decodes
// within the budget and the record bounds, leases, the preload, the order of
// dumps and decodes, and the one condition variable shared by the worker,
// producers and flushers (slow-writer seam). Also built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duck_fixtures.h"
#include "image_fixtures.h"
#include "worker_gate.h"
#include "textures/texture_image.h"

namespace fs = std::filesystem;
using ducktest::TempDir;
using texfix::Bytes;

namespace {

using texgate::close_gate;
using texgate::gate_log;
using texgate::open_gate;
using texgate::wait_inside;

void decode_hook(const std::string& path) { texgate::pass("decode " + fs::path(path).filename().string()); }
void dump_hook(const std::string& path) { texgate::pass("dump " + fs::path(path).filename().string()); }

// Polls a request until it is no longer pending (the worker has run).
int settle(DuckTexturePack* pack, uint64_t entry) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int r = 0;
  while ((r = duck_texture_pack_request_decode(pack, entry)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return r;
}

size_t records(DuckTexturePack* pack) {
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  return pack->worker.decodes.size();
}
bool has_record(DuckTexturePack* pack, uint64_t entry) {
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  return pack->worker.decodes.count(entry) != 0;
}
size_t queued(DuckTexturePack* pack) {
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  return pack->worker.decode_queue.size();
}

std::atomic<uint64_t> g_alloc_bytes{0};
void add_alloc_bytes(size_t bytes) { g_alloc_bytes.fetch_add(bytes); }

class DuckWorker : public ::testing::Test {
 protected:
  void TearDown() override {
    open_gate();
    ducktex::set_decode_hook_for_test(nullptr);
    ducktex::set_dump_write_hook_for_test(nullptr);
    texture_image_set_alloc_hook(nullptr);
  }
  // Entry files are named by texture hash 1, 2, ... in that order, so entry
  // number n is the n-th file added.
  void add(const Bytes& bytes, const char* extension = ".png") {
    const fs::path path = dir.path() / "replacements" / ducktest::p4_upload_name(++files, extension);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void add_png(uint32_t side, uint32_t seed = 0) { add(texfix::png_rgba(side, side, texfix::pattern_rgba(side, side, seed))); }
  DuckTexturePack* open(const std::string& config = "") {
    if (!config.empty()) ducktest::write_file(dir.path() / "config.yaml", config);
    opened.open(dir.path());
    EXPECT_EQ(opened.result, 1) << opened.error;
    return opened.pack;
  }
  TempDir dir;
  uint64_t files = 0;
  ducktest::Opened opened;
};

TEST_F(DuckWorker, RequestRefusalsAndFailedFiles) {
  add_png(4);
  add(Bytes{});                                 // 2: empty file
  add(texfix::png_header_only(4, 4, 60));       // 3: probes, does not decode
  add_png(4);
  DuckTexturePack* pack = open();
  ASSERT_EQ(opened.info.replacements, 4u);
  EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 1), -1);
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 0), -1);
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 5), -1);
  pack->entries[3].ambiguous = true;
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 4), -1);
  EXPECT_EQ(records(pack), 0u);

  for (uint64_t entry : {2u, 3u}) {
    EXPECT_EQ(duck_texture_pack_request_decode(pack, entry), 0) << entry;  // queued first
    EXPECT_EQ(settle(pack, entry), -1) << entry;
    EXPECT_EQ(duck_texture_pack_request_decode(pack, entry), -1) << entry;  // and stays failed
    DuckTexturePixels px{};
    px.width = 99;
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack, entry, &px), -1);
    EXPECT_EQ(px.width, 0u);
  }
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 1), 0);
  EXPECT_EQ(settle(pack, 1), 1);
  EXPECT_EQ(duck_texture_pack_acquire_decoded(pack, 1, nullptr), -1);
  DuckTexturePixels px{};
  EXPECT_EQ(duck_texture_pack_acquire_decoded(pack, 4, &px), 0);  // no record
  ASSERT_EQ(duck_texture_pack_acquire_decoded(pack, 1, &px), 1);
  EXPECT_EQ(px.width, 4u);
  EXPECT_EQ(px.stride, 16u);
  duck_texture_pixels_release(&px);
  EXPECT_EQ(px.lease, nullptr);
  duck_texture_pixels_release(nullptr);
  opened.refresh();
  EXPECT_EQ(opened.info.decoded_count, 1u);
  EXPECT_EQ(opened.info.decoded_bytes, 64u);
}

// A hook holds the worker: requests and acquisitions on the caller's thread
// answer at once; the 33rd outstanding request and a request over 512
// unpinned records that are all still pending are not queued.
TEST_F(DuckWorker, HeldWorkerNeverBlocksAndQueuesAreBounded) {
  for (int i = 0; i < 35; ++i) add_png(2, i);
  DuckTexturePack* pack = open();
  close_gate();
  ducktex::set_decode_hook_for_test(decode_hook);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 1), 0);
  wait_inside(1);  // the worker holds entry 1; the queue is empty again
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t e = 2; e <= 33; ++e) ASSERT_EQ(duck_texture_pack_request_decode(pack, e), 0) << e;
  EXPECT_EQ(queued(pack), 32u);
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 34), 0);  // the 33rd outstanding: not queued
  EXPECT_EQ(records(pack), 33u);
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 1), 0);  // decoding
  DuckTexturePixels px{};
  EXPECT_EQ(duck_texture_pack_acquire_decoded(pack, 1, &px), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // nothing waited on the gate

  {
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.decode_queue.clear();
    for (uint64_t e = 1000; pack->worker.decodes.size() < 512; ++e) pack->worker.decodes[e].path = "held";
  }
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 35), 0);
  EXPECT_EQ(records(pack), 512u);
  EXPECT_FALSE(has_record(pack, 35));
  open_gate();
  EXPECT_EQ(settle(pack, 1), 1);
  {
    // One failed record among them is dropped for a new request.
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.decodes[1000].state = ducktex::kDecodeFailed;
    pack->worker.decodes[1000].last_use = 0;
    for (uint64_t e = 1001; pack->worker.decodes.size() > 512; ++e) pack->worker.decodes.erase(e);
  }
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 35), 0);
  EXPECT_FALSE(has_record(pack, 1000));
  EXPECT_TRUE(has_record(pack, 35));
}

TEST_F(DuckWorker, BudgetEvictionAndLeases) {
  add_png(16, 1);  // 1024 bytes each
  add_png(16, 2);
  add_png(32, 3);  // 4096 bytes
  DuckTexturePack* pack = open();
  duck_texture_pack_set_decode_budget(pack, 8192);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 1), 0);
  ASSERT_EQ(settle(pack, 1), 1);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 2), 0);
  ASSERT_EQ(settle(pack, 2), 1);
  DuckTexturePixels held{};
  ASSERT_EQ(duck_texture_pack_acquire_decoded(pack, 1, &held), 1);
  const Bytes expected = texfix::pattern_rgba(16, 16, 1);

  // The budget drops below the image while it decodes: once done it is
  // larger than the whole budget and fails after evicting everything.
  close_gate();
  ducktex::set_decode_hook_for_test(decode_hook);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 3), 0);
  wait_inside(1);
  duck_texture_pack_set_decode_budget(pack, 2048);  // 1 and 2 still fit
  open_gate();
  EXPECT_EQ(settle(pack, 3), -1);
  opened.refresh();
  EXPECT_EQ(opened.info.evictions, 2u);
  EXPECT_EQ(opened.info.decoded_bytes, 0u);
  EXPECT_EQ(records(pack), 1u);
  // The lease taken before the eviction still reads the pixels.
  EXPECT_EQ(Bytes(held.rgba, held.rgba + 1024), expected);
  duck_texture_pixels_release(&held);

  // A lower budget evicts the least recently used first.
  duck_texture_pack_set_decode_budget(pack, 4096);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 1), 0);
  ASSERT_EQ(settle(pack, 1), 1);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 2), 0);
  ASSERT_EQ(settle(pack, 2), 1);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 1), 1);  // 1 used last
  duck_texture_pack_set_decode_budget(pack, 1024);
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 1), 1);
  DuckTexturePixels px{};
  EXPECT_EQ(duck_texture_pack_acquire_decoded(pack, 2, &px), 0);
  opened.refresh();
  EXPECT_EQ(opened.info.evictions, 3u);
}

TEST_F(DuckWorker, ZeroBudgetRefusesAllButPreloadedEntries) {
  add_png(4);
  add_png(4);
  DuckTexturePack* pack = open("MaxReplacementCacheVRAMUsage: 0\n");
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 1), -1);
  EXPECT_EQ(records(pack), 0u);

  TempDir other_dir;
  ducktest::Opened other;
  for (int i = 1; i <= 2; ++i)
    ducktest::write_file(other_dir.path() / "replacements" / ducktest::p4_upload_name(i),
                         [] {
                           const Bytes b = texfix::png_rgba(4, 4, texfix::pattern_rgba(4, 4));
                           return std::string(b.begin(), b.end());
                         }());
  other.open(other_dir.path());
  DuckTexturePreloadStats stats{};
  ASSERT_EQ(duck_texture_pack_preload(other.pack, 64, 2, &stats), 0);  // room for one
  EXPECT_EQ(stats.loaded, 1);
  EXPECT_EQ(stats.over_cap, 1);
  duck_texture_pack_set_decode_budget(other.pack, 0);
  const int first = duck_texture_pack_request_decode(other.pack, 1);
  const int second = duck_texture_pack_request_decode(other.pack, 2);
  EXPECT_EQ(first + second, 0);  // one preloaded (1), one refused (-1)
  EXPECT_TRUE((first == 1 && second == -1) || (first == -1 && second == 1));
}

TEST_F(DuckWorker, PreloadTable) {
  add_png(8, 1);                            // 1: 256 bytes
  add_png(8, 2);                            // 2
  add(texfix::png_header_only(8, 8, 80));   // 3: probes, fails to decode
  add_png(16, 4);                           // 4: 1024 bytes
  add_png(8, 5);                            // 5: ambiguous, skipped
  DuckTexturePack* pack = open();
  pack->entries[4].ambiguous = true;
  std::atomic<int> decodes{0};
  static std::atomic<int>* counter;
  counter = &decodes;
  ducktex::set_decode_hook_for_test([](const std::string&) { counter->fetch_add(1); });

  DuckTexturePreloadStats stats{};
  EXPECT_EQ(duck_texture_pack_preload(nullptr, 1 << 20, 4, &stats), -1);
  // Room for the three small ones, whichever order they reserve in; entry 4
  // is over the cap and never decoded.
  EXPECT_EQ(duck_texture_pack_preload(pack, 1023, 4, &stats), 0);
  EXPECT_EQ(stats.total, 4);
  EXPECT_EQ(stats.loaded, 2);
  EXPECT_EQ(stats.over_cap, 1);
  EXPECT_EQ(stats.failed, 1);
  EXPECT_EQ(stats.worker_errors, 0);
  EXPECT_EQ(stats.bytes, 512u);
  EXPECT_EQ(decodes.load(), 3);  // 1, 2 and the broken one
  EXPECT_EQ(duck_texture_pack_request_decode(pack, 1), 1);
  opened.refresh();
  EXPECT_EQ(opened.info.decoded_count, 2u);
  EXPECT_EQ(opened.info.decoded_bytes, 0u);  // pinned images are not counted

  // A cap below what is pinned: -1 and every unpinned entry failed.
  EXPECT_EQ(duck_texture_pack_preload(pack, 100, 4, &stats), -1);
  EXPECT_EQ(stats.total, 4);
  EXPECT_EQ(stats.loaded, 2);
  EXPECT_EQ(stats.failed, 2);
  EXPECT_EQ(stats.bytes, 512u);

  // A preload converts an unpinned ready record; pinned ones survive a zero budget.
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 4), 0);
  ASSERT_EQ(settle(pack, 4), 1);
  opened.refresh();
  EXPECT_EQ(opened.info.decoded_bytes, 1024u);
  EXPECT_EQ(duck_texture_pack_preload(pack, 1 << 20, 1, &stats), 0);
  EXPECT_EQ(stats.loaded, 3);
  EXPECT_EQ(stats.failed, 1);
  EXPECT_EQ(stats.bytes, 1536u);
  opened.refresh();
  EXPECT_EQ(opened.info.decoded_bytes, 0u);
  duck_texture_pack_set_decode_budget(pack, 0);
  for (uint64_t e : {1u, 2u, 4u}) EXPECT_EQ(duck_texture_pack_request_decode(pack, e), 1) << e;
  opened.refresh();
  EXPECT_EQ(opened.info.evictions, 0u);
}

TEST_F(DuckWorker, FormatsThroughTheWorker) {
  const Bytes rgba = texfix::pattern_rgba(8, 8, 7);
  Bytes flat(16 * 16 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 200;
    flat[i + 1] = 100;
    flat[i + 2] = 50;
    flat[i + 3] = 255;
  }
  add(texfix::png_rgba(8, 8, rgba));                         // 1
  add(texfix::jpeg_rgb(16, 16, flat), ".jpg");               // 2
  add(texfix::webp_lossless(8, 8, rgba), ".webp");           // 3
  add(texfix::webp_animated(8, 8), ".webp");                 // 4
  Bytes truncated = texfix::png_rgba(8, 8, rgba);
  truncated.resize(truncated.size() / 2);
  add(truncated);                                            // 5
  add(texfix::png_header_only(9000, 9000, 64));              // 6
  Bytes cut = texfix::png_rgba(8, 8, rgba);
  cut.resize(20);
  add(cut);                                                  // 7: truncated inside its header
  DuckTexturePack* pack = open();

  const auto pixels = [&](uint64_t entry) {
    EXPECT_EQ(duck_texture_pack_request_decode(pack, entry), 0);
    EXPECT_EQ(settle(pack, entry), 1) << entry;
    DuckTexturePixels px{};
    if (duck_texture_pack_acquire_decoded(pack, entry, &px) != 1) return Bytes{};
    Bytes out(px.rgba, px.rgba + size_t(px.stride) * px.height);
    duck_texture_pixels_release(&px);
    return out;
  };
  EXPECT_EQ(pixels(1), rgba);
  EXPECT_EQ(pixels(3), rgba);  // lossless with alpha
  const Bytes jpeg = pixels(2);
  ASSERT_EQ(jpeg.size(), flat.size());
  for (size_t i = 0; i < jpeg.size(); ++i) ASSERT_NEAR(jpeg[i], flat[i], 3) << i;

  texture_image_set_alloc_hook(add_alloc_bytes);
  for (uint64_t entry : {4u, 5u, 6u, 7u}) {
    g_alloc_bytes = 0;
    EXPECT_EQ(duck_texture_pack_request_decode(pack, entry), 0);
    EXPECT_EQ(settle(pack, entry), -1) << entry;
    // Refused before any pixel memory, but for the payload cut short, which
    // only its decode can find.
    if (entry != 5) EXPECT_EQ(g_alloc_bytes.load(), 0u) << entry;
    DuckTexturePixels px{};
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack, entry, &px), -1);
  }
}

// Dumps go before decodes: with both waiting, the dump is written first.
TEST_F(DuckWorker, DumpsGoBeforeDecodes) {
  add_png(4, 1);
  add_png(4, 2);
  DuckTexturePack* pack = open();
  close_gate();
  ducktex::set_decode_hook_for_test(decode_hook);
  ducktex::set_dump_write_hook_for_test(dump_hook);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 1), 0);
  wait_inside(1);
  ASSERT_EQ(duck_texture_pack_request_decode(pack, 2), 0);
  auto image = std::make_shared<ducktex::Image>();
  image->width = image->height = 1;
  image->rgba = {1, 2, 3, 4};
  {
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.dump_bytes += 4;
    pack->worker.dump_queue.push_back(ducktex::Dump{pack->dumps_dir / "queued.png", image});
  }
  pack->worker.cv.notify_all();
  open_gate();
  ASSERT_EQ(settle(pack, 2), 1);
  char error[128] = "";
  ASSERT_EQ(duck_texture_pack_flush_dumps(pack, error, sizeof error), 1) << error;
  const std::vector<std::string> log = gate_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "dump queued.png");
  EXPECT_EQ(log[2].rfind("decode ", 0), 0u);
  EXPECT_TRUE(fs::exists(pack->dumps_dir / "queued.png"));
}

// A slow writer: producers wait on a full queue and resume as it drains; a
// flush returns once the queue is empty and nothing is being written; a
// writer failing mid-queue wakes everyone with its error.
TEST_F(DuckWorker, SlowWriterBackPressureFlushAndFailure) {
  ducktest::TrackingPack p(dir.path().string(), 3, true);
  p->config.DumpC16Textures = 1;
  p->config.DumpTextureWidthThreshold = 1;
  p->config.DumpTextureHeightThreshold = 1;
  for (uint16_t i = 0; i < 12; ++i) {
    ASSERT_EQ(p.track(uint16_t(i * 16), 0, 16, 16), 1);
    ducktest::observe(*p, *p->sources.back(), ducktest::observation(ducktex::Rect{0, 0, 16, 16}, 2, p.vram));
  }
  close_gate();
  ducktex::set_dump_write_hook_for_test(dump_hook);
  std::atomic<int> finalised{0};
  std::thread producer([&] {
    for (auto& source : p->sources)
      if (ducktex::finalize_source(*p, *source, false)) finalised.fetch_add(1);
  });
  wait_inside(1);  // one job taken and held, eight more fill the queue
  for (int i = 0; i < 5000 && finalised.load() < 9; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(finalised.load(), 9);  // the tenth waits for room
  {
    std::lock_guard<std::mutex> lock(p->worker.mutex);
    EXPECT_EQ(p->worker.dump_queue.size(), 8u);
    EXPECT_TRUE(p->worker.writing);
  }
  open_gate();
  producer.join();
  EXPECT_EQ(finalised.load(), 12);
  char error[128] = "";
  ASSERT_EQ(duck_texture_pack_flush_dumps(p.pack, error, sizeof error), 1) << error;
  {
    std::lock_guard<std::mutex> lock(p->worker.mutex);
    EXPECT_TRUE(p->worker.dump_queue.empty());
    EXPECT_FALSE(p->worker.writing);
    EXPECT_EQ(p->worker.dump_bytes, 0u);
  }
  size_t written = 0;
  for (const auto& entry : fs::directory_iterator(p->dumps_dir)) written += entry.path().extension() == ".png";
  EXPECT_EQ(written, 12u);

  // Mid-queue failure: the dumps folder becomes a file while a job is held.
  for (uint16_t i = 0; i < 12; ++i) {
    ASSERT_EQ(p.track(uint16_t(i * 16), 64, 16, 16), 1);
    ducktest::observe(*p, *p->sources.back(), ducktest::observation(ducktex::Rect{0, 0, 16, 16}, 2, p.vram));
  }
  close_gate();
  std::atomic<int> failed{0};
  std::thread second([&] {
    for (auto& source : p->sources)
      if (source->pending && !ducktex::finalize_source(*p, *source, false)) failed.fetch_add(1);
  });
  wait_inside(1);
  fs::remove_all(p->dumps_dir);
  ducktest::write_file(p->dumps_dir, "not a folder");
  open_gate();
  second.join();
  EXPECT_GE(failed.load(), 1);
  EXPECT_EQ(duck_texture_pack_flush_dumps(p.pack, error, sizeof error), -1);
  EXPECT_EQ(std::string(error).rfind("cannot create texture dump directory: ", 0), 0u) << error;
  fs::remove(p->dumps_dir);
}

}  // namespace
