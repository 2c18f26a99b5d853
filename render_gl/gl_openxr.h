// The renderer's side of the OpenXR bridge: the colour copy a layer's eye and
// native copies draw with. Runs with the GL context current.
#pragma once

#include "render_gl/gl_api.h"

extern "C" {

// Draws `source` (w x h) over the bound draw framebuffer's (0, 0, w, h) with
// one full-screen triangle: uv through (0, 1, 1, 0), or (0, 0, 1, 1) when
// flip; c^(1/gamma) when gamma is not 1; sRGB-encoded to linear when
// to_linear. The source keeps the linear filtering it is drawn with; the
// other state it touches is restored. 0 when the program cannot be
// built or the pipeline's vertex array does not exist.
int openxr_color_draw(GLuint source, int w, int h, int flip, int to_linear, float gamma);

}  // extern "C"

namespace glr {
// The context's objects are gone (shutdown).
void xr_forget_objects();
}  // namespace glr
