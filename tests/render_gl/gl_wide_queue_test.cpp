// Native-wide mirrors carried in the high-resolution window queue: a
// mirror waits with its batch and is drawn onto its wide target at the
// queue's end. Whatever waits, the wide picture must be the one drawing
// each mirror at once gives (PSX_GL_WIDE_QUEUE=0), with and without tiles,
// for flat, textured and stretched backdrop batches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_config.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_wide.h"
#include "support/saved_env.h"

namespace kelvantor::test::gl_wide_queue_test {
namespace {

using namespace glr;

// Wide geometry of every case: 428 wide, margins of 54.
void wide_geometry(int off = 54) {
  g_wide_w = 428;
  g_wide_off = off;
  g_wide_cur = 77;
}

// Leaves the renderer's statics as a process without a context has them.
void reset_statics() {
  wide_forget_objects();
  s_hiw = false;
  s_hiw_n = 0;
  s_ws_ablate = 0;
  s_area_x1 = s_area_y1 = 0;
  s_area_x2 = 1023;
  s_area_y2 = 511;
  g_ws_bd_stretch_on = 1;
  g_ws_bd_stretch_pct = 0;
  g_ws_tex_edge_pct = 0;
}

TEST(GlWideQueueTables, QueuedEntriesTakeTheMirrorsPlacementStretchAndScissor) {
  struct Case {
    const char* what;
    bool window;
    int off, base, shift, pad_l, pad_r, y1, y2;
    int gate, stretch_on, pct, edge;
    int xoff;
    float xscale, xcenter;
    int scissor[4];
    bool counted;
  };
  const Case cases[] = {
      {"plain", false, 54, 0, 0, 0, 0, 0, 239, 0, 1, 0, 0, 54, 1.0f, 0.0f, {0, 0, 428, 240}, false},
      {"view shift and pads, base 320", false, 54, 320, 6, 10, 20, 5, 600, 0, 1, 0, 0, -260, 1.0f, 0.0f,
       {10, 5, 398, 507}, false},
      {"window on: the whole width", true, 54, 0, 0, 10, 20, -3, 100, 0, 1, 0, 0, 54, 1.0f, 0.0f, {0, 0, 428, 101},
       false},
      {"rows past the surface", false, 54, 0, 0, 0, 0, 500, 700, 0, 1, 0, 0, 54, 1.0f, 0.0f, {0, 500, 428, 12},
       false},
      {"no rows", true, 54, 0, 0, 0, 0, 50, 40, 0, 1, 0, 0, 54, 1.0f, 0.0f, {0, 50, 428, 0}, false},
      {"gate 1 about the 4:3 centre", false, 54, 0, 0, 0, 0, 0, 239, 1, 1, 0, 0, 54, 428.0f / 320.0f, 160.0f,
       {0, 0, 428, 240}, true},
      {"gate 1 at 125 percent, base 320", false, 54, 320, 0, 0, 0, 0, 239, 1, 1, 125, 0, -266, 1.25f, 480.0f,
       {0, 0, 428, 240}, true},
      {"gate 2 edges by the stretch", false, 54, 0, 0, 0, 0, 0, 239, 2, 1, 0, 0, 54, -428.0f / 320.0f, 160.0f,
       {0, 0, 428, 240}, true},
      {"gate 2 edges by their own percentage", false, 54, 0, 0, 0, 0, 0, 239, 2, 1, 0, 150, 54, -1.5f, 160.0f,
       {0, 0, 428, 240}, true},
      {"gate 1 at 100 percent changes nothing", false, 54, 0, 0, 0, 0, 0, 239, 1, 1, 100, 0, 54, 1.0f, 160.0f,
       {0, 0, 428, 240}, false},
      {"stretch switched off", false, 54, 0, 0, 0, 0, 0, 239, 1, 0, 0, 0, 54, 1.0f, 0.0f, {0, 0, 428, 240}, false},
      {"margins that meet", false, 214, 0, 0, 0, 0, 0, 239, 1, 1, 0, 0, 214, 1.0f, 0.0f, {0, 0, 428, 240}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_statics();
    wide_geometry(c.off);
    g_wide_cur_base = c.base;
    s_view_shift = c.shift;
    s_view_pad_left = c.pad_l;
    s_view_pad_right = c.pad_r;
    s_hiw = c.window;
    s_area_y1 = c.y1;
    s_area_y2 = c.y2;
    g_ws_bd_stretch_on = c.stretch_on;
    g_ws_bd_stretch_pct = c.pct;
    g_ws_tex_edge_pct = c.edge;
    HiwEntry e;
    e.area[0] = 0;
    e.area[1] = c.y1;
    e.area[2] = 1023;
    e.area[3] = c.y2;
    const uint64_t counted = s_bdg_applied;
    hiw_wide_set(&e, c.gate);
    EXPECT_EQ(e.wide_fbo, 77u);
    EXPECT_EQ(e.wide_xoff, c.xoff);
    EXPECT_FLOAT_EQ(e.wide_xscale, c.xscale);
    EXPECT_FLOAT_EQ(e.wide_xcenter, c.xcenter);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.wide_scissor[i], c.scissor[i]) << i;
    EXPECT_EQ(s_bdg_applied - counted, c.counted ? 1u : 0u);
  }
  reset_statics();
}

TEST(GlWideQueueTables, MirrorsWaitWithTilesOrWhenTheSwitchAllows) {
  SavedEnv saved("PSX_GL_WIDE_QUEUE");
  struct Case {
    const char* env;  // nullptr: unset
    int ablate;
    bool window;
    int tiles;
    bool lines, deferred;
  };
  const Case cases[] = {
      {nullptr, 0, false, 0, false, true}, {"1", 0, false, 0, false, true},  {"", 0, false, 0, false, true},
      {"yes", 0, false, 0, false, true},   {"0", 0, false, 0, false, false}, {"00", 0, false, 0, false, false},
      {nullptr, 0, false, 0, true, false}, {nullptr, 0, true, 0, false, false}, {nullptr, 0, true, 1, false, true},
      {nullptr, 0, true, 2, true, true},   {"0", 0, true, 1, false, true},   {nullptr, 2, true, 1, false, false},
      {nullptr, 3, false, 0, false, false}, {"0", 2, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " ablate " + std::to_string(c.ablate) + " window " +
                 std::to_string(c.window) + " tiles " + std::to_string(c.tiles) + " lines " +
                 std::to_string(c.lines));
    reset_statics();  // the switch is read again
    if (c.env)
      setenv("PSX_GL_WIDE_QUEUE", c.env, 1);
    else
      unsetenv("PSX_GL_WIDE_QUEUE");
    s_ws_ablate = c.ablate;
    s_hiw = c.window;
    s_hiw_n = c.tiles;
    EXPECT_EQ(wide_mirror_deferred(c.lines), c.deferred);
  }
  // Read once: a later change of the variable is not seen until the
  // renderer starts again.
  reset_statics();
  setenv("PSX_GL_WIDE_QUEUE", "0", 1);
  EXPECT_FALSE(wide_queue_allowed());
  setenv("PSX_GL_WIDE_QUEUE", "1", 1);
  EXPECT_FALSE(wide_queue_allowed());
  reset_statics();
  EXPECT_TRUE(wide_queue_allowed());
  reset_statics();
}

using Pixels = std::vector<uint32_t>;

class GlWideQueue : public GlTest {
 protected:
  void TearDown() override {
    hiw_queue_limit_for_test(0);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_ws_tex_edge_pct = 0;
    GlTest::TearDown();
  }
  // Up at `scale` (window forced on or off), queue switch `queue` ("" for
  // unset), a 428 x 54 wide target at base 0, cleared.
  GrBackend wide_up(int scale, bool window, const char* queue) {
    setenv("PSX_GL_HIRES_WINDOW", window ? "1" : "0", 1);
    if (*queue)
      setenv("PSX_GL_WIDE_QUEUE", queue, 1);
    else
      unsetenv("PSX_GL_WIDE_QUEUE");
    vram_ = patterned_vram(75);
    bring_up(vram_.data(), scale);
    const GrBackend t = table();
    base_draw_state(t, true);
    if (window) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);  // a tile for the display
    t.wide_configure(428, 54);
    EXPECT_NE(t.wide_set_target(0), nullptr);
    t.wide_clear(0, 0, 512, 0x0000);
    return t;
  }
  // The displayed rows of the wide surface, then the whole surface with its
  // alpha (the mask bit).
  Pixels read_wide(const GrBackend& t, int scale) {
    Pixels rows(size_t(428) * scale * 240 * scale);
    EXPECT_EQ(t.render_wide_display(rows.data(), 428 * scale * 4, 0, 0, 240), int(rows.size()));
    Pixels all(size_t(428) * scale * 512 * scale);
    int w = 0, h = 0;
    EXPECT_EQ(t.wide_dump_full(all.data(), uint32_t(all.size()), &w, &h, 0), int(all.size()));
    rows.insert(rows.end(), all.begin(), all.end());
    return rows;
  }
  SavedEnv queue_env_{"PSX_GL_WIDE_QUEUE"};
  SavedEnv window_env_{"PSX_GL_HIRES_WINDOW"};
  std::vector<uint16_t> vram_;
};

// Draws in both margins whose order matters: opaque and blended, flat and
// textured, masked, a line over a triangle and a triangle over the line,
// rows cut by the drawing area, a wide clear over what waits, and a strip
// of twelve triangles in one batch.
void margin_scene(const GrBackend& t) {
  std::vector<uint16_t> tex(16 * 16);
  for (int i = 0; i < 256; ++i) tex[size_t(i)] = uint16_t(((i * 37) & 0x7FFF) | 1 | ((i / 16) < 6 ? 0x8000 : 0));
  t.vram_transfer_in(640, 0, 16, 16, tex.data());
  t.fill_rect(0, 0, 320, 240, 0x1084);
  t.wide_clear_margins(0, 0, 240, 0x4210, 3);
  t.draw_flat_triangle(-40, 30, -10, 40, -30, 120, 0x03E0);
  t.draw_textured_rect(-30, 20, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
  t.draw_textured_rect(-50, 60, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
  t.set_semi_transparency(1, 1);
  t.draw_gouraud_triangle(300, 30, 0x7C00, 380, 50, 0x03E0, 320, 140, 0x001F);
  t.draw_textured_rect(330, 60, 16, 16, 0, 0, 0, 0, uint16_t(10 | 2 << 7 | 1 << 5));
  t.draw_textured_triangle(-20, 100, 0, 0, 40, 110, 15, 0, -10, 150, 0, 15, 0, 0, uint16_t(10 | 2 << 7 | 3 << 5));
  t.set_semi_transparency(0, 0);
  // At scale 1 the line is a GL line, mirrored at once: the triangle
  // under it must land first, the one over it after.
  t.draw_flat_triangle(-50, 150, -5, 152, -30, 185, 0x7C1F);
  t.draw_line(-50, 160, 370, 170, 0x7FFF);
  t.draw_flat_triangle(-20, 162, -5, 163, -12, 190, 0x001F);
  // The mask bit set in the right margin, then a checked draw over it.
  t.set_mask_bits(1, 0);
  t.draw_flat_rect(340, 180, 20, 20, 0x001F);
  t.set_mask_bits(0, 1);
  t.draw_flat_rect(330, 175, 40, 30, 0x03E0);
  t.set_mask_bits(0, 0);
  // Rows 200..215 only.
  t.set_draw_area(0, 200, 1023, 215);
  t.draw_flat_triangle(-50, 190, -5, 195, -30, 235, 0x7FE0);
  t.set_draw_area(0, 0, 1023, 511);
  // Waits in the queue when the rows it covers are cleared.
  t.draw_flat_triangle(340, 218, 370, 220, 350, 239, 0x7C00);
  t.set_draw_area(0, 0, 1023, 511);
  t.wide_clear(0, 225, 10, 0x0010);
  for (int i = 0; i < 12; ++i) t.draw_flat_triangle(-52 + 4 * i, 5, -49 + 4 * i, 5, -50 + 4 * i, 14, 0x3DEF);
  t.draw_textured_rect(-40, 200, 8, 8, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
  t.draw_textured_rect(-28, 200, 8, 8, 0, 0, 0, 0, uint16_t(10 | 2 << 7));
  t.set_draw_area(0, 0, 1023, 511);
}

// The scene with mirrors waiting (queue switch unset), with a queue too
// small for some batches, and drawn at once (switch "0"), at scales 1 and 2.
TEST_F(GlWideQueue, WaitingMirrorsGiveTheDirectPicture) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    struct Run {
      const char* queue;
      int64_t limit;
      int waiting = 0;
      uint64_t queued = 0, dropped = 0;
      std::string said;
      Pixels px;
    };
    Run runs[3] = {{"", 0}, {"", 200}, {"0", 0}};
    for (Run& r : runs) {
      const GrBackend t = wide_up(scale, false, r.queue);
      hiw_queue_limit_for_test(r.limit);
      const uint64_t cmds = s_hq_cmds, dropped = s_hq_dropped;
      testing::internal::CaptureStdout();
      margin_scene(t);
      r.said = testing::internal::GetCapturedStdout();
      r.waiting = hiw_queue_wide_len();
      r.queued = s_hq_cmds - cmds;
      r.dropped = s_hq_dropped - dropped;
      r.px = read_wide(t, scale);
      EXPECT_EQ(hiw_queue_len(), 0) << "reading the target drew what waited";
      hiw_queue_limit_for_test(0);
      shut_down();
    }
    EXPECT_GT(runs[0].waiting, 0) << "mirrors wait until the target is read";
    EXPECT_EQ(runs[2].waiting, 0);
    EXPECT_EQ(runs[2].queued, 0u) << "without tiles nothing is queued when mirrors are drawn at once";
    EXPECT_GT(runs[1].queued, 0u);
    EXPECT_LT(runs[1].queued, runs[0].queued) << "the small queue refused the larger batches";
    EXPECT_EQ(runs[1].dropped, 0u) << "a mirror the queue refuses is drawn at once, not lost";
    EXPECT_EQ(runs[1].said.find("drawn at 1x only"), std::string::npos) << runs[1].said;
    const int w = 428 * scale;
    EXPECT_EQ(differing(runs[0].px, runs[2].px, w), 0);
    EXPECT_EQ(differing(runs[1].px, runs[2].px, w), 0);
    // Not two blank pictures: the left margin has the green triangle, the
    // right one the blended gouraud.
    const Pixels& px = runs[2].px;
    EXPECT_EQ(px[size_t(60 * scale) * w + 30 * scale] & 0xFFFFFF, 0x00F800u);
    EXPECT_NE(px[size_t(50 * scale) * w + 385 * scale] & 0xFFFFFF, 0x848484u);
  }
}

// With tiles every mirror waits, whatever the switch says; the wide picture
// equals the full-VRAM surface's with mirrors drawn at once.
TEST_F(GlWideQueue, WithTilesMirrorsWaitAndGiveTheFullSurfacesPicture) {
  GrBackend t = wide_up(2, true, "0");
  GlScaleInfo info{};
  gl_renderer_scale_info(&info);
  ASSERT_EQ(info.hires_window_tiles, 1);
  margin_scene(t);
  EXPECT_GT(hiw_queue_wide_len(), 0);
  const Pixels tiled = read_wide(t, 2);
  shut_down();
  t = wide_up(2, false, "0");
  margin_scene(t);
  const Pixels full = read_wide(t, 2);
  shut_down();
  EXPECT_EQ(differing(tiled, full, 856), 0);
}

// A flat batch of backdrop gate `gate`: the rectangle [x0, x1) x [y0, y1) as
// two triangles, red.
void backdrop_batch(int gate, float x0, float y0, float x1, float y1) {
  const FlatKey key{0, -1, 0, gate, 0, 0};
  FlatVertex* v = flat_batch_reserve(key, 6, 1);
  const float r = 248.0f / 255.0f;
  const float xy[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
  for (int i = 0; i < 6; ++i) v[i] = {xy[i][0], xy[i][1], r, 0.0f, 0.0f, 0.0f};
  flush_flat_batch_impl();
}

// Gate 1 stretches the 4:3 picture about its centre to the whole surface;
// gate 2 stretches only what lies beyond the band's edges.
TEST_F(GlWideQueue, StretchedBackdropsGiveTheDirectPicture) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    Pixels px[2];
    for (int run = 0; run < 2; ++run) {
      const GrBackend t = wide_up(scale, false, run == 0 ? "" : "0");
      t.fill_rect(0, 0, 320, 240, 0x0000);
      const uint64_t counted = s_bdg_applied;
      backdrop_batch(1, 0.0f, 10.0f, 320.0f, 40.0f);
      backdrop_batch(2, -10.0f, 60.0f, 330.0f, 90.0f);
      EXPECT_EQ(hiw_queue_wide_len(), run == 0 ? 2 : 0);
      EXPECT_EQ(s_bdg_applied - counted, 2u);
      px[run] = read_wide(t, scale);
      shut_down();
    }
    const int w = 428 * scale;
    EXPECT_EQ(differing(px[0], px[1], w), 0);
    auto red = [&](int x, int y) { return (px[0][size_t(y * scale) * w + x * scale] & 0xFFFFFF) == 0xF80000u; };
    // Gate 1: 428/320 about x 160 takes [0, 320) to the whole width.
    EXPECT_TRUE(red(2, 20));
    EXPECT_TRUE(red(425, 20));
    EXPECT_FALSE(red(2, 50));
    // Gate 2: x -10 lands at 160 - 160 - 10 x 1.3375 (wide-local 40.6), x 330
    // at 387.4; the band keeps its place.
    EXPECT_TRUE(red(42, 70));
    EXPECT_FALSE(red(38, 70));
    EXPECT_TRUE(red(385, 70));
    EXPECT_FALSE(red(390, 70));
  }
}

}  // namespace
}  // namespace kelvantor::test::gl_wide_queue_test
