// Stereo pairs and local pairs: one moment of the game drawn twice inside
// render-pass transactions, once per eye, with the eye index handed to the
// plugin's eye function so it can move the camera; both pictures staged by
// the renderer and, when both eyes succeeded on the same checkpoint,
// published as the current pair. A capture-only pair reads both eyes back
// into the plugin's buffer instead. Stereo pairs that cost more than their
// budget are shed (skipped); local pairs never are.
#pragma once

#include <cstdint>

#include "mods/kelvantor_plugin.h"

extern "C" {

struct StereoPairStats {
  uint64_t attempts;  // pair calls; the count is the pair id
  uint64_t pairs;     // published
  uint64_t refused;   // arguments or status
  uint64_t failed;    // attempted, not published
  uint64_t shed;
  uint64_t last_pair_id, last_guest_cycle;
  uint64_t eye_cycles[2];
  uint64_t eye_hashes[2];
  int32_t eye_view[2][3];
  double last_pair_ms, avg_pair_ms;
  int32_t last_eye;  // -1 none
  char last_failure[48];
  uint64_t last_failed_attempt, retained_pair_id;
  int32_t last_failed_eye;
  char last_failed_reason[48];
  uint64_t shed_streak, shed_streak_max;
  uint32_t shed_streak_ms;
  uint64_t stale_frames;
  uint64_t budget_resets;
  double budget_ms;
  uint32_t budget_source;  // 0 from the period, 1 plugin, 2 PSX_STEREO_SHED_BUDGET_MS
  uint64_t last_pair_age_ms;
  int32_t shedding;
  uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
  uint64_t captures;  // capture-only pairs read back
};

// The eye function: (cpu, user, eye 0 left or 1 right) -> non-zero when the
// eye's drawing ran to its end.
typedef RenderPassSpanFn RenderEyeFn;

// A pair over the request's rectangle; the request's alpha_q16 field holds
// the period in guest frames (1..8) the pair's budget is reckoned over.
// 1 when the pair was published. `local` 1 makes a local pair (never shed).
int render_pair(CPUState *cpu, const RenderPassRequest *request, RenderEyeFn eye, void *user, int local);

// The plugin entries psx_mod_render_stereo, psx_mod_render_local_pair and
// psx_mod_render_capture_rgba_pair are declared in mods/kelvantor_plugin.h.

void render_stereo_get_stats(StereoPairStats *out);
// Part of the render-pass session reset: counters zeroed, no pair running.
void render_stereo_reset_session(void);

// The centred 8:3 area a local pair is shown in, inside a window of
// win_w x win_h pixels: the full width at width * 3 / 8 lines, or the full
// height at height * 8 / 3 columns when the window is too low. 0 for an
// empty window.
int render_stereo_local_pair_area(int win_w, int win_h, int32_t *x, int32_t *y, int32_t *w, int32_t *h);

}  // extern "C"
