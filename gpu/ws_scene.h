// Widescreen scene classification: whether the current frame is widened
// gameplay or presented at native 4:3. Every input is a frame stamp or a
// cached flag, so the questions are cheap enough to ask per primitive.
#pragma once

#include <cstdint>

extern "C" {

// Frame stamps are the low 32 bits of the host frame counter, signed.
struct WsSceneState {
  int32_t gte_frame, gte_count, gte_prev_verts;
  int32_t world_scale, sust_world_scale;
  int32_t last_world3d_stamp, sust_world3d_stamp;
  int32_t last_gte_stamp, last_tag_stamp, last_3d_stamp;
  // Overhang evidence counted by the GP0 command execution.
  int32_t ovh_frame, ovh_count, ovh_prev, last_ovh_stamp, sust_ovh_stamp;
  int32_t scene_latch, latch_valid;
  int32_t hold_3d, hold_3d_frame;
  // Retained-scene cache.
  int32_t scene_hold, held_result, retained, retained_key;
  // Once-per-frame movie detection.
  int32_t fmv_frame_cache, fmv_cached;
};
extern WsSceneState ws_scene;

using WsScenePredicate = int (*)(void);

void psx_ws_note_gte_project(uint32_t count);
int ws_game_mode(void);
int gpu_ws_present_native_43(void);
void psx_mod_set_world_scene_predicate(WsScenePredicate fn);
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn);
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn);
// Stores the address unchanged and up to 16 values (a null list means none).
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t count);

// Forgets the scene evidence (GPU reset, snapshot load); a snapshot load
// also forgets the retained-scene cache.
void ws_scene_reset(int retained_too);
// Reads a guest word without side effects; only RAM and the scratchpad answer.
int ws_peek_guest_word(uint32_t addr, uint32_t* out);

// The presentation state as one byte image: classification, backdrop scan,
// split-screen ages and tag tables. Used around extra render passes and by
// state loads. The restore copies bytes only; the caller re-synchronises the
// wide target afterwards (ws_nw_sync_target).
uint32_t gpu_ws_presentation_size(void);
void gpu_ws_presentation_copy(uint8_t* out);
void gpu_ws_presentation_restore(const uint8_t* in);
// Per-scene reset of everything widescreen keeps per frame, then the tag
// tables are emptied (GPU reset and snapshot load).
void gpu_ws_reset_presentation(int snapshot_load);

}  // extern "C"
