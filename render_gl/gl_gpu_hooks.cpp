// The OpenGL renderer's registration with the GPU: its table getter as
// renderer 1, and the GPU's frame-generation and precise-triangle entries
// (gpu/gpu_host_hooks.h).
#include "framegen/frame_gen.h"
#include "gpu/gpu_host_hooks.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_renderer.h"

void gl_fill_gpu_hooks() {
  gr_register_backend(1, gl_backend_get);
  GpuHostHooks &t = g_gpu_host_hooks;
  t.gl_frame_generation = gl_renderer_frame_generation;
  t.gl_fg_source = gl_renderer_fg_source;
  t.gl_pgxp_render_wanted = gl_renderer_pgxp_render_wanted;
}
