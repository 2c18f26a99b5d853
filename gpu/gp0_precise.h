// Precise vertices and perspective weights for drawn triangles, and the
// projective drawing of textured polygons (emulation thread only).
#pragma once

#include <cstdint>

extern "C" {

// i0-i2 are the command-buffer indices of the triangle's XY words; xs and ys
// its final coordinates (all transforms and the draw offset applied). Ends
// with exactly one gr_set_precise_triangle call.
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys);
// Starts with a disabled gr_set_perspective_triangle and may end with an
// enabled one whose largest weight is 1.
void prepare_texture_triangle(int i0, int i1, int i2);
// Nonzero when the textured polygon in the command buffer was drawn here.
int native_wide_projective_draw(void);

}  // extern "C"
