// Projected (homogeneous) triangles of the OpenGL renderer: textured
// polygons drawn from their undivided vertices.
#pragma once

extern "C" {

// x·w + w·offset x, y·w + w·offset y, w, U, V, red, green, blue (0..1).
struct GlProjectedVertex {
  double v[8];
};

// Whether the renderer can draw projected triangles.
int gl_renderer_projective_supported(void);
// Draws one textured projected triangle; 1 when drawn.
int gl_renderer_draw_projected_triangle(const GlProjectedVertex vertices[3], int tpage, int clut_x, int clut_y,
                                        int raw, int mode, int perspective);

}  // extern "C"
