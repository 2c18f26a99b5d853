// Frame generation by reprojection on the OpenGL renderer: the real picture
// of the newer frame is kept as a last scene, a class buffer (inverse depth,
// class, view per half pixel) is drawn from its recorded triangles, and an
// in-between picture is made by warping that picture to the in-between
// camera as a grid of pixel cells (flat stretches as whole squares of up
// to 8 x 8 cells), the older picture filling what the newer leaves open.
// Render thread only.
#pragma once

#include <cstdint>

#include "framegen/fg_camfit.h"
#include "framegen/fg_record.h"
#include "render_gl/gl_api.h"

namespace glr {

// Builds the class, warp and resolve programs and the vertex arrays once;
// 1 when they are ready. A program that does not build turns reprojection
// off (the method goes back to replay through `on_fail`) and gives 0.
int rp_resources();
// Keeps the newer list's display area of the internal-resolution surface
// as the next last scene.
void rp_capture_last_scene(const FgFrameList& newer, int newer_index);
// True when a last scene holds list `index`.
bool rp_has_last_scene(int index);

// What one reprojection reads besides the lists.
struct RpFrameIn {
  double phase;
  float margin;
  const FgFrameList* base;
  int base_index;
  const FgFrameList* older;  // may be null
  int older_index;
  const FgCamFit* fit;
  const FgVertFit* verts;  // three per base primitive
  uint64_t flips;
};
// Draws the warped picture into `target` at (x, first row) of width x rows
// display pixels at `scale`, clearing the target's depth and stencil whole;
// 1 on success, 0 when the caller shows the copied real picture (counted
// as a fallback unless nothing was tried).
int fg_reproject(const RpFrameIn& in, GLuint target, int x, int row0, int width, int rows, int scale);
// Releases every object, array and last scene.
void rp_free();
// The context is gone with its objects: forgets their names.
void rp_forget_objects();

struct RpCounters {
  uint64_t frames, fallback, older_frames, zn, class_passes;
  float pzs_last;
  double t_z_ms, t_w_ms;
};
RpCounters rp_counters();
// Test seam: the counters from zero.
void rp_test_reset_counters();

// Hooks set by frame generation: the cost estimator goes cold for n
// samples; the method goes back to replay.
extern void (*rp_on_cold)(int n);
extern void (*rp_on_fail)();

// Test seams: spoil one program's source (1 class, 2 warp, 3 resolve, 0
// none); fail the next class-target allocations.
void rp_test_spoil_program(int which);
void rp_test_fail_class_target(int on);
// The objects this file holds now (programs, arrays, buffers, textures,
// framebuffers, renderbuffers) for leak checks.
int rp_test_object_count();

}  // namespace glr
