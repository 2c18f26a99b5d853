// Live internal-scale changes: what a step keeps (native VRAM, the display
// and draw area re-sampled sub-pixel by sub-pixel), the requests and the
// ceiling, the live-change limit, allocation failures, command 36 on the
// render thread and the timing line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "host/dynres_host.h"
#include "host/host_frame.h"
#include "host/present_cadence.h"
#include "host/video_resolution.h"
#include "host/video_settings.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "support/virtual_frame_clock.h"

namespace kelvantor::test::gl_dynres_test {
namespace {

using Vram = std::vector<uint16_t>;
constexpr uint64_t kMiB = 1024ull * 1024ull;

// The display at (0, 0), 320 x 240, shown or not.
void display_320x240(bool on) {
  gpu_write_gp1(0x00000000);
  gpu_write_gp1(0x05000000);
  gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
  gpu_write_gp1(0x07000000u | 16u | (256u << 10));
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(on ? 0x03000000 : 0x03000001);
}

// A few shaded triangles whose edges and colours vary inside native pixels,
// in the display and out of it.
void draw_scene(const GrBackend& t, int salt) {
  t.draw_gouraud_triangle(3 + salt, 2, 0x001F, 150, 17 + salt, 0x03E0, 40, 200, 0x7C00);
  t.draw_gouraud_triangle(300, 5, 0x7FFF, 170 - salt, 230, 0x0210, 90, 120, 0x4010);
  t.draw_gouraud_triangle(520, 30, 0x1234, 700, 60 + salt, 0x7C1F, 560, 140, 0x03FF);
}

struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// The native rectangle read at the current scale.
Shot read_area(int x, int y, int w, int h) {
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  const int s = info.out_scale;
  Shot shot;
  shot.px.assign(size_t(w) * h * s * s, 0);
  EXPECT_EQ(gl_read_display_argb(x, y, w, h, shot.px.data(), w * s * 4, int(shot.px.size()), &shot.w, &shot.h),
            int(shot.px.size()));
  return shot;
}

int level() {
  DynresStats st{};
  gl_renderer_dynres_stats(&st);
  return st.level;
}

DynresStats stats() {
  DynresStats st{};
  gl_renderer_dynres_stats(&st);
  return st;
}

class GlDynres : public GlTest {
 protected:
  void TearDown() override {
    gl_renderer_test_fail_alloc(0);
    GlTest::TearDown();
    gl_renderer_set_dynamic_resolution(0);  // the renderer keeps it past shutdown
    gr_use_table(nullptr, 0);
    gpu_write_gp1(0x00000000);
    unsetenv("PSX_DYNRES_TIMING");
    unsetenv("PSX_GL_MAX_DIM");
  }
  void up(int scale, uint32_t seed = 49) {
    vram_ = patterned_vram(seed);
    bring_up(vram_.data(), scale);
    gr_use_table(&GL_BACKEND, 1);
  }
  Vram native() {
    gl_renderer_sync_cpu();
    return vram_;
  }
  Vram vram_;
};

// Every sub-pixel's top-left sample holds the native word's colour: what
// packing the surface gives at any scale.
void expect_top_left_is_native(const Vram& native) {
  const Shot all = read_area(0, 0, 1024, 512);
  const int s = all.w / 1024;
  int bad = 0;
  for (int y = 0; y < 512 && bad < 4; ++y)
    for (int x = 0; x < 1024 && bad < 4; ++x) {
      const uint32_t c = all.at(x * s, y * s);
      const uint16_t w = native[size_t(y) * 1024 + x];
      const uint32_t k = ((c >> 16 & 255) >> 3) | ((c >> 8 & 255) >> 3) << 5 | ((c & 255) >> 3) << 10;
      if (k != (w & 0x7FFFu)) {
        ADD_FAILURE() << "native pixel " << x << "," << y << " holds " << std::hex << k << " on the surface, "
                      << (w & 0x7FFF) << " in VRAM";
        ++bad;
      }
    }
}

// New sub-pixel (X, Y) at scale `ns` equals the old sub-pixel at the same
// place in the same native pixel at scale `os`.
::testing::AssertionResult resampled(const Shot& before, int os, const Shot& after, int ns, bool full_detail) {
  for (int y = 0; y < after.h; ++y)
    for (int x = 0; x < after.w; ++x) {
      const int bx = x / ns, by = y / ns;
      const int ox = full_detail ? bx * os + (x % ns) * os / ns : bx * os;
      const int oy = full_detail ? by * os + (y % ns) * os / ns : by * os;
      if (after.at(x, y) != before.at(ox, oy))
        return ::testing::AssertionFailure() << "sub-pixel " << x << "," << y << " at " << ns << "x is "
                                             << std::hex << after.at(x, y) << ", old " << before.at(ox, oy);
    }
  return ::testing::AssertionSuccess();
}

TEST_F(GlDynres, StepsKeepNativeVramAndResampleTheCarriedAreas) {
  display_320x240(true);
  up(3);
  const GrBackend t = table();
  base_draw_state(t);
  draw_scene(t, 0);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
  t.set_draw_area(10, 10, 300, 200);  // inside the display
  const Vram start = native();

  struct Step {
    int to;
    int rects;
  };
  const Step steps[] = {{2, 1}, {1, 1}, {3, 1}};
  int scale = 3;
  uint64_t count = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << scale << "x -> " << st.to << "x");
    const Shot shown = read_area(100, 100, 12, 10);   // inside the display
    const Shot outside = read_area(600, 40, 12, 10);  // carried at native detail only
    ASSERT_EQ(gl_renderer_step_internal_scale_now(st.to), 1);
    EXPECT_EQ(level(), st.to);
    EXPECT_EQ(stats().steps, ++count);
    EXPECT_EQ(stats().rects, st.rects);
    EXPECT_EQ(stats().last_from, scale);
    EXPECT_EQ(stats().last_to, st.to);
    EXPECT_TRUE(resampled(shown, scale, read_area(100, 100, 12, 10), st.to, true));
    EXPECT_TRUE(resampled(outside, scale, read_area(600, 40, 12, 10), st.to, false));
    EXPECT_TRUE(native() == start);
    expect_top_left_is_native(start);
    scale = st.to;
  }

  // A draw area outside the display is carried too, at full detail.
  t.set_draw_area(512, 0, 767, 255);
  const Shot area = read_area(600, 40, 12, 10);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(stats().rects, 2);
  EXPECT_TRUE(resampled(area, 3, read_area(600, 40, 12, 10), 2, true));
  // Display off and an inverted draw area: nothing at full detail.
  display_320x240(false);
  t.set_draw_area(20, 20, 10, 10);
  const Shot plain = read_area(100, 100, 12, 10);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
  EXPECT_EQ(stats().rects, 0);
  EXPECT_TRUE(resampled(plain, 2, read_area(100, 100, 12, 10), 3, false));
  EXPECT_TRUE(native() == start);
  EXPECT_EQ(stats().refused, 0u);
}

// Stepping back takes the surface the step left instead of making one; what
// it shows and native VRAM are as with a new surface. Switching off lets the
// kept surfaces go.
TEST_F(GlDynres, AStepBackTakesTheKeptSurfaceWithTheSamePictureAndVram) {
  display_320x240(true);
  up(3);
  const GrBackend t = table();
  base_draw_state(t);
  draw_scene(t, 1);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
  t.set_draw_area(10, 10, 300, 200);
  const Vram start = native();

  struct Step {
    int to;
    uint64_t reallocs, reuses;  // totals after the step
  };
  // 3 -> 1 makes the 1x surface; every later step finds its scale kept.
  const Step steps[] = {{1, 1, 0}, {3, 1, 1}, {1, 1, 2}, {2, 2, 2}, {1, 2, 3}, {2, 2, 4}, {3, 2, 5}};
  int scale = 3;
  std::vector<Shot> at_scale(4);
  at_scale[3] = read_area(100, 100, 12, 10);
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << scale << "x -> " << st.to << "x");
    const Shot shown = read_area(100, 100, 12, 10);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(st.to), 1);
    EXPECT_EQ(stats().hr_reallocs, st.reallocs);
    EXPECT_EQ(stats().pool_reuses, st.reuses);
    const Shot now = read_area(100, 100, 12, 10);
    EXPECT_TRUE(resampled(shown, scale, now, st.to, true));
    EXPECT_TRUE(native() == start);
    expect_top_left_is_native(start);
    // Down and up again through the same scales: the same picture.
    if (!at_scale[st.to].px.empty() && st.to < scale) EXPECT_TRUE(now.px == at_scale[st.to].px);
    at_scale[st.to] = now;
    scale = st.to;
  }
  EXPECT_EQ(stats().refused, 0u);

  // Off: a step takes its kept surface, and the rest are let go.
  gl_renderer_set_dynamic_resolution(0);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(stats().pool_reuses, 6u);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(stats().hr_reallocs, 3u) << "nothing is kept once dynamic resolution is off";
  EXPECT_EQ(stats().pool_reuses, 6u);
  EXPECT_TRUE(native() == start);
  // On again: 1 -> 3 keeps the 1x surface; off at 3x lets it go.
  gl_renderer_set_dynamic_resolution(1);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
  EXPECT_EQ(stats().hr_reallocs, 4u);
  gl_renderer_set_dynamic_resolution(0);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
  gl_renderer_set_dynamic_resolution(1);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(stats().hr_reallocs, 5u) << "switched off at the ceiling, the 1x surface went";
  EXPECT_EQ(stats().pool_reuses, 6u);
  EXPECT_TRUE(native() == start);
}

TEST_F(GlDynres, RequestsClampAndSwitchingOffReturnsToTheCeiling) {
  // No pipeline yet: refused; the switch alone is answered.
  EXPECT_EQ(gl_renderer_request_internal_scale(2), 0);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 1);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 0);
  EXPECT_EQ(level(), 0);

  display_320x240(true);
  up(3);
  EXPECT_EQ(gl_renderer_request_internal_scale(2), 0) << "no ceiling";
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 3);
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 3) << "a second switch keeps the ceiling";

  EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
  EXPECT_EQ(stats().pending, 0);
  EXPECT_EQ(stats().steps, 0u) << "the current scale changes nothing";
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  struct Ask {
    int scale, pending;
  };
  const Ask asks[] = {{7, 3}, {0, 1}, {1, 1}, {-4, 1}, {2, 0}, {3, 3}};
  for (const Ask& a : asks) {
    EXPECT_EQ(gl_renderer_request_internal_scale(a.scale), 1) << a.scale;
    EXPECT_EQ(stats().pending, a.pending) << a.scale;
  }
  EXPECT_EQ(level(), 2) << "requests wait for a present";
  ASSERT_EQ(gl_renderer_step_internal_scale_now(40), 1);
  EXPECT_EQ(level(), 3) << "clamped to the ceiling";
  EXPECT_EQ(stats().pending, 0);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(0), 1);
  EXPECT_EQ(level(), 1);

  // Off: the ceiling comes back at the next present; it stays allocated.
  EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 3);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
  EXPECT_EQ(level(), 1);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(level(), 3);
  EXPECT_EQ(stats().pending, 0);
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.alloc_scale, 3);
  EXPECT_EQ(info.hr_scale, 3);
}

TEST(GlDynresLimit, LiveChangeLimitTable) {
  struct Case {
    int requested, max_dim;
    uint64_t budget;
    int want;
  };
  const Case cases[] = {
      {40, 8192, 0, 8},          {40, 16384, 64 * kMiB, 4}, {40, 0, 64 * kMiB, 4}, {40, 0, 0, 32},
      {3, 16384, 2048 * kMiB, 3}, {0, 8192, 0, 1},            {-3, 8192, 0, 1},       {5, 1500, 0, 1},
      {6, 4096, 0, 4},           {2, 2048, 16 * kMiB, 2},   {3, 2048, 16 * kMiB, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(gl_scale_live_limit(c.requested, c.max_dim, c.budget), c.want)
        << c.requested << " " << c.max_dim << " " << (c.budget >> 20);
}

TEST_F(GlDynres, LiveChangeReachesTheScaleTheSurfaceAllows) {
  display_320x240(true);
  up(1);
  EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
  const GrBackend t = table();
  base_draw_state(t);
  draw_scene(t, 1);
  const Vram start = native();
  EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 3);
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.hr_scale, 3);
  EXPECT_EQ(info.req_scale, 3);
  EXPECT_EQ(info.fbo_w, 3072);
  EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 2);
  EXPECT_EQ(level(), 2);
  EXPECT_EQ(gl_renderer_set_internal_scale_live(0), 1);
  EXPECT_TRUE(native() == start);
  shut_down();

  // The surface limit bounds a live change.
  setenv("PSX_GL_MAX_DIM", "2500", 1);
  up(1);
  EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 2);
  // Dual raster keeps the scale fixed.
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 0);
  EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 0);
  gl_renderer_set_cpu_auth_dual(0);
  EXPECT_EQ(level(), 2);
}

TEST_F(GlDynres, FailedAllocationRefusesGrowingAndShrinksInPlace) {
  display_320x240(true);
  up(3);
  const GrBackend t = table();
  base_draw_state(t);
  draw_scene(t, 2);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  const Shot before = read_area(0, 0, 320, 240);
  const Vram start = native();

  gl_renderer_test_fail_alloc(1ull << 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: dynamic resolution 1x -> 3x refused (the surface could not be allocated)\n");
  EXPECT_EQ(level(), 1);
  EXPECT_EQ(stats().refused, 1u);
  EXPECT_EQ(stats().steps, 1u);
  EXPECT_TRUE(read_area(0, 0, 320, 240).px == before.px);
  EXPECT_TRUE(native() == start);

  // Back to 3x is allowed again; then 3 -> 2 without a 2x surface keeps the
  // 3x allocation.
  gl_renderer_test_fail_alloc(0);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
  gl_renderer_test_fail_alloc(1ull << 2);
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  gl_renderer_test_fail_alloc(0);
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.hr_scale, 2);
  EXPECT_EQ(info.fbo_w, 3072) << "the 3x allocation is kept";
  EXPECT_EQ(level(), 2);
  EXPECT_TRUE(native() == start);

  // Drawing at 2x into it matches a fresh 2x run.
  t.fill_rect(0, 0, 320, 240, 0x1084);
  draw_scene(t, 5);
  const Shot reused = read_area(0, 0, 320, 240);
  const Vram reused_vram = native();
  shut_down();
  up(2);
  const GrBackend f = table();
  base_draw_state(f);
  f.fill_rect(0, 0, 320, 240, 0x1084);
  draw_scene(f, 5);
  const Shot fresh = read_area(0, 0, 320, 240);
  ASSERT_EQ(fresh.w, reused.w);
  EXPECT_TRUE(fresh.px == reused.px);
  const Vram fresh_vram = native();
  for (int y = 0; y < 240; ++y) {
    const auto row = fresh_vram.begin() + y * 1024, other = reused_vram.begin() + y * 1024;
    ASSERT_TRUE(std::equal(row, row + 320, other)) << "row " << y;
  }
}

// The same frame with the step between its two draws: once recorded for the
// render thread, once applied directly; and once with the step first.
Shot frame_with_step(GlDynres* test, int mode, bool threaded) {
  (void)test;
  const GrBackend t = *gl_backend_get();
  base_draw_state(t);
  t.set_draw_area(0, 0, 319, 239);
  if (mode == 1) EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  t.draw_gouraud_triangle(3, 2, 0x001F, 150, 17, 0x03E0, 40, 200, 0x7C00);
  if (mode == 0) {
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    if (threaded) {
      EXPECT_EQ(level(), 2) << "the recording side's mirror";
      EXPECT_EQ(stats().steps, 0u) << "recorded, not yet applied on this thread";
    }
  }
  t.draw_gouraud_triangle(100, 10, 0x7FFF, 250, 200, 0x0210, 20, 220, 0x4010);
  gl_renderer_render_thread_sync("dynres_test");
  return read_area(0, 0, 320, 240);
}

TEST_F(GlDynres, RenderThreadAppliesTheStepBetweenTheSameDraws) {
  Shot shots[3];
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    display_320x240(true);
    up(3, 7);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
    const bool threaded = run == 1;
    if (threaded) ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    ASSERT_EQ(gl_backend_get(), threaded ? &GL_RT_BACKEND : &GL_BACKEND);
    shots[run] = frame_with_step(this, run == 2 ? 1 : 0, threaded);
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(stats().steps, 1u);
    gl_renderer_render_thread_stop();
    shut_down();
  }
  EXPECT_TRUE(shots[1].px == shots[0].px) << "recorded step = direct step at the same place";
  EXPECT_FALSE(shots[2].px == shots[0].px) << "the place of the step shows in the picture";
}

TEST_F(GlDynres, TimingLinePrintsThePhases) {
  setenv("PSX_DYNRES_TIMING", "1", 1);
  display_320x240(true);
  up(2);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said.rfind("kelvantor: dynamic resolution 2x -> 1x in ", 0), 0u) << said;
  EXPECT_NE(said.find("(drain "), std::string::npos) << said;
  EXPECT_NE(said.find(", 1x+rects "), std::string::npos) << said;
  EXPECT_NE(said.find(", reseed "), std::string::npos) << said;
  EXPECT_NE(said.find(", rects back "), std::string::npos) << said;
  EXPECT_NE(said.find(", wide "), std::string::npos) << said;
  const DynresStats st = stats();
  EXPECT_GT(st.last_ms, 0.0);
  EXPECT_LE(st.last_prep_ms + st.last_seed_ms + st.last_rects_ms + st.last_wide_ms, st.last_ms + 0.001);
  shut_down();
  // Without it: silent.
  unsetenv("PSX_DYNRES_TIMING");
  up(2);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(gl_renderer_step_internal_scale_now(1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(GlDynres, LedgerCountsSwapsOnlyWhileDynamicResolutionIsOn) {
  display_320x240(true);
  up(2);
  uint64_t before[6] = {}, after[6] = {};
  gl_renderer_host_ledger(before);
  gl_renderer_present_blank();
  gl_renderer_host_ledger(after);
  EXPECT_EQ(after[5], before[5]);
  ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 2);
  gl_renderer_present_blank();
  gl_renderer_present_blank();
  gl_renderer_host_ledger(after);
  EXPECT_EQ(after[5], before[5] + 2);
  gl_renderer_host_ledger(nullptr);
  gl_renderer_dynres_stats(nullptr);
}

// The video settings' live change of the internal resolution reaches the
// renderer of the windowed session without a relaunch.
TEST_F(GlDynres, VideoSettingsChangeTheInternalScaleLive) {
  std::string refusal;
  ASSERT_TRUE(open_gl_host(&refusal)) << refusal;
  video_resolution_reset();
  g_video_scale_applies = 1;
  g_video_ref_lines = 240;
  testing::internal::CaptureStdout();
  const int live = video_resolution_apply_live(720, 0, 1000);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(live, 1) << said;
  EXPECT_NE(said.find("kelvantor: internal scale 3x (live)\n"), std::string::npos) << said;
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.hr_scale, 3);
  int32_t code = 0, ss = 0, capable = 0, failed = 1;
  psx_video_resolution_applied(&code, &ss, &capable, &failed);
  EXPECT_EQ(code, 720);
  EXPECT_EQ(capable, 1);
  EXPECT_EQ(failed, 0);
  // Native again.
  testing::internal::CaptureStdout();
  EXPECT_EQ(video_resolution_apply_live(1, 0, 1000), 1);
  testing::internal::GetCapturedStdout();
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.hr_scale, 1);
  // Dual raster: not capable, the old way answers.
  gl_renderer_set_cpu_auth_dual(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(video_resolution_apply_live(720, 0, 1000), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kelvantor: internal resolution change needs a relaunch (live change unavailable)\n");
  gl_renderer_set_cpu_auth_dual(0);
  psx_video_resolution_applied(&code, &ss, &capable, &failed);
  EXPECT_EQ(failed, 1);
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.hr_scale, 1);
  close_gl_host();
  video_resolution_reset();
}

// The host frame loop drives the renderer: busy windowed host frames on the
// virtual frame clock make the main-thread controller step 3x -> 2x, the
// step reaches the renderer through the live scale step and the picture
// survives it.
TEST_F(GlDynres, HostFramesStepTheScaleTheControllerChooses) {
  std::string refusal;
  ASSERT_TRUE(open_gl_host(&refusal)) << refusal;
  video_resolution_reset();
  g_video_scale_applies = 1;
  g_video_ref_lines = 240;
  g_video_dynres_min_env = 1;  // native floor
  DynresSources sources = dynres_sources_production();
  sources.frame_flags = [](DynresFrameFlags* f) {
    *f = DynresFrameFlags{};
    f->game_started = 1;
  };
  dynres_sources_install(&sources);
  VirtualFrameClock clock;
  // The pacer's grid starts on this clock: a deadline left by an earlier
  // session on another clock would hold every frame a period longer.
  s_frame_pacer = FramePacer{};
  testing::internal::CaptureStdout();
  const int live = video_resolution_apply_live(720, 1, 1000);
  const std::string said = testing::internal::GetCapturedStdout();
  ASSERT_EQ(live, 1) << said;
  EXPECT_NE(said.find("kelvantor: dynamic resolution on: 1x..3x (240..720 lines)\n"), std::string::npos) << said;
  ASSERT_EQ(g_dynres.enabled, 1);
  g_dynres.game_started = 1;

  display_320x240(true);
  const GrBackend& t = GL_BACKEND;
  base_draw_state(t);
  draw_scene(t, 0);
  t.set_draw_area(10, 10, 300, 200);
  gl_renderer_sync_cpu();
  const Vram start(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
  const Shot shown = read_area(100, 100, 12, 10);
  const uint64_t steps = stats().steps;
  ASSERT_EQ(level(), 3);

  testing::internal::CaptureStdout();
  for (int i = 0; i < 400 && level() == 3; ++i) {
    clock.advance_ms(g_frame_period_ms);  // a whole period of work
    sdl_vblank_present();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(level(), 2);
  EXPECT_EQ(g_dynres.main.level, 2);
  EXPECT_EQ(std::string(g_dynres.main.last_reason), "busy for two windows");
  EXPECT_EQ(stats().steps, steps + 1);
  EXPECT_EQ(stats().last_from, 3);
  EXPECT_EQ(stats().last_to, 2);
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.hr_scale, 2);
  EXPECT_TRUE(resampled(shown, 3, read_area(100, 100, 12, 10), 2, true));
  gl_renderer_sync_cpu();
  EXPECT_TRUE(Vram(gpu_get_vram(), gpu_get_vram() + 1024 * 512) == start);

  dynres_sources_install(nullptr);
  close_gl_host();
  video_resolution_reset();
}

}  // namespace
}  // namespace kelvantor::test::gl_dynres_test
