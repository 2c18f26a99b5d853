// The replay method's placement: where every vertex of a recorded frame
// lands at an in-between phase under the fitted camera, with neighbours'
// motion lent to vertices without their own, shared vertices welded, the
// gaps opened at view edges measured, and two-dimensional primitives (HUD)
// interpolated between the two frames.
#pragma once

#include <cstdint>

#include "framegen/fg_camfit.h"

// Places every vertex of `drawn` at phase s (0: the fit's first list, 1: as
// recorded). px, py hold three per primitive; margins (4 views x left, top,
// right, bottom) may be null.
void fg_cam_place(const FgPrimList* drawn, FgCamFit* fit, const FgVertFit* verts, float* px, float* py,
                  float (*margins)[4], double phase);
// Moves the matched two-dimensional primitives of `drawn` towards the other
// list by c.
void fg_hud_lerp(const FgPrimList* drawn, const FgPrimList* other, float* px, float* py, double c, float tol);
// One flag per primitive of `list`: a small two-dimensional primitive that
// moves between the frames.
void fg_hud_match(const FgPrimList* list, const FgPrimList* other, uint8_t* flags, float tol);
// One view of the fit as a 3x3 matrix (row by row) and an offset at phase s:
// for a drawn-list position, and for a first-list position.
int fg_view_affine(const FgCamFit* fit, int view, float m[9], float off[3], double s);
int fg_view_affine_older(const FgCamFit* fit, int view, float m[9], float off[3], double s);
// The camera of a view at phase s: R(q_s).
void fg_interp_rotation(const double q[4], double s, double Rs[3][3]);
// The flip's test of a fit: places the base list at phase 1 / (n + 1) and,
// when a vertex had to be clamped in front of the camera, drops the fit
// ("camera passes through geometry"). px, py hold three per primitive.
// Returns the fit's ok flag.
int fg_fit_verify(const FgPrimList* base, FgCamFit* fit, const FgVertFit* verts, int n, float* px, float* py);

// A strip along a view's edge that an in-between picture takes from the
// real picture: x, w in the picture's columns (0 at the left of the
// surface's picture), y, h in VRAM rows.
struct FgStrip {
  int x, y, w, h;
};
// Where the picture's gap opened at the view edges is filled: for each
// fitted view, its rectangle moved right by `margin` (the widescreen
// target's left margin, 0 for a 4:3 picture) and down by `disp_y`, clamped
// to `width` columns and rows [row0, row1), and up to four strips along its
// edges as wide as the placement's margins (left, top, right, bottom) of
// that view, rounded up with one pixel more and at most the rectangle's
// size; no strip where a margin is not positive or not a number. Fills at
// most 16 strips and returns how many.
int fg_margin_strips(const FgCamFit* fit, const float (*margins)[4], int margin, int disp_y, int row0, int row1,
                     int width, FgStrip* out);
