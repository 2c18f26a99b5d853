// VRAM tracking of DuckStation-layout packs: recording, merging and cutting
// uploads, invalidation and its revision, reset, and carrying tracked state
// into a reloaded pack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duck_fixtures.h"

using ducktest::observation;
using ducktest::observe;
using ducktest::TrackingPack;
using ducktex::Rect;
using ducktex::take_queued_dumps_for_test;

namespace {

struct Step {
  const char* what;
  enum { kTrack, kInvalidate, kDraw } action;
  uint16_t x, y, w, h;
  int result;  // for kTrack
  std::vector<Rect> uploads;
  std::vector<uint32_t> splits;
  uint64_t revision_delta;
};

void run_steps(TrackingPack& p, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const uint64_t before = duck_texture_pack_revision(p.pack);
    if (step.action == Step::kTrack) {
      EXPECT_EQ(p.track(step.x, step.y, step.w, step.h), step.result);
    } else if (step.action == Step::kInvalidate) {
      duck_texture_pack_invalidate(p.pack, step.x, step.y, step.w, step.h);
    } else {
      p->uploads.back().source->drawn = true;
    }
    EXPECT_EQ(duck_texture_pack_revision(p.pack), before + step.revision_delta);
    ASSERT_EQ(p->uploads.size(), step.uploads.size());
    for (size_t i = 0; i < step.uploads.size(); ++i) {
      const Rect& got = p->uploads[i].rect;
      const Rect& want = step.uploads[i];
      EXPECT_TRUE(got.x == want.x && got.y == want.y && got.width == want.width && got.height == want.height)
          << "upload " << i << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
      if (!step.splits.empty()) {
        EXPECT_EQ(p->uploads[i].splits, step.splits[i]) << "upload " << i;
      }
    }
    // Every tracked rectangle lies inside its source's snapshot.
    for (const auto& u : p->uploads) {
      const Rect& s = u.source->rect;
      EXPECT_TRUE(u.rect.x >= s.x && u.rect.y >= s.y && u.rect.x + u.rect.width <= s.x + s.width &&
                  u.rect.y + u.rect.height <= s.y + s.height);
    }
  }
}

}  // namespace

TEST(DuckTextureTracking, DefaultSplitsDropWholeUploads) {
  TrackingPack p;
  run_steps(p, {
                   {"left edge", Step::kTrack, 0, 0, 8, 8, 1, {{0, 0, 8, 8}}, {0}, 0},
                   {"right edge", Step::kTrack, 1000, 0, 24, 8, 1, {{0, 0, 8, 8}, {1000, 0, 24, 8}}, {}, 0},
                   // x 1000 + 30 wraps: 24 words at 1000 and 6 at 0; both uploads go and nothing is tracked.
                   {"wrapping upload", Step::kTrack, 1000, 0, 30, 8, 0, {}, {}, 1},
                   {"fresh", Step::kTrack, 64, 64, 64, 64, 1, {{64, 64, 64, 64}}, {0}, 0},
                   {"a write elsewhere", Step::kInvalidate, 0, 0, 64, 64, 0, {{64, 64, 64, 64}}, {}, 0},
                   {"one word", Step::kInvalidate, 127, 127, 1, 1, 0, {}, {}, 1},
                   {"nothing left", Step::kInvalidate, 127, 127, 1, 1, 0, {}, {}, 0},
               });
  EXPECT_TRUE(p->sources.empty());  // retired with their uploads
  EXPECT_EQ(p->source_bytes, 0u);
}

TEST(DuckTextureTracking, SplitsCutIntoPieces) {
  TrackingPack p;
  p->config.MaxVRAMWriteSplits = 1;
  run_steps(p, {
                   {"upload", Step::kTrack, 0, 0, 64, 64, 1, {{0, 0, 64, 64}}, {0}, 0},
                   {"middle write",
                    Step::kInvalidate,
                    16,
                    16,
                    8,
                    8,
                    0,
                    {{0, 0, 64, 16}, {0, 24, 64, 40}, {0, 16, 16, 8}, {24, 16, 40, 8}},
                    {1, 1, 1, 1},
                    1},
                   {"second write hits the bottom piece",
                    Step::kInvalidate,
                    30,
                    40,
                    2,
                    2,
                    0,
                    {{0, 0, 64, 16}, {0, 16, 16, 8}, {24, 16, 40, 8}},
                    {1, 1, 1},
                    1},
                   {"covering write", Step::kTrack, 200, 0, 32, 32, 1, {{0, 0, 64, 16}, {0, 16, 16, 8}, {24, 16, 40, 8}, {200, 0, 32, 32}}, {}, 0},
                   {"whole upload covered", Step::kInvalidate, 190, 0, 64, 40, 0, {{0, 0, 64, 16}, {0, 16, 16, 8}, {24, 16, 40, 8}}, {}, 1},
               });
  // The pieces still share the first capture.
  ASSERT_EQ(p->sources.size(), 1u);
  for (const auto& u : p->uploads) EXPECT_EQ(u.source, p->sources.front());
}

TEST(DuckTextureTracking, CoalescingUploads) {
  TrackingPack p;
  p->config.MaxVRAMWriteCoalesceHeight = 8;
  p->config.MaxVRAMWriteCoalesceWidth = 16;
  run_steps(p, {
                   {"row 0", Step::kTrack, 0, 0, 64, 8, 1, {{0, 0, 64, 8}}, {}, 0},
                   {"row 8", Step::kTrack, 0, 8, 64, 8, 1, {{0, 0, 64, 16}}, {}, 0},
                   {"row 16", Step::kTrack, 0, 16, 64, 8, 1, {{0, 0, 64, 24}}, {0}, 0},
                   {"9 rows below", Step::kTrack, 0, 24, 64, 9, 1, {{0, 0, 64, 24}, {0, 24, 64, 9}}, {}, 0},
                   {"beside, 16 wide", Step::kTrack, 64, 24, 16, 9, 1, {{0, 0, 64, 24}, {0, 24, 80, 9}}, {}, 0},
                   {"drawn", Step::kDraw, 0, 0, 0, 0, 0, {{0, 0, 64, 24}, {0, 24, 80, 9}}, {}, 0},
                   {"after a draw", Step::kTrack, 80, 24, 16, 9, 1, {{0, 0, 64, 24}, {0, 24, 80, 9}, {80, 24, 16, 9}}, {}, 0},
               });
  // The merged capture is one snapshot of the whole rectangle; the parts were retired.
  EXPECT_EQ(p->uploads[0].source->hash, duck_texture_hash_rect(p.vram.data(), p.vram.size(), 0, 0, 64, 24));
  EXPECT_EQ(p->sources.size(), 3u);
  EXPECT_EQ(p->source_bytes, (64u * 24 + 80u * 9 + 16u * 9) * 2);
}

TEST(DuckTextureTracking, WideInvalidationResetsOnce) {
  TrackingPack p;
  ASSERT_EQ(p.track(0, 0, 16, 16), 1);
  const uint64_t before = p->revision;
  duck_texture_pack_invalidate(p.pack, 0, 0, 2000, 1);
  EXPECT_EQ(p->revision, before + 1);
  EXPECT_TRUE(p->uploads.empty());
  EXPECT_TRUE(p->sources.empty());
  duck_texture_pack_invalidate(p.pack, 0, 0, 0, 5);
  duck_texture_pack_invalidate(nullptr, 0, 0, 5, 5);
  EXPECT_EQ(p->revision, before + 1);
  // Bad upload arguments: 0, after the invalidation that comes first.
  ASSERT_EQ(p.track(0, 0, 16, 16), 1);
  EXPECT_EQ(duck_texture_pack_track_upload(p.pack, 8, 8, 4, 4, nullptr, 0), 0);
  EXPECT_TRUE(p->uploads.empty());
  EXPECT_EQ(duck_texture_pack_track_upload(p.pack, 0, 500, 4, 13, p.vram.data(), p.vram.size()), 0);
  EXPECT_EQ(duck_texture_pack_track_upload(nullptr, 0, 0, 4, 4, p.vram.data(), p.vram.size()), 0);
}

TEST(DuckTextureTracking, PaletteRowWriteDropsOnlyTheMatchCache) {
  TrackingPack p;
  ASSERT_EQ(p.track(0, 0, 64, 64), 1);
  ducktex::MatchCache cached;
  cached.query.page_x = 0;
  cached.query.page_y = 0;
  cached.query.depth = 1;
  cached.query.clut_x = 1000;
  cached.query.clut_y = 300;
  p->match_cache.push_back(cached);
  cached.query.clut_y = 301;
  p->match_cache.push_back(cached);
  p->rect_hashes.push_back(ducktex::RectHash{Rect{512, 0, 16, 16}, 1, p.vram.data()});
  const uint64_t before = p->revision;
  duck_texture_pack_invalidate(p.pack, 1020, 300, 8, 1);  // wraps; the first part is on the CLUT row
  EXPECT_EQ(p->revision, before + 1);
  ASSERT_EQ(p->match_cache.size(), 1u);
  EXPECT_EQ(p->match_cache[0].query.clut_y, 301);
  EXPECT_EQ(p->uploads.size(), 1u);
  EXPECT_EQ(p->sources.size(), 1u);
  EXPECT_EQ(p->rect_hashes.size(), 1u);
  duck_texture_pack_invalidate(p.pack, 520, 8, 1, 1);
  EXPECT_TRUE(p->rect_hashes.empty());
  EXPECT_EQ(p->revision, before + 2);
}

TEST(DuckTextureTracking, PageSourcesGoWithTheirPaletteRow) {
  TrackingPack p;
  auto page = ducktex::capture_source(*p, Rect{256, 0, 64, 256}, p.vram.data(), 1);
  ASSERT_TRUE(page);
  p->page_sources.push_back(ducktex::PageSource{page, 0, 32, 480});
  observe(*p, *page, observation(Rect{0, 0, 4, 16}, 0, p.vram, 32, 480));
  const uint64_t before = p->revision;
  duck_texture_pack_invalidate(p.pack, 48, 480, 4, 1);  // right of the 16-entry row
  EXPECT_EQ(p->revision, before);
  EXPECT_EQ(p->page_sources.size(), 1u);
  duck_texture_pack_invalidate(p.pack, 47, 480, 4, 1);
  EXPECT_EQ(p->revision, before + 1);
  EXPECT_TRUE(p->page_sources.empty());
  // Retired: its observation went to the dump queue.
  EXPECT_TRUE(p->sources.empty());
  EXPECT_EQ(take_queued_dumps_for_test(*p).size(), 1u);
}

TEST(DuckTextureTracking, ResetAfterAFailedFlushKeepsTheSources) {
  TrackingPack p;
  p->config.DumpC16Textures = 1;
  ASSERT_EQ(p.track(0, 0, 16, 16), 1);
  ASSERT_EQ(p.track(64, 0, 16, 16), 1);
  observe(*p, *p->sources.front(), observation(Rect{0, 0, 16, 16}, 2, p.vram));
  ducktex::set_worker_error_for_test(*p, "cannot write texture dump");
  const uint64_t before = p->revision;
  duck_texture_pack_reset_tracking(p.pack);
  EXPECT_EQ(p->revision, before + 1);
  EXPECT_TRUE(p->uploads.empty());
  EXPECT_EQ(p->sources.size(), 2u);
  EXPECT_EQ(p->source_bytes, 2u * 16 * 16 * 2);
  EXPECT_EQ(p->pending_observations, 1u);
  char error[128] = "";
  EXPECT_EQ(duck_texture_pack_flush_dumps(p.pack, error, sizeof error), -1);
  EXPECT_STREQ(error, "cannot write texture dump");

  // Once the worker recovers, the kept observation is written and reset empties everything.
  ducktex::set_worker_error_for_test(*p, "");
  p->error.clear();
  duck_texture_pack_reset_tracking(p.pack);
  // The observation became a queued job, but no writer has taken it: the
  // flush fails again and the sources stay.
  EXPECT_EQ(p->pending_observations, 0u);
  EXPECT_EQ(p->sources.size(), 2u);
  EXPECT_EQ(take_queued_dumps_for_test(*p).size(), 1u);
  duck_texture_pack_reset_tracking(p.pack);
  EXPECT_TRUE(p->sources.empty());
  EXPECT_EQ(p->source_bytes, 0u);
  EXPECT_EQ(p->pending_observations, 0u);
  EXPECT_EQ(duck_texture_pack_flush_dumps(p.pack, error, sizeof error), 1);
}

TEST(DuckTextureTracking, CopyTrackingOverTheBudgetChangesNothing) {
  TrackingPack old_pack, fresh;
  ASSERT_EQ(old_pack.track(0, 0, 64, 64), 1);  // 8192 bytes
  ASSERT_EQ(fresh.track(512, 0, 8, 8), 1);
  fresh->match_cache.push_back(ducktex::MatchCache{});
  fresh->source_budget = 8191;
  const auto upload = fresh->uploads[0];
  const auto source = fresh->sources[0];
  const uint64_t revision = fresh->revision;
  EXPECT_EQ(duck_texture_pack_copy_tracking(fresh.pack, old_pack.pack), 0);
  ASSERT_EQ(fresh->uploads.size(), 1u);
  EXPECT_EQ(fresh->uploads[0].source, upload.source);
  ASSERT_EQ(fresh->sources.size(), 1u);
  EXPECT_EQ(fresh->sources[0], source);
  EXPECT_EQ(fresh->match_cache.size(), 1u);
  EXPECT_EQ(fresh->source_bytes, 128u);
  EXPECT_EQ(fresh->revision, revision);
  // Into itself: 1 and nothing changes.
  EXPECT_EQ(duck_texture_pack_copy_tracking(fresh.pack, fresh.pack), 1);
  EXPECT_EQ(fresh->revision, revision);
  EXPECT_EQ(fresh->match_cache.size(), 1u);
  EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, fresh.pack), 0);
  EXPECT_EQ(duck_texture_pack_copy_tracking(fresh.pack, nullptr), 0);
}

TEST(DuckTextureTracking, CopyTrackingCarriesClones) {
  for (const bool same_root : {true, false}) {
    SCOPED_TRACE(same_root);
    TrackingPack old_pack("/nonexistent/kv_duck_pack_a");
    TrackingPack fresh(same_root ? "/nonexistent/kv_duck_pack_a" : "/nonexistent/kv_duck_pack_b");
    ASSERT_EQ(old_pack.track(0, 0, 32, 32), 1);
    ASSERT_EQ(old_pack.track(100, 0, 16, 16), 1);
    auto page = ducktex::capture_source(*old_pack, Rect{256, 0, 64, 256}, old_pack.vram.data(), 1);
    old_pack->page_sources.push_back(ducktex::PageSource{page, 0, 0, 480});
    observe(*old_pack, *page, observation(Rect{0, 0, 4, 16}, 0, old_pack.vram));
    page->pending = false;  // as after a checkpoint
    ASSERT_EQ(old_pack.track(300, 300, 8, 8), 1);
    duck_texture_pack_invalidate(old_pack.pack, 300, 300, 1, 1);  // leaves nothing referring to that capture
    old_pack->dump_history->add("already-dumped");
    const uint64_t revision = fresh->revision;
    ASSERT_EQ(duck_texture_pack_copy_tracking(fresh.pack, old_pack.pack), 1);
    EXPECT_EQ(fresh->revision, revision + 1);
    ASSERT_EQ(fresh->uploads.size(), 2u);
    ASSERT_EQ(fresh->page_sources.size(), 1u);
    ASSERT_EQ(fresh->sources.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NE(fresh->uploads[i].source, old_pack->uploads[i].source);
      EXPECT_EQ(fresh->uploads[i].source->owner, fresh.pack);
      EXPECT_EQ(fresh->uploads[i].source->hash, old_pack->uploads[i].source->hash);
      EXPECT_EQ(fresh->sources[i], fresh->uploads[i].source);
    }
    const auto& clone = fresh->page_sources[0].source;
    EXPECT_EQ(clone->pixels, page->pixels);
    EXPECT_EQ(clone->observations.size(), 1u);
    EXPECT_EQ(clone->pending, !same_root);
    EXPECT_EQ(fresh->source_bytes, (32u * 32 + 16u * 16 + 64u * 256) * 2);
    EXPECT_EQ(fresh->pending_observations, 1u);
    EXPECT_EQ(fresh->dump_history == old_pack->dump_history, same_root);
    EXPECT_EQ(fresh->dump_history->contains("already-dumped"), same_root);
    // The old pack is untouched.
    EXPECT_EQ(old_pack->uploads.size(), 2u);
    EXPECT_EQ(page->owner, old_pack.pack);
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(fresh.pack, &info);
    EXPECT_EQ(info.pending_sources, same_root ? 0u : 1u);
    EXPECT_EQ(info.pending_source_observations, same_root ? 0u : 1u);
    take_queued_dumps_for_test(*old_pack);
  }
}
