#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "image_fixtures.h"
#include "worker_gate.h"
#include "textures/hd_texture_pack.h"
#include "textures/hd_texture_pack_impl.h"
#include "textures/texture_preload.h"
#include "support/temp_path.h"

namespace fs = std::filesystem;

namespace {

using texgate::close_gate;
using texgate::open_gate;
using texgate::wait_inside;

void gate_hook(const std::string& path) { texgate::pass(path); }

class DecodeCachePack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_text = kelvantor::test::temp_path("kv_hddecode_XXXXXX");
    char *tmpl = tmpl_text.data();
    dir_ = mkdtemp(tmpl);
    hdtex::set_decode_hook_for_test(gate_hook);
  }
  void TearDown() override {
    open_gate();
    hd_texture_pack_destroy(pack_);
    hdtex::set_decode_hook_for_test(nullptr);
    fs::remove_all(dir_);
  }
  // Writes a w x h PNG for key (hash, 0).
  void png(uint32_t hash, uint32_t w, uint32_t h) {
    auto bytes = texfix::png_rgba(w, h, texfix::pattern_rgba(w, h, hash));
    write(hash, std::string(bytes.begin(), bytes.end()));
  }
  void write(uint32_t hash, const std::string& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "%x-0.png", hash);
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void open() {
    char error[128];
    ASSERT_EQ(hd_texture_pack_create(dir_.c_str(), &pack_, error, sizeof error), 1) << error;
  }
  // Requests until the key is ready or failed (the worker runs alone).
  int settle(uint32_t hash) {
    for (int i = 0; i < 20000; ++i) {
      const int r = hd_texture_pack_request_decode(pack_, hash, 0);
      if (r != 0) return r;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
  }
  fs::path dir_;
  HdTexturePack* pack_ = nullptr;
};

}  // namespace

TEST_F(DecodeCachePack, RequestsAcquiresAndFailures) {
  png(1, 8, 4);
  write(2, "not a png at all");
  write(3, "");
  // A small PNG declaring 4097 x 4097 (over the 64 MiB budget).
  auto huge = texfix::png_header_only(4097, 4097, 60);
  write(4, std::string(huge.begin(), huge.end()));
  png(5, 2, 2);
  std::ofstream(dir_ / "5-0.PNG") << "dup";  // ambiguous key 5-0
  open();

  HdTexturePixels px{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 0);  // never queues
  EXPECT_EQ(pack_->cache.decodes.size(), 0u);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 0);
  EXPECT_EQ(settle(1), 1);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 1);
  EXPECT_EQ(px.width, 8u);
  EXPECT_EQ(px.height, 4u);
  EXPECT_EQ(px.stride, 32u);
  const auto want = texfix::pattern_rgba(8, 4, 1);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), px.rgba));
  hd_texture_pixels_release(&px);
  EXPECT_EQ(px.lease, nullptr);
  hd_texture_pixels_release(&px);  // an empty record is harmless

  for (uint32_t bad : {2u, 3u, 4u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(settle(bad), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, bad, 0), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, bad, 0, &px), -1);
  }
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 5, 0), -1);   // ambiguous
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 99, 0), -1);  // no entry
  EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 0, &px), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, nullptr), -1);

  // Budget 0 evicts every unpinned image and refuses new keys unqueued.
  hd_texture_pack_set_decode_budget(pack_, 0);
  EXPECT_EQ(pack_->cache.used_bytes, 0u);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), -1);
  EXPECT_TRUE(pack_->cache.queue.empty());
}

TEST_F(DecodeCachePack, WorkerHeldMidDecodeNeverBlocksTheCaller) {
  for (uint32_t k = 1; k <= 40; ++k) png(k, 2, 2);
  open();
  close_gate();
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 0);
  wait_inside(1);  // the worker holds key 1 and sits in the hook
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t k = 2; k <= 33; ++k) EXPECT_EQ(hd_texture_pack_request_decode(pack_, k, 0), 0);
  EXPECT_EQ(pack_->cache.queue.size(), 32u);
  // The 33rd waiting request returns 0 and creates no record.
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 34, 0), 0);
  EXPECT_EQ(pack_->cache.decodes.count(hdtex::make_key(34, 0)), 0u);
  HdTexturePixels px{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 0);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  open_gate();
  EXPECT_EQ(settle(1), 1);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 1);
  EXPECT_EQ(px.width, 2u);
  // After the worker took keys, the refused request queues.
  EXPECT_EQ(settle(34), 1);
  // Destroy the pack with decodes pending; the lease still reads its pixels.
  close_gate();
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 35, 0), 0);
  wait_inside(1);
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open_gate();
  });
  hd_texture_pack_destroy(pack_);  // joins the worker once the hook lets go
  pack_ = nullptr;
  opener.join();
  const auto want = texfix::pattern_rgba(2, 2, 1);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), px.rgba));
  hd_texture_pixels_release(&px);
}

TEST_F(DecodeCachePack, LeastRecentlyUsedEviction) {
  // 1024 x 1024 RGBA = 4 MiB each; budget 12 MiB.
  for (uint32_t k = 1; k <= 4; ++k) png(k, 1024, 1024);
  open();
  hd_texture_pack_set_decode_budget(pack_, 12u << 20);
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_EQ(settle(k), 1);
  HdTexturePixels lease1{};
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &lease1), 1);  // renews 1: 2 is now the oldest
  ASSERT_EQ(settle(4), 1);
  EXPECT_EQ(pack_->cache.decodes.count(hdtex::make_key(2, 0)), 0u);
  EXPECT_EQ(pack_->cache.used_bytes, 12u << 20);
  HdTexturePixels px{};
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 2, 0, &px), 0);  // evicted: may be requested again
  // Shrinking the budget evicts 3 (then 1); the lease on 1 still reads.
  hd_texture_pack_set_decode_budget(pack_, 4u << 20);
  EXPECT_EQ(pack_->cache.used_bytes, 4u << 20);
  EXPECT_EQ(pack_->cache.decodes.count(hdtex::make_key(4, 0)), 1u);
  const auto want = texfix::pattern_rgba(1024, 1024, 1);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), lease1.rgba));
  hd_texture_pixels_release(&lease1);
  // An image larger than the budget fails.
  hd_texture_pack_set_decode_budget(pack_, (4u << 20) - 1);
  EXPECT_EQ(settle(2), -1);
}

TEST_F(DecodeCachePack, PreloadPinsWithinTheCap) {
  png(1, 512, 512);  // 1 MiB
  png(2, 16, 16);
  png(3, 16, 16);
  write(4, "broken");
  open();
  HdTexturePreloadStats s{};
  EXPECT_EQ(hd_texture_pack_preload(pack_, 64 * 1024, 4, &s), 0);
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(s.loaded, 2);
  EXPECT_EQ(s.over_cap, 1);
  EXPECT_EQ(s.failed, 1);
  EXPECT_EQ(s.bytes, 2u * 16 * 16 * 4);
  HdTexturePixels px{};
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 2, 0, &px), 1);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(pack_->cache.used_bytes, 0u);  // pinned images are outside the budget
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 2, 0), 1);

  // Everything pinned already: no decoding at all.
  fs::remove(dir_ / "4-0.png");
  hd_texture_pack_destroy(pack_);
  pack_ = nullptr;
  open();
  ASSERT_EQ(hd_texture_pack_preload(pack_, 8u << 20, 2, &s), 1);
  EXPECT_EQ(s.total, 3);
  EXPECT_EQ(s.loaded, 3);
  EXPECT_EQ(s.failed, 0);
  EXPECT_EQ(s.bytes, (1u << 20) + 2u * 16 * 16 * 4);
  close_gate();  // any decode would now block forever
  EXPECT_EQ(hd_texture_pack_preload(pack_, 8u << 20, 2, &s), 1);
  EXPECT_EQ(s.loaded, 3);
  EXPECT_EQ(s.total, 3);
  open_gate();
  // Pinned bytes over a smaller cap: -1 with the counts.
  EXPECT_EQ(hd_texture_pack_preload(pack_, 1024, 2, &s), -1);
  EXPECT_EQ(s.loaded, 3);
  EXPECT_EQ(hd_texture_pack_preload(nullptr, 1024, 2, &s), -1);
}

TEST_F(DecodeCachePack, PreloadOfOnlyAmbiguousEntries) {
  png(7, 2, 2);
  std::ofstream(dir_ / "07-0.png") << "x";
  open();
  HdTexturePreloadStats s{};
  EXPECT_EQ(hd_texture_pack_preload(pack_, 1 << 20, 4, &s), 1);
  EXPECT_EQ(s.total, 0);
}

TEST(TexturePreloadPool, ThreadsItemsAndErrors) {
  struct Row {
    unsigned hw;
    uint32_t limit;
    uint64_t count;
    uint32_t started;
  } rows[] = {{8, 4, 100, 3}, {8, 1, 100, 0}, {8, 4, 1, 0}, {0, 4, 100, 0}, {2, 8, 100, 1}, {8, 0, 10, 0},
              {8, 8, 3, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.hw) + " hw, limit " + std::to_string(row.limit));
    psx_texpreload::set_hardware_concurrency_for_test(row.hw == 0 ? 1 : row.hw);
    std::vector<std::atomic<int>> calls(row.count);
    const uint64_t errors = psx_texpreload::run(row.count, row.limit, [&](uint64_t i) {
      calls[i].fetch_add(1);
      if (i % 7 == 3) throw std::runtime_error("item failed");
    });
    EXPECT_EQ(psx_texpreload::last_started_threads(), row.started);
    uint64_t expect_errors = 0;
    for (uint64_t i = 0; i < row.count; ++i) {
      EXPECT_EQ(calls[i].load(), 1) << i;
      expect_errors += i % 7 == 3;
    }
    EXPECT_EQ(errors, expect_errors);
  }
  psx_texpreload::set_hardware_concurrency_for_test(0);
}
