// GP0 command execution: every complete command passes here on its way to
// the decoder. The step keeps per-command statistics, tells the renderer
// which widescreen view applies, clears the native-wide margins once per
// frame and draw target, and feeds the widescreen evidence: the census, the
// overhang counts of the scene classification and the backdrop scan.
#include <cstdint>

#include "core/frame_counter.h"
#include "core/memory.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_backdrop_scan.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_scene.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_view.h"

using namespace gpu_core;

namespace {

// Frame + 1 and host-arena generation at which the margins of the draw
// target starting at each VRAM row were last cleared.
uint32_t s_clear_frame[512] = {};
uint32_t s_clear_generation[512] = {};

int16_t sat16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

int16_t scratch_half(uint32_t addr) {
  uint32_t w = 0;
  psx_peek_word(addr & ~3u, &w);
  return int16_t((addr & 2) ? (w >> 16) : (w & 0xFFFF));
}

bool is_display_base(int32_t x) {
  for (int i = 0; i < ws_fb_n; ++i)
    if (ws_fb_base[i] == x) return true;
  return false;
}

void margin_clear(bool view_enabled, int32_t pad_l, int32_t pad_r, uint32_t frame) {
  if (!view_enabled) {
    const int32_t w = ws_disp_w();
    if (g_bg2d_host_size == 0 || ws_mode != 2 || gpu_ws_present_native_43() || w > 384) return;
  }
  if (draw_area_top < 0 || draw_area_top >= 512 || !(pad_l || pad_r || g_bg2d_host_size)) return;
  const int top = draw_area_top;
  const bool due =
      g_bg2d_host_size == 0 ? s_clear_frame[top] != frame + 1 : s_clear_generation[top] != g_bg2d_host_generation;
  if (!due || !is_display_base(draw_area_left)) return;
  s_clear_frame[top] = frame + 1;
  s_clear_generation[top] = g_bg2d_host_generation;
  gr_wide_clear_margins(draw_area_left, draw_area_top, draw_area_bottom - draw_area_top + 1, 0, 3);
}

void view_setup(uint32_t c, uint32_t frame) {
  const bool enabled = ws_view_enabled() != 0;
  int32_t pad_l = 0, pad_r = 0;
  int32_t sampled[5];
  if (enabled && ws_view_sampled(sampled)) {
    pad_l = sampled[3];
    pad_r = sampled[4];
  }
  if (c >= 0x20 && c <= 0x7F) margin_clear(enabled, pad_l, pad_r, frame);
  int32_t vp[5];
  ws_view_packet(vp);
  int32_t shift = vp[2], left = vp[3], right = vp[4];
  const bool widened = ws_mode == 2 && !gpu_ws_present_native_43();
  const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
  const bool left_hud = widened && gp0_cmd_source_addr != 0xFFFFFFFFu &&
                        ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && a >= ws_nw_left_hud_packet_lo &&
                        a < ws_nw_left_hud_packet_hi;
  const bool hud =
      (g_bg2d_host_size == 0 || !ws_tagged_world_primitive()) && widened && ws_explicit_hud_anchor_ex(nullptr, nullptr);
  if (left_hud || hud) shift = left = right = 0;
  gr_wide_set_view(enabled ? 1 : 0, shift, left, right);
}

void note_overhang(uint32_t c, int32_t f) {
  if ((c & 0x60) != 0x20 || psx_ws_prim_is_tagged()) return;
  int32_t lo, hi;
  prim_sx_extent(c, &lo, &hi);
  const int32_t w = ws_disp_w();
  if (!(lo < -24 || hi > w + 24)) return;
  WsSceneState& s = ws_scene;
  if (s.ovh_frame == f) {
    ++s.ovh_count;
    if (s.ovh_count > 3 && s.last_ovh_stamp != f) {
      if (s.last_ovh_stamp == f - 1) s.sust_ovh_stamp = f;
      s.last_ovh_stamp = f;
    }
  } else {
    s.ovh_prev = s.ovh_frame == f - 1 ? s.ovh_count : 0;
    s.ovh_count = 1;
    s.ovh_frame = f;
  }
}

void note_census(uint32_t c, uint32_t frame) {
  WsCensusRecord r{};
  r.frame = frame;
  r.src_addr = gp0_cmd_source_addr;
  r.cam_x = scratch_half(0x1F800176u);
  r.cam_y = scratch_half(0x1F800186u);
  int32_t x, y, lo, hi;
  parse_vertex(gp0_cmd_buf[1], &x, &y);
  prim_sx_extent(c, &lo, &hi);
  r.x = sat16(x);
  r.y = sat16(y);
  r.xmin = sat16(lo);
  r.xmax = sat16(hi);
  r.base_x = sat16(draw_area_left);
  r.opcode = uint8_t(c);
  r.tagged = psx_ws_prim_is_tagged() ? 1 : 0;
  gpu_ws_census_append(&r);
}

// Split-screen shared UI: a centred UI item is drawn once for each half.
bool shared_ui_twice(uint32_t w0) {
  const bool rect = w0 >= 0x60000000u;
  const bool quad = w0 >= 0x28000000u && w0 < 0x40000000u && ((w0 >> 27) & 1);
  if (!(rect || quad) || !ws_local_viewport_cfg || ws_mode == 2 || !ws_split_recent()) return false;
  if (ws_local_viewport_state_addr != 0 && ws_local_viewport_state_value_count != 0 &&
      !ws_local_viewport_gate_matches())
    return false;
  return !psx_ws_prim_is_tagged() && ws_shared_ui_centred_item();
}

}  // namespace

extern "C" {

int32_t ws_shared_ui_copy = -1;

void ws_view_packet(int32_t out[5]) {
  const int32_t o = ws_mode == 2 && !gpu_ws_present_native_43() ? ws_nw_configured_offset() : 0;
  if (ws_bg2d_host_packet() != 0) {
    const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
    uint32_t xw = 0, aw = 0, bw = 0, tag = 0;
    psx_peek_word(a + 12, &xw);
    psx_peek_word(a + 16, &aw);
    psx_peek_word(a + 20, &bw);
    psx_peek_word(a + 24, &tag);
    const int32_t x = (tag & 0x7FFFFFFFu) == 0x4B5A4248u ? int32_t(int16_t(xw & 0xFFFF)) : int32_t(xw);
    const int32_t pa = int32_t(aw), pb = int32_t(bw);
    out[0] = x + o - pa;
    out[1] = 2 * o - (x + o + pb);
    out[2] = x;
    out[3] = pa;
    out[4] = pb;
    return;
  }
  if (ws_view_enabled() && (ws_view_layer_for_packet(gp0_cmd_source_addr & 0x1FFFFFFFu, out) || ws_view_sampled(out)))
    return;
  out[0] = out[1] = o;
  out[2] = out[3] = out[4] = 0;
}

void gp0_execute_command(void) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const uint32_t c = w0 >> 24;
  ++gp0_opcode_count[c];
  const uint32_t frame = uint32_t(s_frame_count);
  const int32_t f = int32_t(frame);
  ws_bg_phase_command(w0);
  if (ws_view_configured() || g_bg2d_host_size != 0) view_setup(c, frame);
  if (c < 0x20 || c > 0x7F) {
    if (w0 < 0x02000000u) {
      ++gp0_nop_count;
    } else if (c == 0x02) {
      ++gp0_fill_count;
    } else if (c >= 0x80 && c <= 0xDF) {
      ++gp0_copy_count;
    } else if (c >= 0xE1 && c <= 0xE6) {
      ++gp0_env_count;
    }
    gp0_dispatch_command(c);
    return;
  }
  if (gpu_ws_census_enabled()) note_census(c, frame);
  note_overhang(c, f);
  if (ws_mode == 2 && ws_nw_configured_offset() > 0) ws_bdx_note_command(w0, f);
  ++gp0_draw_count;
  if (shared_ui_twice(w0)) {
    ws_shared_ui_copy = 0;
    gp0_dispatch_command(c);
    ws_shared_ui_copy = 1;
    gp0_dispatch_command(c);
    ws_shared_ui_copy = -1;
    return;
  }
  gp0_dispatch_command(c);
}

}  // extern "C"
