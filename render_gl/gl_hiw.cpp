// High-resolution window tiles. Every batch is drawn on the 1x surface
// first and then, at once, on each tile its drawing area touches, so the
// tiles see the same drawing in the same order as VRAM; uploads and copies
// reach the tiles from the 1x result.
#include "render_gl/gl_hiw.h"

#include <algorithm>
#include <cstdio>

#include "render_gl/gl_internal.h"
#include "render_gl/gl_scale.h"
#include "render_gl/gl_wide.h"

namespace glr {

bool s_hiw = false;
float s_shift_hi = 0.5f - 1.0f / 64.0f;
HiwTile s_hiw_t[4];
int s_hiw_n = 0;
int s_hiw_grows = 0;
int s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
uint64_t s_hiw_tile_draws = 0;

namespace {

bool s_fit_logged = false;
bool s_alloc_logged = false;

constexpr uint64_t kMiB = 1024ull * 1024ull;

int out_scale() { return std::max(s_out_scale, 1); }

void delete_tile(HiwTile& t) {
  if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
  if (t.renderbuffer) glDeleteRenderbuffers(1, &t.renderbuffer);
  if (t.texture) glDeleteTextures(1, &t.texture);
  t = HiwTile{};
}

// Placement of native columns on a tile. Where the GPU allows a viewport
// as wide as all of VRAM at the output scale, the tile sees VRAM through
// such a viewport shifted left by its first column: every primitive is then
// placed and clipped exactly as on a full-VRAM surface, so the tile holds
// the same pixels. Otherwise the viewport spans the tile alone (primitives
// reaching left of it are clipped there, which can move an edge pixel).
struct TileView {
  int vx, vw;           // viewport origin and width, pixels
  float xoff, xhalf;    // the programs' placement uniforms
};

TileView tile_view(const HiwTile& t) {
  const int s = out_scale();
  if (s_gl_max_dim <= 0 || int64_t(1024) * s <= s_gl_max_dim) return {-t.x0 * s, 1024 * s, 0.0f, 512.0f};
  return {0, (t.x1 - t.x0) * s, float(-t.x0), float(t.x1 - t.x0) / 2.0f};
}

// Binds a tile for drawing in native coordinates.
void bind_tile(const HiwTile& t) {
  const int s = out_scale();
  const TileView v = tile_view(t);
  glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glViewport(v.vx, 0, v.vw, 512 * s);
  glEnable(GL_SCISSOR_TEST);
}

// Creates the tile for [x0, x1) in place of the tiles in `replace`.
const HiwTile* alloc_tile(int x0, int x1, unsigned replace) {
  const int s = out_scale();
  const int pw = (x1 - x0) * s, ph = 512 * s;
  HiwTile t;
  t.x0 = x0;
  t.x1 = x1;
  if (!alloc_colour_depth(pw, ph, &t.texture, &t.renderbuffer, &t.framebuffer)) {
    if (!s_alloc_logged) {
      s_alloc_logged = true;
      std::printf("kelvantor: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", pw,
                  ph);
    }
    return nullptr;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  glDisable(GL_SCISSOR_TEST);
  glClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  // The 1x content enlarged, then the detail the old tiles already hold.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.framebuffer);
  const int hs = std::max(s_hr_scale, 1);
  glBlitFramebuffer(x0 * hs, 0, x1 * hs, 512 * hs, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& o = s_hiw_t[i];
    const int a = std::max(o.x0, x0), b = std::min(o.x1, x1);
    if (a >= b) continue;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffer);
    glBlitFramebuffer((a - o.x0) * s, 0, (b - o.x0) * s, ph, (a - x0) * s, 0, (b - x0) * s, ph, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  int kept = 0;
  for (int i = 0; i < s_hiw_n; ++i) {
    if (replace & (1u << i))
      delete_tile(s_hiw_t[i]);
    else
      s_hiw_t[kept++] = s_hiw_t[i];
  }
  for (int i = kept; i < 4; ++i) s_hiw_t[i] = HiwTile{};
  s_hiw_n = kept;
  s_hiw_t[s_hiw_n++] = t;
  ++s_hiw_grows;
  rebuild_target_stencil_tiled(t.framebuffer, pw, ph, 0, 0, pw, ph);
  std::printf("kelvantor: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, s, pw, ph,
              (unsigned long long)(gl_tile_cost(x0, x1, s) / kMiB), s_hiw_n, s_hiw_n == 1 ? "" : "s");
  return &s_hiw_t[s_hiw_n - 1];
}

}  // namespace

const HiwTile* hiw_find(int x0, int x1) {
  for (int i = 0; i < s_hiw_n; ++i)
    if (x0 >= s_hiw_t[i].x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];
  return nullptr;
}

const HiwTile* hiw_ensure(int x0, int x1) {
  if (!s_hiw || !s_raster_ok) return nullptr;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, 1024);
  if (x0 >= x1) return nullptr;
  if (const HiwTile* t = hiw_find(x0, x1)) return t;
  GlTileRange ranges[4];
  for (int i = 0; i < s_hiw_n; ++i) ranges[i] = {s_hiw_t[i].x0, s_hiw_t[i].x1};
  GlTileRange place;
  unsigned replace = 0;
  int existing = -1;
  const int s = out_scale();
  const int r =
      gl_tile_place(ranges, s_hiw_n, x0, x1, s, s_gl_max_dim, s_vram_budget, &existing, &place, &replace);
  if (r == 1 && existing >= 0) return &s_hiw_t[existing];
  if (r == 2) return alloc_tile(place.x0, place.x1, replace);
  if (!s_fit_logged) {
    s_fit_logged = true;
    const int a = x0 & ~63, b = std::min((x1 + 63) & ~63, 1024);
    std::printf(
        "kelvantor: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu MiB "
        "budget); that display presents at 1x\n",
        a, b, s, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim, (unsigned long long)(s_vram_budget / kMiB));
  }
  return nullptr;
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
  if (w <= 0 || h <= 0 || s_hiw_n == 0) return;
  const int s = out_scale();
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    const int a = std::max(x, t.x0), e = std::min(x + w, t.x1);
    if (a >= e) continue;
    bind_tile(t);
    glScissor((a - t.x0) * s, y * s, (e - a) * s, h * s);
    glClearColor(r, g, b, 0.0f);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

void hiw_redraw_from_1x(int x0, int y0, int x1, int y1) {
  if (s_hiw_n == 0 || !s_raster_ok) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  const int s = out_scale();
  glUseProgram(s_blit_hi_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  glUniform1i(glGetUniformLocation(s_blit_hi_prog, "u_src"), 0);
  glUniform1i(glGetUniformLocation(s_blit_hi_prog, "u_maskset"), 0);
  glUniform1i(glGetUniformLocation(s_blit_hi_prog, "u_src_div"), s);
  glUniform1f(glGetUniformLocation(s_blit_hi_prog, "u_shift"), s_shift_hi);
  const GLint pass = glGetUniformLocation(s_blit_hi_prog, "u_stp_pass");
  const GLint off = glGetUniformLocation(s_blit_hi_prog, "u_src_off");
  const GLint xoff = glGetUniformLocation(s_blit_hi_prog, "u_xoff");
  const GLint xhalf = glGetUniformLocation(s_blit_hi_prog, "u_xhalf");
  glBindVertexArray(s_blit_vao);
  glDisable(GL_BLEND);
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    const int a = std::max(x0, t.x0), e = std::min(x1 + 1, t.x1);
    if (a >= e) continue;
    bind_tile(t);
    glScissor((a - t.x0) * s, y0 * s, (e - a) * s, (y1 - y0 + 1) * s);
    glUniform2i(off, t.x0, 0);
    glUniform1f(xoff, tile_view(t).xoff);
    glUniform1f(xhalf, tile_view(t).xhalf);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilFunc(GL_ALWAYS, 0, 1);
    glUniform1i(pass, 1);
    blit_quad(a, y0, e, y1 + 1);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glUniform1i(pass, 2);
    blit_quad(a, y0, e, y1 + 1);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_clean();
}

void hiw_replay(GLint shift_loc, GLint xoff_loc, GLint xhalf_loc, const std::function<void()>& draw) {
  if (s_hiw_n == 0) return;
  const int s = out_scale();
  const int r0 = std::max(s_area_y1, 0), r1 = std::min(s_area_y2 + 1, 512);
  if (r1 <= r0) return;
  bool any = false;
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    const int c0 = std::max(t.x0, s_area_x1), c1 = std::min(s_area_x2 + 1, t.x1);
    if (c1 <= c0) continue;
    any = true;
    bind_tile(t);
    glScissor((c0 - t.x0) * s, r0 * s, (c1 - c0) * s, (r1 - r0) * s);
    glUniform1f(shift_loc, s_shift_hi);
    glUniform1f(xoff_loc, tile_view(t).xoff);
    glUniform1f(xhalf_loc, tile_view(t).xhalf);
    draw();
    ++s_hiw_tile_draws;
  }
  if (!any) return;
  glUniform1f(shift_loc, s_shift_hr);
  glUniform1f(xoff_loc, 0.0f);
  glUniform1f(xhalf_loc, 512.0f);
  hr_begin(1);
}

void hiw_rebuild_stencils() {
  const int s = out_scale();
  for (int i = 0; i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    rebuild_target_stencil_tiled(t.framebuffer, (t.x1 - t.x0) * s, 512 * s, 0, 0, (t.x1 - t.x0) * s, 512 * s);
  }
}

uint64_t hiw_bytes() {
  uint64_t total = 0;
  for (int i = 0; i < s_hiw_n; ++i) total += gl_tile_cost(s_hiw_t[i].x0, s_hiw_t[i].x1, out_scale());
  return total;
}

void hiw_free_all() {
  for (int i = 0; i < 4; ++i) delete_tile(s_hiw_t[i]);
  s_hiw_n = 0;
}

void hiw_forget_objects() {
  for (int i = 0; i < 4; ++i) s_hiw_t[i] = HiwTile{};
  s_hiw_n = 0;
  s_hiw = false;
  s_hiw_last_x0 = s_hiw_last_x1 = 0;
  s_hiw_grows = 0;
}

void hiw_reset_logs_for_test() {
  s_fit_logged = false;
  s_alloc_logged = false;
}

}  // namespace glr
