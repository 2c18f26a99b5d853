// Widescreen transforms of single vertices and whole quads: the stretch
// scale of 2D elements back toward their anchors (stretch mode), the HUD
// shifts by the reveal offset (native wide), radial screen masks, screen
// tags, full-screen rectangles and backdrop quads. All take coordinates
// before the draw offset. Emulation thread only.
#pragma once

#include <cstdint>

extern "C" {

// S(d): the stretch scale of a distance, halves away from zero.
int32_t ws_scale_distance(int32_t d);
// scaled(w): a scaled width, at least 1.
int32_t ws_scaled_width(int32_t w);
// Thirds anchor of a box at x, width w, on a picture [L, L + W).
int32_t ws_thirds_anchor(int32_t x, int32_t w, int32_t L, int32_t W);
// Display height, 240 when there is none.
int32_t ws_disp_h(void);

int ws_projection_hud_anchor_ex(int32_t* anchor_x, int32_t* projected);
int32_t ws_projected_hud_shift(int32_t anchor_x);
// Width of a fixed-size sprite after its transform, or 0 (draw `size`).
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t* h);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_hud_shift_vertices(int32_t* xs, int n);

int ws_nw_radial_mask_transform(int32_t xs[4], int32_t ys[4]);
void ws_screen_transform_quad(int32_t xs[4]);
void ws_expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h);
void ws_nw_backdrop_stretch_quad(int32_t xs[4], const int32_t ys[4]);

// Spans (destination x, source x, width) of a feedback sprite that reach
// into the margins, left first; returns 0, 1 or 2.
int ws_feedback_rect_spans(int32_t x, int32_t w, int32_t sx, int32_t left, int32_t W, int32_t m, int32_t out[2][3]);

// Sort comparator of unsigned 32-bit site addresses.
int ws_explicit_cmp_u32(const void* a, const void* b);

}  // extern "C"
