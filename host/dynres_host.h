// The host side of dynamic resolution: the setup after the OpenGL context
// exists, the per-frame sampling that feeds the two load controllers
// (framegen/dynres_controller.h), applying the level they choose through the
// renderer's live scale step, forcing, the status report and the CSV trace.
// Main thread only.
//
// Everything the host reads of the renderer and of the frame's
// circumstances goes through DynresSources, so tests drive the sampling on
// the frame clock seam with an injected ledger, render-thread counters and
// frame flags.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framegen/dynres_controller.h"

struct DynresStats;
struct RtStats;

// What one host frame looks like to the sampling.
struct DynresFrameFlags {
  int32_t game_started;   // the game's entry point has run
  int32_t display_off;    // the display is 24-bit or disabled
  int32_t fast_forward;   // presentation is fast-forwarding
  int32_t movie;          // MDEC was active in the last 2 frames
  int32_t compiling;      // a background overlay compile runs
  int32_t resimulating;   // rollback re-simulates
  int32_t has_window;     // a game window exists ...
  int32_t window_w, window_h;  // ... with this size in pixels
};

struct DynresSources {
  // Renderer: the live-scale switch (returns the ceiling), the ceiling, the
  // statistics, the immediate step and the host ledger.
  int (*set_dynamic)(int on);
  int (*ceiling)();
  void (*stats)(DynresStats *out);
  int (*step_now)(int level);
  void (*ledger)(uint64_t out[6]);
  int (*gl_active)();
  // Render thread: whether it runs, its cost measurement switch and counters
  // ({frames, cost ns, CPU ns, GPU ns, GPU frames, dropped}), the ring.
  int (*render_thread_active)();
  int (*render_thread_measure)(int on);
  void (*render_thread_costs)(uint64_t *out);
  void (*ring_stats)(RtStats *out);
  // Frame generation.
  uint64_t (*frame_gen_costs)(uint64_t *generated, uint64_t *measured, uint64_t *cost_ns);
  void (*frame_gen_hold)(int kind, double seconds);
  // The frame's circumstances.
  void (*frame_flags)(DynresFrameFlags *out);
};

// Installs the sources (every member set); null restores production.
void dynres_sources_install(const DynresSources *sources);
const DynresSources &dynres_sources_production();

// The dynamic-resolution block.
struct DynresHost {
  int32_t enabled;
  int32_t forced;  // the forced level, 0 none
  DynresController main;
  DynrtController rt;
  int32_t rt_in_use;
  // The last level step, for the frame loop.
  int32_t stepped, step_from, step_to;
  double step_ms;
  uint64_t step_ticks;
  double last_interval_ms;
  int32_t applied;  // level handed to the render thread, not yet reached
  char hold_reason[40];
  FILE *trace;
  double trace_origin;
  // Sampling.
  uint64_t prev_counter;
  uint64_t prev_ledger[6];
  uint64_t prev_pacer;
  uint64_t pacer_total;
  int32_t window_w, window_h;
  int32_t game_started;
  double state_load_hold;
  // The last decision written to the trace.
  uint64_t marker_windows;
  const char *marker_reason;
  double marker_at;
  int32_t marker_level;
  int32_t marker_valid;
  // Render-thread baselines and window accumulators.
  uint64_t rt_base[6];
  uint64_t bp_base_ns;
  uint64_t fg_base_generated, fg_base_measured, fg_base_cost;
  double fg_per_frame_s;
  double fg_pending_s;
  uint64_t acc_frames, acc_cpu_ns, acc_gpu_ns;
  uint64_t rt_windows_seen;
  int32_t rt_header_written;
};
extern DynresHost g_dynres;

// Setup after the renderer context exists (also after a live resolution
// change): closes the trace, resets the block, and when the renderer offers
// a ceiling of 2 or more initialises both controllers, applies
// PSX_DYNRES_FORCE and opens PSX_DYNRES_TRACE.
void dynres_setup();
// Steps the renderer to `level` and notes the step for the frame loop.
void dynres_apply_level(int level);
// One sample per host frame, after the frame's body.
void dynres_frame_sample();
// Wall-pacing ticks waited this frame (counted while enabled).
void dynres_note_pacer_wait(uint64_t ticks);
// A save state was loaded: the next sample holds at least 2 s.
void dynres_note_state_load();
// The level and load the frame report shows (0 and 0 while off).
void dynres_report_figures(int *level, double *load);
// Session end: closes the trace and clears the block.
void dynres_reset();

extern "C" {
int psx_dynres_force(int level);
void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling);
int psx_dynres_status_json(char *buf, int size);
}
