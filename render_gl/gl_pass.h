// The OpenGL side of render passes: availability, the backup of every VRAM
// representation around a guest span, generations of pass pictures that
// temporal blending presents by phase, local views, planning against the
// interpolation schedule, and the diagnostics. Main thread only; every
// function takes the render-thread guard first.
#pragma once

#include <cstdint>

#include "framegen/render_pass_gl.h"

extern "C" {

// Counters of the generations and their presentation.
struct PassDiag {
  uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents;
  uint64_t cost_us;        // cost estimate of one pass in microseconds
  uint32_t frame_images;   // pictures in the current generation
  uint64_t late_presents;
  uint64_t cost_rewarms;
};

// The planning record of the last plan.
struct RenderPassPlanDiag {
  uint64_t plans;
  uint64_t frame;
  uint64_t zero_credit_refusals;
  double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
  uint32_t wanted;
  uint32_t planned;
};

// One generation slot as tests and the debug server see it.
struct PassGenerationInfo {
  int32_t valid, promoted;
  uint64_t order, guest_cycle;
  int32_t source[4];  // x, y, w, h
  int32_t pass[4];
  int32_t capture_w, capture_h, wide;
  uint32_t count;
  uint32_t alpha[17];
  int32_t plan_period, flip_shown;
};

// 0 available, 1 cannot, 2 refused, 6 not yet (no interpolation picture).
int gl_renderer_pass_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_local_pair_unavailable(void);
int gl_renderer_pass_ready(void);
// Sets the debug refusal switch (PSX_RENDER_PASS_REFUSE otherwise); answers it.
int gl_renderer_pass_force_refuse(int flag);

// Opens a render pass over (x, y, w, h) of VRAM: `open_generation` starts a
// new generation (else the pass joins the open one), `plan_period` is its
// span in VBlanks, `restored` says the machine is as the last pass left it
// (the backup may be reused). 1 when open.
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int plan_period, int restored);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
// Ends a render pass: a committed pass with a non-zero phase stores its
// picture in the generation being filled; 1 when it was stored, 0 when not
// (nothing open, not committed, or the picture could not be kept). The
// surfaces are restored in every case.
int gl_renderer_pass_end(uint32_t alpha_q16, int commit);
// Ends a local view; a commit keeps its drawing in the internal-resolution
// colour. 1 when a local view was open.
int gl_renderer_local_view_end(int commit);

void gl_renderer_pass_begin_diag(PassBeginDiag *out);
void gl_renderer_pass_diag(PassDiag *out);
void gl_renderer_pass_plan_diag(RenderPassPlanDiag *out);
uint64_t gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
uint32_t gl_renderer_pass_image_textures(uint64_t *image_bytes);
void gl_renderer_pass_set_flip_shown(int flag);
// Arms PNG dumps of the next `count` promoted generations into `dir`, a
// folder under the screenshot root (relative, no ".."); an empty name or a
// count <= 0 disarms. 1 when armed, 0 when disarmed or refused.
int gl_renderer_pass_dump_arm(const char *dir, int count);
// Dumps written and failed since start.
void gl_renderer_pass_dump_counts(uint64_t *written, uint64_t *failed);
// 1 and the slot's record for slot 0..2; `cur`/`write` (may be null) get the
// presented and the filled slot.
int gl_renderer_pass_generation(int slot, PassGenerationInfo *out, int *cur, int *write);
// Reads picture `picture` of a slot as RGBA8 rows (bottom row first);
// 1 when `capacity` texels held it.
int gl_renderer_pass_generation_read(int slot, uint32_t picture, uint32_t *rgba, uint64_t capacity);

// Picture cap of the interpolation picture size (0 without a picture).
uint32_t gl_renderer_pass_picture_cap(void);
// Plans phases for the next `period` source frames starting `lead` frames
// after the next source interval; Q16 phases into `phases`. 0 when refused.
uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t lead, uint32_t *phases, uint32_t capacity,
                               uint32_t *wanted);
// One render pass took `ticks` performance-counter ticks.
void gl_renderer_pass_note_cost(uint64_t ticks);
// Presents every interpolated picture due now; the next due time, or 0.
uint64_t gl_renderer_pass_service_presents(void);

// Registers the renderer's table with the transaction (after the context
// exists); gl_renderer_pass_withdraw takes it back.
void gl_renderer_pass_register(void);
void gl_renderer_pass_withdraw(void);

// Forgets every pass object (the context went away) and resets the state
// with the counters of generations.
void gl_renderer_pass_reset(void);

}  // extern "C"
