// Split-screen recognition, the local viewport layout and the viewport
// width rewrite.
#include "ws_fixture.h"

namespace {

constexpr uint32_t kGateAddr = 0x80011000u;

TEST_F(WsTest, SplitTraceMarksHalves) {
  show_display();
  draw_area(0, 0, 159, 239);
  EXPECT_EQ(split_trace.left, 1);
  EXPECT_EQ(split_trace.right, 0);
  draw_area(160, 0, 319, 239);
  EXPECT_EQ(split_trace.right, 1);
  // t = 320 / 32 = 10: right edges 149..169 count as the left half.
  ws_split_trace_reset();
  draw_area(0, 0, 169, 239);
  EXPECT_EQ(split_trace.left, 1);
  ws_split_trace_reset();
  gp0({0xE4000000u | 170u | 239u << 10});  // the left edge stays 0
  EXPECT_EQ(split_trace.left, 0);
  ws_split_trace_reset();
  draw_area(171, 0, 319, 239);
  EXPECT_EQ(split_trace.right, 0);
  EXPECT_EQ(split_trace.width, 320);
  EXPECT_EQ(split_trace.height, 240);
}

TEST_F(WsTest, SplitAgesAndRecency) {
  show_display();
  ws_split_vblank_age();
  EXPECT_EQ(split_trace.left_age, 255) << "a new display size starts both ages at never";
  split_frame();
  EXPECT_EQ(split_trace.left_age, 0);
  EXPECT_EQ(split_trace.right_age, 0);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  for (int i = 0; i < 8; ++i) ws_split_vblank_age();
  EXPECT_EQ(ws_vertical_split_active(), 1) << "ages of 8";
  ws_split_vblank_age();
  int32_t active = -1, left = -1, right = -1;
  gpu_vertical_split_debug(&active, &left, &right);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(left, 9);
  EXPECT_EQ(right, 9);
  gpu_vertical_split_debug(nullptr, nullptr, nullptr);
  for (int i = 0; i < 300; ++i) ws_split_vblank_age();
  EXPECT_EQ(split_trace.left_age, 255) << "ages saturate";
  split_frame();
  gpu_write_gp1(0x08000000u);  // 256 wide
  draw_area(0, 0, 127, 239);
  ws_split_vblank_age();
  EXPECT_EQ(split_trace.right_age, 255) << "the display size changed";
}

TEST_F(WsTest, LocalLayoutOfAThreeTwentyDisplay) {
  show_display();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_netplay_local_viewport(1, 0);
  int32_t x = -1, half = -1, present = -1, reveal = -1;
  EXPECT_EQ(ws_local_viewport_layout(&x, &half, &present, &reveal), 0) << "no split seen yet";
  split_frame();
  ASSERT_EQ(ws_local_viewport_layout(&x, &half, &present, &reveal), 1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(half, 160);
  EXPECT_EQ(present, 426);
  EXPECT_EQ(reveal, 133);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(gpu_ws_display_width(), 160);
  EXPECT_EQ(ws_nw_configured_offset(), 133);
  EXPECT_EQ(ws_nw_present_width(), 426);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 0);
  gpu_ws_set_netplay_local_viewport(1, 1);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
  EXPECT_EQ(ws_disp_x(), 160);
  // Ages of 9 end the layout.
  for (int i = 0; i < 9; ++i) ws_split_vblank_age();
  EXPECT_EQ(ws_local_viewport_layout(&x, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
}

TEST_F(WsTest, LocalLayoutGate) {
  show_display();
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_netplay_local_viewport(1, 0);
  split_frame();
  ASSERT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  static const uint32_t values[1] = {42};
  psx_host_write_word(kGateAddr, 41);
  gpu_ws_set_local_viewport_state_gate(kGateAddr, values, 1);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ws_vertical_split_active(), 0);
  psx_host_write_word(kGateAddr, 42);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  gpu_ws_set_local_viewport_state_gate(kGateAddr, nullptr, 1);
  EXPECT_EQ(ws_local_viewport_state_addr, 0u) << "a null list stores no gate";
  EXPECT_EQ(ws_local_viewport_state_value_count, 0);
  psx_host_write_word(kGateAddr, 41);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  uint32_t many[20];
  for (uint32_t i = 0; i < 20; ++i) many[i] = 100 + i;
  gpu_ws_set_local_viewport_state_gate(kGateAddr, many, 20);
  EXPECT_EQ(ws_local_viewport_state_value_count, 16);
  psx_host_write_word(kGateAddr, 116);
  EXPECT_EQ(ws_local_viewport_gate_matches(), 0) << "the 17th value is not kept";
  psx_host_write_word(kGateAddr, 115);
  EXPECT_EQ(ws_local_viewport_gate_matches(), 1);
}

TEST_F(WsTest, ViewportWidthRewrite) {
  show_display();
  gpu_ws_configure(16, 9, 0, 0, 1);
  const uint32_t sites[2] = {0x80012340u, 0xA0012350u};
  gpu_ws_set_local_viewport_width_sites(sites, 2);
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00012350u), 1) << "compared in 29 bits";
  EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80012344u), 0);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160) << "no local viewport";
  gpu_ws_set_netplay_local_viewport(1, 0);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160) << "no split seen";
  split_frame();
  EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
  EXPECT_EQ(psx_ws_local_viewport_width(161), 161) << "not half the display";
  EXPECT_EQ(psx_ws_local_viewport_width(0), 0);
  gpu_ws_configure(16, 9, 0, 0, 2);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160) << "native wide widens by the layout instead";
  gpu_ws_set_local_viewport_width_sites(nullptr, 3);
  EXPECT_EQ(ws_local_width_count, 0);
}

}  // namespace
