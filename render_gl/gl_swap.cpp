// The end of every present: host overlays on top of the picture, present
// screenshots and bursts, then the swap with its statistics and the guard
// against a driver vsync that blocks.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/process.h"
#include "framegen/video_telemetry.h"
#include "host/host_hud.h"
#include "host/png_write.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_fg_internal.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_fit.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "state/savestate.h"
#include "ui_ingame/host_menu_overlay.h"

namespace glr {

// Changes of the swap interval, for the present thread.
std::atomic<uint32_t> s_pt_interval_gen{0};

namespace {

// Swap state (the slow-swap count and the vsync-off mark are the host's,
// shared with the software presenter).
uint64_t s_swaps_total = 0;
int s_swap_timing = -1;
std::atomic<uint64_t> s_swap_gap_ms[64];
uint64_t s_swap_last_tick = 0;
int (*s_test_swap)(double *took_ms) = nullptr;
// With the swap seam the platform interval is a plain value (Xvfb's GLX may
// not control it).
int s_test_platform_interval = 0;

bool platform_set_interval(int n) {
  if (s_test_swap) {
    s_test_platform_interval = n;
    return true;
  }
  return SDL_GL_SetSwapInterval(n);
}

bool platform_get_interval(int *v) {
  if (s_test_swap) {
    *v = s_test_platform_interval;
    return true;
  }
  return SDL_GL_GetSwapInterval(v);
}

// The overlay texture.
GLuint s_osd_tex = 0;
int s_osd_tw = 0, s_osd_th = 0;

// Screenshot state.
int s_gen_only = -1;
int s_burst = -1;
std::vector<std::vector<uint8_t>> s_b_px;
std::vector<char> s_b_kind;
uint64_t s_b_flip[240];
int s_b_i = 0;
int s_b_w = 0, s_b_h = 0;
char s_b_path[512];

// The window as RGB rows, top row first; false when it cannot be read.
bool read_window_rgb(int w, int h, std::vector<uint8_t> *out) {
  const size_t row = size_t(w) * 3;
  try {
    out->assign(row * size_t(h), 0);
  } catch (...) {
    return false;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out->data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return true;
}

void flip_rows(std::vector<uint8_t> &px, int w, int h) {
  const size_t row = size_t(w) * 3;
  std::vector<uint8_t> tmp(row);
  for (int y = 0; y < h / 2; ++y) {
    uint8_t *a = px.data() + size_t(y) * row;
    uint8_t *b = px.data() + size_t(h - 1 - y) * row;
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
}

// Writes the (top-down) picture under the screenshot folder.
bool write_shot(const char *path, const std::vector<uint8_t> &rgb, int w, int h) {
  const std::string dest = present_shot_resolve(path);
  return !dest.empty() && png_write_rgb24(dest, rgb.data(), w, h, size_t(w) * 3);
}

bool generated_presenting() { return s_fg_presenting != 0; }
uint64_t fg_flips() { return fg_flip_count(); }

void capture_burst_frame(int w, int h) {
  std::vector<uint8_t> px;
  if (!read_window_rgb(w, h, &px)) {
    s_b_i = s_burst;  // ends the burst early
    return;
  }
  s_b_px[size_t(s_b_i)] = std::move(px);
  s_b_kind[size_t(s_b_i)] = generated_presenting() ? 'g' : 'r';
  s_b_flip[s_b_i] = fg_flips();
  ++s_b_i;
}

void finish_burst() {
  int ok = 1;
  for (int i = 0; i < s_burst; ++i) {
    std::vector<uint8_t> &px = s_b_px[size_t(i)];
    if (px.empty()) {
      ok = 0;
      continue;
    }
    flip_rows(px, s_b_w, s_b_h);
    char name[600];
    std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_b_path, i, s_b_kind[size_t(i)],
                  static_cast<unsigned long long>(s_b_flip[i]));
    if (!write_shot(name, px, s_b_w, s_b_h)) ok = 0;
    std::vector<uint8_t>().swap(px);
  }
  s_b_i = 0;
  present_shot_done(ok);
}

void screenshots(int w, int h) {
  if (s_gen_only < 0) s_gen_only = env_flag_set_not_zero("PSX_PRESENT_SHOT_GENERATED") ? 1 : 0;
  if (s_burst < 0) {
    s_burst = present_shot_burst_length(std::getenv("PSX_PRESENT_SHOT_BURST"));
    if (s_burst > 0) {
      try {
        s_b_px.assign(size_t(s_burst), {});
        s_b_kind.assign(size_t(s_burst), 'r');
      } catch (...) {
        s_burst = 0;
      }
    }
  }
  if (s_burst > 0 && s_b_i > 0) {
    if (w == s_b_w && h == s_b_h) capture_burst_frame(w, h);
    else s_b_i = s_burst;
    if (s_b_i < s_burst) return;
    finish_burst();
    return;
  }
  if (s_burst > 0) {
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    if (w <= 0 || h <= 0) {
      present_shot_done(0);
      return;
    }
    s_b_w = w;
    s_b_h = h;
    std::snprintf(s_b_path, sizeof s_b_path, "%s", path);
    for (auto &px : s_b_px) std::vector<uint8_t>().swap(px);
    s_b_i = 0;
    capture_burst_frame(w, h);
    if (s_b_i == 0) {
      present_shot_done(0);
      return;
    }
    if (s_b_i >= s_burst) finish_burst();
    return;
  }
  if (s_gen_only && !generated_presenting()) return;
  char path[512];
  if (!present_shot_take(path, sizeof path)) return;
  std::vector<uint8_t> px;
  if (w <= 0 || h <= 0 || !read_window_rgb(w, h, &px)) {
    present_shot_done(0);
    return;
  }
  flip_rows(px, w, h);
  present_shot_done(write_shot(path, px, w, h) ? 1 : 0);
}

// One overlay image: from its producer, or from the present record being
// replayed on the render thread.
bool overlay_image(int i, bool (*producer)(const uint32_t **, int32_t *, int32_t *), const uint32_t **px, int32_t *iw,
                   int32_t *ih) {
  *px = nullptr;
  if (!s_rth_ov.active) return producer(px, iw, ih) && *px;
  *px = s_rth_ov.pixels[i];
  *iw = s_rth_ov.width[i];
  *ih = s_rth_ov.height[i];
  return *px != nullptr;
}

void draw_overlays(int w, int h) {
  const OverlayLayout l = present_overlay_layout(h);
  const int k = l.scale, m = l.margin;
  const uint32_t *px = nullptr;
  int32_t iw = 0, ih = 0;
  if (overlay_image(0, psx_process_osd_image, &px, &iw, &ih)) gl_draw_osd_image(px, iw, ih, iw * k, ih * k, m, m, w, h);
  if (overlay_image(1, psx_process_osd_volume_image, &px, &iw, &ih)) {
    const int dw = iw * k, dh = ih * k;
    gl_draw_osd_image(px, iw, ih, dw, dh, present_overlay_right_x(w, dw, m), present_overlay_centre_y(h, dh, m), w, h);
  }
  if (overlay_image(2, psx_rewind_overlay_image, &px, &iw, &ih)) {
    int hs = 0, y = 0;
    present_rewind_strip(ih, h, s_rth_ov.active ? s_rth_ov.slide : psx_rewind_slide(), &hs, &y);
    gl_draw_osd_image(px, iw, ih, w, hs, 0, y, w, h);
  }
  if (overlay_image(3, psx_host_menu_overlay_image, &px, &iw, &ih)) gl_draw_osd_image(px, iw, ih, w, h, 0, 0, w, h);
  if (overlay_image(4, psx_process_osd_rec_image, &px, &iw, &ih)) {
    const int dw = iw * k, dh = ih * k;
    gl_draw_osd_image(px, iw, ih, dw, dh, present_overlay_right_x(w, dw, m), m, w, h);
  }
  psx_host_hud_draw(w, h);
  psx_host_overlay_draw(w, h);
}

}  // namespace

void swap_forget_objects() {
  s_osd_tex = 0;
  s_osd_tw = s_osd_th = 0;
}

void gl_draw_osd_image(const uint32_t *pixels, int iw, int ih, int dw, int dh, int x, int y, int win_w, int win_h) {
  if (win_w <= 0 || win_h <= 0 || !pixels || iw <= 0 || ih <= 0 || dw <= 0 || dh <= 0 || !s_present_prog) return;
  glActiveTexture(GL_TEXTURE0);
  if (!s_osd_tex) {
    glGenTextures(1, &s_osd_tex);
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    tex_filter_clamp(GL_NEAREST);
    s_osd_tw = s_osd_th = 0;
  }
  glBindTexture(GL_TEXTURE_2D, s_osd_tex);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (iw == s_osd_tw && ih == s_osd_th) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    s_osd_tw = iw;
    s_osd_th = ih;
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
  if (y + dh > win_h) dh = win_h - y;
  if (x + dw > win_w) dw = win_w - x;
  if (dw <= 0 || dh <= 0) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glViewport(x, win_h - y - dh, dw, dh);
  present_draw_plain();
}

void gl_swap_with_osd() {
  int w = 0, h = 0;
  present_window_size(&w, &h);
  if (s_present_prog && s_ctx && w > 0 && h > 0) draw_overlays(w, h);
  // A replayed present record: the main thread already told the overlays.
  if (!s_rth_ov.active) psx_process_osd_present_done();
  // A real picture kept back for generated ones is stored, not swapped; its
  // screenshot is taken when it is shown (gl_swap_kept_picture).
  if (s_fg_capture_real && fg_capture_real_picture()) return;
  screenshots(w, h);
  gl_swap_now();
}

void gl_swap_kept_picture() {
  int w = 0, h = 0;
  present_window_size(&w, &h);
  screenshots(w, h);
  gl_swap_now();
}

void gl_swap_now() {
  ++s_swaps_total;
  const bool timed = rt_on_render_thread() != 0;
  const uint64_t t0 = timed ? rt_now_ns() : 0;
  const uint64_t ticks0 = SDL_GetPerformanceCounter();
  if (s_pt_on.load()) pt_handover();
  else gl_window_swap();
  dyn_ledger_note_swap(SDL_GetPerformanceCounter() - ticks0);
  if (timed) {
    const uint64_t took = rt_now_ns() - t0;
    s_rthf_swap_ns.fetch_add(took);
    const double secs = double(took) * 1e-9, prev = s_fg_swap_ema.load();
    s_fg_swap_ema.store(prev > 0 ? 0.1 * secs + 0.9 * prev : secs);
  }
}

void gl_window_swap() {
  const uint64_t t0 = SDL_GetPerformanceCounter();
  double took_ms = 0.0;
  bool ok = false;
  if (s_test_swap) {
    ok = s_test_swap(&took_ms) != 0;
  } else {
    ok = s_win && SDL_GL_SwapWindow(s_win);
    const uint64_t freq = SDL_GetPerformanceFrequency();
    took_ms = freq ? double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(freq) : 0.0;
  }
  psx_video_telemetry_present(ok ? 1 : 0);
  if (!g_present_vsync_disabled && s_swap_interval != 0 && took_ms > 250.0) {
    ++g_present_slow_count;
    if (g_present_slow_count >= 3 && platform_set_interval(0)) {
      s_swap_interval = 0;
      g_present_vsync_disabled = 1;
      s_pt_interval_gen.fetch_add(1);
      std::fprintf(stderr, "kelvantor: OpenGL swap blocked repeatedly; disabled driver vsync\n");
    }
  }
  if (s_swap_timing < 0) {
    s_swap_timing = env_flag_starts_with_one("PSX_PRESENT_TIMING") ? 1 : 0;
  }
  if (s_swap_timing == 1) {
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (s_swap_last_tick && freq) {
      const uint64_t ms = (now - s_swap_last_tick) * 1000 / freq;
      s_swap_gap_ms[std::min<uint64_t>(ms, 63)].fetch_add(1);
    }
    s_swap_last_tick = now;
  }
}

}  // namespace glr

using namespace glr;

void gl_renderer_test_swap_seam(int (*swap)(double *took_ms)) { s_test_swap = swap; }

void gl_renderer_test_reset_swap_state() {
  g_present_slow_count = 0;
  g_present_vsync_disabled = 0;
  s_swap_timing = -1;
  s_swap_last_tick = 0;
  for (auto &c : s_swap_gap_ms) c.store(0);
  s_gen_only = -1;
  s_burst = -1;
  s_b_i = 0;
  s_b_px.clear();
  s_b_kind.clear();
}

uint32_t gl_renderer_slow_swap_count() { return uint32_t(g_present_slow_count); }

extern "C" {

int gl_renderer_set_swap_interval(int interval) {
  if (g_present_vsync_disabled && interval != 0) {
    // The player asked again after the guard turned vsync off: honour it and
    // give the guard three fresh chances.
    g_present_vsync_disabled = 0;
    g_present_slow_count = 0;
    std::printf(
        "kelvantor: OpenGL swap interval %d requested after the "
        "slow-swap guard; re-armed the guard\n",
        interval);
  }
  gl_rth_acquire("set_swap_interval");
  s_swap_interval = g_present_vsync_disabled ? 0 : interval;
  s_pt_interval_gen.fetch_add(1);
  if (!s_ctx) return 0;
  if (platform_set_interval(s_swap_interval)) return 1;
  if (s_swap_interval < 0) {
    s_swap_interval = 1;
    return platform_set_interval(1) ? 1 : 0;
  }
  return 0;
}

int gl_renderer_get_swap_interval(void) {
  if (s_pt_on.load()) return s_swap_interval;
  if (!s_ctx) return -2;
  gl_rth_acquire("get_swap_interval");
  int v = 0;
  return platform_get_interval(&v) ? v : -2;
}

int gl_renderer_swap_timing_json(char *buf, int size) {
  if (!buf || size <= 0) return 0;
  int n = std::snprintf(buf, size_t(size), "\"measured\":%d,\"gap_ms\":[", s_swap_timing == 1 ? 1 : 0);
  for (int i = 0; i < 64 && n >= 0 && n < size; ++i)
    n += std::snprintf(buf + n, size_t(size - n), i ? ",%llu" : "%llu",
                       static_cast<unsigned long long>(s_swap_gap_ms[i].load()));
  if (n >= 0 && n < size) n += std::snprintf(buf + n, size_t(size - n), "]");
  return n;
}

}  // extern "C"
