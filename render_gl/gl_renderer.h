// OpenGL renderer: what the backend dispatch asks of it.
#pragma once

#include "gpu/gr_backend.h"

extern "C" {
// The OpenGL operation table in force, or null when the renderer is absent.
const GrBackend* gl_backend_get(void);
}
