// Native-widescreen surfaces: slots per display buffer, the wide backend
// operations, the positioning of mirrored batches, the fast path's band
// copy, read-outs and the target stencils (bit 0 rebuilt from alpha where
// drawing may have left it stale).
#include "render_gl/gl_wide.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/env.h"
#include "gpu/render_thread.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_config.h"
#include "gpu/ws_local_viewport.h"
#include "gpu/ws_tags.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {

int g_wide_w = 0, g_wide_off = 0, g_wide_cur_base = 0;
GLuint g_wide_cur = 0;
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
int s_wide_fast = 1, s_ws_ablate = 0;
GLuint s_wide_tex[4] = {}, s_wide_rb[4] = {}, s_wide_fbo[4] = {};
int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4] = {};
int s_wst_x0[4] = {}, s_wst_y0[4] = {}, s_wst_x1[4] = {}, s_wst_y1[4] = {};

namespace {

bool s_wide_refused_logged = false;
bool s_wide_scratch_logged = false;

// The feedback program: one rectangle of a wide surface drawn into the
// current target, truncated to 5 bits per channel like the pack rule so
// that repeated feedback does not drift brighter.
GLuint s_fb_prog = 0;
GLint s_fb_uRect = -1, s_fb_uSize = -1, s_fb_uSrc = -1, s_fb_uDstScale = -1, s_fb_uSrcDelta = -1, s_fb_uMod = -1,
      s_fb_uRaw = -1, s_fb_uAccurate = -1;

const char* const kFeedbackVs =
    "#version 330\n"
    "uniform vec4 u_rect;\n"
    "uniform vec2 u_size;\n"
    "void main() {\n"
    "  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
    "  vec2 p = mix(u_rect.xy, u_rect.zw, corner);\n"
    "  gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kFeedbackFs =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "uniform float u_dst_scale;\n"
    "uniform vec2 u_src_delta;\n"
    "uniform vec3 u_mod;\n"
    "uniform int u_raw;\n"
    "uniform int u_accurate;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;\n"
    "  ivec2 sz = textureSize(u_src, 0);\n"
    "  ivec2 at = ivec2(floor(n * (float(sz.y) / 512.0)));\n"
    "  if (n.x < 0.0 || n.y < 0.0 || at.x >= sz.x || at.y >= sz.y) discard;\n"
    "  vec4 c = texelFetch(u_src, at, 0);\n"
    "  if (c.a < 0.5 && c.r == 0.0 && c.g == 0.0 && c.b == 0.0) discard;\n"
    "  vec3 k = floor(floor(c.rgb * 255.0 + 0.5) / 8.0);\n"
    "  vec3 col = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
    "  if (u_raw == 0) col = clamp(col * u_mod / 255.0 * 2.0, 0.0, 1.0);\n"
    "  frag = vec4(col, 1.0);\n"
    "}\n";

bool feedback_program_ready() {
  if (s_fb_prog) return true;
  s_fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
  if (!s_fb_prog) return false;  // tried again on the next call
  s_fb_uRect = glGetUniformLocation(s_fb_prog, "u_rect");
  s_fb_uSize = glGetUniformLocation(s_fb_prog, "u_size");
  s_fb_uSrc = glGetUniformLocation(s_fb_prog, "u_src");
  s_fb_uDstScale = glGetUniformLocation(s_fb_prog, "u_dst_scale");
  s_fb_uSrcDelta = glGetUniformLocation(s_fb_prog, "u_src_delta");
  s_fb_uMod = glGetUniformLocation(s_fb_prog, "u_mod");
  s_fb_uRaw = glGetUniformLocation(s_fb_prog, "u_raw");
  s_fb_uAccurate = glGetUniformLocation(s_fb_prog, "u_accurate");
  return true;
}
int s_stencil_full = -1;

bool stencil_full() {
  if (s_stencil_full < 0) {
    s_stencil_full = env_flag_starts_with_one("PSX_GL_WIDE_STENCIL_FULL") ? 1 : 0;
  }
  return s_stencil_full == 1;
}

void* token(GLuint fbo) { return fbo ? reinterpret_cast<void*>(uintptr_t(fbo)) : nullptr; }

int slot_of_base(int base) {
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
  return -1;
}

// Viewport over the whole wide target; scissor to the view's columns and
// the drawing area's rows.
void target_viewport_scissor() {
  const int s = s_out_scale;
  glViewport(0, 0, g_wide_w * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  int y0 = std::max(s_area_y1, 0), y1 = std::min(s_area_y2 + 1, 512);
  if (s_pass_active) {  // rows narrowed to the render pass's rectangle
    y0 = std::max(y0, s_pass_y);
    y1 = std::min(y1, s_pass_y + s_pass_h);
  }
  glScissor(s_view_pad_left * s, y0 * s, std::max(g_wide_w - s_view_pad_left - s_view_pad_right, 0) * s,
            std::max(y1 - y0, 0) * s);
}

bool rect_empty(int i) { return s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]; }
void rect_clear(int i) { s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0; }

void delete_wide_slot(int i) {
  if (s_wide_fbo[i]) glDeleteFramebuffers(1, &s_wide_fbo[i]);
  if (s_wide_rb[i]) glDeleteRenderbuffers(1, &s_wide_rb[i]);
  if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
  if (g_wide_cur && g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
  s_wide_fbo[i] = s_wide_rb[i] = s_wide_tex[i] = 0;
  s_wide_base[i] = -1;
  s_wide_as[i] = 0;
  rect_clear(i);
}

// A 15-bit colour in the surfaces' basis.
void clear_colour(uint16_t c) {
  auto conv = [](int k) { return s_accurate_blend ? float(k * 8) / 255.0f : float(k) / 31.0f; };
  glClearColor(conv(c & 31), conv((c >> 5) & 31), conv((c >> 10) & 31), (c & 0x8000) ? 1.0f : 0.0f);
  glClearStencil((c & 0x8000) ? 1 : 0);
  glStencilMask(0xFF);
}

// Clears columns [x0, x1) of rows [y0, y1) (surface pixels) of `fbo`.
void clear_box(GLuint fbo, int x0, int y0, int x1, int y1, uint16_t c) {
  if (x1 <= x0 || y1 <= y0) return;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, x1 - x0, y1 - y0);
  clear_colour(c);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  gl_clean();
}

}  // namespace

// Stencil bit 0 from alpha over a region of `fbo` (surface pixels), in
// tiles of at most 2048 x 2048 through the scratch surface.
void rebuild_target_stencil_tiled(GLuint fbo, int sw, int sh, int x, int y, int w, int h) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
  if (x1 <= x0 || y1 <= y0) return;
  const int tw = std::min(x1 - x0, 2048), th = std::min(y1 - y0, 2048);
  if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, tw, th, "copy/stencil scratch",
                      &s_wide_scratch_logged))
    return;
  for (int ty = y0; ty < y1; ty += 2048)
    for (int tx = x0; tx < x1; tx += 2048) {
      const int cw = std::min(2048, x1 - tx), ch = std::min(2048, y1 - ty);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
      glDisable(GL_SCISSOR_TEST);
      glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, sw, sh);
      glEnable(GL_SCISSOR_TEST);
      glScissor(tx, ty, cw, ch);
      glDisable(GL_BLEND);
      glEnable(GL_STENCIL_TEST);
      glStencilMask(1);
      glClearStencil(0);
      glClear(GL_STENCIL_BUFFER_BIT);
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glUseProgram(s_stencil_prog);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
      glUniform1i(s_uStencilSrc, 0);
      glUniform2i(s_uStencilOff, tx, ty);
      glBindVertexArray(s_empty_vao);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
  glUniform2i(s_uStencilOff, 0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_clean();
}

namespace {

void rebuild_native_box(int slot, int x0, int y0, int x1, int y1) {
  const int s = s_out_scale;
  rebuild_target_stencil_tiled(s_wide_fbo[slot], g_wide_w * s, 512 * s, x0 * s, y0 * s, (x1 - x0) * s, (y1 - y0) * s);
}

// Rows of a read-out: [y x S, (y + height) x S) cut at 512 x S.
bool rows_of(int y, int height, int* r0, int* r1) {
  const int s = s_out_scale;
  *r0 = std::max(y * s, 0);
  *r1 = std::min((y + height) * s, 512 * s);
  return *r1 > *r0;
}

}  // namespace

void wide_clear_surface(GLuint fbo) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  *tex = *rb = *fbo = 0;
  const int w = g_wide_w * scale, h = 512 * scale;
  if (w <= 0 || scale < 1) return false;
  if (!alloc_colour_depth(w, h, tex, rb, fbo)) return false;
  wide_clear_surface(*fbo);
  return true;
}

GLuint wide_fbo_for(int base) {
  if (g_wide_w <= 0) return 0;
  const int have = slot_of_base(base);
  if (have >= 0) return s_wide_fbo[have];
  const int s = std::max(s_out_scale, s_alloc_scale);
  const int64_t m = s_gl_max_dim;
  if (m > 0 && (m < int64_t(g_wide_w) * s || m < int64_t(512) * s)) {
    if (!s_wide_refused_logged) {
      s_wide_refused_logged = true;
      std::printf("kelvantor: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                  g_wide_w * s, 512 * s, s, s_gl_max_dim);
    }
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    if (s_wide_fbo[i]) continue;
    if (!wide_alloc_surface(s_out_scale, &s_wide_tex[i], &s_wide_rb[i], &s_wide_fbo[i])) return 0;
    s_wide_as[i] = s_out_scale;
    s_wide_base[i] = base;
    rect_clear(i);
    return s_wide_fbo[i];
  }
  return 0;
}

int wide_slot_of_base(int base) { return slot_of_base(base); }

int wide_slot_of(GLuint fbo) {
  for (int i = 0; i < 4; ++i)
    if (fbo && s_wide_fbo[i] == fbo) return i;
  return -1;
}

// Mirrors waiting in the queue are drawn before a target goes.
void wide_drop_slot(int slot) {
  if (slot < 0 || slot > 3) return;
  hiw_flush_queue();
  delete_wide_slot(slot);
}

void wide_free_all() {
  hiw_flush_queue();
  for (int i = 0; i < 4; ++i) delete_wide_slot(i);
  g_wide_cur = 0;
}

void wst_add(int slot, int x0, int y0, int x1, int y1) {
  if (slot < 0 || slot > 3) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, g_wide_w);
  y1 = std::min(y1, 512);
  if (x0 >= x1 || y0 >= y1) return;
  if (rect_empty(slot)) {
    s_wst_x0[slot] = x0, s_wst_y0[slot] = y0, s_wst_x1[slot] = x1, s_wst_y1[slot] = y1;
    return;
  }
  s_wst_x0[slot] = std::min(s_wst_x0[slot], x0);
  s_wst_y0[slot] = std::min(s_wst_y0[slot], y0);
  s_wst_x1[slot] = std::max(s_wst_x1[slot], x1);
  s_wst_y1[slot] = std::max(s_wst_y1[slot], y1);
}

void wst_note_draw(GLuint target, const float* v, int count, int stride, int offset, int mask_check, float xscale,
                   float xcentre) {
  if (!target || !v || count <= 0 || mask_check) return;
  const int slot = wide_slot_of(target);
  if (slot < 0) return;
  float mnx = v[0], mxx = v[0], mny = v[1], mxy = v[1];
  for (int i = 1; i < count; ++i) {
    const float* p = v + size_t(i) * stride;
    mnx = std::min(mnx, p[0]);
    mxx = std::max(mxx, p[0]);
    mny = std::min(mny, p[1]);
    mxy = std::max(mxy, p[1]);
  }
  if (xscale != 1.0f) {
    auto stretch = [&](float x) {
      if (xscale >= 0.0f) return (x - xcentre) * xscale + xcentre;
      const float s = -xscale, h = (float(g_wide_w) / 2.0f) / s, lo = xcentre - h, hi = xcentre + h;
      if (x < lo) return lo + (x - lo) * s;
      if (x > hi) return hi + (x - hi) * s;
      return x;
    };
    mnx = stretch(mnx);
    mxx = stretch(mxx);
  }
  const int x0 = std::max(offset + int(std::floor(mnx)) - 2, 0);
  const int x1 = std::min(offset + int(std::ceil(mxx)) + 3, g_wide_w);
  const int y0 = std::max(int(std::floor(mny)) - 2, 0), y1 = std::min(int(std::ceil(mxy)) + 3, 512);
  if (x0 < x1 && y0 < y1) wst_add(slot, x0, y0, x1, y1);
}

void wst_rebuild(int slot, bool fast) {
  if (slot < 0 || slot > 3 || !s_wide_fbo[slot] || rect_empty(slot)) return;
  const int x0 = s_wst_x0[slot], y0 = s_wst_y0[slot], x1 = s_wst_x1[slot], y1 = s_wst_y1[slot];
  if (fast && g_wide_off > 0 && g_wide_off < g_wide_w - g_wide_off) {
    const int right = g_wide_w - g_wide_off;
    if (std::min(x1, g_wide_off) > x0) rebuild_native_box(slot, x0, y0, std::min(x1, g_wide_off), y1);
    if (x1 > std::max(x0, right)) rebuild_native_box(slot, std::max(x0, right), y0, x1, y1);
    const int bx0 = std::max(x0, g_wide_off), bx1 = std::min(x1, right);
    if (bx0 < bx1) {
      s_wst_x0[slot] = bx0;
      s_wst_x1[slot] = bx1;
    } else {
      rect_clear(slot);
    }
    return;
  }
  rebuild_native_box(slot, x0, y0, x1, y1);
  rect_clear(slot);
}

bool wide_fast_active() {
  int vp = 0, full = 0;
  if (rt_on_render_thread()) {
    vp = s_rths_vp_w;
    full = s_rths_bg_full;
  } else {
    vp = int(gpu_ws_netplay_local_viewport_width());
    full = gpu_ws_background_requires_full_composite() ? 1 : 0;
  }
  return vp <= 0 && !full && !s_view_enabled;
}

void wide_stencil_ready() {
  if (!g_wide_cur || !s_mask_check || s_out_scale <= 1 || stencil_full()) return;
  const int slot = wide_slot_of(g_wide_cur);
  if (slot < 0 || rect_empty(slot)) return;
  if (s_wide_fast && wide_fast_active()) return;
  // The stencil is rebuilt from the colour the deferred mirrors leave.
  hiw_flush_queue();
  wst_rebuild(slot, false);
}

void wide_rebuild_mask_stencils() {
  for (int i = 0; i < 4; ++i) {
    if (!s_wide_fbo[i]) continue;
    if (s_out_scale > 1) {
      if (stencil_full()) wst_add(i, 0, 0, g_wide_w, 512);
      wst_rebuild(i, s_wide_fast && wide_fast_active() && !stencil_full());
    } else {
      rebuild_native_box(i, 0, 0, g_wide_w, 512);
      rect_clear(i);
    }
  }
}

void wide_blit_center(GLuint target, int base) {
  if (!s_wide_fast || !wide_fast_active() || g_wide_w < 1 || 2 * g_wide_off >= g_wide_w || !target) return;
  const int slot = wide_slot_of(target);
  if (slot >= 0) wst_add(slot, std::max(g_wide_off, 0), 0, std::min(g_wide_w, g_wide_w - g_wide_off), 512);
  const int s = s_out_scale;
  const int bx = std::clamp(base, 0, 1023);
  const int band = std::min(g_wide_w - 2 * g_wide_off, 1024 - bx);
  if (band <= 0) return;
  // The internal surface is at 1x under the high-resolution window: its
  // columns are enlarged, then every tile's overlap brings the detail.
  const int hs = s_hiw ? std::max(s_hr_scale, 1) : s;
  // Deferred mirrors land before the band is laid over them.
  hiw_flush_queue();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(bx * hs, 0, (bx + band) * hs, 512 * hs, g_wide_off * s, 0, (g_wide_off + band) * s, 512 * s,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  for (int i = 0; s_hiw && i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    const int a = std::max(t.x0, bx), e = std::min(t.x1, bx + band);
    if (a >= e) continue;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
    glBlitFramebuffer((a - t.x0) * s, 0, (e - t.x0) * s, 512 * s, (g_wide_off + a - bx) * s, 0,
                      (g_wide_off + e - bx) * s, 512 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

uint64_t s_bdg_applied = 0;

namespace {
int s_wide_queue = -1;  // PSX_GL_WIDE_QUEUE, -1 until read
}  // namespace

bool wide_queue_allowed() {
  if (s_wide_queue < 0) {
    s_wide_queue = env_flag_unless_starts_zero("PSX_GL_WIDE_QUEUE") ? 1 : 0;
  }
  return s_wide_queue == 1;
}

float wide_stretch(int gate, float* centre) {
  *centre = 0.0f;
  if (g_wide_w <= 0 || !g_ws_bd_stretch_on || gate == 0 || 2 * g_wide_off >= g_wide_w) return 1.0f;
  const int band = g_wide_w - 2 * g_wide_off;
  float f = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(band);
  if (gate == 2) f = -(g_ws_tex_edge_pct > 0 ? float(g_ws_tex_edge_pct) / 100.0f : f);
  *centre = float(band) / 2.0f + float(g_wide_cur_base);
  return f;
}

void wide_stretch_count(float xscale) {
  if (xscale != 1.0f) ++s_bdg_applied;
}

WideMirror wide_mirror_plan(const float* v, int count, int stride, int gate) {
  WideMirror m;
  if (!g_wide_cur || s_ws_ablate == 1 || count <= 0 || !v) return m;
  if (gate == 0 && s_wide_fast && wide_fast_active() && 2 * g_wide_off < g_wide_w) {
    float mn = v[0], mx = v[0];
    for (int i = 1; i < count; ++i) {
      mn = std::min(mn, v[size_t(i) * stride]);
      mx = std::max(mx, v[size_t(i) * stride]);
    }
    // Wholly inside the 4:3 band: the band copy brings it.
    if (std::floor(mn) >= float(g_wide_cur_base) && std::ceil(mx) < float(g_wide_cur_base + g_wide_w - 2 * g_wide_off))
      return m;
  }
  m.on = true;
  m.offset = g_wide_off + s_view_shift - g_wide_cur_base;
  m.xscale = wide_stretch(gate, &m.xcenter);
  wst_note_draw(g_wide_cur, v, count, stride, m.offset, s_mask_check, m.xscale, m.xcenter);
  return m;
}

bool wide_mirror_deferred(bool lines) {
  if (s_ws_ablate != 0) return false;
  return s_hiw_n > 0 || (!s_hiw && !lines && wide_queue_allowed());
}

void wide_target_begin() {
  if (s_ws_ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
  target_viewport_scissor();
}

void wide_mirror_draw(const HiwEntry& desc, const float* v, const WideMirror& m) {
  if (!m.on) return;
  wide_stretch_count(m.xscale);
  wide_target_begin();
  if (s_ws_ablate != 2) hiw_draw_entry(desc, v, float(m.offset), float(g_wide_w) / 2.0f, m.xscale, m.xcenter);
  hiw_programs_to_1x();
  if (s_ws_ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

void wide_forget_objects() {
  for (int i = 0; i < 4; ++i) {
    s_wide_fbo[i] = s_wide_rb[i] = s_wide_tex[i] = 0;
    s_wide_base[i] = -1;
    s_wide_as[i] = 0;
    rect_clear(i);
  }
  g_wide_cur = 0;
  g_wide_w = g_wide_off = g_wide_cur_base = 0;
  s_view_enabled = s_view_shift = s_view_pad_left = s_view_pad_right = 0;
  s_wide_refused_logged = false;
  s_stencil_full = -1;
  s_wide_queue = -1;
  s_fb_prog = 0;
}

// ---- the backend's wide operations -------------------------------------------

void glb_wide_configure(int width, int margin) {
  if (!s_raster_ok) return;
  break_and_flush(50);
  if (width <= 0) {
    wide_free_all();
    g_wide_w = g_wide_off = 0;
    return;
  }
  if (width != g_wide_w) {
    wide_free_all();
    s_wide_refused_logged = false;
  }
  g_wide_w = width;
  g_wide_off = margin;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!enabled) shift = pad_left = pad_right = 0;
  const int e = enabled ? 1 : 0;
  if (e == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left && pad_right == s_view_pad_right)
    return;
  break_and_flush(51);
  s_view_enabled = e;
  s_view_shift = shift;
  s_view_pad_left = pad_left;
  s_view_pad_right = pad_right;
}

void* glb_wide_set_target(int base) {
  if (!s_raster_ok) {
    g_wide_cur = 0;
    return nullptr;
  }
  break_and_flush(52);
  g_wide_cur = wide_fbo_for(base);
  g_wide_cur_base = base;
  return token(g_wide_cur);
}

void glb_wide_disable_target(void) {
  break_and_flush(53);
  g_wide_cur = 0;
}

void* glb_wide_clear(int base, int y, int height, uint16_t colour) {
  if (!s_raster_ok || s_ws_ablate == 1) return nullptr;
  batch_site_note(0, 54);
  flush_tex_batch_impl();
  hiw_flush_queue();
  const GLuint fbo = wide_fbo_for(base);
  int r0 = 0, r1 = 0;
  if (fbo && rows_of(y, height, &r0, &r1)) clear_box(fbo, 0, r0, g_wide_w * s_out_scale, r1, colour);
  return token(fbo);
}

void glb_wide_clear_margins(int base, int y, int height, uint16_t colour, int sides) {
  if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off <= 0) return;
  break_and_flush(55);
  const GLuint fbo = wide_fbo_for(base);
  const int s = s_out_scale;
  int r0 = 0, r1 = 0;
  if (!fbo || !rows_of(y, height, &r0, &r1) || 2 * g_wide_off * s >= g_wide_w * s) return;
  if (sides & 1) clear_box(fbo, 0, r0, g_wide_off * s, r1, colour);
  if (sides & 2) clear_box(fbo, (g_wide_w - g_wide_off) * s, r0, g_wide_w * s, r1, colour);
}

int glb_render_wide_display(uint32_t* dest, int pitch_bytes, int base, int y, int height) {
  if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dest) return 0;
  const int slot = slot_of_base(base);
  if (slot < 0) return 0;
  const int s = s_out_scale, w = g_wide_w * s;
  if (pitch_bytes < w * 4) return 0;
  break_and_flush(56);
  flush_cpu_upload();
  wide_blit_center(s_wide_fbo[slot], base);
  int r0 = 0, r1 = 0;
  if (!rows_of(y, height, &r0, &r1)) return 0;
  std::vector<uint32_t> rows(size_t(w) * (r1 - r0));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, r0, w, r1 - r0, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (int r = 0; r < r1 - r0; ++r) {
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dest) + size_t(r) * pitch_bytes);
    for (int c = 0; c < w; ++c) out[c] = rows[size_t(r) * w + c] | 0xFF000000u;
  }
  return w * (r1 - r0);
}

int glb_wide_dump_full(uint32_t* dest, uint32_t capacity, int* width, int* height, int base) {
  // A capacity of 0 writes nothing: the caller's buffer size is all that
  // bounds the read.
  if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dest || capacity == 0) return 0;
  const int slot = slot_of_base(base);
  if (slot < 0) return 0;
  batch_site_note(0, 57);
  flush_tex_batch_impl();
  flush_cpu_upload();
  hiw_flush_queue();
  wide_blit_center(s_wide_fbo[slot], base);
  const int s = s_out_scale, w = g_wide_w * s, h = 512 * s;
  const uint64_t whole = uint64_t(w) * uint64_t(h);
  const int rows = capacity >= whole ? h : int(capacity / uint64_t(w));
  if (rows <= 0) return 0;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, dest);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (width) *width = w;
  if (height) *height = rows;
  return w * rows;
}

void glb_wide_feedback_rect(int source_base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw,
                            int mode) {
  if (w < 1 || h < 1 || !s_raster_ok || !g_wide_cur || g_wide_w <= 0) return;
  break_and_flush(58);
  const int src = slot_of_base(source_base);
  if (src < 0 || s_wide_fbo[src] == g_wide_cur) return;
  if (!feedback_program_ready()) return;
  // In fast mode the source's 4:3 band lives on the internal surface until
  // a read-out copies it: bring it in before sampling.
  wide_blit_center(s_wide_fbo[src], source_base);
  const int s = s_out_scale;
  const int X = s_view_shift + x + g_wide_off - g_wide_cur_base;
  glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
  target_viewport_scissor();
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(s_fb_prog);
  glUniform4f(s_fb_uRect, float(X), float(y), float(X + w), float(y + h));
  glUniform2f(s_fb_uSize, float(g_wide_w), 512.0f);
  glUniform1f(s_fb_uDstScale, float(s));
  glUniform2f(s_fb_uSrcDelta, float(sx + g_wide_cur_base - source_base - x), float(sy - y));
  glUniform3f(s_fb_uMod, float(r & 0xFF), float(g & 0xFF), float(b & 0xFF));
  glUniform1i(s_fb_uRaw, raw ? 1 : 0);
  glUniform1i(s_fb_uAccurate, s_accurate_blend ? 1 : 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_wide_tex[src]);
  glUniform1i(s_fb_uSrc, 0);
  set_blend_for_mode(mode < 0 ? -1 : (mode & 3));
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_clean();
  const int slot = wide_slot_of(g_wide_cur);
  if (slot >= 0) wst_add(slot, std::max(X, 0), std::max(y, 0), std::min(X + w, g_wide_w), std::min(y + h, 512));
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_wide_fast(int on) {
  gl_rth_acquire("set_wide_fast");
  s_wide_fast = on != 0 ? 1 : 0;
  return s_wide_fast;
}
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }
int gl_renderer_set_ws_ablate(int value) {
  gl_rth_acquire("set_ws_ablate");
  const int v = (value >= 0 && value < 4) ? value : 0;
  // Mirrors deferred under the old switch land first.
  if (v != s_ws_ablate && s_ctx && s_raster_ok) break_and_flush(59);
  s_ws_ablate = v;
  return s_ws_ablate;
}
int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }

}  // extern "C"
