// The projection-command slot and the render-pass hooks, empty until frame
// generation installs its bodies.
#include "core/framegen_hooks.h"

namespace {

int render_pass_read_allowed_none(uint32_t, int) { return 1; }
int render_pass_store_none(const RenderPassStoreContext*, uint32_t, uint32_t, uint32_t) { return kRenderPassDropOther; }

}  // namespace

extern "C" {

PsxProjectionCommandFn g_psx_projection_command = nullptr;

constinit PsxRenderPassHooks g_psx_render_pass_hooks = {render_pass_read_allowed_none, render_pass_store_none};

}  // extern "C"
