// Vulkan renderer: what the backend dispatch asks of it.
#pragma once

#include "gpu/gr_backend.h"

extern "C" {
// The Vulkan operation table, or null when the renderer is absent.
const GrBackend* vk_backend_get(void);
}
