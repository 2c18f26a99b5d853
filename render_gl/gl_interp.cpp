// Temporal frame blending: each guest frame is captured into a texture, and
// for the time one guest frame lasts the present call waits for each host
// present time of the interpolation schedule and shows the previous and
// current captures blended at that time's phase (linear, change-adaptive, or
// hold). Runs on the main thread with the single context; the waits go
// through the frame clock, so they pace emulation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/env.h"
#include "core/trace_hooks.h"
#include "framegen/frame_clock.h"
#include "framegen/frame_pacing.h"
#include "framegen/render_pass_plan.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_present_fit.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_programs.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {

int s_interp_enabled = 0;

namespace {

double s_interp_host_hz = 0.0, s_interp_target_hz = 0.0, s_interp_source_hz = 0.0;
int s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_suspended = 0, s_interp_source = 0;
int s_interp_xr_gated = 0, s_interp_diag = 0;
int s_interp_valid = 0;
GLuint s_interp_tex[2] = {0, 0};
GLuint s_interp_fbo = 0;
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_cur = 0, s_interp_prev = 0;
int s_interp_linear = 0, s_interp_force_4_3 = 0, s_interp_source_path = -1;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
FrameFlipTracker s_interp_flip{0, 1, 0};
FrameInterpolationSchedule s_interp_schedule{};
uint64_t s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;
uint64_t s_intervals_since_plan = 0;
uint64_t s_idle_ticks_accum = 0, s_present_ticks_accum = 0;
double s_present_cost_ema = 0.0;

GLuint s_interp_prog = 0;
struct BlendLocs {
  GLint prev = -1, curr = -1, alpha = -1, mode = -1, gamma = -1, uv = -1, sl = -1, sl_strength = -1, sl_lines = -1,
        sl_scale = -1, basis = -1;
} s_bl;
int s_interp_prog_failed = 0;

// Cadence diagnostics.
uint64_t s_diag_t0 = 0, s_diag_captures = 0, s_diag_swaps = 0;

const char* const kBlendFs =
    "#version 330\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "uniform sampler2D u_prev;\n"
    "uniform sampler2D u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    "uniform float u_gamma;\n"
    "uniform int u_scanline;\n"
    "uniform float u_scanline_strength;\n"
    "uniform float u_scanline_lines;\n"
    "uniform float u_scanline_scale;\n"
    "uniform int u_basis;\n"
    KV_GLSL_SHOWN555
    "uniform vec4 u_uv_rect;\n"
    "void main() {\n"
    "  vec4 a = texture(u_prev, v_uv);\n"
    "  vec4 b = texture(u_curr, v_uv);\n"
    "  a.rgb = shown555(a.rgb, u_basis);\n"
    "  b.rgb = shown555(b.rgb, u_basis);\n"
    "  float al = u_alpha;\n"
    "  if (u_blend_mode == 1) {\n"
    "    vec3 d3 = abs(a.rgb - b.rgb);\n"
    "    float d = max(d3.r, max(d3.g, d3.b));\n"
    "    float safe = 1.0 - smoothstep(0.08, 0.20, d);\n"
    "    al = mix(step(0.5, u_alpha), u_alpha, safe);\n"
    "  }\n"
    "  vec4 c = mix(a, b, al);\n" KV_GLSL_SCANLINE_GAMMA
    "  frag = c;\n"
    "}\n";

bool blend_program() {
  if (s_interp_prog) return true;
  if (s_interp_prog_failed) return false;
  s_interp_prog = build_program_ex(kPresentVs, kBlendFs, 0);
  if (!s_interp_prog) {
    s_interp_prog_failed = 1;
    return false;
  }
  const GLuint p = s_interp_prog;
  s_bl.prev = glGetUniformLocation(p, "u_prev");
  s_bl.curr = glGetUniformLocation(p, "u_curr");
  s_bl.alpha = glGetUniformLocation(p, "u_alpha");
  s_bl.mode = glGetUniformLocation(p, "u_blend_mode");
  s_bl.gamma = glGetUniformLocation(p, "u_gamma");
  s_bl.uv = glGetUniformLocation(p, "u_uv_rect");
  s_bl.sl = glGetUniformLocation(p, "u_scanline");
  s_bl.sl_strength = glGetUniformLocation(p, "u_scanline_strength");
  s_bl.sl_lines = glGetUniformLocation(p, "u_scanline_lines");
  s_bl.sl_scale = glGetUniformLocation(p, "u_scanline_scale");
  s_bl.basis = glGetUniformLocation(p, "u_basis");
  return true;
}

// VR output never starts in this program; a change would reset blending.
int xr_active() { return 0; }

bool xr_check() {
  const int xr = xr_active();
  if (xr != s_interp_xr_gated) {
    s_interp_xr_gated = xr;
    interp_reset();
  }
  return xr != 0;
}

void wait_until(uint64_t deadline, uint64_t freq) {
  const uint64_t now = frame_clock_counter();
  if (deadline <= now) return;
  s_idle_ticks_accum += frame_clock_wait_until(deadline, freq, freq);
}

void set_suspended_now(int suspended) {
  const int v = suspended != 0 ? 1 : 0;
  if (v != s_interp_suspended) interp_reset();
  s_interp_suspended = v;
}

}  // namespace

void interp_reset() {
  s_interp_valid = 0;
  s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
  s_interp_source_path = -1;
  frame_interpolation_schedule_reset(&s_interp_schedule);
  frame_flip_tracker_reset(&s_interp_flip);
  s_interp_origin_x = s_interp_origin_y = -1;
  s_interp_phase_lo = 0.0;
  s_interp_phase_hi = 1.0;
  pass_gen_forget_flags();
}

void interp_forget_objects() {
  s_interp_tex[0] = s_interp_tex[1] = 0;
  s_interp_fbo = 0;
  s_interp_prog = 0;
  s_interp_prog_failed = 0;
  s_bl = BlendLocs{};
  interp_reset();
}

int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int smooth, int force_4_3, int path, int ox, int oy,
                   int dirty) {
  if (!s_interp_enabled) return 0;
  if (xr_check()) return 0;
  if (w <= 0 || h <= 0 || !fbo || s_interp_suspended) return 0;
  const int scale = std::max(s_out_scale, 1);
  const int sw = w * scale, sh = h * scale;
  const int cw = sw, ch = sh;  // no high-resolution window: stored at source size
  const bool changed = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w || sh != s_interp_src_h ||
                       path != s_interp_source_path || force_4_3 != s_interp_force_4_3;
  if (s_interp_source) {
    const int fresh = frame_flip_is_new_frame(changed ? 1 : 0, s_interp_valid == 0 ? 1 : 0, dirty, ox, oy,
                                              s_interp_origin_x, s_interp_origin_y);
    s_interp_origin_x = ox;
    s_interp_origin_y = oy;
    frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
    if (!fresh) {
      ++s_interp_duplicates;
      return 1;
    }
    pass_gen_on_new_frame(ox, oy, path, cw, ch);
  } else {
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
  }
  if (!s_interp_tex[0]) glGenTextures(2, s_interp_tex);
  if (changed) {
    s_interp_valid = 0;
    s_interp_w = cw;
    s_interp_h = ch;
    s_interp_src_w = sw;
    s_interp_src_h = sh;
    s_interp_cur = s_interp_prev = 0;
    for (GLuint t : s_interp_tex) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      tex_filter_clamp(GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  const int target = s_interp_valid == 0 ? 0 : 1 - s_interp_cur;
  // One copy (a same-size blit) or one scaling blit.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  if (!s_interp_fbo) glGenFramebuffers(1, &s_interp_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
  glDisable(GL_SCISSOR_TEST);
  const bool same = cw == sw && ch == sh;
  glBlitFramebuffer(sx * scale, sy * scale, sx * scale + sw, sy * scale + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                    (smooth && !same) ? GL_LINEAR : GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (s_interp_valid > 0) {
    s_interp_prev = s_interp_cur;
    s_interp_valid = 2;
  } else {
    s_interp_valid = 1;
  }
  s_interp_cur = target;
  s_interp_linear = smooth ? 1 : 0;
  s_interp_force_4_3 = force_4_3;
  s_interp_source_path = path;
  ++s_interp_captures;
  return 2;
}

void interp_capture_texture(GLuint* tex, int* w, int* h) {
  *tex = s_interp_tex[s_interp_cur];
  *w = s_interp_w;
  *h = s_interp_h;
}

void interp_present_source_interval() {
  const uint64_t freq = frame_clock_frequency();
  if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, frame_clock_counter(), freq, s_interp_source_hz,
                                                s_interp_target_hz, s_interp_phase_lo, s_interp_phase_hi))
    return;
  ++s_intervals_since_plan;
  pass_gen_promote(s_interp_schedule.interval_start, s_interp_schedule.interval_end - s_interp_schedule.interval_start);
  uint64_t due = 0;
  float phase = 0.0f;
  while (frame_interpolation_schedule_next(&s_interp_schedule, frame_clock_counter(), &due, &phase)) {
    wait_until(due, freq);
    latency_ring_mark(2);
    if (!pass_gen_present(double(due)))
      interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], s_interp_blend_mode,
                          s_interp_hold ? 1.0f : phase);
    latency_ring_mark(3);
  }
  wait_until(frame_interpolation_schedule_end(&s_interp_schedule), freq);
  const uint64_t now = frame_clock_counter();
  if (!s_diag_t0) {
    s_diag_t0 = now;
    s_diag_captures = s_interp_captures;
    s_diag_swaps = s_interp_swaps;
  } else if (s_interp_diag && freq && now - s_diag_t0 >= 5 * freq) {
    const double secs = double(now - s_diag_t0) / double(freq);
    std::printf("kelvantor: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                double(s_interp_captures - s_diag_captures) / secs, double(s_interp_swaps - s_diag_swaps) / secs);
    std::fflush(stdout);
    s_diag_t0 = now;
    s_diag_captures = s_interp_captures;
    s_diag_swaps = s_interp_swaps;
  }
}

int interp_present_pair(GLuint prev, GLuint cur, int mode, float phase) {
  if (!s_ctx || !s_interp_enabled) return 0;
  if (xr_check() || s_interp_suspended || s_interp_valid == 0) return 0;
  if (!blend_program()) return 0;
  const uint64_t t0 = frame_clock_counter();
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  const PresentFit fit = present_fit_window(win_w, win_h, s_aspect_num, s_aspect_den, s_interp_force_4_3 != 0);
  const PresentRect& r = fit.rect;
  if (r.w <= 0 || r.h <= 0) return 0;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  if (fit.clear) {
    glViewport(0, 0, win_w, win_h);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  present_bezel(win_w, win_h, r.x, r.y, r.w, r.h);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(r.x, r.y, r.w, r.h);
  const GLint filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, prev);
  tex_filter_clamp(filter);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, cur);
  tex_filter_clamp(filter);
  glUseProgram(s_interp_prog);
  pu1i(s_bl.prev, 0);
  pu1i(s_bl.curr, 1);
  pu1f(s_bl.alpha, phase);
  pu1i(s_bl.basis, s_accurate_blend ? 1 : 2);
  pu1i(s_bl.mode, mode);
  pu1f(s_bl.gamma, s_present_gamma);
  pu4f(s_bl.uv, 0.0f, 0.0f, 1.0f, 1.0f);
  const int sh = s_interp_src_h;
  const bool lines = sh > 0 && s_scanline_on && r.h > 0;
  pu1i(s_bl.sl, lines ? 1 : 0);
  if (lines) {
    pu1f(s_bl.sl_strength, s_scanline_strength);
    pu1f(s_bl.sl_lines, float(sh));
    pu1f(s_bl.sl_scale, float(r.h) / float(sh));
  }
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  if (postfx_wanted()) postfx_present(0, 1, r.x, r.y, r.w, r.h);
  pres_record(4, 0, 0, s_interp_w, s_interp_h, r.x, r.y, r.w, r.h);
  gl_swap_with_osd();
  ++s_interp_swaps;
  const uint64_t took = frame_clock_counter() - t0;
  s_present_ticks_accum += took;
  s_present_cost_ema = render_pass_ema(s_present_cost_ema, double(took));
  return 1;
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_interpolation(int enable, int mode, double host_hz, double target_hz, double source_hz) {
  gl_rth_acquire("set_interpolation");
  double t = target_hz > 0.0 ? target_hz : host_hz;
  t = std::max(t, source_hz);
  const bool valid = enable != 0 && source_hz >= 1.0 && source_hz <= 1000.0 && source_hz <= t && t <= 1000.0;
  s_interp_diag = env_flag_set_not_zero("PSX_GL_INTERP_DIAG") ? 1 : 0;
  const double new_target = valid ? t : 0.0, new_source = valid ? source_hz : 0.0;
  if (int(valid) != s_interp_enabled || new_source != s_interp_source_hz || new_target != s_interp_target_hz)
    interp_reset();
  s_interp_enabled = valid ? 1 : 0;
  s_interp_host_hz = host_hz;
  s_interp_target_hz = new_target;
  s_interp_source_hz = new_source;
  s_interp_blend_mode = mode == 1 ? 1 : 0;
  s_interp_hold = mode == 2 ? 1 : 0;
  if (valid) {
    const char* name = mode == 2   ? "hold, in-between frames from render passes"
                       : mode == 1 ? "change-adaptive blend"
                                   : "linear blend";
    return std::printf(
        "kelvantor: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render "
        "thread (%s; no motion vectors)\n",
        t, source_hz, name);
  }
  return std::printf("kelvantor: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

int gl_renderer_set_interpolation_blend(int mode) {
  gl_rth_acquire("set_interpolation_blend");
  s_interp_blend_mode = mode == 1 ? 1 : 0;
  s_interp_hold = mode == 2 ? 1 : 0;
  return s_interp_hold;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
  if (rth_guard_applies()) {
    const uint32_t word = suspended != 0 ? 1u : 0u;
    if (rth_rec_ints(kOpSetInterpolationSuspended, 0, 1, &word)) return;
    gl_rth_acquire("set_interpolation_suspended");
  }
  set_suspended_now(suspended);
}

void gl_renderer_set_interpolation_source(int source) {
  gl_rth_acquire("set_interpolation_source");
  const int v = source == 1 ? 1 : 0;
  if (v != s_interp_source) interp_reset();
  s_interp_source = v;
  if (v && s_interp_enabled)
    std::printf("kelvantor: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

int gl_renderer_interpolation_owns_cadence(void) {
  if (!s_ctx || !s_interp_enabled) return 0;
  const bool xr = xr_check();
  return (!xr && !s_interp_suspended) ? 1 : 0;
}

void gl_renderer_interpolation_source_diag(int32_t* source, uint32_t* flip_period, uint64_t* captures,
                                           uint64_t* duplicates) {
  gl_rth_acquire("interpolation_source_diag");
  if (source) *source = s_interp_source;
  if (flip_period) *flip_period = s_interp_flip.period;
  if (captures) *captures = s_interp_captures;
  if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(uint32_t* enabled, uint32_t* suspended, uint32_t* valid, double* host_hz,
                                    double* target_hz, uint64_t* blended) {
  gl_rth_acquire("interpolation_diag");
  if (enabled) *enabled = uint32_t(s_interp_enabled);
  if (suspended) *suspended = uint32_t(s_interp_suspended);
  if (valid) *valid = uint32_t(s_interp_valid);
  if (host_hz) *host_hz = s_interp_host_hz;
  if (target_hz) *target_hz = s_interp_target_hz;
  if (blended) *blended = s_interp_swaps;
}

}  // extern "C"

namespace glr {
void interp_set_suspended_exec(int suspended) { set_suspended_now(suspended); }

InterpView interp_view() {
  InterpView v{};
  v.enabled = s_interp_enabled;
  v.suspended = s_interp_suspended;
  v.source_flips = s_interp_source;
  v.valid = s_interp_valid;
  v.hold = s_interp_hold;
  v.blend_mode = s_interp_blend_mode;
  v.source_hz = s_interp_source_hz;
  v.capture_w = s_interp_w;
  v.capture_h = s_interp_h;
  v.source_path = s_interp_source_path;
  return v;
}

bool interp_schedule_view(double* next_present, double* present_period, double* source_next, double* interval_end) {
  const FrameInterpolationSchedule& s = s_interp_schedule;
  *next_present = s.next_present;
  *present_period = s.present_period;
  *source_next = s.source_next;
  *interval_end = s.interval_end;
  return s.present_period > 0.0;
}

uint64_t interp_take_intervals_since_plan() {
  const uint64_t n = s_intervals_since_plan;
  s_intervals_since_plan = 0;
  return n;
}

void interp_roll_accounting(uint64_t* idle, uint64_t* present, double* present_ema) {
  *idle = s_idle_ticks_accum;
  *present = s_present_ticks_accum;
  *present_ema = s_present_cost_ema;
  s_idle_ticks_accum = s_present_ticks_accum = 0;
}

bool interp_schedule_due(uint64_t now, uint64_t limit, uint64_t* due) {
  return frame_interpolation_schedule_due(&s_interp_schedule, now, due, double(limit)) != 0;
}

void interp_schedule_consume() { frame_interpolation_schedule_consume(&s_interp_schedule); }
}  // namespace glr
