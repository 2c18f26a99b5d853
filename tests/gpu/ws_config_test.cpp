// Widescreen configuration: the derived widths and margins, the debug record
// and the wide-target synchronisation seen by a recording renderer.
#include <cstddef>
#include <functional>

#include "ws_fixture.h"

namespace {

struct ConfigCase {
  const char* name;
  int num, den, mode;
  std::function<void()> extra;  // further set-up, may be empty
  int xnum, xden, margin, reveal, extra_width, present;
};

TEST_F(WsTest, ConfigurationTable) {
  const ConfigCase cases[] = {
      {"16:9 stretch", 16, 9, 1, nullptr, 3, 4, 53, 0, 0, 320},
      {"16:9 native wide", 16, 9, 2, nullptr, 1, 1, 53, 53, 106, 426},
      {"16:9 native wide, guard 7", 16, 9, 2, [] { gpu_ws_set_cull_guard_pixels(7); }, 1, 1, 60, 53, 106, 426},
      {"4:3 native wide falls to 0", 4, 3, 2, nullptr, 1, 1, 0, 0, 0, 320},
      {"narrower than 4:3 native wide", 1, 1, 2, nullptr, 1, 1, 0, 0, 0, 320},
      {"0:0 stretch is 4:3", 0, 0, 1, nullptr, 1, 1, 0, 0, 0, 320},
      {"256-wide display", 16, 9, 1, [] { gpu_write_gp1(0x08000000u); }, 3, 4, 43, 0, 0, 256},
      {"52-wide display uses half 160", 16, 9, 1, [] { gpu_write_gp1(0x06000000u | 400u << 12); }, 3, 4, 53, 0, 0,
       52},
      {"override 0", 16, 9, 2, [] { gpu_ws_set_margin_override(0); }, 1, 1, 0, 53, 106, 426},
      {"override -1 restores", 16, 9, 1,
       [] {
         gpu_ws_set_margin_override(0);
         gpu_ws_set_margin_override(-1);
       },
       3, 4, 53, 0, 0, 320},
      {"override 9 in mode 0", 4, 3, 0, [] { gpu_ws_set_margin_override(9); }, 1, 1, 9, 0, 0, 320},
      {"local view only, not the local pass", 16, 9, 2, [] { gpu_ws_set_local_view_only(1); }, 1, 1, 0, 53, 106,
       426},
      {"local view only, local pass", 16, 9, 2,
       [] {
         gpu_ws_set_local_view_only(1);
         gpu_ws_set_local_view_scope(1);
       },
       1, 1, 53, 53, 106, 426},
      {"guard -5 clamps to 0", 16, 9, 2, [] { gpu_ws_set_cull_guard_pixels(-5); }, 1, 1, 53, 53, 106, 426},
      {"guard 300 clamps to 256", 16, 9, 2, [] { gpu_ws_set_cull_guard_pixels(300); }, 1, 1, 309, 53, 106, 426},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    ws_test_reset();
    gpu_init();
    show_display();
    gpu_ws_set_full_2d(1);  // a widened scene
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    if (c.extra) c.extra();
    EXPECT_EQ(ws_xnum, c.xnum);
    EXPECT_EQ(ws_xden, c.xden);
    EXPECT_EQ(psx_ws_x_margin(), c.margin);
    EXPECT_EQ(ws_nw_configured_offset(), c.reveal);
    EXPECT_EQ(gpu_ws_configured_x_reveal(), c.reveal);
    EXPECT_EQ(ws_nw_extra(), c.extra_width);
    EXPECT_EQ(ws_nw_present_width(), c.present);
  }
}

TEST_F(WsTest, StretchMarginIsZeroOnFourThreeFrames) {
  show_display();
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no gameplay evidence";
  EXPECT_EQ(psx_ws_x_margin(), 0);
  EXPECT_EQ(psx_ws_activation_margin(), 0);
  gpu_ws_set_full_2d(1);
  gpu_ws_set_activation_guard_pixels(300);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  EXPECT_EQ(psx_ws_activation_margin(), 53 + 256);
}

TEST_F(WsTest, DisplayWidthFollowsTheDisplay) {
  EXPECT_EQ(gpu_ws_display_width(), 256) << "the reset display";
  show_display();
  EXPECT_EQ(gpu_ws_display_width(), 320);
  EXPECT_EQ(ws_disp_x(), 0);
  gpu_write_gp1(0x08000003u);
  EXPECT_EQ(gpu_ws_display_width(), 640);
}

TEST_F(WsTest, PreciseNclipNeedsAMarginAndSwitchesPrecisionTracking) {
  show_display();
  gpu_ws_set_full_2d(1);
  gpu_ws_set_precise_nclip(1);
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "mode 0: no margin";
  EXPECT_EQ(gpu_pgxp_wanted(), 1) << "the switch alone asks for precise vertices";
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
  gpu_ws_set_precise_nclip(0);
  EXPECT_EQ(gpu_pgxp_wanted(), 0);
}

TEST_F(WsTest, DebugRecordInOrder) {
  static_assert(offsetof(WsDebugInfo, configured) < offsetof(WsDebugInfo, active));
  static_assert(offsetof(WsDebugInfo, present_native_43) < offsetof(WsDebugInfo, x_margin));
  static_assert(offsetof(WsDebugInfo, nw_extra) < offsetof(WsDebugInfo, view_enabled));
  static_assert(offsetof(WsDebugInfo, view_pad_right) < offsetof(WsDebugInfo, frame));
  static_assert(offsetof(WsDebugInfo, sust_ovh_frame) < offsetof(WsDebugInfo, auto_ui_configured));
  static_assert(offsetof(WsDebugInfo, view_angle_max_widened) < offsetof(WsDebugInfo, bdx_veto));
  static_assert(offsetof(WsDebugInfo, bdx_right_pct) < offsetof(WsDebugInfo, bdx_evaluations));
  gpu_ws_get_debug(nullptr);  // nothing happens
  show_display();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  s_frame_count = 0x1'0000'0007ull;
  WsDebugInfo d;
  std::memset(&d, 0x5A, sizeof(d));
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.configured, 1);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.game_mode, 1);
  EXPECT_EQ(d.present_native_43, 0);
  EXPECT_EQ(d.x_margin, 53);
  EXPECT_EQ(d.xnum, 3);
  EXPECT_EQ(d.xden, 4);
  EXPECT_EQ(d.mode, 1);
  EXPECT_EQ(d.nw_extra, 0);
  EXPECT_EQ(d.view_enabled, 0);
  EXPECT_EQ(d.frame, 0x1'0000'0007ull);
  EXPECT_EQ(d.prepass_rank, -1);
  EXPECT_EQ(d.bdx_evaluations, 0u);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.configured, 0) << "native wide keeps the ratio 1:1";
  EXPECT_EQ(d.nw_extra, 106);
  EXPECT_EQ(d.view_left_reveal, 53) << "without a view the reveal stands in";
  EXPECT_EQ(d.view_right_reveal, 53);
}

using kelvantor::test::RecordingBackend;

TEST_F(WsTest, WideTargetFollowsTheDrawArea) {
  show_display();
  gpu_ws_set_full_2d(1);
  auto& rec = record();
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(rec.calls(), (Calls{"wide_configure(426, 53)", "wide_set_target(0)"}));
  rec.clear();
  draw_area(512, 0, 831, 239);
  EXPECT_EQ(wide_calls(rec), (Calls{"wide_configure(426, 53)", "wide_disable_target()",
                                             "wide_configure(426, 53)", "wide_disable_target()"}))
      << "an area off the display and off every recent display start";
  // A recent display start selects the area's left edge.
  gpu_write_gp1(0x05000000u | 512u);
  gpu_write_gp1(0x05000000u);
  rec.clear();
  draw_area(512, 0, 831, 239);
  EXPECT_EQ(rec.calls_named("wide_set_target"), (Calls{"wide_set_target(512)", "wide_set_target(512)"}));
  // 4:3 frames and mode 0 switch the target off.
  rec.clear();
  gpu_ws_configure(16, 9, 0, 0, 0);
  EXPECT_EQ(rec.calls(), (Calls{"wide_set_view(0, 0, 0, 0)", "wide_disable_target()"}));
}

TEST_F(WsTest, WideTargetFollowsTheLocalLayout) {
  show_display();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  split_frame();
  auto& rec = record();
  gpu_ws_set_netplay_local_viewport(1, 1);
  EXPECT_EQ(rec.calls(), (Calls{"wide_configure(426, 133)", "wide_set_target(160)"}));
  rec.clear();
  draw_area(0, 0, 159, 239);
  const Calls wide = wide_calls(rec);
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(wide.back(), "wide_disable_target()") << "the other half is not the local one";
}

}  // namespace
