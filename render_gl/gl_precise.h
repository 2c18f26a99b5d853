// Precise triangles beyond their positions: the depth-buffer rules (when the
// depth buffer is cleared, and why), the widening that closes seams between
// neighbouring triangles with the re-derivation of their attributes, and the
// clipping of projected (homogeneous) triangles.
#pragma once

#include <cstdint>

#include "render_gl/gl_projective.h"

namespace glr {

// Switches (gl_renderer_set_pgxp_*).
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam;
extern float s_pgxp_depth_threshold;

// Depth state.
extern uint8_t s_depth_used, s_depth_need_clear;
extern int s_depth_need_reason;
extern float s_depth_last_avg;
extern uint64_t s_depth_clear_reason[5];
extern uint64_t s_depth_tris, s_depth_clears, s_seam_tris;

// Records a clear reason: 0 always; 1 (draw area changed), 2 (fill) and 4
// (presentation) only once a depth-tested triangle has been drawn.
void depth_note_reason(int reason);
// The rule before a depth-tested triangle of depths z[3]: true when the
// depth buffer must be cleared first (the reason is then pending in
// s_depth_need_reason). Updates the mean and counts nothing.
bool depth_rule(const float z[3]);
// Before a depth-tested triangle is batched: applies the rule and draws the
// clear when due; counts the triangle.
void depth_before_tri(const float z[3]);

// Settings read once from the environment (malformed values keep the
// defaults): the near bound (PSX_PGXP_DEPTH_NEAR, 1024), the depth
// tolerance (PSX_PGXP_DEPTH_TOL, 0.02, clamped to 0..0.5) and the seam width
// in output pixels (PSX_PGXP_SEAM_PX, 1.0).
float depth_near_bound();
float depth_tolerance();
float seam_px();
// Re-reads them at their next use (tests).
void precise_reset_env_for_test();
// A decimal float text: finite and fully used, else `fallback`.
float precise_env_float(const char* text, float fallback);

// Whether a triangle takes part in the depth test: opaque, depth switch on,
// precise positions and depths present and the nearest depth at least the
// near bound (NaN-safe).
bool depth_participates(int semi, const float z[3]);
// Widening width in native pixels for the seam mode at `out_scale`.
float seam_width(int mode, int out_scale);

// Widens the triangle in place by `width` native pixels; `weights` gets each
// new corner's barycentric weights over the old corners (corner-major).
// 0 (triangle unchanged) for a width of 0 or less, a tiny area or edge.
int seam_expand(float xs[3], float ys[3], float weights[9], float width);
// Re-derives `count` attributes of the three vertices in place (vertex i at
// first + i * stride), perspective-weighted by q when given.
void seam_attr(const float weights[9], float* first, int stride, int count, const float* q);
// Depths of the widened corners from the old ones.
void seam_depths(const float weights[9], const float z_old[3], float z_new[3]);

// Clips a projected triangle against w >= 1 and the four bounds (native
// pixels, the x and y planes scaled by w); returns the polygon's vertex
// count (0..9) in `out`.
int clip_projected(const GlProjectedVertex in[3], double left, double right, double top, double bottom,
                   GlProjectedVertex out[9]);

// The float texture coordinates of a projected triangle (valid with
// s_projected_uv_valid).
extern float s_pu[3], s_pv[3];

}  // namespace glr
