// Putting the guest's picture on the window: the displayed VRAM rectangle
// from the internal surface, CPU-side frames (software-converted pictures
// and movie frames), black frames and the hold image, all drawn with one
// present program, fitted to the display aspect, skipped when nothing shown
// changed, and ended with the swap that adds the host overlays.
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/frame_counter.h"
#include "core/process.h"
#include "core/trace_hooks.h"
#include "gpu/gpu.h"
#include "gpu/ws_tags.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_present_fit.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_wide.h"
#include "textures/gpu_fmv_hd.h"

namespace glr {

GLuint s_present_prog = 0;
PresentLocs s_pl;
int s_aspect_num = 4, s_aspect_den = 3;
int s_force_present_remaining = 0;
uint64_t s_probe_skip = 0, s_probe_swap = 0;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
float s_present_gamma = 1.0f;

namespace {

GLuint s_bezel_tex = 0;
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
int s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;

// CPU-side frames.
int s_fmv_filter_cfg = 0;
int s_fmv_chroma = 0;
uint64_t s_fmv_chroma_frames = 0;
int s_present_d24 = 0;
GLuint s_present_tex = 0;
int s_present_w = 0, s_present_h = 0;
GLuint s_fmvhd_tex = 0;
int s_fmvhd_w = 0, s_fmvhd_h = 0;
uint64_t s_fmvhd_serial = 0;

// The hold image.
int s_hold_kind = 0;
struct HoldImage {
  GLuint tex = 0;
  int w = 0, h = 0;
};
HoldImage s_hold_image;
int s_hold_force_4_3 = 0, s_hold_linear = 0;
GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_tw = 0, s_hold_th = 0;

bool have_context() { return s_ctx != nullptr && s_win != nullptr; }

// Clears the presented rectangle's blocks in the dirty map.
void present_dirty_clear(int x, int y, int w, int h) { present_dirty_rect_op(x, y, x + w - 1, y + h - 1, false); }

void count_drawn_present() {
  if (s_force_present_remaining > 0) --s_force_present_remaining;
}

void clear_window_black(int win_w, int win_h) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, win_w, win_h);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The common tail of every drawn present: hold copy, swap, counters.
void present_swap_tail() {
  hold_capture_drawable();
  latency_ring_mark(2);
  gl_swap_with_osd();
  latency_ring_mark(3);
  ++s_probe_swap;
}

// Per-present bookkeeping shared by presented and skipped frames.
void gl_perf_present_enter() { psx_ws_dbg_gate_frame_snapshot(); }

void hold_ensure_tex(int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (!s_hold_tex) {
    glGenTextures(1, &s_hold_tex);
    glGenFramebuffers(1, &s_hold_fbo);
    s_hold_tw = s_hold_th = 0;
  }
  if (w == s_hold_tw && h == s_hold_th) return;
  glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  tex_filter_clamp(GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_hold_tw = w;
  s_hold_th = h;
}

}  // namespace

void present_window_size(int *w, int *h) {
  *w = *h = 0;
  if (s_win) SDL_GetWindowSizeInPixels(s_win, w, h);
}

void pu1i(GLint loc, int v) {
  if (loc >= 0) glUniform1i(loc, v);
}
void pu1f(GLint loc, float v) {
  if (loc >= 0) glUniform1f(loc, v);
}
void pu2f(GLint loc, float a, float b) {
  if (loc >= 0) glUniform2f(loc, a, b);
}
void pu4f(GLint loc, float a, float b, float c, float d) {
  if (loc >= 0) glUniform4f(loc, a, b, c, d);
}

void tex_filter_clamp(GLint filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void present_scanline_uniforms(bool on, float lines, float dh, float sh) {
  pu1i(s_pl.scanline, on ? 1 : 0);
  if (!on) return;
  pu1f(s_pl.scanline_strength, s_scanline_strength);
  pu1f(s_pl.scanline_lines, lines);
  pu1f(s_pl.scanline_scale, dh / sh);
}

void present_draw_plain() {
  glUseProgram(s_present_prog);
  pu1i(s_pl.tex, 0);
  pu1f(s_pl.gamma, 1.0f);
  pu1i(s_pl.sharp, 0);
  pu1i(s_pl.chroma, 0);
  pu1i(s_pl.scanline, 0);
  pu4f(s_pl.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
}

void present_program_locate() {
  const GLuint p = s_present_prog;
  s_pl.tex = glGetUniformLocation(p, "u_tex");
  s_pl.gamma = glGetUniformLocation(p, "u_gamma");
  s_pl.sharp = glGetUniformLocation(p, "u_sharp");
  s_pl.tex_size = glGetUniformLocation(p, "u_tex_size");
  s_pl.sharp_scale = glGetUniformLocation(p, "u_sharp_scale");
  s_pl.chroma = glGetUniformLocation(p, "u_chroma");
  s_pl.scanline = glGetUniformLocation(p, "u_scanline");
  s_pl.scanline_strength = glGetUniformLocation(p, "u_scanline_strength");
  s_pl.scanline_lines = glGetUniformLocation(p, "u_scanline_lines");
  s_pl.scanline_scale = glGetUniformLocation(p, "u_scanline_scale");
  s_pl.uv_rect = glGetUniformLocation(p, "u_uv_rect");
  s_pl.surface = glGetUniformLocation(p, "u_surface");
}

void present_forget_objects() {
  s_present_prog = 0;
  s_pl = PresentLocs{};
  s_bezel_tex = 0;
  s_present_tex = 0;
  s_present_w = s_present_h = 0;
  s_fmvhd_tex = 0;
  s_fmvhd_w = s_fmvhd_h = 0;
  s_fmvhd_serial = 0;
  s_hold_tex = s_hold_fbo = 0;
  s_hold_tw = s_hold_th = 0;
  s_hold_kind = 0;
  s_hold_image = HoldImage{};
  s_last_present_path = -1;
  swap_forget_objects();
}

void present_target_quad(GLuint tex, int sx, int sy, int sw, int sh, int smooth, float tex_w, float tex_h, int dx,
                         int dy, int dw, int dh, int top_down, int gamma_on, int scale, int surface) {
  const bool reduce = present_reduce(scale, sw, sh, dw, dh);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(dx, dy, dw, dh);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  const GLint filter = (smooth || reduce) ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glUseProgram(s_present_prog);
  pu1i(s_pl.tex, 0);
  pu1f(s_pl.gamma, gamma_on ? s_present_gamma : 1.0f);
  pu1i(s_pl.chroma, 0);
  if (reduce) {
    pu1i(s_pl.sharp, 3);
    pu2f(s_pl.tex_size, float(scale) * tex_w, float(scale) * tex_h);
    pu2f(s_pl.sharp_scale, float(dw) / (float(scale) * float(sw)), float(dh) / (float(scale) * float(sh)));
  } else {
    pu1i(s_pl.sharp, 0);
  }
  present_scanline_uniforms(top_down && tex_h > 0 && s_scanline_on && dh > 0 && sh > 0, tex_h, float(dh), float(sh));
  float uv[4];
  present_uv_rect_drawn(sx, sy, sw, sh, tex_w, tex_h, scale, top_down != 0, dw, dh, filter == GL_LINEAR, uv);
  pu4f(s_pl.uv_rect, uv[0], uv[1], uv[2], uv[3]);
  // Surface colours are widened here, once, before scanlines, gamma and the
  // post-processing of the window; every other draw of the program shows its
  // texture as it is (the switch goes back to 0 after this draw).
  pu1i(s_pl.surface, surface ? (s_accurate_blend ? 1 : 2) : 0);
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  if (surface) pu1i(s_pl.surface, 0);
  glUseProgram(0);
}

bool present_window_begin(int num, int den, bool force_4_3, PresentRect *rect) {
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  const PresentFit fit = present_fit_window(win_w, win_h, num, den, force_4_3);
  if (fit.rect.w <= 0 || fit.rect.h <= 0) return false;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glViewport(0, 0, win_w, win_h);
  if (fit.clear) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  *rect = fit.rect;
  present_bezel(win_w, win_h, rect->x, rect->y, rect->w, rect->h);
  return true;
}

void present_bezel(int win_w, int win_h, int x, int y, int w, int h) {
  if (!s_bezel_tex || win_w <= 0 || win_h <= 0) return;
  if (x < 1 && y < 1 && w >= win_w && h >= win_h) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glViewport(0, 0, win_w, win_h);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
  present_draw_plain();
}

void hold_capture_drawable() {
  if (!have_context()) return;
  int w = 0, h = 0;
  present_window_size(&w, &h);
  if (w <= 0 || h <= 0) return;
  hold_ensure_tex(w, h);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_hold_kind = 1;
  s_hold_image = {s_hold_tex, w, h};
  s_hold_force_4_3 = 0;
  s_hold_linear = 0;
}

void hold_drop() {
  s_hold_kind = 0;
  s_hold_image = HoldImage{};
}

void hold_publish_interpolated(int result, GLuint fbo, int sx, int sy, int w, int h, int force_4_3, int smooth) {
  if (result == 2) {
    GLuint tex = 0;
    int cw = 0, ch = 0;
    interp_capture_texture(&tex, &cw, &ch);
    s_hold_kind = 2;
    s_hold_image = {tex, cw, ch};
  } else if (w > 0 && h > 0 && fbo && have_context()) {
    const int s = std::max(s_out_scale, 1);
    const int tw = w * s, th = h * s;
    hold_ensure_tex(tw, th);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx * s, sy * s, sx * s + tw, sy * s + th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_image = {s_hold_tex, tw, th};
  }
  s_hold_force_4_3 = force_4_3;
  s_hold_linear = smooth;
}

void present_look_changed(bool drop_hold) {
  for (auto &word : s_present_dirty) word = ~0ull;
  s_last_present_path = -1;
  s_force_present_remaining = std::max(s_force_present_remaining, 2);
  if (drop_hold) hold_drop();
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
  // Replayed from a present record on the render thread: the main thread
  // already did its part when it recorded.
  const bool replay = rt_on_render_thread() && s_rth_ov.active;
  if (!replay) {
    gpu_fmv_hd_reset_tracking();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s_present_crop_dx = x - d.display_x;
    s_present_crop_dy = y - d.display_y;
    s_present_crop_w = w;
    s_present_crop_h = h;
    if (rth_guard_applies()) {
      const int32_t args[6] = {x, y, w, h, smooth, force_4_3};
      if (rth_record_present(kOpPresentVram, 6, args)) return;
      gl_rth_acquire("present_oversize");
    }
  }
  if (!s_ctx || !s_raster_ok) return;
  dyn_apply_pending();
  depth_note_reason(4);
  break_and_flush(120);
  flush_cpu_upload();

  // A published stereo or local pair of this display rectangle, shown in
  // place of it while a presentation mode is on.
  int pair_rect[4] = {}, pair_origin[2] = {};
  if (stereo_present_draw(x, y, w, h, pair_rect, pair_origin)) {
    if (!replay) gl_perf_present_enter();
    pres_record(5, pair_origin[0], pair_origin[1], w, h, pair_rect[0], pair_rect[1], pair_rect[2], pair_rect[3]);
    present_swap_tail();
    present_dirty_clear(pair_origin[0], pair_origin[1], w, h);
    count_drawn_present();
    s_last_present_path = 5;
    return;
  }

  // Under the high-resolution window the display's columns come from a
  // tile at the output scale; without one the 1x surface is shown.
  GLuint src_fbo = s_hr_fbo, src_tex = s_hr_tex;
  int src_x = x, src_scale = s_out_scale;
  float tile_w = 1024.0f;
  if (s_hiw) {
    s_hiw_last_x0 = x;
    s_hiw_last_x1 = x + w;
    if (const HiwTile *t = hiw_ensure(x, x + w)) {
      src_fbo = t->framebuffer;
      src_tex = t->texture;
      src_x = x - t->x0;
      tile_w = float(t->x1 - t->x0);
    } else {
      src_scale = std::max(s_hr_scale, 1);
    }
  }
  const bool hiw_at_1x = s_hiw && src_fbo == s_hr_fbo;

  // Temporal blending captures the frame and presents its interval itself.
  if (!replay && s_interp_enabled && !hiw_at_1x) {
    const int dirty = gl_renderer_present_rect_dirty(x, y, w, h);
    const int got = interp_capture(src_fbo, src_x, y, w, h, smooth, force_4_3, 0, x, y, dirty);
    if (got != 0) {
      gl_perf_present_enter();
      present_dirty_clear(x, y, w, h);
      hold_publish_interpolated(got, src_fbo, src_x, y, w, h, force_4_3, smooth);
      interp_present_source_interval();
      s_last_present_path = 4;
      return;
    }
  }

  // Skip an unchanged rectangle.
  if (s_force_present_remaining <= 0 && s_last_present_path == 0 && x == s_last_dx && y == s_last_dy &&
      w == s_last_dw && h == s_last_dh && !gl_renderer_present_rect_dirty(x, y, w, h) &&
      !(replay ? s_rth_ov.needs_present != 0 : psx_process_osd_needs_present()) && !psx_present_vsync_owns_cadence() &&
      !present_shot_pending()) {
    ++s_probe_skip;
    gpu_timeline_note(7, 2, uint32_t(x) | uint32_t(y) << 16);
    if (!replay) gl_perf_present_enter();
    return;
  }
  if (!replay) gl_perf_present_enter();

  PresentRect r{};
  if (!present_window_begin(s_aspect_num, s_aspect_den, force_4_3 != 0, &r)) return;
  float tex_w = tile_w, tex_h = 512.0f;
  if (!s_hiw && s_hr_scale > 0 && s_hr_scale < s_hr_alloc) {
    tex_w *= float(s_hr_alloc) / float(s_hr_scale);
    tex_h *= float(s_hr_alloc) / float(s_hr_scale);
  }
  present_target_quad(src_tex, src_x, y, w, h, smooth, tex_w, tex_h, r.x, r.y, r.w, r.h, 1, 1, src_scale, 1);
  if (postfx_wanted()) {
    postfx_note_source(src_fbo, src_tex, src_x, y, w, h, int(tile_w), 512);
    postfx_present(1, 1, r.x, r.y, r.w, r.h);
  }

  pres_record(0, x, y, w, h, r.x, r.y, r.w, r.h);
  gpu_timeline_note(6, 2, uint32_t(x) | uint32_t(y) << 16);
  present_swap_tail();
  present_dirty_clear(x, y, w, h);
  count_drawn_present();
  s_last_present_path = 0;
  s_last_dx = x;
  s_last_dy = y;
  s_last_dw = w;
  s_last_dh = h;
  coh_note(8, x, y, x + w - 1, y + h - 1);
}

int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth) {
  const bool replay = rt_on_render_thread() && s_rth_ov.active;
  if (!replay) {
    gpu_fmv_hd_reset_tracking();
    if (rth_guard_applies()) {
      // The recorder's slot mirror answers whether a target has the base.
      bool have = false;
      for (int b : s_rthm_base) have = have || (b == base_x && s_rthm_wide_w > 0);
      if (!have) return 0;
      const int32_t args[4] = {base_x, y, h, smooth};
      if (rth_record_present(kOpPresentWideFbo, 4, args)) return 1;
      gl_rth_acquire("present_oversize");
    }
  }
  if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
  int slot = -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base_x) slot = i;
  if (slot < 0) return 0;
  dyn_apply_pending();
  depth_note_reason(4);
  break_and_flush(121);
  flush_cpu_upload();
  if (!s_wide_fbo[slot]) return 0;  // a live step dropped the slot
  wide_blit_center(s_wide_fbo[slot], base_x);
  const int band = g_wide_w - 2 * g_wide_off;
  // Temporal blending captures the whole wide picture (source path 1) and
  // presents its interval itself, as it does for the 4:3 surface.
  if (!replay && s_interp_enabled && band > 0 && s_wide_as[slot] == std::max(s_out_scale, 1)) {
    const int dirty = gl_renderer_present_rect_dirty(base_x, y, band, h);
    const int got = interp_capture(s_wide_fbo[slot], 0, y, g_wide_w, h, smooth, 0, 1, base_x, y, dirty);
    if (got != 0) {
      gl_perf_present_enter();
      present_dirty_clear(base_x, y, band, h);
      hold_publish_interpolated(got, s_wide_fbo[slot], 0, y, g_wide_w, h, 0, smooth);
      interp_present_source_interval();
      s_last_present_path = 4;
      return 1;
    }
  }
  if (!replay) gl_perf_present_enter();
  // The 4:3 band keeps its shape: the whole surface is 4 x W : 3 x band.
  PresentRect r{};
  if (!present_window_begin(band > 0 ? 4 * g_wide_w : 4, band > 0 ? 3 * band : 3, false, &r)) return 1;
  const float tex_w = float(g_wide_w) * float(s_wide_as[slot]) / float(std::max(s_out_scale, 1));
  const float tex_h = 512.0f * float(s_wide_as[slot]) / float(std::max(s_out_scale, 1));
  present_target_quad(s_wide_tex[slot], 0, y, g_wide_w, h, smooth, tex_w, tex_h, r.x, r.y, r.w, r.h, 1, 1, s_out_scale,
                      1);
  if (postfx_wanted()) {
    postfx_note_source(s_wide_fbo[slot], s_wide_tex[slot], 0, y, g_wide_w, h, g_wide_w, 512);
    // The fast mode's 4:3 band lives on the internal surface.
    if (s_wide_fast && wide_fast_active() && !s_hiw && band > 0)
      postfx_note_center(s_hr_fbo, s_hr_tex, base_x, y, band, h, 1024, 512, g_wide_off, g_wide_w);
    postfx_present(1, 1, r.x, r.y, r.w, r.h);
  }
  pres_record(1, base_x, y, g_wide_w, h, r.x, r.y, r.w, r.h);
  gpu_timeline_note(6, 1, uint32_t(base_x) | uint32_t(y) << 16);
  present_swap_tail();
  count_drawn_present();
  s_last_present_path = 1;
  return 1;
}

void gl_renderer_invalidate_present(void) {
  gl_rth_acquire("invalidate_present");
  for (auto &word : s_present_dirty) word = ~0ull;
  s_last_present_path = -1;
  s_force_present_remaining = 8;
  hold_drop();
  stereo_invalidate_pair();
}

int gl_renderer_set_display_aspect(int num, int den) {
  gl_rth_acquire("set_display_aspect");
  present_sanitize_aspect(&num, &den);
  s_aspect_num = num;
  s_aspect_den = den;
  return s_aspect_num;
}

void gl_renderer_display_aspect(int *num, int *den) {
  if (num) *num = s_aspect_num;
  if (den) *den = s_aspect_den;
}

int gl_renderer_set_scanlines(bool on, float strength) {
  gl_rth_acquire("set_scanlines");
  // A NaN strength counts as none.
  const float clamped = strength > 1.0f ? 1.0f : strength >= 0.0f ? strength : 0.0f;
  if ((on ? 1 : 0) != s_scanline_on || clamped != s_scanline_strength) {
    s_scanline_on = on ? 1 : 0;
    s_scanline_strength = clamped;
    // A picture that does not change shows the new scanlines too; a held
    // source image gets them when it is drawn again.
    present_look_changed(false);
  }
  return s_scanline_on;
}

int gl_renderer_get_scanlines(float *strength) {
  if (strength) *strength = s_scanline_strength;
  return s_scanline_on;
}

int gl_renderer_set_bezel(const uint8_t *rgba, int width, int height) {
  gl_rth_acquire("set_bezel");
  if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
  s_bezel_tex = 0;
  if (!rgba || width <= 0 || height <= 0) return 1;
  if (!s_ctx || !s_raster_ok) return 0;
  glGenTextures(1, &s_bezel_tex);
  if (!s_bezel_tex) return 0;
  glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
  tex_filter_clamp(GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
  glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel_tex ? 1 : 0; }

int gl_renderer_fit_wide_aspect(int base_w, int *num, int *den) {
  if (!s_raster_ok) return 0;
  return present_fit_wide_aspect(s_gl_max_dim, s_out_scale, 0, base_w, num, den);
}

void gl_renderer_present(const uint32_t *argb, int w, int h, int smooth, int force_4_3, int visible_w,
                         FmvHdFrameKey key) {
  gl_rth_acquire("present");
  if (!s_ctx || !s_raster_ok || !argb || w <= 0 || h <= 0) return;
  if (s_interp_enabled) interp_reset();
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  if (win_w <= 0 || win_h <= 0) return;
  break_and_flush(121);

  PresentRect pic;
  int rec_w = w, rec_h = h;
  FmvHdFrame hd{};
  if (s_present_d24 && gpu_fmv_hd_lookup(argb, w, h, visible_w, &key, &hd) && hd.rgba && hd.width > 0 &&
      hd.height > 0) {
    clear_window_black(win_w, win_h);
    pic = present_fit_hd_frame(win_w, win_h, hd.width, hd.height);
    if (!s_fmvhd_tex) {
      glGenTextures(1, &s_fmvhd_tex);
      s_fmvhd_w = s_fmvhd_h = 0;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
    tex_filter_clamp(GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (hd.width != s_fmvhd_w || hd.height != s_fmvhd_h) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hd.width, hd.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, hd.rgba);
    } else if (hd.serial != s_fmvhd_serial) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, hd.width, hd.height, GL_RGBA, GL_UNSIGNED_BYTE, hd.rgba);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    s_fmvhd_w = hd.width;
    s_fmvhd_h = hd.height;
    s_fmvhd_serial = hd.serial;
    glViewport(pic.x, pic.y, pic.w, pic.h);
    glUseProgram(s_present_prog);
    pu1i(s_pl.tex, 0);
    pu1f(s_pl.gamma, s_present_gamma);
    pu1i(s_pl.sharp, 0);
    pu1i(s_pl.chroma, 0);
    present_scanline_uniforms(hd.height >= 1 && s_scanline_on && pic.h >= 1, float(hd.height), float(pic.h),
                              float(hd.height));
    const float fw = float(hd.width), fh = float(hd.height);
    pu4f(s_pl.uv_rect, 0.5f / fw, 0.5f / fh, 1.0f - 0.5f / fw, 1.0f - 0.5f / fh);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    rec_w = hd.width;
    rec_h = hd.height;
  } else {
    gpu_fmv_hd_reset_tracking();
    clear_window_black(win_w, win_h);
    const CpuFrameFit fit =
        present_fit_cpu_frame(win_w, win_h, s_aspect_num, s_aspect_den, force_4_3 != 0, w, h, visible_w);
    pic = fit.rect;
    const int level = smooth ? s_fmv_filter_cfg - 1 : -1;
    if (!s_present_tex) {
      glGenTextures(1, &s_present_tex);
      s_present_w = s_present_h = 0;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_present_tex);
    tex_filter_clamp(level < 0 ? GL_NEAREST : GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (w == s_present_w && h == s_present_h) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, argb);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, argb);
      s_present_w = w;
      s_present_h = h;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glViewport(pic.x, pic.y, pic.w, pic.h);
    glUseProgram(s_present_prog);
    pu1i(s_pl.tex, 0);
    pu1f(s_pl.gamma, s_present_gamma);
    if (level >= 1) {
      pu1i(s_pl.sharp, level);
      pu2f(s_pl.tex_size, float(w), float(h));
      pu2f(s_pl.sharp_scale, float(pic.w) / float(w), float(pic.h) / float(h));
    } else {
      pu1i(s_pl.sharp, 0);
    }
    present_scanline_uniforms(s_scanline_on && pic.h > 0, float(h), float(pic.h), float(h));
    const float fw = float(w), fh = float(h);
    if (fit.visible_cut) pu4f(s_pl.uv_rect, 0.5f / fw, 0.5f / fh, fit.right - 0.5f / fw, 1.0f - 0.5f / fh);
    else pu4f(s_pl.uv_rect, 0.5f / fw, 0.5f / fh, 1.0f - 0.5f / fw, 1.0f - 0.5f / fh);
    glBindVertexArray(s_empty_vao);
    if (s_fmv_chroma && s_present_d24) {
      pu1i(s_pl.chroma, 1);
      pu2f(s_pl.tex_size, fw, fh);
      ++s_fmv_chroma_frames;
      glDrawArrays(GL_TRIANGLES, 0, 3);
      pu1i(s_pl.chroma, 0);
    } else {
      pu1i(s_pl.chroma, 0);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindVertexArray(0);
    glUseProgram(0);
  }
  pres_record(2, 0, 0, rec_w, rec_h, pic.x, pic.y, pic.w, pic.h);
  present_swap_tail();
  count_drawn_present();
  s_last_present_path = 2;
}

void gl_renderer_present_blank(void) {
  gl_rth_acquire("present_blank");
  if (!s_ctx || !s_raster_ok) return;
  if (s_interp_enabled) interp_reset();
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  if (win_w <= 0 || win_h <= 0) return;
  break_and_flush(122);
  clear_window_black(win_w, win_h);
  pres_record(3, 0, 0, 0, 0, 0, 0, win_w, win_h);
  present_swap_tail();
  count_drawn_present();
  s_last_present_path = 3;
}

int gl_renderer_present_hold_last(void) {
  gl_rth_acquire("present_hold_last");
  if (!s_ctx || !s_win || s_hold_kind == 0 || !s_hold_image.tex) return 0;
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  if (win_w <= 0 || win_h <= 0) return 0;
  clear_window_black(win_w, win_h);
  const int iw = s_hold_image.w, ih = s_hold_image.h;
  if (s_hold_kind == 1) {
    const PresentRect r = present_fit_hold_copy(iw, ih, win_w, win_h);
    present_target_quad(s_hold_image.tex, 0, 0, iw, ih, 0, float(iw), float(ih), r.x, r.y, r.w, r.h, 0, 0, 1, 0);
  } else {
    const PresentFit fit = present_fit_window(win_w, win_h, s_aspect_num, s_aspect_den, s_hold_force_4_3 != 0);
    const PresentRect &r = fit.rect;
    // A held blended or source copy still holds surface colours.
    present_target_quad(s_hold_image.tex, 0, 0, iw, ih, s_hold_linear, float(iw), float(ih), r.x, r.y, r.w, r.h, 1, 1,
                        1, 1);
    hold_capture_drawable();
  }
  gpu_timeline_note(6, 4, 0);
  latency_ring_mark(2);
  gl_swap_with_osd();
  latency_ring_mark(3);
  ++s_probe_swap;
  return 1;
}

void gl_renderer_set_fmv_filter(int cfg) {
  if (cfg >= 0 && cfg <= 3) s_fmv_filter_cfg = cfg;
}

int gl_renderer_fmv_filter(void) { return s_fmv_filter_cfg; }

void gl_renderer_set_fmv_chroma_smoothing(int on) { s_fmv_chroma = on ? 1 : 0; }

int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }

uint64_t gl_renderer_fmv_chroma_frames(void) { return s_fmv_chroma_frames; }

void gl_renderer_note_present_depth24(int flag) { s_present_d24 = flag ? 1 : 0; }

int gl_renderer_fmv_hd_debug_json(char *buf, int size) { return gpu_fmv_hd_debug_json(buf, size); }

void gl_renderer_present_crop(int out[4]) {
  out[0] = s_present_crop_dx;
  out[1] = s_present_crop_dy;
  out[2] = s_present_crop_w;
  out[3] = s_present_crop_h;
}

}  // extern "C"

namespace glr {
void present_last_rect(int get[4], const int set[4]) {
  if (get) {
    get[0] = s_last_dx;
    get[1] = s_last_dy;
    get[2] = s_last_dw;
    get[3] = s_last_dh;
  }
  if (set) {
    s_last_dx = set[0];
    s_last_dy = set[1];
    s_last_dw = set[2];
    s_last_dh = set[3];
  }
}
}  // namespace glr
