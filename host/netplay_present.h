// The netplay side of the host's presentation: the local seat's own view of
// the display, the half of a vertical split screen a local-viewport match
// shows, the hold-last presents that keep the window alive while rollback
// holds the picture, the live presents of a rollback catch-up, the 24-bit
// movie present divider and the present-gap samples. Without a session every
// query answers "no view", "no slot" and "nothing held". Main thread.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

// Whether this frame is the local seat's own view of the display `d` (a
// visible, not 24-bit display), with its VRAM rectangle.
bool netplay_game_local_view(const GpuDisplayInfo &d, unsigned *x, unsigned *y, unsigned *w, unsigned *h);
// The local pad port (0 or 1) whose half a vertical split screen shows in
// local-viewport mode; -1 otherwise.
int netplay_local_viewport_slot();
// Keeps this player's half of a split-screen picture (`rows` rows of
// `*width` pixels), packed with the half width as pitch; 1 when it cropped.
int crop_present_to_netplay_local_viewport(uint32_t *pixels, int *width, int rows);
// Presents the last picture again while rollback holds it (throttled to the
// frame period, 8 to 33 ms).
void netplay_hold_last_present_tick();
// Whether a rollback catch-up with `frontier` confirmed ticks left presents
// live this frame (more than 24 left, at most once per 150 ms).
bool netplay_replay_catchup_should_live_present(unsigned frontier);
// Records the gap since the previous present (netplay with PSX_NETPLAY_TIMING).
void netplay_note_present();

// PSX_NETPLAY_TIMING, read once: on when set, not empty and not beginning
// with "0". It switches the present-gap samples and the barrier statistics.
bool netplay_timing_enabled();
// The admission barrier's statistics, in performance-counter ticks (the
// barrier records only with timing on). Entering a barrier counts the time
// since the previous barrier ended as guest time of one frame (nothing before
// the first); an admission adds the time spent inside and ends the barrier.
void netplay_timing_barrier_enter(uint64_t counter);
void netplay_timing_barrier_admitted(uint64_t entered, uint64_t counter);
struct NetplayTimingTotals {
  uint64_t frames = 0;
  uint64_t guest_ticks = 0;
  uint64_t admit_ticks = 0;
};
// The totals so far; taking them starts new ones (the end of the last
// barrier is kept).
NetplayTimingTotals netplay_timing_take();
// The netplay 24-bit movie divider of one frame: true when this frame's
// present is skipped (PSX_NET_FMV_PRESENT_DIV, default 2).
bool netplay_depth24_present_skip(bool netplay, bool depth24, bool mdec_recent);
// The rollback catch-up step before presenting: true when the frame ends
// holding the last picture instead of presenting.
bool netplay_rollback_holds_present(bool resimulating);

// The present-gap samples (Part of the frame diagnostics): count and the
// gaps in milliseconds; reading resets them.
int netplay_present_gaps_take(uint32_t *out, int capacity);
// The divider read from the environment (1..8, else 2), and a reset of the
// cached values and counters for tests.
int netplay_fmv_present_div();
void netplay_present_reset_for_tests();

extern int32_t s_netplay_depth24_present_skip;
extern int32_t s_netplay_present_sim_watermark;
