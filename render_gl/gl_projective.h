// Projected (homogeneous) triangles of the OpenGL renderer: textured
// polygons drawn from their undivided vertices.
#pragma once

#include "gpu/gr_backend.h"  // GlProjectedVertex

extern "C" {

// Whether the renderer can draw projected triangles.
int gl_renderer_projective_supported(void);
// Draws one textured projected triangle; 1 when drawn.
int gl_renderer_draw_projected_triangle(const GlProjectedVertex vertices[3], int tpage, int clut_x, int clut_y, int raw,
                                        int mode, int perspective);

}  // extern "C"
