// The high-resolution window: VRAM at 1x and the displayed columns drawn
// again at the output scale on tiles. What a tile shows must be what the
// full-VRAM surface at that scale shows; tiles follow the display, merge,
// keep their detail, and a budget that holds none presents at 1x.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "devices/timers_vblank.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"

namespace kelvantor::test::gl_hiw_test {
namespace {

using Vram = std::vector<uint16_t>;
using Picture = std::vector<uint32_t>;

class GlHiw : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    glr::hiw_reset_logs_for_test();
  }
  void TearDown() override {
    glr::hiw_queue_limit_for_test(0);
    GlTest::TearDown();
  }
  // Up at `scale`, with the window forced on or off, or (`automatic`) left
  // to the scale rule.
  GrBackend up(int scale, bool window, bool automatic = false) {
    if (automatic)
      unsetenv("PSX_GL_HIRES_WINDOW");
    else
      setenv("PSX_GL_HIRES_WINDOW", window ? "1" : "0", 1);
    vram_ = patterned_vram(75);
    bring_up(vram_.data(), scale);
    const GrBackend t = table();
    base_draw_state(t, true);
    return t;
  }
  // The displayed 320 x 240 at (0, 0) after `run` on a renderer at scale 2
  // without the window (the full-VRAM surface).
  std::vector<uint32_t> full_picture(const std::function<void(const GrBackend&)>& run);
  SavedEnv window_env_{"PSX_GL_HIRES_WINDOW"};
  SavedEnv budget_env_{"PSX_GL_VRAM_BUDGET_MB"};
  Vram vram_;
};

Picture read_display(int x, int y, int w, int h, int scale) {
  Picture out(size_t(w) * scale * size_t(h) * scale);
  int ow = 0, oh = 0;
  EXPECT_EQ(gl_read_display_argb(x, y, w, h, out.data(), w * scale * 4, int(out.size()), &ow, &oh), int(out.size()));
  return out;
}

GlScaleInfo scale_info() {
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  return info;
}

std::vector<uint32_t> GlHiw::full_picture(const std::function<void(const GrBackend&)>& run) {
  const GrBackend t = up(2, false);
  EXPECT_EQ(scale_info().windowed, 0);
  run(t);
  Picture out = read_display(0, 0, 320, 240, 2);
  shut_down();
  return out;
}

// Fills, an upload, flat, shaded and textured primitives, a line and a
// copy, all inside columns 0..319.
void scene(const GrBackend& t) {
  t.fill_rect(0, 0, 320, 240, 0x1084);
  std::vector<uint16_t> tex(16 * 16);
  for (int i = 0; i < 256; ++i) tex[size_t(i)] = uint16_t((i * 37) & 0x7FFF) | 1;
  t.vram_transfer_in(640, 0, 16, 16, tex.data());
  t.vram_transfer_in(280, 10, 16, 16, tex.data());
  t.draw_flat_triangle(20, 20, 201, 43, 61, 203, 0x001F);
  t.draw_gouraud_triangle(150, 30, 0x7C00, 310, 90, 0x03E0, 170, 230, 0x001F);
  t.draw_textured_rect(100, 150, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
  t.draw_line(5, 235, 300, 120, 0x7FFF);
  t.fill_rect(600, 300, 40, 40, 0x7C1F);
  t.copy_rect(600, 300, 260, 180, 30, 30);
}

TEST_F(GlHiw, TilesShowWhatTheFullSurfaceShowsAtTheSameScale) {
  testing::internal::CaptureStdout();
  GrBackend t = up(2, true);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("keeping VRAM at 1x and the displayed area at 2x (high-resolution window)\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("GL GPU pipeline ready (internal scale 2x windowed,"), std::string::npos) << said;
  GlScaleInfo info = scale_info();
  EXPECT_EQ(info.windowed, 1);
  EXPECT_EQ(info.hr_scale, 1);
  EXPECT_EQ(info.out_scale, 2);
  EXPECT_EQ(info.hires_window_tiles, 0);
  // No tile yet: nothing to read at the output scale.
  Picture none(640 * 480);
  EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, none.data(), 640 * 4, int(none.size()), nullptr, nullptr), 0);

  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  info = scale_info();
  EXPECT_EQ(info.hires_window_tiles, 1);
  EXPECT_EQ(info.hires_window_x, 0);
  EXPECT_EQ(info.hires_window_w, 320);
  EXPECT_EQ(info.hires_fbo_w, 640);
  EXPECT_EQ(info.hires_fbo_h, 1024);
  EXPECT_EQ(info.hires_window_mib, 5);
  scene(t);
  const Picture tiled = read_display(0, 0, 320, 240, 2);
  gl_renderer_sync_cpu();
  const Vram native = vram_;
  shut_down();

  t = up(2, false);
  EXPECT_EQ(scale_info().windowed, 0);
  scene(t);
  const Picture full = read_display(0, 0, 320, 240, 2);
  gl_renderer_sync_cpu();
  const Vram full_native = vram_;
  shut_down();

  EXPECT_EQ(differing(tiled, full, 640), 0);
  // VRAM itself is the 1x picture either way for the flat parts; the tile
  // holds more than VRAM enlarged (edges at half-pixel steps).
  int finer = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint16_t p = native[size_t(y / 2) * 1024 + size_t(x / 2)];
      const uint32_t enlarged = uint32_t(p & 31) << 19 | uint32_t((p >> 5) & 31) << 11 | uint32_t((p >> 10) & 31) << 3;
      if ((tiled[size_t(y) * 640 + x] & 0xF8F8F8) != enlarged) ++finer;
    }
  EXPECT_GT(finer, 100) << "the tile was drawn at 2x, not enlarged from 1x";
  EXPECT_EQ(native[size_t(190) * 1024 + 270], full_native[size_t(190) * 1024 + 270]) << "the copy reached VRAM";
}

TEST_F(GlHiw, TilesFollowTheDisplayMergeAndKeepTheirDetail) {
  GrBackend t = up(2, true);
  gl_renderer_present_vram(100, 0, 320, 240, 0, 1);
  GlScaleInfo info = scale_info();
  EXPECT_EQ(info.hires_window_tiles, 1);
  EXPECT_EQ(info.hires_window_x, 64);
  EXPECT_EQ(info.hires_window_w, 384);
  scene(t);
  const Picture before = read_display(100, 0, 220, 240, 2);
  // A range inside the tile makes none.
  gl_renderer_present_vram(128, 0, 256, 240, 0, 1);
  EXPECT_EQ(scale_info().hires_window_grows, 1);
  // The display moves left: one tile over both ranges, the drawing done at
  // 2x carried over.
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  info = scale_info();
  EXPECT_EQ(info.hires_window_tiles, 1);
  EXPECT_EQ(info.hires_window_x, 0);
  EXPECT_EQ(info.hires_window_w, 448);
  EXPECT_EQ(info.hires_window_grows, 2);
  const Picture merged = read_display(100, 0, 220, 240, 2);
  // Columns 0..63 were never on a tile: the 1x content enlarged.
  const Picture left = read_display(0, 0, 64, 240, 2);
  shut_down();

  t = up(2, false);
  scene(t);
  const Picture full = read_display(100, 0, 220, 240, 2);
  shut_down();
  EXPECT_EQ(differing(before, full, 440), 0) << "the first tile";
  EXPECT_EQ(differing(merged, full, 440), 0) << "the merged tile";
  int finer = 0;
  for (int y = 0; y < 480; y += 2)
    for (int x = 0; x < 128; x += 2)
      if (left[size_t(y) * 128 + x] != left[size_t(y) * 128 + x + 1] ||
          left[size_t(y) * 128 + x] != left[size_t(y + 1) * 128 + x])
        ++finer;
  EXPECT_EQ(finer, 0) << "columns drawn before any tile covered them are 1x enlarged";
}

TEST_F(GlHiw, ABudgetThatHoldsNoTilePresentsAtOneXAndSaysSoOnce) {
  setenv("PSX_GL_VRAM_BUDGET_MB", "5", 1);
  testing::internal::CaptureStdout();
  const GrBackend t = up(2, true);
  scene(t);
  gl_renderer_present_vram(0, 0, 640, 480, 0, 1);
  gl_renderer_present_vram(0, 0, 640, 480, 0, 1);
  const std::string said = testing::internal::GetCapturedStdout();
  const std::string line = "kelvantor: GL high-resolution window [0,640) at 2x does not fit beside 0 tiles (GPU limit ";
  const size_t at = said.find(line);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "printed once";
  EXPECT_NE(said.find("5 MiB budget); that display presents at 1x\n", at), std::string::npos) << said;
  const GlScaleInfo info = scale_info();
  EXPECT_EQ(info.windowed, 1);
  EXPECT_EQ(info.hires_window_tiles, 0);
  // A 320-column display fits the same budget (5 MiB at 2x).
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(scale_info().hires_window_tiles, 1);
}

// Where a viewport as wide as VRAM at the output scale passes the GPU
// limit, tiles are placed on their own width: a 3x window under a limit of
// 2048 still shows the full 3x surface's picture, edges within a pixel.
TEST_F(GlHiw, BeyondTheViewportLimitTilesKeepTheirOwnPlacement) {
  SavedEnv dim_env("PSX_GL_MAX_DIM");
  setenv("PSX_GL_MAX_DIM", "2048", 1);
  GrBackend t = up(3, false, true);
  GlScaleInfo info = scale_info();
  EXPECT_EQ(info.windowed, 1) << "the window scale 3 is above the full-VRAM scale 2";
  EXPECT_EQ(info.out_scale, 3);
  gl_renderer_present_vram(64, 0, 320, 240, 0, 1);
  EXPECT_EQ(scale_info().hires_fbo_w, 960);
  scene(t);
  const Picture tiled = read_display(64, 0, 256, 240, 3);
  shut_down();

  unsetenv("PSX_GL_MAX_DIM");
  t = up(3, false);
  EXPECT_EQ(scale_info().windowed, 0);
  scene(t);
  const Picture full = read_display(64, 0, 256, 240, 3);
  shut_down();
  ASSERT_EQ(tiled.size(), full.size());
  // Each differing pixel has an equal one among its neighbours in the other
  // picture (an edge moved by at most a pixel), and they are few.
  const int w = 256 * 3, h = 240 * 3;
  int differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t a = tiled[size_t(y) * w + x];
      if (a == full[size_t(y) * w + x]) continue;
      ++differ;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          near = nx >= 0 && ny >= 0 && nx < w && ny < h && full[size_t(ny) * w + nx] == a;
        }
      EXPECT_TRUE(near) << x << "," << y;
    }
  EXPECT_LT(differ, w * h / 200);
}

// 16 x 16 15-bit texels (bit 15 clear) from a seed.
std::vector<uint16_t> texels(int seed) {
  std::vector<uint16_t> tex(16 * 16);
  for (int i = 0; i < 256; ++i) tex[size_t(i)] = uint16_t((i * 37 + seed * 101) & 0x7FFF) | 1;
  return tex;
}

// Batches wait in the queue, each with its own drawing area, until
// something reads the tiles; a batch outside every tile is not queued; an
// upload over texels a queued batch sampled waits for the queue, so the
// tile shows the old texels as the full surface does.
TEST_F(GlHiw, QueuedBatchesReachTheTilesInOrderWhenTheyAreRead) {
  struct Seen {
    int after_first = 0, after_off_tile = 0, after_area = 0;
    uint64_t replays = 0;
  };
  auto run = [](const GrBackend& t, Seen* seen) {
    t.fill_rect(0, 0, 320, 240, 0x1084);
    t.vram_transfer_in(640, 0, 16, 16, texels(1).data());
    t.draw_flat_triangle(20, 20, 201, 43, 61, 203, 0x001F);
    t.set_semi_transparency(1, 1);
    t.draw_gouraud_triangle(150, 30, 0x7C00, 310, 90, 0x03E0, 170, 230, 0x001F);
    t.set_semi_transparency(0, 0);
    t.draw_textured_rect(100, 150, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
    t.set_draw_area(0, 0, 1023, 511);  // flushes the batches, not the queue
    seen->after_first = glr::hiw_queue_len();
    seen->replays = glr::s_hiw_tile_draws;
    t.set_draw_area(400, 0, 600, 239);  // right of the tile
    t.draw_flat_triangle(410, 10, 590, 40, 450, 200, 0x7FFF);
    t.set_draw_area(0, 0, 150, 239);
    seen->after_off_tile = glr::hiw_queue_len();
    t.draw_flat_triangle(100, 60, 260, 80, 120, 220, 0x03E0);  // cut at column 150
    t.set_draw_area(0, 0, 1023, 511);
    seen->after_area = glr::hiw_queue_len();
    // New texels where the queued rectangle sampled, then a draw of them.
    t.vram_transfer_in(640, 0, 16, 16, texels(2).data());
    t.draw_textured_rect(200, 150, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
  };
  GrBackend t = up(2, true);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  ASSERT_EQ(scale_info().hires_window_tiles, 1);
  const uint64_t cmds = glr::s_hq_cmds;
  Seen seen;
  run(t, &seen);
  EXPECT_GE(seen.after_first, 3) << "flat, semi-transparent and textured batches wait";
  EXPECT_EQ(seen.after_off_tile, seen.after_first) << "a batch right of every tile is not queued";
  EXPECT_EQ(seen.after_area, seen.after_first + 1);
  EXPECT_GE(glr::s_hq_cmds - cmds, uint64_t(seen.after_area));
  const Picture tiled = read_display(0, 0, 320, 240, 2);
  EXPECT_EQ(glr::hiw_queue_len(), 0) << "reading the tile replays the queue";
  EXPECT_GT(glr::s_hiw_tile_draws, seen.replays);
  shut_down();

  const Picture full = full_picture([&](const GrBackend& f) {
    Seen unused;
    run(f, &unused);
    EXPECT_EQ(glr::hiw_queue_len(), 0) << "nothing is queued without the window";
  });
  EXPECT_EQ(differing(tiled, full, 640), 0);
}

// A queue that cannot take a batch is replayed and takes it; a batch larger
// than the whole queue is counted, logged once and shown at 1x.
TEST_F(GlHiw, ABatchTheQueueCannotTakeIsQueuedAgainOrShownAtOneX) {
  // Flat triangles of alternating blend modes (one batch each), then two
  // batches of 40 triangles that tile squares exactly.
  auto run = [](const GrBackend& t) {
    t.fill_rect(0, 0, 320, 240, 0x0421);
    for (int i = 0; i < 20; ++i) {
      t.set_semi_transparency(i & 1, 1);
      t.draw_flat_triangle(10 + i * 12, 10, 30 + i * 12, 17, 14 + i * 12, 70, uint16_t(0x1CE7 + i * 0x421));
    }
    t.set_semi_transparency(0, 0);
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < 20; ++i) {
        const int x = 20 + (i % 10) * 12, y = 100 + pass * 60 + (i / 10) * 12;
        t.draw_flat_triangle(x, y, x + 12, y, x, y + 12, 0x7C1F);
        t.draw_flat_triangle(x + 12, y, x, y + 12, x + 12, y + 12, 0x7C1F);
      }
      t.set_draw_area(0, 0, 1023, 511);
    }
  };
  GrBackend t = up(2, true);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  // 200 floats: eleven 3-vertex flat batches, never one of 120 vertices.
  glr::hiw_queue_limit_for_test(200);
  const uint64_t dropped = glr::s_hq_dropped, flushes = glr::s_hq_flushes;
  testing::internal::CaptureStdout();
  run(t);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(glr::s_hq_dropped - dropped, 2u);
  EXPECT_GE(glr::s_hq_flushes - flushes, 2u) << "the full queue was replayed to take more";
  const std::string line =
      "kelvantor: GL high-resolution window queue cannot take a batch of 120 vertices; it is drawn at 1x only\n";
  const size_t at = said.find(line);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "logged once";
  const Picture tiled = read_display(0, 0, 320, 240, 2);
  glr::hiw_queue_limit_for_test(0);
  shut_down();
  const Picture full = full_picture(run);
  // The squares are whole pixels, so 1x enlarged is what 2x draws.
  EXPECT_EQ(differing(tiled, full, 640), 0);
}

// Detail drawn at 2x, copied within the tile (overlapping, with and
// without the mask test), stays detail: the tile equals the full surface.
TEST_F(GlHiw, CopiesOnATileCarryTheDetail) {
  auto run = [](const GrBackend& t) {
    t.fill_rect(0, 0, 320, 240, 0x1084);
    t.draw_flat_triangle(12, 14, 107, 31, 33, 109, 0x001F);
    t.draw_gouraud_triangle(60, 12, 0x7C00, 110, 70, 0x03E0, 20, 100, 0x001F);
    t.copy_rect(10, 10, 40, 30, 100, 100);  // overlapping
    // Mask bits under part of the second destination, then a copy that
    // must leave those pixels alone.
    t.set_mask_bits(1, 0);
    t.draw_flat_rect(200, 120, 30, 100, 0x3DEF);
    t.set_mask_bits(0, 1);
    t.copy_rect(30, 20, 170, 110, 100, 100);
    t.set_mask_bits(0, 0);
  };
  GrBackend t = up(2, true);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  run(t);
  const Picture tiled = read_display(0, 0, 320, 240, 2);
  shut_down();
  EXPECT_EQ(differing(tiled, full_picture(run), 640), 0);
  // The copied diagonal edges are at 2x, not 1x blocks.
  int finer = 0;
  for (int y = 2 * 110; y < 2 * 210; y += 2)
    for (int x = 2 * 170; x < 2 * 198; x += 2)
      if (tiled[size_t(y) * 640 + x] != tiled[size_t(y) * 640 + x + 1] ||
          tiled[size_t(y) * 640 + x] != tiled[size_t(y + 1) * 640 + x])
        ++finer;
  EXPECT_GT(finer, 20);
}

// Two tiles that the GPU limit keeps apart: a copy from one to the other
// shows the source's 2x pixels exactly.
TEST_F(GlHiw, ACopyFromOneTileToAnotherShowsTheSourcesPixels) {
  SavedEnv dim_env("PSX_GL_MAX_DIM");
  setenv("PSX_GL_MAX_DIM", "1024", 1);
  const GrBackend t = up(2, true);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  gl_renderer_present_vram(640, 0, 320, 240, 0, 1);
  ASSERT_EQ(scale_info().hires_window_tiles, 2);
  t.fill_rect(0, 0, 1024, 240, 0x1084);
  t.draw_flat_triangle(22, 24, 117, 41, 43, 129, 0x001F);
  t.draw_gouraud_triangle(70, 22, 0x7C00, 130, 80, 0x03E0, 30, 110, 0x001F);
  const Picture source = read_display(20, 20, 120, 120, 2);
  t.copy_rect(20, 20, 700, 100, 120, 120);
  // Half on the first tile, half on columns no tile holds (1x enlarged).
  t.copy_rect(260, 20, 660, 260, 120, 60);
  const Picture copied = read_display(700, 100, 120, 120, 2);
  EXPECT_EQ(differing(copied, source, 240), 0);
  const Picture split = read_display(660, 260, 120, 60, 2);
  const Picture split_source = read_display(260, 20, 60, 60, 2);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x)
      ASSERT_EQ(split[size_t(y) * 240 + x], split_source[size_t(y) * 120 + x]) << x << "," << y;
  // Columns 320.. of the source were never on a tile: pairs of equal pixels.
  for (int y = 0; y < 120; y += 2)
    for (int x = 120; x < 240; x += 2) ASSERT_EQ(split[size_t(y) * 240 + x], split[size_t(y + 1) * 240 + x + 1]);
  shut_down();
}

// Bloom sources are marked on the tiles as on the full surface.
TEST_F(GlHiw, BloomMarksOnTilesEqualTheFullSurfaces) {
  auto marks = [](GLuint fbo, int w, int h) {
    std::vector<uint8_t> st(size_t(w) * size_t(h));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (uint8_t& b : st) b &= 2;
    return st;
  };
  auto run = [](const GrBackend& t) {
    t.fill_rect(0, 0, 320, 240, 0);
    t.set_semi_transparency(1, 1);
    t.draw_flat_rect(200, 80, 60, 80, 0x5AD6);  // additive: a source
    t.draw_textured_rect(30, 30, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7 | 1 << 5));
    t.set_semi_transparency(0, 0);
    t.draw_flat_triangle(220, 100, 300, 120, 240, 200, 0x7FFF);  // opaque over part of it: cleared
    t.draw_flat_rect(40, 80, 60, 80, 0x5AD6);
  };
  SavedEnv bloom_env("PSX_BLOOM");
  unsetenv("PSX_BLOOM");
  GrBackend t = up(2, true);
  gl_renderer_set_bloom(2.0f);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  t.vram_transfer_in(640, 0, 16, 16, texels(3).data());
  run(t);
  (void)read_display(0, 0, 320, 240, 2);
  ASSERT_EQ(glr::s_hiw_n, 1);
  const auto tiled = marks(glr::s_hiw_t[0].framebuffer, 640, 480);
  shut_down();
  t = up(2, false);
  gl_renderer_set_bloom(2.0f);
  t.vram_transfer_in(640, 0, 16, 16, texels(3).data());
  run(t);
  (void)read_display(0, 0, 320, 240, 2);
  const auto whole = marks(glr::s_hr_fbo, 2048, 1024);
  shut_down();
  gl_renderer_set_bloom(0.0f);
  glr::pfx_reset_for_test();
  int set = 0, differ = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint8_t a = tiled[size_t(y) * 640 + x], b = whole[size_t(y) * 2048 + x];
      set += a != 0;
      if (a != b && differ++ < 5) ADD_FAILURE() << "mark at " << x << "," << y << ": tile " << int(a) << " full " << int(b);
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(set, 2 * 60 * 2 * 40) << "the additive rectangle is marked";
  EXPECT_EQ(tiled[size_t(2 * 120) * 640 + 2 * 70], 0) << "the opaque rectangle is not";
  EXPECT_EQ(tiled[size_t(2 * 150) * 640 + 2 * 250], 0) << "the opaque triangle cleared the mark under it";
}

// Leaving a 24-bit display blackens the scan-out band on the tile too.
TEST_F(GlHiw, LeavingTwentyFourBitBlackensTheBandOnTheTile) {
  setenv("PSX_GL_HIRES_WINDOW", "1", 1);
  gr_use_table(&GL_BACKEND, 1);
  gpu_init();
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(0x1111 + (i & 0xFF));
  bring_up(vram, 2);
  gpu_write_gp1(0x05000000u | (16u << 10));  // display start (0, 16)
  gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
  gpu_write_gp1(0x07000000u | 0x10u | (0x100u << 10));  // 240 lines
  gpu_write_gp1(0x08000001u);                          // 320 wide, 15-bit
  GL_BACKEND.display_mode_changed();
  gl_renderer_present_vram(0, 16, 320, 240, 0, 1);
  ASSERT_EQ(scale_info().hires_window_tiles, 1);
  const Picture before = read_display(0, 16, 320, 240, 2);
  ASSERT_NE(before[size_t(100) * 640 + 100] & 0xFFFFFF, 0u);
  gpu_write_gp1(0x08000001u | 0x10u);  // 24-bit
  ASSERT_EQ(gpu_display_is_depth24(), 1);
  GL_BACKEND.display_mode_changed();
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int words = (d.width * 3 + 1) / 2;
  std::vector<uint16_t> movie(size_t(words) * size_t(d.height), 0x2A5A);
  GL_BACKEND.vram_transfer_in(0, 16, words, d.height, movie.data());
  gpu_write_gp1(0x08000001u);
  ASSERT_EQ(gpu_display_is_depth24(), 0);
  GL_BACKEND.display_mode_changed();
  const Picture after = read_display(0, 16, 320, 240, 2);
  int lit = 0;
  for (const uint32_t p : after) lit += (p & 0xFFFFFF) != 0;
  EXPECT_EQ(lit, 0) << "the band on the tile is black";
  shut_down();
  gr_use_table(nullptr, 0);
}

// The scene disc on the whole machine, presented every frame: the tile's
// picture after 60 frames equals the full-VRAM surface's at scale 2.
Picture s_last;
void present_display() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (d.width > 0 && d.height > 0) gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, 0, 1);
}

Picture scene_disc_picture(bool window, GpuDisplayInfo* shown) {
  setenv("PSX_GL_HIRES_WINDOW", window ? "1" : "0", 1);
  MachineHarness m(test_disc_image("machine_scene"));
  GL_BACKEND.set_scale(2);
  gr_use_table(&GL_BACKEND, 1);
  gr_init(gpu_get_vram());
  EXPECT_TRUE(gl_renderer_init_context(gl_test_window().window()));
  gpu_set_vblank_callback(present_display);
  const auto boot = m.run_until([](const MachineHarness& h) { return h.mailbox().has_value(); }, 200 * 564480ull);
  const auto drawn = m.run_frames(60);
  gpu_set_vblank_callback(nullptr);
  EXPECT_FALSE(boot.ended || drawn.ended) << m.tty();
  gpu_get_display_info(shown);
  Picture out(size_t(shown->width) * 2 * size_t(shown->height) * 2);
  EXPECT_EQ(gl_read_display_argb(shown->display_x, shown->display_y, shown->width, shown->height, out.data(),
                                 shown->width * 8, int(out.size()), nullptr, nullptr),
            int(out.size()));
  EXPECT_EQ(scale_info().windowed, window ? 1 : 0);
  gl_renderer_sync_cpu();
  gl_renderer_shutdown();
  gr_use_table(nullptr, 0);
  GL_BACKEND.set_scale(1);
  return out;
}

TEST_F(GlHiw, SceneDiscFramesFromTilesEqualTheFullSurfaceAtScaleTwo) {
  GpuDisplayInfo a{}, b{};
  const Picture tiled = scene_disc_picture(true, &a);
  const Picture full = scene_disc_picture(false, &b);
  ASSERT_EQ(a.display_x, b.display_x);
  ASSERT_EQ(a.display_y, b.display_y);
  ASSERT_GT(a.width, 0);
  EXPECT_EQ(differing(tiled, full, a.width * 2), 0);
}

}  // namespace
}  // namespace kelvantor::test::gl_hiw_test
