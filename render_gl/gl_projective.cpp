// The OpenGL renderer has no projected-triangle program yet: it reports no
// support and draws nothing, so every polygon takes the normal path.
#include "render_gl/gl_projective.h"

extern "C" {

int gl_renderer_projective_supported(void) { return 0; }

int gl_renderer_draw_projected_triangle(const GlProjectedVertex*, int, int, int, int, int, int) { return 0; }

}  // extern "C"
