// Frame generation's replay on the OpenGL renderer: the renderer state a
// frame list snapshots, and the redrawing of a recorded frame with every
// vertex at its placed position.
#pragma once

#include "framegen/fg_camfit.h"
#include "framegen/fg_record.h"
#include "render_gl/gl_api.h"

namespace glr {

// The renderer state the recorder reads, taken now.
FgLive fg_live_now();
// Puts a 27-value snapshot back (all but the widescreen target) and clears
// the latched precise, perspective, projected and depth triangle data.
void fg_state_restore(const int32_t* snapshot);
// Replays `drawn` into the bound surfaces through the direct backend:
// the state of the frame's start is restored, fills before the first drawing
// are skipped and every triangle is drawn at (px, py) (three per primitive,
// relative to the display; null: where it was recorded). A primitive whose
// placed x is NaN is not drawn. `wide_target` (0: none) stands in for the
// frame's widescreen target at the display's base: it is bound where the
// frame bound its own and takes that target's clears; targets of other
// bases, and every target when it is 0, replay into none. While the replay
// runs, the slot of the display's base must answer with `wide_target`.
void fg_replay_list(const FgFrameList& drawn, const float* px, const float* py, GLuint wide_target = 0);
// Replays only what moves by itself over a reprojected picture: HUD needles
// moved towards `other`, and the small textured triangles that moved
// against the camera, re-projected at `phase` from their two positions.
// Fills, rectangles, lines and each view's background up to its first
// camera-following triangle are left out. `wide_target` stands in for the
// frame's widescreen target as in fg_replay_list.
void fg_replay_objects(const FgFrameList& drawn, const FgFrameList& other, const FgCamFit& fit, const FgVertFit* verts,
                       double phase, GLuint wide_target = 0);

}  // namespace glr
