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

// The copy callbacks a real OpenXR layer calls with the context current.
// Eye: the surfaces stored in the layer's two slots are drawn into the
// published pair's eye picture (seen from the layer's eye pose through its
// field of view), then the eye is copied into `texture` (w x h, the
// runtime's swapchain image). Native: the presented window rectangle is
// copied into `texture`. 1 on success, 0 when no eye picture exists, the
// surface program cannot be built or the target framebuffer is incomplete.
int openxr_copy_eye(int eye, uint32_t texture, int w, int h);
int openxr_copy_native(int ignored, uint32_t texture, int w, int h);

}  // extern "C"

namespace glr {
// The context's objects are gone (shutdown).
void xr_forget_objects();
}  // namespace glr
