// Shared set-up of the widescreen tests: a GP0 fixture whose widescreen
// configuration, evidence and split-screen trace start from their load
// values, a 320x240 15-bit display at VRAM (0, 0) and a frame counter the
// test moves.
#pragma once

#include <cstring>

#include "core/frame_counter.h"
#include "core/memory.h"
#include "gp0_fixture.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_backdrop_scan.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_tags.h"

inline void ws_test_reset() {
  s_frame_count = 1000;
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_margin_override(-1);
  gpu_ws_set_cull_guard_pixels(0);
  gpu_ws_set_activation_guard_pixels(0);
  gpu_ws_set_local_view_only(0);
  gpu_ws_set_local_view_scope(0);
  gpu_ws_set_full_2d(0);
  gpu_ws_set_gte_game_mode(0);
  gpu_ws_set_clear_reveal(0);
  gpu_ws_set_nw_phase_backdrop(0);
  gpu_ws_set_nw_textured_edges(0, 0);
  gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
  gpu_ws_set_netplay_local_viewport(0, 0);
  gpu_ws_set_local_viewport_native_wide(0);
  gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
  gpu_ws_set_local_viewport_width_sites(nullptr, 0);
  psx_mod_set_world_scene_predicate(nullptr);
  gpu_ws_set_native_scene_predicate(nullptr);
  psx_mod_set_retained_scene_predicate(nullptr);
  g_bg2d_host_size = 0;
  gpu_core::ws_fb_n = 0;  // the recent display starts outlive GPU resets
  gpu_ws_reset_presentation(1);
  ws_split_trace_reset();
}

class WsTest : public Gp0Test {
 protected:
  void SetUp() override {
    ws_test_reset();
    Gp0Test::SetUp();
    ws_test_reset();
  }
  void TearDown() override {
    ws_test_reset();
    Gp0Test::TearDown();
  }
  // A 320x240 15-bit display shown from VRAM (x, 0), drawn into.
  static void show_display(int x = 0, int hres1 = 1) {
    gpu_write_gp1(0x08000000u | uint32_t(hres1));
    gpu_write_gp1(0x05000000u | uint32_t(x));
    gpu_write_gp1(0x03000000u);
    draw_area(x, 0, x + 319, 239);
  }
  static void draw_area(int l, int t, int r, int b) {
    gp0({0xE3000000u | uint32_t(l) | uint32_t(t) << 10, 0xE4000000u | uint32_t(r) | uint32_t(b) << 10});
  }
  // The logged calls of the wide-surface entries.
  static Calls wide_calls(const kelvantor::test::RecordingBackend& rec) {
    Calls out;
    for (const std::string& c : rec.calls())
      if (c.rfind("wide_", 0) == 0) out.push_back(c);
    return out;
  }
  // Where the tests lay out their display-list nodes in guest RAM.
  static constexpr uint32_t kNode = 0x80040000u;
  // A node header at `node` followed by its command words.
  static void put_node(uint32_t node, std::initializer_list<uint32_t> words) {
    psx_host_write_word(node, 0x00FFFFFFu);
    uint32_t a = node + 4;
    for (uint32_t w : words) {
      psx_host_write_word(a, w);
      a += 4;
    }
  }
  // Makes the command at node + 4 the one being executed.
  static void executing(uint32_t node, std::initializer_list<uint32_t> words) {
    gpu_core::gp0_cmd_source_addr = node + 4;
    gpu_core::gp0_words_needed = int32_t(words.size());
    int i = 0;
    for (uint32_t w : words) gpu_core::gp0_cmd_buf[i++] = w;
  }
  // Marks both halves of a vertical split as drawn and ages them once.
  static void split_frame() {
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    ws_split_vblank_age();
  }
};
