#include "host/netplay_sw_gpu.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>

#include "core/trace_hooks.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/frame_steps.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "netplay/netplay.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"

namespace {

bool s_netplay_sw_gpu_locked = false;
bool s_netplay_gl_present = false;
bool s_netplay_sim_native_scale = false;
// A software switch whose present path failed: the frame retries it.
bool s_retry_pending = false;

constexpr size_t kNetplayPixelsPerStep = 640u * 576u;  // 368,640

// The player's scale for OpenGL's dual-raster picture. The session boot asks
// OpenGL for its scale before the context exists and reads back 1 (OpenGL
// makes its surfaces later, at the scale asked for), so g_video_scale can
// lag behind what OpenGL already draws at: the larger of the two is kept.
int clamped_gl_scale() { return std::clamp(std::max(static_cast<int>(g_video_scale), gr_scale()), 1, 32); }

void announce_software() {
  s_netplay_sw_gpu_locked = true;
  s_retry_pending = false;
  latency_ring_set_backend("software");
  std::fprintf(stderr, "kelvantor: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
}

}  // namespace

int netplay_sw_path_scale() {
  if (s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale) return 1;
  return std::max(1, static_cast<int>(g_video_scale));
}

int netplay_sw_sdl_present_make() {
  SDL_Window *window = host_window();
  if (!window) return -1;
  const int s = netplay_sw_path_scale();
  if (!sdl_renderer) {
    // A match paces itself: vsync only outside netplay, where the cadence's
    // own swap-interval rule decides.
    const bool vsync = !psx_netplay_active() && !s_netplay_sim_native_scale && present_effective_swap_interval() != 0;
    SDL_Renderer *r = SDL_CreateRenderer(window, nullptr);
    if (!r) r = SDL_CreateRenderer(window, nullptr);
    if (!r) {
      std::fprintf(stderr, "kelvantor: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
      return -1;
    }
    if (vsync) SDL_SetRenderVSync(r, 1);
    sdl_renderer = r;
    const int h = 480 * s;
    int w = g_video_aspect_den > 0 ? g_video_aspect_num * h / g_video_aspect_den : 0;
    if (w <= 0) w = 640;
    g_logical_w = w;
    SDL_SetRenderLogicalPresentation(r, w, h, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    present_cadence_attach(window, r);
  }
  if (!sdl_texture && ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
    std::fprintf(stderr, "kelvantor: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
    return -1;
  }
  const size_t m = s == 1 ? 1 : static_cast<size_t>(std::min(static_cast<int>(g_video_scale), 4));
  const size_t capacity = m * m * kNetplayPixelsPerStep;
  if ((!sdl_pixel_buf || sdl_pixel_buf_capacity < capacity) && !ensure_sdl_pixel_buf_capacity(capacity)) {
    std::fprintf(stderr, "kelvantor: netplay SW present: staging alloc failed\n");
    return -1;
  }
  return 0;
}

bool netplay_sw_present_retry_pending() { return s_retry_pending; }

bool netplay_sw_present_retry() {
  if (netplay_sw_sdl_present_make() != 0) return false;
  if (s_retry_pending) announce_software();
  std::fflush(stderr);
  return true;
}

bool netplay_gl_dual_quality() {
  return s_netplay_gl_present && g_gl_active && !g_gl_fbo_present && gl_renderer_cpu_auth_dual() != 0;
}

NetplaySwGpuState netplay_sw_gpu_state() {
  return NetplaySwGpuState{s_netplay_sw_gpu_locked, s_netplay_gl_present, s_netplay_sim_native_scale, s_retry_pending};
}

void netplay_sw_gpu_boot_flags(bool opengl) {
  s_netplay_gl_present = opengl;
  s_netplay_sim_native_scale = true;
  g_gl_fbo_present = opengl ? 0 : 1;
}

void netplay_sw_gpu_reset() {
  s_netplay_sw_gpu_locked = false;
  s_netplay_gl_present = false;
  s_netplay_sim_native_scale = false;
  s_retry_pending = false;
}

extern "C" int psx_frontend_netplay_force_sw_gpu(void) {
  sw_set_faithful_authority(1);
  const bool gl = g_gl_active != 0;
  if (s_netplay_sw_gpu_locked) {
    if (s_netplay_gl_present && gl && !g_gl_fbo_present && gl_renderer_cpu_auth_dual()) {
      gr_set_backend(1);
      gl_renderer_set_cpu_auth_dual(1);
      gr_set_scale(clamped_gl_scale());
      s_netplay_sim_native_scale = true;
      return 0;
    }
    if ((gl && g_gl_fbo_present) || (!gl && !g_vk_active && sdl_renderer && sdl_texture && sdl_pixel_buf)) {
      gr_set_scale(1);
      s_netplay_sim_native_scale = true;
      return 0;
    }
  }
  // Everything drawn so far into the CPU copy before the authority changes.
  if (gl && gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
  if (g_vk_active) {
    vk_renderer_sync_cpu();
    vk_renderer_shutdown();
    g_vk_active = 0;
    s_netplay_gl_present = false;
  }
  if (gl) {
    const int scale = clamped_gl_scale();
    gr_set_backend(1);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(scale);
    g_gl_fbo_present = 0;
    s_netplay_gl_present = true;
    s_netplay_sim_native_scale = true;
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    s_netplay_sw_gpu_locked = true;
    s_retry_pending = false;
    latency_ring_set_backend("opengl");
    std::fprintf(stderr,
                 "kelvantor: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n", scale);
  } else {
    g_gl_fbo_present = 1;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(0);
    gr_set_scale(1);
    s_netplay_sim_native_scale = true;
    s_netplay_gl_present = false;
    if (!host_window()) {
      // Headless: nothing to present, so there is no present path to make
      // or to retry; the authority alone is the switch.
      announce_software();
    } else if (netplay_sw_sdl_present_make() == 0) {
      announce_software();
    } else {
      s_netplay_sw_gpu_locked = false;
      s_retry_pending = true;
      std::fprintf(stderr,
                   "kelvantor: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 "
                   "will retry)\n");
    }
  }
  std::fflush(stderr);
  return 0;
}
