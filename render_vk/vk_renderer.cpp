// Vulkan renderer.
//
// The Vulkan renderer is not part of this build: it offers no table, so a
// request for it falls back to the software renderer.
#include "render_vk/vk_renderer.h"

extern "C" {
const GrBackend* vk_backend_get(void) { return nullptr; }
}
