// OpenGL renderer.
//
// The OpenGL renderer is not part of this build: it offers no table, so a
// request for it falls back to the software renderer.
#include "render_gl/gl_renderer.h"

extern "C" {
const GrBackend* gl_backend_get(void) { return nullptr; }
}
