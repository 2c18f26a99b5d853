// The high-resolution window: VRAM at 1x and the displayed columns drawn
// again at the output scale on tiles. What a tile shows must be what the
// full-VRAM surface at that scale shows; tiles follow the display, merge,
// keep their detail, and a budget that holds none presents at 1x.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/timers_vblank.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_renderer.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"

namespace kelvantor::test {
namespace {

using Vram = std::vector<uint16_t>;
using Picture = std::vector<uint32_t>;

class GlHiw : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    glr::hiw_reset_logs_for_test();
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

// Pixels of two pictures `w` wide that differ; the first five are reported.
int differing(const Picture& got, const Picture& want, int w) {
  EXPECT_EQ(got.size(), want.size());
  int differ = 0;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i] && differ++ < 5)
      ADD_FAILURE() << "pixel " << i % size_t(w) << "," << i / size_t(w) << " got " << std::hex << got[i]
                    << " want " << want[i];
  return differ;
}

GlScaleInfo scale_info() {
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  return info;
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
}  // namespace kelvantor::test
