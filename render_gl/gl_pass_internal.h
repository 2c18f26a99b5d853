// Render-pass state shared between the pass side and temporal blending
// (promotion of generations, their presentation and dumps).
#pragma once

#include <cstdint>

#include "render_gl/gl_api.h"

namespace glr {

constexpr int kPassGenSlots = 3;
constexpr uint32_t kPassGenPictures = 17;

struct PassGen {
  int valid = 0, promoted = 0;
  uint64_t order = 0, guest_cycle = 0;
  int src_x = 0, src_y = 0, src_w = 0, src_h = 0;
  int pass_x = 0, pass_y = 0, pass_w = 0, pass_h = 0;
  int capture_w = 0, capture_h = 0, wide = 0;
  uint32_t count = 0;
  uint32_t alpha[kPassGenPictures] = {};
  int plan_period = 1, flip_shown = 0;
  double start = 0.0, duration = 0.0;
};

extern PassGen s_pgen[kPassGenSlots];
extern int s_pgen_cur, s_pgen_write, s_pgen_promote;
extern uint64_t s_pgen_promotions, s_pgen_unmatched;
extern int s_pass_active;
// The open pass's rectangle (VRAM pixels): drawing is clipped to it.
extern int s_pass_x, s_pass_y, s_pass_w, s_pass_h;
// Forgets every pass object (their names went with the context).
void pass_forget_objects();
// The same for the stereo pair pictures (render_gl/gl_stereo.cpp).
void stereo_forget_objects();
// Makes (or keeps, at that size) a nearest-sampled texture, an optional
// depth-stencil renderbuffer and their framebuffer; false when incomplete.
bool pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* w_out, int* h_out, int w, int h,
                         GLenum internal_format, GLenum format, GLenum type);
// Copies a rectangle between framebuffers at the same size (nearest).
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int sw, int sh, int dx, int dy, GLbitfield mask);
// Flushes the batches and CPU uploads, for a capture of the open pass.
void pass_flush_for_capture();
// Puts every surface back as the open pass found it (no commit).
void pass_restore_uncommitted();
// A VRAM write (fill, copy destination, poke, upload) while a pass is open:
// inside the rectangle it passes; outside it is journaled (backed up and
// rolled back at the end) or refused. True when the write must be skipped.
bool pass_refuse_write(int x, int y, int w, int h);

// What temporal blending tells the pass side.
struct InterpView {
  int enabled, suspended, source_flips, valid, hold, blend_mode;
  double source_hz;
  int capture_w, capture_h, source_path;
};
InterpView interp_view();
// The interpolation schedule's next present, present period and where the
// next source interval begins (ticks); false when inactive.
bool interp_schedule_view(double* next_present, double* present_period, double* source_next, double* interval_end);
// Present intervals since the last plan (read and cleared).
uint64_t interp_take_intervals_since_plan();
// The last interval's idle and present ticks (rolled and cleared), and the
// moving present cost.
void interp_roll_accounting(uint64_t* idle, uint64_t* present, double* present_ema);
// Presents one due interpolated picture of the schedule (consumed on success).
bool interp_schedule_due(uint64_t now, uint64_t limit, uint64_t* due);
void interp_schedule_consume();

// The generation side of blending.
void pass_gen_forget_flags();  // blending reset: valid and promoted cleared, no candidate
// At a new guest frame (flip-aware source): drops stale slots and picks the
// promotion candidate among the slots matching (ox, oy, path, size).
void pass_gen_on_new_frame(int ox, int oy, int path, int capture_w, int capture_h);
// At the start of a presentation interval: promotes the candidate with the
// interval's start and length (ticks), capturing the presented source into
// its first picture unless the flip was already shown.
void pass_gen_promote(double start, double interval);
// Presents the current generation's picture at `time`; false when none.
bool pass_gen_present(double time);

}  // namespace glr
