// Captured sources of DuckStation-layout packs: the byte budget and eviction,
// finalisation into named dump jobs (regions, palettes, thresholds, alpha)
// and the VRAM copy bracket. No dump thread runs here: the jobs are read back
// from the worker's queue, which stays under its 8-job bound.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "duck_fixtures.h"

using ducktest::dump_key;
using ducktest::observation;
using ducktest::observe;
using ducktest::TrackingPack;
using ducktex::Rect;
using ducktex::take_queued_dumps_for_test;

namespace {

std::shared_ptr<ducktex::Source> source_at(DuckTexturePack& pack, uint32_t x, uint32_t y) {
  for (const auto& s : pack.sources)
    if (s->rect.x == x && s->rect.y == y) return s;
  return nullptr;
}

}  // namespace

TEST(DuckTextureSources, CaptureOverTheBudgetFailsAndEvictsNothing) {
  TrackingPack p;
  p->source_budget = 4096;
  ASSERT_EQ(p.track(0, 0, 32, 32), 1);  // 2048 bytes
  ASSERT_EQ(p.track(64, 0, 64, 33), 0);  // 4224 bytes: more than the whole budget
  EXPECT_EQ(p->error, "upload snapshot exceeds bounded authoring budget");
  EXPECT_EQ(p->sources.size(), 1u);
  EXPECT_EQ(p->uploads.size(), 1u);
  EXPECT_EQ(p->source_bytes, 2048u);
  // Even with nothing held the budget text comes back.
  TrackingPack empty;
  empty->source_budget = 0;
  EXPECT_EQ(empty.track(0, 0, 1, 1), 0);
  EXPECT_EQ(empty->error, "upload snapshot exceeds bounded authoring budget");
  EXPECT_TRUE(empty->sources.empty());
}

TEST(DuckTextureSources, EvictionFinalisesTheOldestFirst) {
  TrackingPack p;
  p->source_budget = 3 * 2048;
  for (uint16_t i = 0; i < 3; ++i) {
    ASSERT_EQ(p.track(uint16_t(i * 64), 0, 32, 32), 1);
    observe(*p, *source_at(*p, i * 64, 0), observation(Rect{0, 0, 32, 32}, 2, p.vram));
  }
  p->config.DumpC16Textures = 1;
  EXPECT_EQ(p->pending_observations, 3u);
  ASSERT_EQ(p.track(256, 0, 32, 32), 1);  // evicts the first only
  auto jobs = take_queued_dumps_for_test(*p);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(dump_key(jobs[0]).texture_hash, duck_texture_hash_rect(p.vram.data(), p.vram.size(), 0, 0, 32, 32));
  EXPECT_EQ(source_at(*p, 0, 0), nullptr);
  ASSERT_EQ(p->uploads.size(), 3u);
  EXPECT_EQ(p->uploads[0].rect.x, 64u);
  EXPECT_EQ(p->pending_observations, 2u);
  ASSERT_EQ(p.track(512, 0, 64, 32), 1);  // 4096 bytes: the next two go, oldest first
  jobs = take_queued_dumps_for_test(*p);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(dump_key(jobs[0]).texture_hash, duck_texture_hash_rect(p.vram.data(), p.vram.size(), 64, 0, 32, 32));
  EXPECT_EQ(dump_key(jobs[1]).texture_hash, duck_texture_hash_rect(p.vram.data(), p.vram.size(), 128, 0, 32, 32));
  EXPECT_EQ(jobs[0].path.parent_path(), p->dumps_dir);
  EXPECT_EQ(p->source_bytes, 2048u + 4096u);
  EXPECT_EQ(p->dumps_queued, 3u);
  ASSERT_EQ(p->uploads.size(), 2u);
  EXPECT_EQ(p->uploads[0].rect.x, 256u);
}

TEST(DuckTextureSources, FullTexturePagesNameTheWholePage) {
  TrackingPack p;
  p->config.DumpFullTexturePages = 1;
  auto page = ducktex::capture_source(*p, Rect{128, 0, 64, 256}, p.vram.data(), 1);
  ASSERT_TRUE(page);
  p->page_sources.push_back(ducktex::PageSource{page, 0, 0, 480});
  observe(*p, *page, observation(Rect{4, 8, 8, 16}, 0, p.vram, 0, 480));
  observe(*p, *page, observation(Rect{0, 0, 16, 16}, 0, p.vram, 16, 480));
  observe(*p, *page, observation(Rect{20, 20, 4, 16}, 0, p.vram, 0, 480));  // palette of the first
  ASSERT_TRUE(ducktex::finalize_source(*p, *page, false));
  auto jobs = take_queued_dumps_for_test(*p);
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) {
    const DuckTextureKey k = dump_key(job);
    EXPECT_EQ(k.kind, 1);
    EXPECT_EQ(k.offset_x, 0);
    EXPECT_EQ(k.offset_y, 0);
    EXPECT_EQ(k.width, 256);
    EXPECT_EQ(k.height, 256);
    EXPECT_EQ(k.texture_hash, duck_texture_hash_rect(p.vram.data(), p.vram.size(), 128, 0, 64, 256));
    EXPECT_EQ(job.image->width, 256u);
    EXPECT_EQ(job.image->rgba.size(), 256u * 256 * 4);
  }
  EXPECT_NE(dump_key(jobs[0]).palette_hash, dump_key(jobs[1]).palette_hash);
  EXPECT_TRUE(page->observations.empty());
  EXPECT_FALSE(page->pending);
  EXPECT_EQ(p->pending_observations, 0u);

  // Without the option a page observation names its own region, hashed alone.
  p->config.DumpFullTexturePages = 0;
  observe(*p, *page, observation(Rect{4, 8, 8, 16}, 0, p.vram, 32, 480));
  ASSERT_TRUE(ducktex::finalize_source(*p, *page, true));  // a checkpoint keeps the observation
  jobs = take_queued_dumps_for_test(*p);
  ASSERT_EQ(jobs.size(), 1u);
  const DuckTextureKey k = dump_key(jobs[0]);
  EXPECT_EQ(k.offset_x, 16);
  EXPECT_EQ(k.offset_y, 8);
  EXPECT_EQ(k.width, 32);
  EXPECT_EQ(k.texture_hash, duck_texture_hash_rect(p.vram.data(), p.vram.size(), 128 + 4, 8, 8, 16));
  EXPECT_EQ(page->observations.size(), 1u);
  EXPECT_FALSE(page->pending);
  ASSERT_TRUE(ducktex::finalize_source(*p, *page, false));  // already queued: skipped through the history
  EXPECT_TRUE(take_queued_dumps_for_test(*p).empty());
}

TEST(DuckTextureSources, ReducePaletteRangeHashesTheFirstEntriesFromZero) {
  for (const bool reduce : {true, false}) {
    SCOPED_TRACE(reduce);
    TrackingPack p;
    p->config.ReducePaletteRange = reduce ? 1 : 0;
    // 4 words x 16 rows whose nibbles are only 3..7.
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 4; ++x)
        p.vram[y * 1024 + x] = (x + y) % 2 ? 0x7654 : 0x3456;
    ASSERT_EQ(p.track(0, 0, 4, 16), 1);
    const auto o = observation(Rect{0, 0, 4, 16}, 0, p.vram, 64, 480);
    observe(*p, *p->sources.front(), o);
    ASSERT_TRUE(ducktex::finalize_source(*p, *p->sources.front(), false));
    auto jobs = take_queued_dumps_for_test(*p);
    ASSERT_EQ(jobs.size(), 1u);
    const DuckTextureKey k = dump_key(jobs[0]);
    if (reduce) {
      EXPECT_EQ(k.palette_min, 3);
      EXPECT_EQ(k.palette_max, 7);
      EXPECT_EQ(k.palette_hash, duck_texture_hash_words_le(o.palette.data(), 5));
    } else {
      EXPECT_EQ(k.palette_min, 0);
      EXPECT_EQ(k.palette_max, 15);
      EXPECT_EQ(k.palette_hash, o.palette_hash);
      EXPECT_EQ(k.palette_hash, duck_texture_hash_words_le(&p.vram[480 * 1024 + 64], 16));
    }
  }
}

TEST(DuckTextureSources, SkipsAndThresholds) {
  struct Row {
    const char* what;
    Rect region;
    uint8_t format;
    bool c16;
    uint16_t width_threshold;
    size_t jobs;
  } rows[] = {
      {"15-bit, C16 off", Rect{0, 0, 16, 16}, 2, false, 16, 0},
      {"15-bit, C16 on", Rect{0, 0, 16, 16}, 2, true, 16, 1},
      {"4-bit, 12 texels", Rect{0, 0, 3, 16}, 0, false, 16, 0},
      {"4-bit, 16 texels", Rect{0, 0, 4, 16}, 0, false, 16, 1},
      {"8-bit, 15 rows", Rect{0, 1, 8, 15}, 1, false, 16, 0},
      {"8-bit, threshold 0", Rect{0, 0, 1, 16}, 1, false, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TrackingPack p;
    p->config.DumpC16Textures = row.c16 ? 1 : 0;
    p->config.DumpTextureWidthThreshold = row.width_threshold;
    ASSERT_EQ(p.track(0, 0, 16, 16), 1);
    observe(*p, *p->sources.front(), observation(row.region, row.format, p.vram));
    EXPECT_TRUE(ducktex::finalize_source(*p, *p->sources.front(), false));
    EXPECT_EQ(take_queued_dumps_for_test(*p).size(), row.jobs);
    EXPECT_TRUE(p->sources.front()->observations.empty());
  }
}

TEST(DuckTextureSources, AlphaAndColours) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force);
    TrackingPack p;
    p->config.DumpC16Textures = 1;
    p->config.DumpTextureForceAlphaChannel = force ? 1 : 0;
    const uint16_t words[4] = {0x0000, 0x8001, 0x7FFF, 0x001F};
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) p.vram[y * 1024 + x] = words[(x + y) % 4];
    ASSERT_EQ(p.track(0, 0, 16, 16), 1);
    observe(*p, *p->sources.front(), observation(Rect{0, 0, 16, 16}, 2, p.vram, 0, 0, true));
    ASSERT_TRUE(ducktex::finalize_source(*p, *p->sources.front(), false));
    auto jobs = take_queued_dumps_for_test(*p);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(dump_key(jobs[0]).st_flag, force ? 0 : 1);
    const uint8_t* px = jobs[0].image->rgba.data();
    const uint8_t expect[4][4] = {
        {0, 0, 0, uint8_t(force ? 255 : 0)},
        {8, 0, 0, uint8_t(force ? 255 : 143)},
        {255, 255, 255, 255},
        {255, 0, 0, 255},
    };
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(px[i * 4 + c], expect[i][c]) << i << "," << c;
  }
  // Without semi-transparency bit 15 keeps alpha 255.
  TrackingPack p;
  p->config.DumpC16Textures = 1;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) p.vram[y * 1024 + x] = 0x8001;
  ASSERT_EQ(p.track(0, 0, 16, 16), 1);
  observe(*p, *p->sources.front(), observation(Rect{0, 0, 16, 16}, 2, p.vram));
  ASSERT_TRUE(ducktex::finalize_source(*p, *p->sources.front(), false));
  auto jobs = take_queued_dumps_for_test(*p);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].image->rgba[3], 255);
}

TEST(DuckTextureSources, IndexedImagesReadThePalette) {
  TrackingPack p;
  p->config.ReducePaletteRange = 0;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 8; ++x) p.vram[y * 1024 + x] = static_cast<uint16_t>((x * 4 + y) * 0x0101 + 0x0100);
  ASSERT_EQ(p.track(0, 0, 8, 16), 1);
  const auto o = observation(Rect{0, 0, 8, 16}, 1, p.vram, 256, 300);
  observe(*p, *p->sources.front(), o);
  ASSERT_TRUE(ducktex::finalize_source(*p, *p->sources.front(), false));
  auto jobs = take_queued_dumps_for_test(*p);
  ASSERT_EQ(jobs.size(), 1u);
  const auto& img = *jobs[0].image;
  ASSERT_EQ(img.width, 16u);
  for (uint32_t ty = 0; ty < 16; ++ty)
    for (uint32_t tx = 0; tx < 16; ++tx) {
      const uint16_t word = p.vram[ty * 1024 + (tx >> 1)];
      const uint16_t colour = o.palette[(word >> ((tx & 1) * 8)) & 255];
      const uint8_t* px = &img.rgba[(ty * 16 + tx) * 4];
      ASSERT_EQ(px[0], ((colour & 31) * 255 + 15) / 31) << tx << "," << ty;
      ASSERT_EQ(px[2], (((colour >> 10) & 31) * 255 + 15) / 31);
    }
}

TEST(DuckTextureSources, WorkerErrorKeepsTheObservations) {
  TrackingPack p;
  p->config.DumpC16Textures = 1;
  ASSERT_EQ(p.track(0, 0, 16, 16), 1);
  observe(*p, *p->sources.front(), observation(Rect{0, 0, 16, 16}, 2, p.vram));
  ducktex::set_worker_error_for_test(*p, "cannot write texture dump");
  EXPECT_FALSE(ducktex::finalize_source(*p, *p->sources.front(), false));
  EXPECT_EQ(p->error, "cannot write texture dump");
  EXPECT_EQ(p->sources.front()->observations.size(), 1u);
  EXPECT_TRUE(p->sources.front()->pending);
  EXPECT_TRUE(take_queued_dumps_for_test(*p).empty());
  ducktex::set_worker_error_for_test(*p, "");
}

TEST(DuckTextureCopyBracket, RefusalsAndPlainCopies) {
  TrackingPack p;
  ASSERT_EQ(p.track(0, 0, 64, 64), 1);
  const uint64_t start = p->revision;
  // Zero width: refused, nothing to invalidate at the destination.
  EXPECT_EQ(duck_texture_pack_begin_copy(p.pack, 512, 0, 8, 8, 0, 4, p.vram.data(), p.vram.size()), 0);
  EXPECT_EQ(p->uploads.size(), 1u);
  EXPECT_EQ(p->revision, start);
  EXPECT_EQ(duck_texture_pack_end_copy(p.pack, p.vram.data(), p.vram.size()), 0);  // nothing pending
  EXPECT_EQ(p->revision, start);
  // A destination reaching past x 1024 is refused and still invalidated (wrapping onto the upload).
  EXPECT_EQ(duck_texture_pack_begin_copy(p.pack, 0, 100, 1020, 0, 8, 4, p.vram.data(), p.vram.size()), 0);
  EXPECT_TRUE(p->uploads.empty());
  EXPECT_EQ(p->revision, start + 1);
  EXPECT_FALSE(p->copy_pending);
  EXPECT_EQ(duck_texture_pack_begin_copy(p.pack, 0, 0, 0, 510, 4, 4, p.vram.data(), p.vram.size()), 0);
  EXPECT_EQ(duck_texture_pack_begin_copy(p.pack, 0, 0, 8, 8, 4, 4, p.vram.data(), 1000), 0);
  EXPECT_EQ(duck_texture_pack_begin_copy(nullptr, 0, 0, 8, 8, 4, 4, p.vram.data(), p.vram.size()), 0);

  // Without ConvertCopiesToWrites a copy into an upload only drops it.
  ASSERT_EQ(p.track(0, 0, 64, 64), 1);
  const uint64_t before = p->revision;
  EXPECT_EQ(duck_texture_pack_begin_copy(p.pack, 512, 0, 8, 8, 16, 16, p.vram.data(), p.vram.size()), 1);
  EXPECT_TRUE(p->uploads.empty());
  EXPECT_EQ(duck_texture_pack_end_copy(p.pack, p.vram.data(), p.vram.size()), 1);
  EXPECT_TRUE(p->uploads.empty());
  EXPECT_EQ(p->revision, before + 2);
  EXPECT_EQ(duck_texture_pack_end_copy(p.pack, p.vram.data(), p.vram.size()), 0);
}

TEST(DuckTextureCopyBracket, ConvertCopiesToWrites) {
  TrackingPack p;
  p->config.ConvertCopiesToWrites = 1;
  p->config.MaxVRAMWriteSplits = 1;
  p->config.DumpC16Textures = 1;
  ASSERT_EQ(p.track(0, 0, 64, 64), 1);     // the copy lands inside this one
  ASSERT_EQ(p.track(100, 0, 32, 32), 1);   // and only overlaps this one
  auto inner = p->uploads[0].source;
  auto partial = p->uploads[1].source;
  observe(*p, *partial, observation(Rect{0, 0, 16, 16}, 2, p.vram));
  const uint64_t start = p->revision;

  // Copy 16 x 16 words from (512, 0) to (8, 8): inside the first upload.
  ASSERT_EQ(duck_texture_pack_begin_copy(p.pack, 512, 0, 8, 8, 16, 16, p.vram.data(), p.vram.size()), 1);
  ASSERT_EQ(p->uploads.size(), 1u);
  EXPECT_EQ(p->uploads[0].source, partial);
  EXPECT_EQ(p->revision, start);  // nothing tracked was left at the destination
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) p.vram[(8 + y) * 1024 + 8 + x] = p.vram[y * 1024 + 512 + x];
  ASSERT_EQ(duck_texture_pack_end_copy(p.pack, p.vram.data(), p.vram.size()), 1);
  EXPECT_EQ(p->revision, start + 1);
  ASSERT_EQ(p->uploads.size(), 2u);
  const auto& fresh = p->uploads[1];
  EXPECT_NE(fresh.source, inner);
  EXPECT_EQ(fresh.rect.width, 64u);
  EXPECT_EQ(fresh.splits, 0u);
  EXPECT_EQ(fresh.source->hash, duck_texture_hash_rect(p.vram.data(), p.vram.size(), 0, 0, 64, 64));
  EXPECT_NE(fresh.source->hash, inner->hash);
  // The replaced capture is no longer referred to; it stays counted until a
  // change of tracking retires it.
  EXPECT_EQ(p->source_bytes, 32u * 32 * 2 + 2 * 64u * 64 * 2);
  ASSERT_EQ(p->sources.size(), 3u);
  EXPECT_EQ(p->sources[0], inner);

  // A copy that only overlaps an upload finalises it; the upload stays, cut around the copy.
  ASSERT_EQ(duck_texture_pack_begin_copy(p.pack, 512, 0, 120, 16, 32, 8, p.vram.data(), p.vram.size()), 1);
  auto jobs = take_queued_dumps_for_test(*p);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(partial->observations.empty());
  size_t pieces = 0;
  for (const auto& u : p->uploads)
    if (u.source == partial) {
      ++pieces;
      EXPECT_EQ(u.splits, 1u);
    }
  EXPECT_EQ(pieces, 3u);  // above, below and left of the copied rows
  // That change of tracking retired the replaced capture.
  EXPECT_EQ(p->sources.size(), 2u);
  EXPECT_EQ(p->source_bytes, 32u * 32 * 2 + 64u * 64 * 2);
  EXPECT_EQ(duck_texture_pack_end_copy(p.pack, p.vram.data(), p.vram.size()), 1);
}

// Until a pack has a dump writer, a flush that leaves jobs queued says so
// instead of waiting for ever; destruction never blocks either.
TEST(DuckTextureSources, FlushWithoutAWriterFails) {
  auto p = std::make_unique<TrackingPack>();
  (*p)->config.DumpC16Textures = 1;
  ASSERT_EQ(p->track(0, 0, 16, 16), 1);
  observe(**p, *(*p)->sources.front(), observation(Rect{0, 0, 16, 16}, 2, p->vram));
  char error[128] = "";
  EXPECT_EQ(duck_texture_pack_flush_dumps(p->pack, error, sizeof error), -1);
  EXPECT_STREQ(error, "texture dump worker is not running");
  EXPECT_EQ((*p)->dumps_queued, 1u);
  DuckTexturePackInfo info{};
  duck_texture_pack_get_info(p->pack, &info);
  EXPECT_EQ(info.dumps_queued, 1u);
  EXPECT_EQ(info.pending_sources, 0u);
  // Eight jobs fill the queue; the ninth fails rather than blocks.
  for (uint16_t i = 1; i < 9; ++i) {
    ASSERT_EQ(p->track(uint16_t(i * 16), 0, 16, 16), 1);
    observe(**p, *(*p)->sources.back(), observation(Rect{0, 0, 16, 16}, 2, p->vram));
    EXPECT_EQ(ducktex::finalize_source(**p, *(*p)->sources.back(), false), i < 8) << i;
  }
  EXPECT_EQ((*p)->error, "texture dump worker is not running");
  EXPECT_EQ(take_queued_dumps_for_test(**p).size(), 8u);
  p.reset();  // destroys with an observation still held
}
