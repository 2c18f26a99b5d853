// Live internal-scale changes: the ceiling, steps asked for by the host or
// the menus, command 36 for the render thread, and the apply that moves the
// internal surface to a new scale without losing what it shows.
#include "render_gl/gl_dynres.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "gpu/gpu.h"
#include "gpu/render_thread.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_programs.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_wide.h"

namespace glr {

int s_dyn_on = 0;
int s_alloc_scale = 0;
int s_dyn_pending = 0;
int s_dyn_timing = -1;
int s_dyn_rth_disp_valid = 0;
int32_t s_dyn_rth_disp[5] = {};
uint64_t s_dyn_ledger[6] = {};

namespace {

DynresStats s_dyn_stats{};
std::atomic<uint8_t> s_dyn_stats_lock{0};

GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
GLint s_tl_uHr = -1, s_tl_uS = -1, s_seed_uSrc = -1, s_seed_uS = -1;
GLint s_rs_uSrc = -1, s_rs_uOld = -1, s_rs_uNew = -1, s_rs_uOff = -1, s_rs_uSrcOff = -1;
bool s_dynres_scratch_logged = false;
bool s_scratch_short_logged = false;

// Each native pixel from the top-left sample of its S x S block.
const char* const kDownFs =
    "#version 330\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_s;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }\n";

// Each new-scale pixel from its native texel.
const char* const kSeedFs =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_s;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }\n";

// Each new sub-pixel from the old sub-pixel at the same relative place
// inside the same native pixel.
const char* const kRescaleFs =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_old;\n"
    "uniform int u_new;\n"
    "uniform ivec2 u_off;\n"
    "uniform ivec2 u_src_off;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() {\n"
    "  ivec2 d = ivec2(gl_FragCoord.xy) - u_off;\n"
    "  ivec2 b = d / u_new;\n"
    "  ivec2 r = d - b * u_new;\n"
    "  frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);\n"
    "}\n";

struct StatsLock {
  StatsLock() {
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {}
  }
  ~StatsLock() { s_dyn_stats_lock.store(0, std::memory_order_release); }
};

void count_refused() {
  StatsLock lock;
  ++s_dyn_stats.refused;
}

// Surfaces a step left behind, kept while dynamic resolution is on so that
// stepping back to a scale takes them again instead of making (and, on
// software rasterizers, zero-filling) a new one. At most one internal
// surface per scale and a few native-wide ones; their content is never
// used (every apply reseeds what it takes whole).
struct PooledSurface {
  GLuint tex = 0, rb = 0, fbo = 0;
  int scale = 0;  // 0: empty
  int width = 0;  // native columns (1024, or the wide width)
};
constexpr int kHrPool = 8, kWidePool = 8;
PooledSurface s_hr_pool[kHrPool];
PooledSurface s_wide_pool[kWidePool];

void pooled_delete(PooledSurface& p) {
  if (p.fbo) glDeleteFramebuffers(1, &p.fbo);
  if (p.rb) glDeleteRenderbuffers(1, &p.rb);
  if (p.tex) glDeleteTextures(1, &p.tex);
  p = PooledSurface{};
}

// Keeps a surface, newest last; one of the same size, or the oldest of a
// full pool, is let go.
void pool_put(PooledSurface* pool, int n, GLuint tex, GLuint rb, GLuint fbo, int scale, int width) {
  if (!fbo) return;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    PooledSurface p = pool[i];
    pool[i] = PooledSurface{};
    if (p.scale == scale && p.width == width) pooled_delete(p);
    if (p.scale) pool[kept++] = p;
  }
  if (kept == n) {
    pooled_delete(pool[0]);
    for (int i = 0; i + 1 < n; ++i) pool[i] = pool[i + 1];
    kept = n - 1;
  }
  pool[kept] = PooledSurface{tex, rb, fbo, scale, width};
}

// Takes a kept surface of that size; false when there is none (or the
// allocation hook refuses that scale, as it refuses new surfaces).
bool pool_take(PooledSurface* pool, int n, int scale, int width, GLuint* tex, GLuint* rb, GLuint* fbo) {
  if (hr_scale_refused(scale)) return false;
  for (int i = 0; i < n; ++i) {
    if (pool[i].scale != scale || pool[i].width != width) continue;
    *tex = pool[i].tex;
    *rb = pool[i].rb;
    *fbo = pool[i].fbo;
    for (int j = i; j + 1 < n; ++j) pool[j] = pool[j + 1];
    pool[n - 1] = PooledSurface{};
    return true;
  }
  return false;
}

void pool_release_all() {
  for (PooledSurface& p : s_hr_pool) pooled_delete(p);
  for (PooledSurface& p : s_wide_pool) pooled_delete(p);
}

void count_pool_reuse() {
  StatsLock lock;
  ++s_dyn_stats.pool_reuses;
}

bool hires_window_in_use() { return s_hiw; }
bool pass_active() { return s_pass_active != 0; }

bool build(GLuint* prog, const char* fs) {
  if (!*prog) *prog = build_program_ex(kFullVs, fs, 0);
  return *prog != 0;
}

int dyn_resources() {
  if (!build(&s_dyn_tl_prog, kDownFs) || !build(&s_dyn_seed_prog, kSeedFs) || !build(&s_dyn_rs_prog, kRescaleFs))
    return 0;
  s_tl_uHr = glGetUniformLocation(s_dyn_tl_prog, "u_hr");
  s_tl_uS = glGetUniformLocation(s_dyn_tl_prog, "u_s");
  s_seed_uSrc = glGetUniformLocation(s_dyn_seed_prog, "u_src");
  s_seed_uS = glGetUniformLocation(s_dyn_seed_prog, "u_s");
  s_rs_uSrc = glGetUniformLocation(s_dyn_rs_prog, "u_src");
  s_rs_uOld = glGetUniformLocation(s_dyn_rs_prog, "u_old");
  s_rs_uNew = glGetUniformLocation(s_dyn_rs_prog, "u_new");
  s_rs_uOff = glGetUniformLocation(s_dyn_rs_prog, "u_off");
  s_rs_uSrcOff = glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
  if (s_dyn_tl_fbo) return 1;
  s_dyn_tl_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {  // prints the incomplete status
    glDeleteTextures(1, &s_dyn_tl_tex);
    if (s_dyn_tl_fbo) glDeleteFramebuffers(1, &s_dyn_tl_fbo);
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    return 0;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

// Scissor, blending and stencil off, every colour channel written.
void plain_state() {
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void full_triangle() {
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

void unbind() {
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void dyn_rescale_rect(GLuint src, int sx, int sy, int old_s, GLuint fbo, int x, int y, int w, int h, int new_s) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(x * new_s, y * new_s, w * new_s, h * new_s);
  plain_state();
  glUseProgram(s_dyn_rs_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  glUniform1i(s_rs_uSrc, 0);
  glUniform1i(s_rs_uOld, old_s);
  glUniform1i(s_rs_uNew, new_s);
  glUniform2i(s_rs_uOff, x * new_s, y * new_s);
  glUniform2i(s_rs_uSrcOff, sx, sy);
  full_triangle();
  unbind();
}

bool timing_on() {
  if (s_dyn_timing < 0) {
    s_dyn_timing = env_flag_set_not_zero("PSX_DYNRES_TIMING") ? 1 : 0;
  }
  return s_dyn_timing == 1;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct CarryRect {
  int x, y, w, h;
};

// Chooses the display rectangle and the draw area to carry (at most two),
// clipped to VRAM and to the surface limit at the old scale.
int choose_rects(int old_s, CarryRect out[2]) {
  int disabled = 1, dx = 0, dy = 0, dw = 0, dh = 0;
  if (rt_on_render_thread()) {
    if (s_dyn_rth_disp_valid) {
      disabled = s_dyn_rth_disp[0];
      dx = s_dyn_rth_disp[1];
      dy = s_dyn_rth_disp[2];
      dw = s_dyn_rth_disp[3];
      dh = s_dyn_rth_disp[4];
    }
  } else {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    disabled = d.disabled ? 1 : 0;
    dx = d.display_x;
    dy = d.display_y;
    dw = d.width;
    dh = d.height;
  }
  CarryRect cand[2];
  int n = 0;
  const bool have_display = !disabled && dw > 0 && dh > 0;
  if (have_display) cand[n++] = {dx, dy, dw, dh};
  const int ax1 = s_area_x1, ay1 = s_area_y1, ax2 = s_area_x2, ay2 = s_area_y2;
  if (ax1 <= ax2 && ay1 <= ay2) {
    const bool inside = have_display && ax1 >= dx && ay1 >= dy && ax2 <= dx + dw - 1 && ay2 <= dy + dh - 1;
    if (!inside) cand[n++] = {ax1, ay1, ax2 - ax1 + 1, ay2 - ay1 + 1};
  }
  const int64_t limit = s_gl_max_dim > 0 ? s_gl_max_dim : INT64_MAX;
  int kept = 0;
  int64_t sum_w = 0, max_h = 0;
  for (int i = 0; i < n; ++i) {
    CarryRect r = cand[i];
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, 1024), y1 = std::min(r.y + r.h, 512);
    r = {x0, y0, x1 - x0, y1 - y0};
    if (r.w <= 0 || r.h <= 0) continue;
    const int64_t w = sum_w + int64_t(r.w) * old_s, h = std::max<int64_t>(max_h, int64_t(r.h) * old_s);
    if (w > limit || h > limit) continue;
    out[kept++] = r;
    sum_w = w;
    max_h = h;
  }
  if (kept == 0) return 0;
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, int(sum_w), int(max_h), "copy/stencil scratch",
                      &s_dynres_scratch_logged)) {
    if (!s_scratch_short_logged) {
      s_scratch_short_logged = true;
      std::printf(
          "kelvantor: dynamic resolution: no room to carry the display at full detail; it shows the native "
          "picture until redrawn\n");
    }
    return 0;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  glDisable(GL_SCISSOR_TEST);
  int at = 0;
  for (int i = 0; i < kept; ++i) {
    const CarryRect& r = out[i];
    glBlitFramebuffer(r.x * old_s, r.y * old_s, (r.x + r.w) * old_s, (r.y + r.h) * old_s, at, 0, at + r.w * old_s,
                      r.h * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    at += r.w * old_s;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  return kept;
}

void phase_end(double* mark, double* out) {
  if (s_dyn_timing == 1) glFinish();
  const double t = now_ms();
  *out = t - *mark;
  *mark = t;
}

void set_shift_uniforms() {
  s_shift_hr = 0.5f / float(s_hr_scale) - 1.0f / 64.0f;
  // The wide targets are drawn at the output scale (mirrors waiting in the
  // queue were drawn before the step).
  s_shift_hi = 0.5f / float(std::max(s_out_scale, 1)) - 1.0f / 64.0f;
  const GLuint progs[4] = {s_geo_prog, s_tex_prog, s_tex_prog_filt, s_blit_prog};
  for (GLuint p : progs) {
    if (!p) continue;
    glUseProgram(p);
    glUniform1f(glGetUniformLocation(p, "u_shift"), s_shift_hr);
  }
  glUseProgram(0);
}

bool live_capable() { return s_ctx && s_raster_ok && !hires_window_in_use() && !s_cpu_auth_dual; }

}  // namespace

int dyn_apply(int scale) {
  const int old_s = s_hr_scale;
  if (!s_alloc_scale || !s_raster_ok || !s_ctx || hires_window_in_use()) {
    count_refused();
    return 0;
  }
  const int new_s = std::clamp(scale, 1, s_alloc_scale);
  if (new_s == old_s) {
    if (!s_dyn_on) pool_release_all();  // switched off at the scale it had
    return 1;
  }
  if (pass_active()) {
    s_dyn_pending = new_s;
    StatsLock lock;
    ++s_dyn_stats.deferred;
    return 0;
  }
  const bool timed = timing_on();
  const double t0 = now_ms();
  double mark = t0, prep = 0, down = 0, reseed = 0, rects_ms = 0, wide = 0;

  // Drain what is queued against the old surface.
  break_and_flush(125);
  flush_cpu_upload();
  pack_flush();
  phase_end(&mark, &prep);

  // Native picture: the top-left sample of every block.
  glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
  glViewport(0, 0, 1024, 512);
  plain_state();
  glUseProgram(s_dyn_tl_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  glUniform1i(s_tl_uHr, 0);
  glUniform1i(s_tl_uS, old_s);
  full_triangle();
  unbind();

  CarryRect rects[2];
  const int kept = choose_rects(old_s, rects);
  phase_end(&mark, &down);

  GLuint tex = 0, rb = 0, fbo = 0;
  const bool pooled = pool_take(s_hr_pool, kHrPool, new_s, 1024, &tex, &rb, &fbo);
  if (pooled || hr_alloc_surface(new_s, &tex, &rb, &fbo)) {
    PooledSurface old{s_hr_tex, s_hr_rb, s_hr_fbo, s_hr_alloc, 1024};
    if (s_dyn_on) pool_put(s_hr_pool, kHrPool, old.tex, old.rb, old.fbo, old.scale, old.width);
    else pooled_delete(old);
    s_hr_tex = tex;
    s_hr_rb = rb;
    s_hr_fbo = fbo;
    s_hr_alloc = new_s;
    if (pooled) {
      count_pool_reuse();
    } else {
      StatsLock lock;
      ++s_dyn_stats.hr_reallocs;
    }
  } else if (s_hr_alloc < new_s) {
    count_refused();
    std::printf("kelvantor: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old_s,
                new_s);
    return 0;
  }
  // Seed every new block from its native pixel; depth and stencil start
  // clear (the stencil is rebuilt below when needed).
  glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * new_s, 512 * new_s);
  plain_state();
  glStencilMask(0xFF);
  glClearStencil(0);
  glClearDepth(1.0);
  glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glUseProgram(s_dyn_seed_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_dyn_tl_tex);
  glUniform1i(s_seed_uSrc, 0);
  glUniform1i(s_seed_uS, new_s);
  full_triangle();
  unbind();
  phase_end(&mark, &reseed);

  int at = 0;
  for (int i = 0; i < kept; ++i) {
    const CarryRect& r = rects[i];
    dyn_rescale_rect(s_scratch_tex, at, 0, old_s, s_hr_fbo, r.x, r.y, r.w, r.h, new_s);
    at += r.w * old_s;
  }
  phase_end(&mark, &rects_ms);

  // Native-wide surfaces: each slot at the new scale with its whole content
  // re-sampled; a slot whose new surface cannot be made is dropped (it is
  // made again on demand).
  uint64_t wide_reallocs = 0;
  for (int i = 0; i < 4; ++i) {
    if (!s_wide_fbo[i]) continue;
    GLuint tex = 0, rb = 0, fbo = 0;
    const bool pooled = pool_take(s_wide_pool, kWidePool, new_s, g_wide_w, &tex, &rb, &fbo);
    if (pooled) {
      plain_state();
      wide_clear_surface(fbo);  // as a new surface starts
      count_pool_reuse();
    } else if (!wide_alloc_surface(new_s, &tex, &rb, &fbo)) {
      wide_drop_slot(i);
      continue;
    }
    dyn_rescale_rect(s_wide_tex[i], 0, 0, old_s, fbo, 0, 0, g_wide_w, 512, new_s);
    const bool current = g_wide_cur == s_wide_fbo[i];
    const int base = s_wide_base[i];
    if (s_dyn_on && s_wide_as[i] > 0) {
      // The old surface is kept for a step back; the slot lets go of it.
      pool_put(s_wide_pool, kWidePool, s_wide_tex[i], s_wide_rb[i], s_wide_fbo[i], s_wide_as[i], g_wide_w);
      s_wide_tex[i] = s_wide_rb[i] = s_wide_fbo[i] = 0;
    }
    wide_drop_slot(i);
    s_wide_tex[i] = tex;
    s_wide_rb[i] = rb;
    s_wide_fbo[i] = fbo;
    s_wide_base[i] = base;
    s_wide_as[i] = new_s;
    if (current) g_wide_cur = fbo;
    wst_add(i, 0, 0, g_wide_w, 512);
    ++wide_reallocs;
  }
  // The scratch goes back to the size it has at the new scale once steps
  // are over (while they go on it would only grow again at the next step
  // up; its size is bounded by the ceiling's).
  const int tw = new_s < 3 ? 1024 * new_s : 2048, th = new_s < 3 ? 512 * new_s : std::min(512 * new_s, 2048);
  if (!s_dyn_on && (s_scratch_w > tw || s_scratch_h > th)) {
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_scratch_w = tw;
    s_scratch_h = th;
  }
  if (!s_dyn_on) pool_release_all();
  phase_end(&mark, &wide);

  s_out_scale = s_hr_scale = new_s;
  set_shift_uniforms();

  // What was derived from the old surface.
  s_stencil_valid = 0;
  s_stencil_stale.add(0, 0, 1023, 511);
  if (s_mask_check) rebuild_mask_stencils();
  for (uint64_t& band : s_present_dirty) band = ~0ull;
  gl_clean();

  const double total = now_ms() - t0;
  {
    StatsLock lock;
    ++s_dyn_stats.steps;
    s_dyn_stats.last_from = old_s;
    s_dyn_stats.last_to = new_s;
    s_dyn_stats.last_ms = total;
    s_dyn_stats.last_prep_ms = prep;
    s_dyn_stats.last_seed_ms = down + reseed;
    s_dyn_stats.last_rects_ms = rects_ms;
    s_dyn_stats.last_wide_ms = wide;
    s_dyn_stats.rects = kept;
    s_dyn_stats.wide_reallocs += wide_reallocs;
  }
  if (timed)
    std::printf(
        "kelvantor: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects "
        "back %.2f, wide %.2f)\n",
        old_s, new_s, total, prep, down, reseed, rects_ms, wide);
  return 1;
}

int dyn_record_step(int scale) {
  if (!rth_guard_applies()) return 0;
  if (gpu_display_is_depth24()) {
    gl_rth_acquire("depth24");
    return 0;
  }
  if (scale == s_rthm_scale) return 1;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const uint32_t words[6] = {uint32_t(scale),       uint32_t(d.disabled ? 1 : 0),
                             uint32_t(d.display_x), uint32_t(d.display_y),
                             uint32_t(d.width),     uint32_t(d.height)};
  if (rth_rec_ints(kOpDynStep, 0, 6, words)) {
    s_rthm_scale = scale;
    return 1;
  }
  gl_rth_acquire("dyn_step");
  return 0;
}

void dyn_exec_step(const int32_t words[6]) {
  s_dyn_rth_disp_valid = 1;
  std::memcpy(s_dyn_rth_disp, words + 1, sizeof s_dyn_rth_disp);
  (void)dyn_apply(words[0]);
  s_dyn_rth_disp_valid = 0;
}

void dyn_apply_pending() {
  if (!s_dyn_pending || !s_ctx || !s_raster_ok) return;
  const int scale = s_dyn_pending;
  s_dyn_pending = 0;
  (void)dyn_apply(scale);
}

void dyn_ledger_note_swap(uint64_t ticks) {
  if (!s_dyn_on) return;
  s_dyn_ledger[3] += ticks;
  s_dyn_ledger[5] += 1;
}

void dyn_forget_objects() {
  for (PooledSurface& p : s_hr_pool) p = PooledSurface{};
  for (PooledSurface& p : s_wide_pool) p = PooledSurface{};
  s_dyn_tl_tex = s_dyn_tl_fbo = 0;
  s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
  s_alloc_scale = 0;
  s_dyn_pending = 0;
  s_dyn_timing = -1;
  StatsLock lock;
  s_dyn_stats = DynresStats{};
}

}  // namespace glr

using namespace glr;

int gl_scale_live_limit(int requested, int max_dim, uint64_t budget) {
  int s = std::clamp(requested, 1, 32);
  if (requested < 2) return s;
  for (; s >= 2; --s) {
    const bool dim_ok = max_dim <= 0 || 1024ll * s <= max_dim;
    const bool mem_ok = budget == 0 || uint64_t(s) * uint64_t(s) * (4ull << 20) <= budget;
    if (dim_ok && mem_ok) return s;
  }
  return 1;
}

extern "C" {

int gl_renderer_set_dynamic_resolution(int on) {
  if (s_ctx) gl_rth_acquire("set_dynamic_resolution");
  s_dyn_on = on ? 1 : 0;
  if (!s_ctx || !s_raster_ok) return s_dyn_on;
  if (on) {
    if (s_alloc_scale || hires_window_in_use() || s_cpu_auth_dual || s_hr_scale <= 1) return s_alloc_scale;
    if (!dyn_resources()) return 0;
    s_alloc_scale = s_hr_scale;
    return s_alloc_scale;
  }
  if (s_alloc_scale) s_dyn_pending = s_alloc_scale;
  return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return (s_dyn_on && s_raster_ok) ? s_alloc_scale : 0; }

int gl_renderer_request_internal_scale(int scale) {
  if (!s_alloc_scale || !s_raster_ok) return 0;
  const int s = std::clamp(scale, 1, s_alloc_scale);
  if (!dyn_record_step(s)) s_dyn_pending = s == s_hr_scale ? 0 : s;
  return 1;
}

int gl_renderer_step_internal_scale_now(int scale) {
  if (!s_alloc_scale || !s_raster_ok) return 0;
  const int s = std::clamp(scale, 1, s_alloc_scale);
  if (dyn_record_step(s)) return 1;
  s_dyn_pending = 0;
  return (dyn_apply(s) && s_hr_scale == s) ? 1 : 0;
}

int gl_renderer_internal_scale_live_capable(void) { return live_capable() ? 1 : 0; }

int gl_renderer_set_internal_scale_live(int requested) {
  if (s_ctx) gl_rth_acquire("set_internal_scale_live");
  if (!live_capable() || pass_active()) return 0;
  const int s = gl_scale_live_limit(requested, s_gl_max_dim, s_vram_budget);
  int restore = s_alloc_scale;
  if (!s_alloc_scale) {
    if (!dyn_resources()) return 0;
    restore = s_hr_scale;
  }
  s_alloc_scale = s;
  if (!dyn_apply(s) || s_hr_scale != s) {
    s_alloc_scale = restore;
    return 0;
  }
  s_dyn_pending = 0;
  s_rthm_scale = s;
  s_req_scale = s;
  return s;
}

void gl_renderer_dynres_stats(DynresStats* out) {
  if (!out) return;
  {
    StatsLock lock;
    *out = s_dyn_stats;
  }
  const bool mirror = rth_guard_applies();
  out->level = !s_raster_ok ? 0 : mirror ? s_rthm_scale : s_hr_scale;
  out->ceiling = gl_renderer_dynamic_resolution_ceiling();
  out->pending = mirror ? 0 : s_dyn_pending;
}

void gl_renderer_host_ledger(uint64_t out[6]) {
  if (!out) return;
  std::memcpy(out, s_dyn_ledger, sizeof s_dyn_ledger);
}

}  // extern "C"
