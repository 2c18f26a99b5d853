// Camera fit between two recorded frames: per on-screen view, the rigid
// motion (rotation and translation in the guest's view space) that carries
// the sourced vertices of the first list onto those of the target list,
// found by a seeded consensus search and refined by least squares; and the
// class of every target vertex (follows the camera, moves by itself,
// borrows from neighbours, or stays).
#pragma once

#include <cstdint>

#include "framegen/fg_record.h"

struct FgCamParams {
  int32_t iterations;
  float inlier_tol;
  float min_inlier_frac;
  int32_t min_pairs;
  float max_rot;
  float max_trans;
  float moving_frac;
  int32_t accept_partial;
  int32_t small_view_freeze;
};

struct FgCamView {
  uint32_t key;
  int32_t gathered, pairs, inliers, ok;
  float rect[4];
  double q[4];  // w, x, y, z with w >= 0
  double t[3];
  const char* reason;
};

struct FgCamFit {
  int32_t ok;
  int32_t small_view_freeze;
  const char* reason;
  int32_t view_count;
  int32_t target_prims;
  int32_t class_counts[4];  // class 1, 2, 3, 0
  int32_t near_clamped, spread;
  FgCamView views[4];
};

struct FgVertFit {
  uint8_t cls;     // 0 none, 1 camera, 2 moves by itself, 3 borrows
  int8_t view;     // -1 for none
  uint8_t paired;  // one of the view's pairs
  float counterpart[3];
};

// Working record of gather: source key, X, Y, Z, H.
struct FgGathered {
  uint32_t key;
  float x, y, z, h;
};

void fg_cam_defaults(FgCamParams* p);
// Fits the motion from `first` to `target`; `verts` holds three records per
// target primitive. Returns the result's ok flag.
int fg_cam_fit(const FgPrimList* first, const FgPrimList* target, const FgCamParams* p, FgCamFit* fit,
               FgVertFit* verts);
// The sourced vertices of one view, sorted, without duplicates; `out` holds
// three per primitive of the list.
unsigned gather(const FgPrimList* list, uint32_t view_key, FgGathered* out);
int src_cmp(const FgGathered& a, const FgGathered& b);
// Least-squares rigid motion of the named pairs (Horn, unit quaternions):
// q = (w, x, y, z), t = (x, y, z). 0 when the eigenvector has no length.
int fit_rigid(const double (*a)[3], const double (*b)[3], const int* idx, int count, double q[4], double t[3]);
// R(q) row by row.
void fg_quat_matrix(const double q[4], double R[3][3]);

// The fit the flip handling makes between the two closed lists. Replay
// (method 0) fits newer -> older first and re-draws the older list when that
// fit holds and its largest view moved forward; otherwise it fits older ->
// newer and re-draws the newer one. Reprojection (method 1) fits older ->
// newer only, with a 0.3 inlier fraction, partial views accepted and small
// views frozen. For a widescreen base list, views spanning the whole
// display width are widened by the target's left margin on both sides.
// `verts` holds three records per primitive of the larger list. Returns the
// fit's ok flag; *base_older tells which list is re-drawn.
int fg_fit_lists(const FgFrameList& older, const FgFrameList& newer, int method, FgCamFit* fit, FgVertFit* verts,
                 int* base_older);
