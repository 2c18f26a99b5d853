// High-resolution window tiles. Every batch is drawn on the 1x surface
// first and queued for each tile its drawing area touches; the queue is
// replayed, tile by tile and in queue order, before anything reads the
// tiles, so the tiles see the same drawing in the same order as VRAM.
// Uploads reach the tiles from the 1x result, copies from the tiles
// themselves where their source is on a tile.
// The same queue carries deferred native-wide mirrors, drawn onto their
// wide targets at the end of every replay, with or without tiles.
#include "render_gl/gl_hiw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "render_gl/gl_internal.h"
#include "render_gl/gl_scale.h"
#include "render_gl/gl_wide.h"
#include "render_gl/render_gl_util.h"

namespace glr {

bool s_hiw = false;
float s_shift_hi = 0.5f - 1.0f / 64.0f;
HiwTile s_hiw_t[4];
int s_hiw_n = 0;
int s_hiw_grows = 0;
int s_hiw_last_x0 = 0, s_hiw_last_x1 = 0;
uint64_t s_hiw_tile_draws = 0;
uint64_t s_hq_cmds = 0, s_hq_flushes = 0, s_hq_dropped = 0;

namespace {

bool s_fit_logged = false;
bool s_alloc_logged = false;
bool s_drop_logged = false;

// The queue: entries and their vertex floats, grown by doubling (256
// entries and 65,536 floats the first time).
std::vector<HiwEntry> s_hq;
std::vector<float> s_hq_v;
int64_t s_hq_vlimit = 0;  // test limit on the vertex store, 0 = none

// Scratch for copies whose source lies on a tile, at the output scale.
GLuint s_hiw_scratch_tex = 0, s_hiw_scratch_fbo = 0;
int s_hiw_scratch_w = 0, s_hiw_scratch_h = 0;
bool s_hiw_scratch_logged = false;

int out_scale() { return std::max(s_out_scale, 1); }

void queue_clear() {
  s_hq.clear();
  s_hq_v.clear();
}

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

// The narrow copy program bound, reading `src` on unit 0 with `div`.
struct HiBlit {
  GLint pass, off, xoff, xhalf;
};
HiBlit use_blit_hi(GLuint src, int maskset, int div) {
  glUseProgram(s_blit_hi_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  glUniform1i(glGetUniformLocation(s_blit_hi_prog, "u_src"), 0);
  glUniform1i(glGetUniformLocation(s_blit_hi_prog, "u_maskset"), maskset);
  glUniform1i(glGetUniformLocation(s_blit_hi_prog, "u_src_div"), div);
  glUniform1f(glGetUniformLocation(s_blit_hi_prog, "u_shift"), s_shift_hi);
  glBindVertexArray(s_blit_vao);
  glDisable(GL_BLEND);
  return {glGetUniformLocation(s_blit_hi_prog, "u_stp_pass"), glGetUniformLocation(s_blit_hi_prog, "u_src_off"),
          glGetUniformLocation(s_blit_hi_prog, "u_xoff"), glGetUniformLocation(s_blit_hi_prog, "u_xhalf")};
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
  hiw_flush_queue();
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
  hiw_flush_queue();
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
  hiw_flush_queue();
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return;
  const int s = out_scale();
  const HiBlit blit = use_blit_hi(s_hr_tex, 0, s);
  const GLint pass = blit.pass, off = blit.off, xoff = blit.xoff, xhalf = blit.xhalf;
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

void hiw_rebuild_stencils() {
  hiw_flush_queue();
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
  queue_clear();
  for (int i = 0; i < 4; ++i) delete_tile(s_hiw_t[i]);
  s_hiw_n = 0;
  if (s_hiw_scratch_fbo) glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
  if (s_hiw_scratch_tex) glDeleteTextures(1, &s_hiw_scratch_tex);
  s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
  s_hiw_scratch_w = s_hiw_scratch_h = 0;
}

void hiw_forget_objects() {
  queue_clear();
  s_hiw_scratch_fbo = s_hiw_scratch_tex = 0;
  s_hiw_scratch_w = s_hiw_scratch_h = 0;
  for (int i = 0; i < 4; ++i) s_hiw_t[i] = HiwTile{};
  s_hiw_n = 0;
  s_hiw = false;
  s_hiw_last_x0 = s_hiw_last_x1 = 0;
  s_hiw_grows = 0;
}

void hiw_reset_logs_for_test() {
  s_fit_logged = false;
  s_alloc_logged = false;
  s_drop_logged = false;
  s_hiw_scratch_logged = false;
}

bool hiw_wants_batch() {
  if (s_hiw_n == 0) return false;
  if (std::max(s_area_y1, 0) >= std::min(s_area_y2 + 1, 512)) return false;
  for (int i = 0; i < s_hiw_n; ++i)
    if (std::max(s_hiw_t[i].x0, s_area_x1) < std::min(s_area_x2 + 1, s_hiw_t[i].x1)) return true;
  return false;
}

HiwEntry* hiw_enqueue(int kind, const float* v, int count, int floats_per_vertex, int depth) {
  if (count <= 0 || floats_per_vertex <= 0 || !v) return nullptr;
  const size_t need = size_t(count) * size_t(floats_per_vertex);
  if (s_hq_vlimit > 0 && int64_t(s_hq_v.size() + need) > s_hq_vlimit) return nullptr;
  try {
    if (s_hq.size() == s_hq.capacity()) s_hq.reserve(s_hq.capacity() ? s_hq.capacity() * 2 : 256);
    if (s_hq_v.size() + need > s_hq_v.capacity()) {
      size_t cap = s_hq_v.capacity() ? s_hq_v.capacity() * 2 : 65536;
      while (cap < s_hq_v.size() + need) cap *= 2;
      s_hq_v.reserve(cap);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  HiwEntry e;
  e.kind = uint8_t(kind);
  e.first = int64_t(s_hq_v.size());
  e.count = count;
  e.check_mask = s_mask_check ? 1 : 0;
  e.depth = uint8_t(depth);
  e.area[0] = s_area_x1;
  e.area[1] = s_area_y1;
  e.area[2] = s_area_x2;
  e.area[3] = s_area_y2;
  s_hq_v.insert(s_hq_v.end(), v, v + need);
  s_hq.push_back(e);
  ++s_hq_cmds;
  return &s_hq.back();
}

HiwEntry* hiw_queue_batch(int kind, const float* v, int count, int floats_per_vertex, int depth, bool for_tiles) {
  if (HiwEntry* e = hiw_enqueue(kind, v, count, floats_per_vertex, depth)) return e;
  hiw_flush_queue();
  if (HiwEntry* e = hiw_enqueue(kind, v, count, floats_per_vertex, depth)) return e;
  if (!for_tiles) return nullptr;
  ++s_hq_dropped;
  if (!s_drop_logged) {
    s_drop_logged = true;
    std::printf(
        "kelvantor: GL high-resolution window queue cannot take a batch of %d vertices; it is drawn at 1x only\n",
        count);
  }
  // The tiles take what the batch covered from the 1x result, so the
  // picture keeps the batch, at 1x.
  if (count > 0 && floats_per_vertex >= 2 && v) {
    float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
    for (int i = 1; i < count; ++i) {
      const float* p = v + size_t(i) * size_t(floats_per_vertex);
      x0 = std::min(x0, p[0]);
      x1 = std::max(x1, p[0]);
      y0 = std::min(y0, p[1]);
      y1 = std::max(y1, p[1]);
    }
    if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) {
      const int ax0 = std::max(int(std::floor(std::max(x0, -4096.0f))) - 1, s_area_x1);
      const int ay0 = std::max(int(std::floor(std::max(y0, -4096.0f))) - 1, s_area_y1);
      const int ax1 = std::min(int(std::ceil(std::min(x1, 4096.0f))) + 1, s_area_x2);
      const int ay1 = std::min(int(std::ceil(std::min(y1, 4096.0f))) + 1, s_area_y2);
      hiw_redraw_from_1x(ax0, ay0, ax1, ay1);
    }
  }
  return nullptr;
}

void hiw_wide_set(HiwEntry* e, int gate) {
  if (!e) return;
  e->wide_fbo = g_wide_cur;
  e->wide_xoff = g_wide_off + s_view_shift - g_wide_cur_base;
  e->wide_xscale = wide_stretch(gate, &e->wide_xcenter);
  wide_stretch_count(e->wide_xscale);
  // Columns: the whole surface under the window, else the view's. Rows: the
  // drawing area's, cut at the surface.
  int y1 = s_area_y1, y2 = s_area_y2;
  if (s_hiw) {
    e->wide_scissor[0] = 0;
    e->wide_scissor[2] = g_wide_w;
    y1 = e->area[1];
    y2 = e->area[3];
  } else {
    e->wide_scissor[0] = s_view_pad_left;
    e->wide_scissor[2] = std::max(g_wide_w - s_view_pad_left - s_view_pad_right, 0);
  }
  const int y = std::max(y1, 0);
  const int h = y2 + 1 <= 512 ? y2 - y + 1 : 512 - y;
  e->wide_scissor[1] = y;
  e->wide_scissor[3] = std::max(h, 0);
}

void hiw_flush_queue() {
  if (s_hq.empty()) return;
  ++s_hq_flushes;
  if (!s_raster_ok) {
    queue_clear();
    return;
  }
  const int s = out_scale();
  for (int i = 0; s_hiw && i < s_hiw_n; ++i) {
    const HiwTile& t = s_hiw_t[i];
    const TileView view = tile_view(t);
    bool bound = false;
    for (const HiwEntry& e : s_hq) {
      const int c0 = std::max(t.x0, e.area[0]), c1 = std::min(e.area[2] + 1, t.x1);
      const int r0 = std::max(e.area[1], 0), r1 = std::min(e.area[3] + 1, 512);
      if (c1 <= c0 || r1 <= r0) continue;
      if (!bound) {
        bind_tile(t);
        bound = true;
      }
      glScissor((c0 - t.x0) * s, r0 * s, (c1 - c0) * s, (r1 - r0) * s);
      hiw_draw_entry(e, s_hq_v.data() + e.first, view.xoff, view.xhalf, 1.0f, 0.0f);
      ++s_hiw_tile_draws;
    }
  }
  hiw_flush_tail();
}

void hiw_flush_tail() {
  const int s = out_scale();
  GLuint bound = 0;
  for (const HiwEntry& e : s_hq) {
    // A target freed since (every path that frees one flushes first) is
    // passed over rather than drawn into a stale name.
    if (!e.wide_fbo || wide_slot_of(e.wide_fbo) < 0) continue;
    if (e.wide_fbo != bound) {
      bound = e.wide_fbo;
      glBindFramebuffer(GL_FRAMEBUFFER, bound);
      glViewport(0, 0, g_wide_w * s, 512 * s);
      glEnable(GL_SCISSOR_TEST);
    }
    glScissor(e.wide_scissor[0] * s, e.wide_scissor[1] * s, e.wide_scissor[2] * s, e.wide_scissor[3] * s);
    hiw_draw_entry(e, s_hq_v.data() + e.first, float(e.wide_xoff), float(g_wide_w) / 2.0f, e.wide_xscale,
                   e.wide_xcenter);
  }
  hiw_programs_to_1x();
  for (int u = 2; u >= 0; --u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  gl_clean();
  if (!s_hiw) glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  queue_clear();
}

int hiw_queue_len() { return int(s_hq.size()); }

int hiw_queue_wide_len() {
  return int(std::count_if(s_hq.begin(), s_hq.end(), [](const HiwEntry& e) { return e.wide_fbo != 0; }));
}

void hiw_queue_limit_for_test(int64_t floats) { s_hq_vlimit = floats > 0 ? floats : 0; }

void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h, GLuint staged_fbo) {
  if (s_hiw_n == 0 || !s_raster_ok || w < 1 || h < 1) return;
  hiw_flush_queue();
  const int s = out_scale(), hs = std::max(s_hr_scale, 1);
  // The copy's own columns [0, w) whose destination lies on a tile.
  int span0 = w, span1 = 0;
  for_each_wrapped(dx, dy, w, h, [&](int px, int, int pw, int, int i0, int) {
    for (int i = 0; i < s_hiw_n; ++i) {
      const int a = std::max(px, s_hiw_t[i].x0), b = std::min(px + pw, s_hiw_t[i].x1);
      if (a >= b) continue;
      span0 = std::min(span0, a - px + i0);
      span1 = std::max(span1, b - px + i0);
    }
  });
  if (span0 >= span1) return;
  // Chunks the scratch can hold; a chunk never reads columns an earlier one
  // wrote (left to right when the source is right of the destination).
  const int chunk = s_gl_max_dim > 0 ? std::max(s_gl_max_dim / s, 1) : span1 - span0;
  const int chunks = (span1 - span0 + chunk - 1) / chunk;
  const bool forward = sx >= dx;
  for (int k = 0; k < chunks; ++k) {
    const int c0 = span0 + (forward ? k : chunks - 1 - k) * chunk, c1 = std::min(c0 + chunk, span1);
    // The destination columns of the chunk on each tile: fn(tile, first
    // column, end column, piece) for every wrapped piece.
    auto each_destination = [&](auto&& fn) {
      for_each_wrapped(dx, dy, w, h, [&](int px, int py, int pw, int ph, int i0, int j0) {
        const int a0 = std::max(i0, c0), a1 = std::min(i0 + pw, c1);
        if (a0 >= a1) return;
        for (int i = 0; i < s_hiw_n; ++i) {
          const HiwTile& t = s_hiw_t[i];
          const int a = std::max(px + a0 - i0, t.x0), b = std::min(px + a1 - i0, t.x1);
          if (a < b) fn(t, a, b, px, py, ph, i0, j0);
        }
      });
    };
    if (!s_hiw_scratch_tex) {
      s_hiw_scratch_w = s_hiw_scratch_h = 64;
      s_hiw_scratch_tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
      if (s_hiw_scratch_tex && !make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) {
        glDeleteTextures(1, &s_hiw_scratch_tex);
        s_hiw_scratch_tex = 0;
      }
    }
    if (!s_hiw_scratch_tex || !stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, (c1 - c0) * s,
                                              h * s, "high-resolution copy scratch", &s_hiw_scratch_logged)) {
      // No room at the output scale: the copied columns from the 1x result.
      each_destination([](const HiwTile&, int a, int b, int, int py, int ph, int, int) {
        hiw_redraw_from_1x(a, py, b - 1, py + ph - 1);
      });
      continue;
    }
    // Stage the chunk's source at the output scale: the 1x staging
    // enlarged, then the detail of every tile the source lies on.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, staged_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
    glBlitFramebuffer(c0 * hs, 0, c1 * hs, h * hs, 0, 0, (c1 - c0) * s, h * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for_each_wrapped(sx, sy, w, h, [&](int px, int py, int pw, int ph, int i0, int j0) {
      const int a0 = std::max(i0, c0), a1 = std::min(i0 + pw, c1);
      if (a0 >= a1) return;
      for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int a = std::max(px + a0 - i0, t.x0), b = std::min(px + a1 - i0, t.x1);
        if (a >= b) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
        glBlitFramebuffer((a - t.x0) * s, py * s, (b - t.x0) * s, (py + ph) * s, (a - px + i0 - c0) * s, j0 * s,
                          (b - px + i0 - c0) * s, (j0 + ph) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
    });
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Draw it onto the tiles with the copy's mask rules.
    const HiBlit blit = use_blit_hi(s_hiw_scratch_tex, s_mask_set, 1);
    each_destination([&](const HiwTile& t, int a, int b, int px, int py, int ph, int i0, int j0) {
      bind_tile(t);
      glScissor((a - t.x0) * s, py * s, (b - a) * s, ph * s);
      glUniform2i(blit.off, (t.x0 - px + i0 - c0) * s, (j0 - py) * s);
      glUniform1f(blit.xoff, tile_view(t).xoff);
      glUniform1f(blit.xhalf, tile_view(t).xhalf);
      copy_mask_passes(blit.pass, a, py, b, py + ph);
    });
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_clean();
  }
}

}  // namespace glr
