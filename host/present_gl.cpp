#include "host/present_gl.h"

#include <cstdio>

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "devices/mdec.h"
#include "framegen/frame_gen.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "host/depth24_present.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_session.h"
#include "host/video_settings.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"

int32_t g_gl_fbo_present = 0;

bool host_present_gl_active() { return gr_backend() == 1 && gl_renderer_pipeline_ready() != 0; }

void host_present_gl_blank() { gl_renderer_present_blank(); }

void host_present_gl_visible(const GpuDisplayInfo &d, int lines, uint32_t *staging) {
  // Blending pauses for pictures shown at native 4:3 (24-bit movies, an
  // engaged or native-4:3 widescreen scene) and while a movie decodes; the
  // renderer resets it whenever this changes.
  const bool native43 = d.depth24 || g_ws_engaged || gpu_ws_present_native_43();
  gl_renderer_set_interpolation_suspended(native43 || mdec_recently_active(2) ? 1 : 0);
  if (!d.depth24 && !g_gl_fbo_present) {
    // A native-wide target of the displayed buffer is presented wide; any
    // other display is the 4:3 box of its VRAM rectangle.
    if (gl_renderer_present_wide_fbo(d.display_x, d.display_y, d.height, g_video_aa)) return;
    gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, g_video_aa, 1);
    return;
  }
  // The CPU present path: the picture is staged from the CPU copy of VRAM
  // and handed over as a CPU-side frame (always for a 24-bit movie, for
  // every picture with framebuffer-object presentation).
  if (d.depth24) {
    depth24_stage_scanout(&d, staging, d.width);
  } else {
    gl_renderer_sync_cpu();
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x)
        staging[static_cast<size_t>(y) * d.width + x] = gpu_display_pixel_argb(&d, x, y);
  }
  gl_renderer_set_fmv_filter(g_video_fmv_filter);
  gl_renderer_note_present_depth24(d.depth24 ? 1 : 0);
  FmvHdFrameKey key{};
  key.guest_cycles = psx_get_cycle_count();
  key.frame_count = s_frame_count;
  key.stream_generation = cdrom_get_stream_generation();
  key.stream_start_lba = cdrom_get_stream_start_lba();
  key.delivered_lba = cdrom_get_delivered_lba();
  key.mdec_decode_count = static_cast<int32_t>(mdec_get_decode_count());
  gl_renderer_present(staging, d.width, lines, g_video_aa, 1, 0, key);
}

namespace {
bool s_rt_refusal_told = false;

// Frame generation follows the settings (it runs only with the render
// thread) and learns the refresh and guest rates once per frame.
void frame_gen_sync() {
  if (gr_backend() != 1 || !gl_renderer_pipeline_ready()) return;
  const int want = g_frame_generation != 0 && g_render_thread != 0 ? 1 : 0;
  const int method = g_frame_generation_method == 1 ? 1 : 0;
  // Asked every frame: the renderer acts only on a change of the request,
  // so a method that fell back to replay (its programs did not build) stays
  // there until the setting changes.
  gl_renderer_set_frame_generation_method(method);
  if (gl_renderer_frame_generation() != want) gl_renderer_set_frame_generation(want);
  gl_renderer_frame_gen_configure(g_host_refresh_hz,
                                  g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0);
}

}  // namespace

void host_render_thread_frame_start() {
  frame_gen_sync();
  if (!g_render_thread || gr_backend() != 1 || gl_renderer_render_thread_active()) return;
  if (!gl_renderer_pipeline_ready()) return;
  gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
  if (gl_renderer_render_thread_start(g_render_thread_frames)) {
    std::printf("kelvantor: render thread on (%d frames ahead)\n", g_render_thread_frames);
    s_rt_refusal_told = false;
    return;
  }
  if (!s_rt_refusal_told) std::printf("kelvantor: render thread not started yet; drawing stays on the main thread\n");
  s_rt_refusal_told = true;
}

void host_render_thread_frame_end() { gl_renderer_render_thread_frame_boundary(); }
