// Widescreen local viewport and split-screen recognition.
#include "gpu/ws_local_viewport.h"

#include <algorithm>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_scene.h"

using namespace gpu_core;

extern "C" {

int32_t ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0, ws_local_viewport_native = 0;
uint32_t ws_local_viewport_state_addr = 0;
int32_t ws_local_viewport_state_value_count = 0;
uint32_t ws_local_viewport_state_values[16] = {};
int32_t ws_local_width_count = 0;
uint32_t ws_local_width_sites[16] = {};
SplitTrace split_trace = {255, 255, 0, 0, 0, 0, 0, 0};

void gpu_ws_set_netplay_local_viewport(int32_t flag, int32_t slot) {
  ws_local_viewport_cfg = flag != 0 ? 1 : 0;
  ws_local_viewport_slot = slot == 1 ? 1 : 0;
  ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int32_t flag) { ws_local_viewport_native = flag != 0 ? 1 : 0; }

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int32_t count) {
  const bool any = values != nullptr && count > 0;
  ws_local_viewport_state_addr = any ? addr : 0;
  ws_local_viewport_state_value_count = any ? std::min(count, 16) : 0;
  for (int32_t i = 0; i < ws_local_viewport_state_value_count; ++i) ws_local_viewport_state_values[i] = values[i];
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* pcs, int32_t count) {
  ws_local_width_count = pcs != nullptr && count >= 1 ? std::min(count, 16) : 0;
  for (int32_t i = 0; i < ws_local_width_count; ++i) ws_local_width_sites[i] = pcs[i] & 0x1FFFFFFFu;
  ws_site_filter_rebuild();
}

int ws_split_recent(void) { return split_trace.left_age <= 8 && split_trace.right_age <= 8 ? 1 : 0; }

int ws_local_viewport_gate_matches(void) {
  if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0) return 1;
  uint32_t word = 0;
  if (!ws_peek_guest_word(ws_local_viewport_state_addr, &word)) return 0;
  for (int32_t i = 0; i < ws_local_viewport_state_value_count; ++i)
    if (ws_local_viewport_state_values[i] == word) return 1;
  return 0;
}

int ws_local_viewport_layout(int32_t* left_x, int32_t* half_width, int32_t* present_width, int32_t* reveal) {
  if (!ws_local_viewport_cfg || ws_mode != 2 || !ws_wider_than_43() || !ws_split_recent() ||
      !ws_local_viewport_gate_matches())
    return 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if ((info.width & 1) || info.width < 2 || info.height == 0 || info.depth24 || info.disabled) return 0;
  const int64_t width = info.width, num = ws_cfg_num, den = ws_cfg_den;
  const int32_t half = int32_t(width / 2);
  const int32_t full = int32_t((width * num * 3 + den * 2) / (den * 4));
  const int32_t extra = std::max(full, half) - half;
  if (left_x) *left_x = info.display_x + (ws_local_viewport_slot == 1 ? half : 0);
  if (half_width) *half_width = half;
  if (present_width) *present_width = half + 2 * (extra / 2);
  if (reveal) *reveal = extra / 2;
  return extra > 1 ? 1 : 0;
}

int ws_vertical_split_active(void) { return ws_split_recent() && ws_local_viewport_gate_matches() ? 1 : 0; }
int gpu_last_frame_vertical_split_screen(void) { return ws_vertical_split_active(); }

void gpu_vertical_split_debug(int32_t* active, int32_t* left_age, int32_t* right_age) {
  if (active) *active = ws_vertical_split_active();
  if (left_age) *left_age = split_trace.left_age;
  if (right_age) *right_age = split_trace.right_age;
}

int32_t gpu_ws_netplay_local_viewport_base_x(void) {
  int32_t x = 0;
  return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int32_t gpu_ws_netplay_local_viewport_width(void) {
  int32_t w = 0;
  return ws_local_viewport_layout(nullptr, nullptr, &w, nullptr) ? w : 0;
}

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
  pc &= 0x1FFFFFFFu;
  for (int32_t i = 0; i < ws_local_width_count; ++i)
    if (ws_local_width_sites[i] == pc) return 1;
  return 0;
}

int32_t psx_ws_local_viewport_width(int32_t value) {
  if (!ws_local_viewport_cfg || ws_mode != 1 || !ws_split_recent() || !ws_local_viewport_gate_matches() ||
      value <= 0)
    return value;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (int64_t(value) * 2 != info.width) return value;
  return int32_t((int64_t(value) * ws_xden + ws_xnum - 1) / ws_xnum);
}

void split_trace_note_draw_area(void) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int32_t w = info.width, h = info.height, x = info.display_x, y = info.display_y;
  if ((w & 1) || w < 256 || h < 128 || info.depth24 || info.disabled || x + w > 1024 || y + h > 512 ||
      draw_area_left >= draw_area_right || draw_area_top >= draw_area_bottom)
    return;
  const int32_t t = w >= 288 ? w / 32 : 8;
  if (split_trace.width != 0 && (split_trace.width != w || split_trace.height != h))
    split_trace.left = split_trace.right = 0;
  split_trace.width = int16_t(w);
  split_trace.height = int16_t(h);
  const int32_t centre = x + w / 2;
  if (draw_area_left <= x + t && draw_area_right >= centre - t - 1 && draw_area_right <= centre + t - 1)
    split_trace.left = 1;
  if (draw_area_left >= centre - t && draw_area_left <= centre + t && draw_area_right >= x + w - 1 - t)
    split_trace.right = 1;
}

void ws_split_vblank_age(void) {
  SplitTrace& s = split_trace;
  if (s.width != 0 && (s.width != s.remembered_width || s.height != s.remembered_height)) {
    s.left_age = s.right_age = 255;
    s.remembered_width = s.width;
    s.remembered_height = s.height;
  }
  s.left_age = s.left ? 0 : uint8_t(std::min(255, s.left_age + 1));
  s.right_age = s.right ? 0 : uint8_t(std::min(255, s.right_age + 1));
  s.left = s.right = 0;
  s.width = s.height = 0;
}

void ws_split_trace_reset(void) { split_trace = SplitTrace{255, 255, 0, 0, 0, 0, 0, 0}; }

}  // extern "C"
