// Steps of the windowed host frame that decide who owns player 1's buttons,
// how fast the frame runs and what it presents: the buttons pad hotkeys
// claim, the re-scan of lost controllers, turbo loads with the
// load-transition ring, the adaptive display aspect, and fast forward with
// turbo-load pacing and present skipping. Main thread only.
#pragma once

#include <cstdint>

extern "C" {
// Pad hotkey codes: 1000 + m names a chord of player 1's gamepad buttons (bit
// b = SDL gamepad button b); 0 unbound.
extern int32_t g_hotkey_pad_rewind;
extern int32_t g_hotkey_pad_save_state_menu;
extern int32_t g_hotkey_pad_fast_forward;
extern int32_t g_hotkey_pad_fast_forward_toggle;
// Hotkey kinds that may fire without the BACK modifier: bit 0 rewind, 1
// save-state menu, 2 fast forward, 3 fast-forward toggle.
extern uint32_t g_direct_shortcut_allowed;
extern uint32_t g_p1_claim_latched;
extern int32_t g_manual_turbo_latched;
extern int32_t g_turbo_loads_enabled;
extern int32_t g_turbo_load_release_frames;
extern int32_t g_turbo_load_wall_multiplier;
extern uint64_t g_turbo_loads_frames;
extern int32_t g_video_aspect_num, g_video_aspect_den;
extern int32_t g_ws_adaptive_view;
extern int32_t g_ws_adaptive_max_num, g_ws_adaptive_max_den;
}

// --- Claimed buttons ---
// The single button a pad hotkey code claims (a mask with one bit), 0 for a
// chord, an unbound code or 1000 itself.
uint32_t hotkey_claim_bit(int32_t code);
// Whether a pad hotkey code's chord is held in `held` (bit b = button b).
bool hotkey_pad_chord_down(int32_t code, uint32_t held);
// Updates the claim latch and player 1's claimed buttons from the buttons
// held now; `rewind_direct` tells whether the rewind hotkey may claim.
void update_claimed_buttons(uint32_t held, bool rewind_direct);
// Buttons 0..25 of player 1's gamepad held now (0 without one).
uint32_t player1_gamepad_buttons();

// --- Controller recovery ---
// Re-scans when player 1 or 2 (on a gamepad) lost theirs, or holds none and
// 500 ms passed since the last try; at most one re-scan a frame.
void recover_disconnected_controllers(uint64_t now_ms);

// --- Turbo loads and the load-transition ring ---
#pragma pack(push, 1)
struct LoadTransition {
  uint32_t frame;
  uint32_t host_ms;
  uint16_t window_reads;
  uint8_t read_active;
  uint8_t load;
  uint8_t turbo;
  uint8_t pad[3];
};
#pragma pack(pop)
static_assert(sizeof(LoadTransition) == 16, "load-transition entries are 16 bytes");
inline constexpr uint32_t kLoadTransitionRing = 512;

// Appends an entry when any of the three flags changed since the last frame.
void load_transition_note(bool read_active, bool load, bool turbo, int window_reads, uint32_t frame, uint32_t ms);
// The turbo-loads gate of this frame: answers whether turbo is engaged.
bool turbo_loads_tick(uint32_t frame, uint32_t ms);

// --- FMV auto-skip ---
extern "C" {
extern int32_t g_fmv_skip_no_xa;       // also skip movies without an XA stream
extern int32_t g_fmv_skip_no_xa_hold;  // frames such a movie is acted on after a decode
extern uint32_t g_fmv_skip_total_table;  // guest address of the per-movie frame totals, 0 none
extern uint32_t g_fmv_skip_movie_id;     // guest address of the current movie's index byte
extern uint32_t g_fmv_skip_end_total;    // the frame total written to end a movie
}
// One frame of the FMV auto-skip (while g_auto_skip_fmv is set, netplay is
// off and no self-check re-simulation runs): after a new MDEC decode it acts
// for a short hold, ending the movie through the title's frame-total table or
// by pressing START on port 0. Answers whether it acted.
bool fmv_auto_skip_tick(bool resimulating);

// --- Adaptive aspect ---
// The display aspect for a window of w x h: 4:3 unless wider by more than a
// pixel, then the adaptive maximum (when the window reaches it) or the
// window's reduced ratio. False for a non-positive size.
bool adaptive_aspect_for_window(int w, int h, int max_num, int max_den, int *num, int *den);
// Applies the adaptive view to the display aspect (and the software
// presenter's logical presentation); answers whether the aspect changed.
bool widescreen_aspect_refresh();

// --- Fast forward, turbo-load pacing and present skipping ---
struct FrameSpeedInputs {
  bool manual;        // manual fast forward this frame
  bool turbo_loads;   // turbo loading engaged
  bool fmv_skipping;  // an FMV auto-skip acts
};
struct FrameSpeedResult {
  bool skip_present;  // the frame ends without presenting
  bool paced;         // the frame already waited on the pacer
};
FrameSpeedResult frame_speed_step(const FrameSpeedInputs &in);
// Whether manual fast forward is active this frame, from the fast-forward
// key, the pad hotkeys and the toggle latch (flips the latch on a toggle).
bool fast_forward_inputs(bool key_down, bool pad_down, bool toggle_down);
// Flips the latch and shows its toast.
void fast_forward_toggle_flip();

extern "C" {
uint64_t load_transition_total(void);
int load_transition_get(uint64_t k, LoadTransition *out);
}

// After a pause: the present-skip counters and the FMV-skip memory to 0.
void frame_steps_resume_reset();

// Test support: every counter, edge flag and ring back to the start.
void frame_steps_reset_for_tests();
