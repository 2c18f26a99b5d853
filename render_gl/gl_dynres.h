// Live internal-scale changes of the OpenGL renderer: dynamic resolution
// (a ceiling fixed when it is switched on, steps between 1 and it) and a
// live change of the configured internal scale. Each apply reallocates the
// internal surface, reseeds it from native VRAM and carries the display and
// the draw area over at full detail.
#pragma once

#include <cstdint>

extern "C" {

struct DynresStats {
  int32_t level;    // current scale (0 while the pipeline is down)
  int32_t ceiling;  // highest scale steps may use (0: dynamic resolution off)
  int32_t pending;  // scale waiting for the next present (0: none)
  uint64_t steps;
  uint64_t deferred;
  uint64_t refused;
  int32_t last_from, last_to;
  double last_ms;
  double last_prep_ms;
  double last_seed_ms;
  double last_rects_ms;
  double last_wide_ms;
  int32_t rects;
  uint64_t hr_reallocs;
  uint64_t wide_reallocs;
  // Steps that took a surface kept from an earlier step (internal and
  // native-wide) instead of making one.
  uint64_t pool_reuses;
};

// Returns the ceiling (the switch without a pipeline, 0 when the resources
// could not be made).
int gl_renderer_set_dynamic_resolution(int on);
int gl_renderer_dynamic_resolution_ceiling(void);
// 1 accepted, 0 without a ceiling or pipeline.
int gl_renderer_request_internal_scale(int scale);
// 1 when the step was made (or recorded for the render thread).
int gl_renderer_step_internal_scale_now(int scale);
int gl_renderer_internal_scale_live_capable(void);
// The scale reached, 0 when refused.
int gl_renderer_set_internal_scale_live(int scale);
void gl_renderer_dynres_stats(DynresStats* out);
// [0] interpolated-present pacing wait, [1] render-pass time, [2] pair
// present time beyond the swap, [3] swap time (performance-counter ticks),
// [4] interpolated pairs, [5] swaps; counted while dynamic resolution is on.
void gl_renderer_host_ledger(uint64_t out[6]);

}  // extern "C"

// The live-change limit: the requested scale clamped to 1..32 and, from 2
// on, lowered to the largest scale whose full-VRAM surface fits `max_dim`
// (0 = unknown) and `budget` bytes (0 = unlimited); 1 when none of 2 or more
// fits.
int gl_scale_live_limit(int requested, int max_dim, uint64_t budget);

namespace glr {

extern int s_dyn_on, s_alloc_scale, s_dyn_pending;

// The apply, on the thread that owns the context; 1 when the scale is the
// one asked for (or already was).
int dyn_apply(int scale);
// Records the step as command 36 while the main thread records.
int dyn_record_step(int scale);
// Command 36 on the render thread: the display snapshot recorded with the
// step ({disabled, x, y, width, height}) is used for the apply.
void dyn_exec_step(const int32_t words[6]);
// A pending scale applied by a present where the context is.
void dyn_apply_pending();
// The swap's share of the host ledger (counted while dynamic resolution is
// on).
void dyn_ledger_note_swap(uint64_t ticks);
// Forgets the GL objects (they went with the context) and the ceiling.
void dyn_forget_objects();

}  // namespace glr
