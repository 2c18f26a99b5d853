// The OpenGL side of stereo and local pairs: each committed eye's picture
// (the pass rectangle at internal resolution) is staged; a pair whose two
// eyes are staged at the same size is published as the current pair, or
// read back for a capture-only pair. Main thread only; every function takes
// the render-thread guard first.
#pragma once

#include <cstdint>

extern "C" {

// Ends an eye's pass: a committed eye 0 or 1 is captured into the staged
// pair; the surfaces are restored in every case. 1 on success (also when
// not committing), 0 when a committed eye could not be captured.
int gl_renderer_stereo_end(int eye, int commit);
void gl_renderer_stereo_stage_reset(void);
// Publishes the staged pair: 1 when both eyes are staged at one size.
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
// Both staged eyes scaled (nearest) to w x h: left rows, then right rows,
// RGBA8, tightly packed. 1 when read.
int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* rgba);

struct StereoPairDiag {
  uint64_t pair_id, guest_cycle, presents;
  int32_t valid, staged_mask, mode, width, height;
  int32_t views[2][3];
};
void gl_renderer_stereo_diag(StereoPairDiag* out);
// Reads eye `eye` of the published pair as RGBA8 rows, row 0 the top of the
// picture (the pass rectangle's first VRAM line, GL row 0 of the surfaces);
// 1 when `capacity` texels held it.
int gl_renderer_stereo_pair_read(int eye, uint32_t* rgba, uint64_t capacity);
// Presentation mode: 0 off, 1 stereo side by side; others refused (0).
int gl_renderer_stereo_set_presentation(int mode);
// Local-pair presentation: on (mode 2) shows a published local pair, or
// else every presented picture twice, side by side in a centred 8:3 area;
// off is mode 0. Switching into or out of mode 2 discards the published
// pair. 1.
int gl_renderer_local_pair_set_presentation(int on);
// Stereo pairs can be drawn now: 0, else the render-pass status code
// (1 cannot, 2 refused).
int gl_renderer_stereo_unavailable(void);
// Arms PNG dumps of the next min(count, 100) published pairs into `dir`, a
// folder under the screenshot root (relative, no ".."): per pair
// "p%06llu_left.png", "p%06llu_right.png" and the side-by-side
// "p%06llu_sbs.png". 1 when armed; an empty name or a count <= 0 disarms.
int gl_renderer_stereo_dump_arm(const char* dir, int count);
// Dump files written and failed since start (a failure is logged once).
void gl_renderer_stereo_dump_counts(uint64_t* written, uint64_t* failed);
// No published pair, nothing staged, mode 0, dumps disarmed.
void gl_renderer_stereo_reset(void);
// Deletes the pair textures (the context is going) and resets.
void gl_renderer_stereo_reset_objects(void);

}  // extern "C"

#include "render_gl/gl_api.h"

namespace glr {

// The stereo branch of the VRAM present: with a presentation mode on, no
// pass open and a valid pair, fresh at the guest cycle, drawn from the
// displayed rectangle (x, y, w, h) at the internal scale, draws it into the
// window (both eyes side by side, 8:3 for local pairs, or one eye when the
// VR desktop mirror asks) and answers true with the picture rectangle in
// `out` (x, y, w, h) and the pair's VRAM origin in `origin`.
bool stereo_present_draw(int x, int y, int w, int h, int out[4], int origin[2]);
// After a picture was presented into the window rectangle (x, y, w, h):
// in local-pair presentation, the picture is drawn again into both halves
// of the centred 8:3 area and the rectangle becomes that area. A rectangle
// with a negative origin, empty, or reaching outside the window is left.
void local_pair_present_shared(int* x, int* y, int* w, int* h);
// The published pair is no longer shown (state loads and the like).
void stereo_invalidate_pair();
// Eye `eye` of the published pair: its picture's texture, framebuffer and
// size; false when no pair is valid.
bool stereo_eye_image(int eye, GLuint* tex, GLuint* fbo, int* w, int* h);

}  // namespace glr
