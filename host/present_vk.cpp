#include "host/present_vk.h"

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/depth24_present.h"
#include "host/video_resolution.h"
#include "host/sw_present.h"
#include "render_vk/vk_renderer.h"

bool host_present_vk_active() { return g_vk_active && gr_backend() == 2 && vk_renderer_ready() != 0; }

void host_present_vk_blank() { vk_renderer_present_blank(nullptr, 0, 0); }

void host_present_vk_visible(const GpuDisplayInfo &d, int lines, uint32_t *staging) {
  if (!d.depth24) {
    // The native-wide surface of the displayed buffer when there is one,
    // else the display area of VRAM.
    if (vk_renderer_present_wide(d.display_x, d.display_y, d.height, g_video_aa)) return;
    vk_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, g_video_aa, 1);
    return;
  }
  depth24_stage_scanout(&d, staging, d.width);
  vk_renderer_present_cpu(staging, d.width, lines, 0, 1);
}
