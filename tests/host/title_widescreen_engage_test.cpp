// A title's widescreen engaging at game entry: after start-up's widescreen
// step, the host frame holds the layer at 4:3 until the game-start latch,
// then hands over the chosen aspect once, native wide or stretched.
#include <gtest/gtest.h>

#include "app/title_ws_cull.h"
#include "core/gte.h"
#include "core/gte_projection.h"
#include "debug/debug_server.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "host/frame_steps.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/video_settings.h"
#include "support/widescreen_title_reset.h"

namespace {

using Kelvantor::GTE::GTEState;

// Screen x of one point 100 units right of the eye at depth 400 (H 200):
// 50 at 4:3, 37 when the GTE squeezes x for 16:9 (3:4).
int16_t projected_x() {
  GTEState s{};
  for (int i = 0; i < 3; ++i) s.RT[i][i] = 0x1000;
  s.H = 200;
  Kelvantor::GTE::gte_rtps_internal(s, {100, 0, 400}, true, 0x00080001);  // sf: the 12-bit shift
  return static_cast<int16_t>(s.SXY[2] & 0xFFFF);
}

class TitleWidescreenEngage : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { kelvantor::test::widescreen_title_reset(); }
  static void reset() { kelvantor::test::widescreen_engage_reset(); }
  // Start-up: the title's tables, then the session's video step for the
  // aspect the title's [video] table chose.
  static void start(int num, int den, bool native_wide) {
    KelvantorV4::GameConfig cfg;
    cfg.ws_sprite_anchor_addr = 0x800F0000;
    cfg.ws_hud_sprt_squash = true;
    cfg.ws_native_wide = native_wide;
    cfg.ws_full_2d = true;  // every frame is presented wide, so the GTE squeeze shows
    KelvantorV4::apply_title_widescreen(cfg);
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    refresh_widescreen_projection();
  }
  static void mark_unconfigured() {
    ws_mode = 99;
    ws_cfg_num = ws_cfg_den = 0;
    ws_anchor_addr = 0;
    ws_hud_sprt = 0;
  }
};

TEST_F(TitleWidescreenEngage, AspectAndNativeChoiceEngageOnceAtGameEntry) {
  struct Row {
    int num, den;
    bool native;
    int mode;        // after game entry
    int16_t gte_x;   // 50: the GTE keeps 4:3
  };
  const Row rows[] = {
      {16, 9, true, 2, 50},
      {16, 9, false, 1, 37},
      {4, 3, true, 0, 50},
      {4, 3, false, 0, 50},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.num << ":" << r.den << (r.native ? " native" : " stretch"));
    reset();
    start(r.num, r.den, r.native);
    // Held at 4:3, no HUD sprites, until the game starts.
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(ws_mode, 0);
    EXPECT_EQ(ws_cfg_num, 4);
    EXPECT_EQ(ws_cfg_den, 3);
    EXPECT_EQ(ws_anchor_addr, 0x800F0000u);
    EXPECT_EQ(ws_hud_sprt, 0);
    EXPECT_EQ(projected_x(), 50);
    for (int frame = 0; frame < 3; ++frame) {
      mark_unconfigured();
      widescreen_aspect_refresh();
      EXPECT_EQ(ws_mode, 99) << "nothing handed over before the game starts";
    }

    fntrace_mark_game_started();
    mark_unconfigured();
    widescreen_aspect_refresh();
    EXPECT_EQ(g_ws_engaged, 0);
    EXPECT_EQ(ws_mode, r.mode);
    EXPECT_EQ(ws_cfg_num, r.num);
    EXPECT_EQ(ws_cfg_den, r.den);
    EXPECT_EQ(ws_anchor_addr, 0x800F0000u);
    EXPECT_EQ(ws_hud_sprt, 1);
    EXPECT_EQ(projected_x(), r.gte_x);
    for (int frame = 0; frame < 3; ++frame) {
      mark_unconfigured();
      widescreen_aspect_refresh();
      EXPECT_EQ(ws_mode, 99) << "handed over once";
    }
  }
}

}  // namespace
