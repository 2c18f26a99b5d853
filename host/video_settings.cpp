#include "host/video_settings.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include "config/user_settings.h"
#include "gpu/color_lut.h"
#include "gpu/gr_backend.h"
#include "host/frame_steps.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "host/window_fullscreen.h"
#include "mods/host_enh.h"
#include "netplay/netplay.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_renderer.h"
#include "render_vk/vk_renderer.h"

PsxTitleLook g_title_look;
std::filesystem::path g_overlay_settings_path;

extern "C" {
int32_t g_frame_generation = 0, g_render_thread = 0, g_present_thread = 0;
int32_t g_video_screen = 0, g_video_scanlines = 0, g_video_fmv_filter = 0;
float g_video_scanline_strength = 0.0f;
int32_t g_audio_spu_hq = 0, g_rewind_enabled = 0, g_rewind_depth = 50, g_rewind_interval = 15;
PsxHostVideoSettings g_video_boot{};
int32_t g_video_boot_valid = 0;
}

namespace {

std::mutex g_video_res_applied_mutex;
int32_t g_video_res_applied_ir = 0;
int32_t g_video_res_applied_ss = 1000;
std::atomic<uint8_t> g_video_res_live_capable{0};
std::atomic<uint8_t> g_video_res_live_failed{0};

void current_record(PsxHostVideoSettings *out) {
  out->fullscreen = s_window_fullscreen.mode;
  out->frame_generation = g_frame_generation != 0 ? 1 : 0;
  out->renderer = g_video_renderer;
  out->internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
  out->scale = g_video_boot_valid ? g_video_boot.scale : g_video_scale;
  out->render_thread = g_render_thread != 0 ? 1 : 0;
  out->present_thread = g_present_thread != 0 ? 1 : 0;
  out->supersample = g_video_ss_milli;
  // The internal scale changes live only through the OpenGL renderer's
  // rescale, and only where the session's scale reaches the renderer.
  video_res_set_live_capable(g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable());
  if (!g_video_boot_valid) {
    g_video_boot = *out;
    g_video_boot_valid = 1;
    video_res_set_applied(out->internal_resolution, out->supersample);
  }
}

// The look the mods' CRT and image requests make of the title's.
struct MergedLook {
  int32_t screen, scanlines, scanline_pct, aa, texfilter, fmv_filter;
};

MergedLook merged_look(const PsxHostEnhRequests &req) {
  MergedLook m{g_title_look.screen,    g_title_look.scanlines, g_title_look.scanline_pct,
               g_title_look.aa,        g_title_look.texfilter, g_title_look.fmv_filter};
  if (req.crt.requested) {
    if (req.crt.screen != -1) m.screen = req.crt.screen;
    if (req.crt.scanlines != -1) {
      m.scanlines = req.crt.scanlines != 0 ? 1 : 0;
      if (m.scanlines) m.scanline_pct = req.crt.strength_pct;
    }
  }
  if (req.image.requested) {
    if (req.image.aa != -1) m.aa = req.image.aa != 0 ? 1 : 0;
    if (req.image.fmv_filter != -1) m.fmv_filter = req.image.fmv_filter;
    if (req.image.texfilter != -1) m.texfilter = req.image.texfilter;
  }
  return m;
}

}  // namespace

void configure_core_gl_context_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

bool opengl_window_wants_high_density() {
  const int code = effective_internal_resolution();
  return g_video_scale_applies != 0 && (g_video_requested_scale >= 2 || code == -1 || code == -2);
}

void video_res_set_live_capable(bool on) { g_video_res_live_capable.exchange(on ? 1 : 0); }
void video_res_set_live_failed(bool on) { g_video_res_live_failed.exchange(on ? 1 : 0); }

void video_res_set_applied(int32_t code, int32_t ss) {
  std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
  g_video_res_applied_ir = code;
  g_video_res_applied_ss = ss;
}

void video_settings_session_reset() {
  g_video_boot = PsxHostVideoSettings{};
  g_video_boot_valid = 0;
  video_res_set_applied(0, 1000);
  video_res_set_live_capable(false);
  video_res_set_live_failed(false);
}

extern "C" {

void psx_video_current(PsxHostVideoSettings *out) {
  if (out) current_record(out);
}

unsigned psx_video_apply_live(const PsxHostVideoSettings *requested) {
  if (!requested) return 0;
  const PsxHostVideoSettings want = *requested;
  PsxHostVideoSettings cur{};
  current_record(&cur);

  unsigned change = 0;
  if (want.fullscreen != cur.fullscreen) change |= 0x01;
  if (want.frame_generation != cur.frame_generation) change |= 0x40;
  if (want.internal_resolution != cur.internal_resolution || want.supersample != cur.supersample) change |= 0x80;
  bool refused = false;
  if (psx_netplay_active()) {
    refused = (change & ~0x01u) != 0;
    change &= 0x01u;
  }

  if ((change & 0x01) && psx_window_fullscreen_set(host_window(), &s_window_fullscreen, want.fullscreen) == 0) {
    apply_present_cadence();
    log_present_cadence();
  }
  if (change & 0x80) {
    int code = want.internal_resolution;
    int dynamic = 0;
    if (code == 0 || code == cur.internal_resolution) {
      code = g_video_internal_res;
      dynamic = g_video_dynres;
    } else {
      dynamic = code == -2 ? 1 : 0;
    }
    (void)video_resolution_apply_live(code, dynamic, want.supersample);
  }
  // Frame generation runs in the OpenGL renderer; without it the request
  // is only remembered by the settings file.
  if ((change & 0x40) && g_gl_active) g_frame_generation = want.frame_generation != 0 ? 1 : 0;

  if (!g_overlay_settings_path.empty()) {
    try {
      (void)KelvantorV4::update_user_settings(g_overlay_settings_path, [&](KelvantorV4::UserSettings &s) {
        s.has_fullscreen = true;
        s.fullscreen = want.fullscreen;
        s.has_frame_generation = true;
        s.frame_generation = want.frame_generation != 0;
        s.has_renderer = true;
        s.renderer = want.renderer;
        s.has_render_thread = true;
        s.render_thread = want.render_thread != 0;
        s.has_present_thread = true;
        s.present_thread = want.present_thread != 0;
      });
    } catch (const std::exception &) {
      // The values applied stay in force for the session.
    }
  }

  int32_t applied_ir = 0, applied_ss = 1000;
  {
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    applied_ir = g_video_res_applied_ir;
    applied_ss = g_video_res_applied_ss;
  }
  unsigned mask = 0;
  if (want.renderer != g_video_boot.renderer) mask |= 0x1;
  if (want.scale != g_video_boot.scale || want.internal_resolution != applied_ir || want.supersample != applied_ss)
    mask |= 0x2;
  if (want.render_thread != g_video_boot.render_thread || want.present_thread != g_video_boot.present_thread)
    mask |= 0x4;
  if (refused) mask |= 0x8;
  return mask;
}

void psx_video_resolution_applied(int32_t *code, int32_t *ss, int32_t *live_capable, int32_t *live_failed) {
  {
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    if (code) *code = g_video_res_applied_ir;
    if (ss) *ss = g_video_res_applied_ss;
  }
  if (live_capable) *live_capable = g_video_res_live_capable.load() ? 1 : 0;
  if (live_failed) *live_failed = g_video_res_live_failed.load() ? 1 : 0;
}

int psx_video_set_scanlines(int on, float strength) {
  g_video_scanlines = on != 0 ? 1 : 0;
  if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
  return video_scanlines_to_presenters();
}

int psx_video_get_scanlines(float *strength) {
  if (strength) *strength = g_video_scanline_strength;
  return g_video_scanlines;
}

void psx_video_resolution_info(uint32_t *code, uint32_t *ref_lines, uint32_t *requested_scale, uint32_t *hidpi,
                               uint32_t *w_points, uint32_t *h_points, uint32_t *w_pixels, uint32_t *h_pixels) {
  int effective = effective_internal_resolution();
  if (effective == -2) effective = -1;
  if (code) *code = static_cast<uint32_t>(effective);
  if (ref_lines) *ref_lines = static_cast<uint32_t>(g_video_ref_lines);
  if (requested_scale) *requested_scale = static_cast<uint32_t>(g_video_requested_scale);
  if (hidpi) *hidpi = g_video_hidpi_window ? 1u : 0u;
  int wp = 0, hp = 0, wx = 0, hx = 0;
  if (SDL_Window *window = host_window()) {
    SDL_GetWindowSize(window, &wp, &hp);
    SDL_GetWindowSizeInPixels(window, &wx, &hx);
  }
  if (w_points) *w_points = static_cast<uint32_t>(wp);
  if (h_points) *h_points = static_cast<uint32_t>(hp);
  if (w_pixels) *w_pixels = static_cast<uint32_t>(wx);
  if (h_pixels) *h_pixels = static_cast<uint32_t>(hx);
}

void psx_video_config_telemetry(PsxVideoConfigTelemetry *out) {
  if (!out) return;
  int effective = effective_internal_resolution();
  if (effective == -2) effective = -1;
  out->backend = g_gl_active ? 2 : g_vk_active ? 3 : (sdl_renderer ? 1 : 0);
  out->internal_resolution = effective;
  out->aspect_num = g_video_aspect_num;
  out->aspect_den = g_video_aspect_den;
  out->stretched_wide = (!g_ws_engaged && 3 * g_video_aspect_num != 4 * g_video_aspect_den) ? 1 : 0;
}

int psx_debug_window_size(int w, int h) {
  SDL_Window *window = host_window();
  if (w < 64 || w > 16384 || h < 64 || h > 16384 || !window) return 0;
  SDL_SetWindowSize(window, w, h);
  return 1;
}

int psx_debug_toggle_key(const char *, char *text, int size) {
  if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", "unavailable (debug tools not built)");
  return 0;
}

}  // extern "C"

int video_scanlines_to_presenters() {
  vk_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
  return gl_renderer_set_scanlines(g_video_scanlines != 0, g_video_scanline_strength);
}

void session_host_look() {
  PsxHostEnhRequests req{};
  psx_host_enh_requests(&req);
  const MergedLook m = merged_look(req);
  g_video_scanlines = m.scanlines;
  g_video_aa = m.aa;
  g_video_screen = m.screen;
  g_video_scanline_strength = static_cast<float>(m.scanline_pct) / 100.0f;
  g_video_texfilter = m.texfilter;
  g_video_fmv_filter = m.fmv_filter;
  g_audio_spu_hq = (g_title_look.spu_hq || req.audio.requested) ? 1 : 0;
  g_rewind_enabled = req.rewind.requested ? 1 : 0;
  g_rewind_depth = req.rewind.requested ? req.rewind.depth : 50;
  g_rewind_interval = req.rewind.requested ? req.rewind.interval : 15;
  if (req.crt.requested || req.image.requested || req.audio.requested || req.rewind.requested)
    std::printf("kelvantor: host enhancements:%s%s%s%s\n", req.crt.requested ? " CRT Filter" : "",
                req.image.requested ? " Image Filtering" : "", req.audio.requested ? " Enhanced Audio" : "",
                req.rewind.requested ? " Rewind" : "");
}

void host_look_apply_live() {
  PsxHostEnhRequests req{};
  psx_host_enh_requests(&req);
  const MergedLook m = merged_look(req);
  g_video_scanlines = m.scanlines;
  const float strength = static_cast<float>(m.scanline_pct) / 100.0f;
  if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
  video_scanlines_to_presenters();
  g_video_screen = m.screen;
  gpu_set_screen_kind(m.screen);
  g_video_aa = m.aa;
  g_video_texfilter = m.texfilter;
  if (g_mod_texfilter < 0) gr_set_texture_filter(m.texfilter);
  g_video_fmv_filter = m.fmv_filter;
  if (g_gl_active) gl_renderer_set_fmv_filter(m.fmv_filter);
}
