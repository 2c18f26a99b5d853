// Widescreen scene classification: GTE projection counts, HUD tags,
// overhangs, a gameplay state word, the split screen, movies and mod
// callbacks decide whether a frame is widened or shown at native 4:3.
#include "gpu/ws_scene.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_backdrop_scan.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_tags.h"

using namespace gpu_core;

namespace {

constexpr int32_t kLongAgo = 1000;

WsScenePredicate s_world_scene = nullptr;
WsScenePredicate s_retained_scene = nullptr;
WsScenePredicate s_native_scene = nullptr;

uint32_t s_gameplay_addr = 0;
int32_t s_gameplay_count = 0;
uint32_t s_gameplay_values[16] = {};

int32_t current_frame() { return int32_t(uint32_t(s_frame_count)); }

int force_2d_env() {
  static int cached = -1;
  if (cached < 0) {
    cached = env_flag_starts_with_one("PSX_WS_FORCE_2D") ? 1 : 0;
  }
  return cached;
}

bool split_screen_test() {
  return ws_local_viewport_cfg && ws_local_viewport_native && ws_split_recent() && ws_local_viewport_gate_matches();
}

bool gameplay_gate_configured() { return s_gameplay_addr != 0 && s_gameplay_count != 0; }

bool gameplay_gate_matches() {
  uint32_t word = 0;
  if (!ws_peek_guest_word(s_gameplay_addr, &word)) return false;
  for (int32_t i = 0; i < s_gameplay_count; ++i)
    if (s_gameplay_values[i] == word) return true;
  return false;
}

bool movie_flag(int32_t f) {
  WsSceneState& s = ws_scene;
  if (s.fmv_frame_cache != f) {
    s.fmv_frame_cache = f;
    s.fmv_cached = gpu_display_is_depth24() ? 1 : (mdec_recently_active(30) ? 1 : 0);
  }
  return s.fmv_cached != 0;
}

void forget_world_evidence(int32_t f) {
  WsSceneState& s = ws_scene;
  s.world_scale = s.sust_world_scale = f - kLongAgo;
  s.last_world3d_stamp = s.sust_world3d_stamp = f - kLongAgo;
  s.last_ovh_stamp = s.sust_ovh_stamp = f - kLongAgo;
  s.hold_3d = 0;
  s.ovh_count = 0;
}

// Whether the frame is shown at 4:3 before movies and the retained cache.
bool decide_43(int32_t f) {
  WsSceneState& s = ws_scene;
  if (!ws_game_mode()) {
    s.hold_3d = 0;
    return true;
  }
  if (ws_mode == 2 && s_world_scene && s_world_scene()) return false;
  if (split_screen_test()) return false;
  if (ws_full_2d || force_2d_env() || ws_gte_game_mode_cfg) return false;
  if (ws_bdx_veto(f) && (f - s.sust_ovh_stamp >= 7 || f - s.sust_world_scale >= 3)) {
    s.hold_3d = 0;
    return true;
  }
  if (s.latch_valid && f < s.scene_latch) s.hold_3d = 0;
  s.latch_valid = 1;
  s.scene_latch = f;
  if (f - s.sust_ovh_stamp < 7) {
    s.hold_3d = 1;
    s.hold_3d_frame = f;
    return false;
  }
  if (s.hold_3d && f - s.last_world3d_stamp < 3) {
    s.hold_3d_frame = f;
    return false;
  }
  if (s.hold_3d) {
    if (f - s.hold_3d_frame < 7) return false;
    s.hold_3d = 0;
    return true;
  }
  return true;
}

}  // namespace

extern "C" {

WsSceneState ws_scene = {-1,    0,     0, -1000, -1000, -1000, -1000, -1000, -1000, -1000, -1, 0, 0,
                         -1000, -1000, 0, 0,     0,     0,     0,     1,     0,     0,     -1, 0};

int ws_peek_guest_word(uint32_t addr, uint32_t* out) {
  if (addr & 3) return 0;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  const bool ram = phys < memory_get_ram_bytes();
  const bool scratch = phys >= 0x1F800000u && phys <= 0x1F8003FCu;
  if (!ram && !scratch) return 0;
  return psx_peek_word(addr, out);
}

void psx_ws_note_gte_project(uint32_t count) {
  WsSceneState& s = ws_scene;
  const int32_t f = current_frame();
  if (s.gte_frame != f) {
    s.gte_prev_verts = s.gte_frame == f - 1 ? s.gte_count : 0;
    s.gte_frame = f;
    s.gte_count = 0;
  }
  s.gte_count += int32_t(count);
  if (s.gte_count >= 512 && s.world_scale != f) {
    if (s.world_scale == f - 1) s.sust_world_scale = f;
    s.world_scale = f;
  }
  if (s.gte_count >= 3 && ws_gte_game_mode_cfg) s.last_gte_stamp = f;
  if (s.gte_count >= 48 && s.last_world3d_stamp != f) {
    if (s.last_world3d_stamp == f - 1) s.sust_world3d_stamp = f;
    s.last_world3d_stamp = f;
  }
}

int ws_game_mode(void) {
  const WsSceneState& s = ws_scene;
  if (ws_mode == 2 && s_world_scene && s_world_scene()) return 1;
  if (split_screen_test()) return 1;
  if (gameplay_gate_configured()) return gameplay_gate_matches() ? 1 : 0;
  if (force_2d_env() || ws_full_2d) return 1;
  const int32_t f = current_frame();
  if (ws_gte_game_mode_cfg && f - s.last_gte_stamp <= 45) return 1;
  return f - s.last_tag_stamp < 3 ? 1 : 0;
}

int gpu_ws_present_native_43(void) {
  if (ws_mode == 0) return 0;
  if (s_native_scene && s_native_scene()) return 1;
  WsSceneState& s = ws_scene;
  const int32_t f = current_frame();
  const bool retained_path = ws_mode == 2 && s_retained_scene != nullptr;
  int r = 0;
  int32_t key = 0;
  if (retained_path) {
    r = s_retained_scene();
    key = display_area_y * 1024 + display_area_x;
    if (s.scene_hold && s.held_result && r != 1 && s.retained && !(r == 2 && s.retained_key == key))
      forget_world_evidence(f);
  }
  const bool u = decide_43(f);
  if (!retained_path) return u ? 1 : (movie_flag(f) ? 1 : 0);
  if (movie_flag(f)) {
    s.scene_hold = 1;
    s.held_result = 1;
    s.retained = 0;
    return 1;
  }
  bool keep = false;
  if (r == 1) {
    s.retained = 1;
    s.retained_key = key;
    keep = true;
  } else if (r == 2) {
    keep = s.retained && s.retained_key == key;
    if (!keep) s.retained = 0;
  } else {
    s.retained = 0;
  }
  if (keep && s.scene_hold) return s.held_result;
  s.scene_hold = 1;
  s.held_result = u ? 1 : 0;
  return s.held_result;
}

void psx_mod_set_world_scene_predicate(WsScenePredicate fn) { s_world_scene = fn; }
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn) { s_native_scene = fn; }

void psx_mod_set_retained_scene_predicate(WsScenePredicate fn) {
  s_retained_scene = fn;
  WsSceneState& s = ws_scene;
  s.scene_hold = 0;
  s.held_result = 1;
  s.retained = 0;
  s.retained_key = 0;
  s.world_scale = s.sust_world_scale = current_frame() - kLongAgo;
}

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t count) {
  s_gameplay_addr = addr;
  s_gameplay_count = values ? std::clamp<int32_t>(count, 0, 16) : 0;
  for (int32_t i = 0; i < s_gameplay_count; ++i) s_gameplay_values[i] = values[i];
}

void ws_scene_reset(int retained_too) {
  WsSceneState& s = ws_scene;
  const int32_t f = current_frame();
  s.world_scale = s.sust_world_scale = f - kLongAgo;
  s.last_world3d_stamp = s.sust_world3d_stamp = f - kLongAgo;
  s.last_ovh_stamp = s.sust_ovh_stamp = f - kLongAgo;
  s.last_gte_stamp = s.last_3d_stamp = s.last_tag_stamp = f - kLongAgo;
  s.gte_frame = -1;
  s.ovh_frame = -1;
  s.gte_count = s.gte_prev_verts = 0;
  s.ovh_count = s.ovh_prev = 0;
  s.scene_latch = 0;
  s.latch_valid = 0;
  s.hold_3d = 0;
  s.hold_3d_frame = 0;
  if (retained_too) {
    s.scene_hold = 0;
    s.held_result = 1;
    s.retained = 0;
    s.retained_key = 0;
  }
  ws_bdx_clear();
}

void gpu_ws_reset_presentation(int snapshot_load) {
  ws_scene_reset(snapshot_load);
  ws_tags_empty();
}

}  // extern "C"

namespace {

struct Block {
  void* ptr;
  uint32_t size;
};

// Every piece of the presentation state, in a fixed order.
int presentation_blocks(Block* out) {
  int n = 0;
  out[n++] = {&ws_scene, sizeof(ws_scene)};
  out[n++] = {&ws_bdx, sizeof(ws_bdx)};
  out[n++] = {&split_trace, sizeof(split_trace)};
  WsStateBlock tags[kWsTagStateBlocks];
  const int t = ws_tags_state_blocks(tags);
  for (int i = 0; i < t; ++i) out[n++] = {tags[i].ptr, tags[i].size};
  WsStateBlock ui[4];
  ws_ui_state_blocks(ui);
  for (const WsStateBlock& b : ui) out[n++] = {b.ptr, b.size};
  return n;
}

constexpr int kMaxBlocks = 3 + kWsTagStateBlocks + 4;

}  // namespace

extern "C" {

uint32_t gpu_ws_presentation_size(void) {
  Block blocks[kMaxBlocks];
  const int n = presentation_blocks(blocks);
  uint32_t size = 0;
  for (int i = 0; i < n; ++i) size += blocks[i].size;
  return size;
}

void gpu_ws_presentation_copy(uint8_t* out) {
  Block blocks[kMaxBlocks];
  const int n = presentation_blocks(blocks);
  for (int i = 0; i < n; ++i) {
    std::memcpy(out, blocks[i].ptr, blocks[i].size);
    out += blocks[i].size;
  }
}

void gpu_ws_presentation_restore(const uint8_t* in) {
  Block blocks[kMaxBlocks];
  const int n = presentation_blocks(blocks);
  for (int i = 0; i < n; ++i) {
    std::memcpy(blocks[i].ptr, in, blocks[i].size);
    in += blocks[i].size;
  }
}

}  // extern "C"
