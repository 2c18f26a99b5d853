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
// Reads eye `eye` of the published pair as RGBA8 rows (bottom row first);
// 1 when `capacity` texels held it.
int gl_renderer_stereo_pair_read(int eye, uint32_t* rgba, uint64_t capacity);
// Presentation mode: 0 off, 1 stereo side by side; others refused (0).
int gl_renderer_stereo_set_presentation(int mode);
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
