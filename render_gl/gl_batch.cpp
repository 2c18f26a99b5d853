// Draw batching: untextured primitives gather in the flat batch, textured
// ones in the textured batch; a batch is drawn when its state key changes,
// when it is full, or when something must see VRAM as drawn. The flushes
// choose blend, stencil (mask bit) and pass state; the programs do the rest.
#include <algorithm>
#include <cstring>
#include <vector>

#include "render_gl/gl_hiw.h"
#include "render_gl/gl_wide.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_pass_internal.h"

namespace glr {

namespace {

constexpr int kFlatStore = 10920;
constexpr int kTexStore = 8190;

std::vector<FlatVertex> s_fb;
int s_fb_n = 0;
FlatKey s_fb_key{};

std::vector<TexVertex> s_tb;
int s_tb_n = 0;
TexKey s_tb_key{};
int s_tb_filters = 0;       // filter codes of the batch's vertices, or'd
bool s_tb_any_semi = false;  // a semi-transparent primitive is in the batch

uint64_t s_batch_reason[8];
uint64_t s_batch_total = 0;
struct Site {
  int32_t site;
  uint64_t count;
};
Site s_batch_sites[2][128];
int s_twin_batching = 0;

void ensure_stores() {
  if (s_fb.empty()) s_fb.resize(kFlatStore);
  if (s_tb.empty()) s_tb.resize(kTexStore);
}

void draw_geo(GLenum prim, int first, int count) { glDrawArrays(prim, first, count); }

// The textured program's units: VRAM texels, palette, replacement image
// (the upload texture when there is none); unit 0 active afterwards.
void bind_tex_units(GLuint vram_tex, GLuint palette_tex, GLuint hd_tex) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, vram_tex);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, palette_tex);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, hd_tex ? hd_tex : s_up_tex);
  glActiveTexture(GL_TEXTURE0);
}

// Depth mode 1: the colour passes test against precise depth and write it
// (less-or-equal, every depth-tested vertex nearer by the same tolerance),
// so triangles of one batch occlude each other too; mode 2 writes depth
// only, always.
void depth_mode_begin(int mode, GLint zbias) {
  if (mode == 0) return;
  glEnable(GL_DEPTH_TEST);
  if (mode == 2) {
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_ALWAYS);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    return;
  }
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LEQUAL);
  glUniform1f(zbias, depth_tolerance());
}

// Both modes end with depth writes on and the test off.
void depth_mode_end(int mode, GLint zbias) {
  if (mode == 0) return;
  if (mode == 1) glUniform1f(zbias, 0.0f);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
}

void tex_draw_passes_ex(const TexProgramLocs& u, int count, int cls, int s, int c, int track_stencil, bool any_semi) {
  glUniform1i(u.semimode, cls > 0 ? cls : 0);
  if (cls == -1) {
    glDisable(GL_BLEND);
    set_mask_stencil(s, c);
    glUniform1i(u.semipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, count);
    if (c) {
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glEnable(GL_STENCIL_TEST);
      glStencilMask(1);
      glStencilFunc(GL_EQUAL, 0, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
      glUniform1i(u.semipass, 2);
      glDrawArrays(GL_TRIANGLES, 0, count);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else if (!s && track_stencil) {
      s_stencil_valid = 0;
    }
    return;
  }
  if (cls == 4 && !c) {
    // Per-primitive blending; a batch of opaque primitives only has every
    // destination factor 0, which is the same as no blending.
    if (any_semi) {
      glEnable(GL_BLEND);
      glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    } else {
      glDisable(GL_BLEND);
    }
    if (s) {
      glEnable(GL_STENCIL_TEST);
      glStencilMask(1);
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
      glDisable(GL_STENCIL_TEST);
      if (track_stencil) s_stencil_valid = 0;
    }
    glUniform1i(u.semipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, count);
    return;
  }
  // Classes 0..3 (and class 4 under check-mask, which never batches): texels
  // without bit 15 opaque, then texels with it blended.
  const int mode = cls == 4 ? 0 : cls;
  glDisable(GL_BLEND);
  set_mask_stencil(s, c);
  glUniform1i(u.semipass, 1);
  glDrawArrays(GL_TRIANGLES, 0, count);
  set_blend_for_mode(mode);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (c) {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  } else {
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
  glUniform1i(u.semipass, 2);
  glDrawArrays(GL_TRIANGLES, 0, count);
}

}  // namespace

void batches_reset() {
  s_fb_n = 0;
  s_tb_n = 0;
}

int flat_batch_count() { return s_fb_n; }
int tex_batch_count() { return s_tb_n; }
const FlatVertex* flat_batch_data() { return s_fb.empty() ? nullptr : s_fb.data(); }
const TexVertex* tex_batch_data() { return s_tb.empty() ? nullptr : s_tb.data(); }

void batch_site_note(int kind, int site) {
  if ((kind == 0 ? s_tb_n : s_fb_n) == 0 || site <= 0) return;
  Site* table = s_batch_sites[kind ? 1 : 0];
  for (int i = 0; i < 128; ++i) {
    Site& e = table[(site + i) & 127];
    if (e.site == site) {
      ++e.count;
      return;
    }
    if (e.site == 0) {
      e.site = site;
      e.count = 1;
      return;
    }
  }
}

void break_batches(int site) {
  batch_site_note(1, site);
  flush_flat_batch_impl();
  batch_site_note(0, site);
  flush_tex_batch_impl();
}

void break_and_flush(int site) {
  break_batches(site);
  hiw_flush_queue();
}

void hr_begin(int clip) {
  const int s = s_hr_scale;
  glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * s, 512 * s);
  glEnable(GL_SCISSOR_TEST);
  if (clip) {
    int x0 = std::max(s_area_x1, 0), y0 = std::max(s_area_y1, 0);
    int x1 = std::min(s_area_x2, 1023), y1 = std::min(s_area_y2, 511);
    if (s_pass_active) {  // a render pass draws only inside its rectangle
      x0 = std::max(x0, s_pass_x);
      y0 = std::max(y0, s_pass_y);
      x1 = std::min(x1, s_pass_x + s_pass_w - 1);
      y1 = std::min(y1, s_pass_y + s_pass_h - 1);
    }
    if (x1 < x0 || y1 < y0)
      glScissor(0, 0, 0, 0);
    else
      glScissor(x0 * s, y0 * s, (x1 - x0 + 1) * s, (y1 - y0 + 1) * s);
  } else {
    glScissor(0, 0, 1024 * s, 512 * s);
  }
}

void set_blend_for_mode(int m) {
  if (m < 0) {
    glDisable(GL_BLEND);
    return;
  }
  glEnable(GL_BLEND);
  const bool acc = s_accurate_blend != 0;
  switch (m) {
    case 0: {
      const float a = acc ? 128.0f / 255.0f : 0.5f;
      glBlendColor(0, 0, 0, a);
      glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
      break;
    }
    case 1:
      glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 2:
      glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default: {
      const float a = acc ? 64.0f / 255.0f : 0.25f;
      glBlendColor(0, 0, 0, a);
      glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
      break;
    }
  }
}

void set_mask_stencil(int s, int c) {
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (c) {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, s ? GL_INVERT : GL_KEEP);
  } else {
    glStencilFunc(GL_ALWAYS, s ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
}

void gl_clean() {
  glDisable(GL_BLEND);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void blit_quad(int x0, int y0, int x1, int y1) {
  const float v[12] = {float(x0), float(y0), float(x1), float(y0), float(x0), float(y1),
                       float(x1), float(y0), float(x0), float(y1), float(x1), float(y1)};
  glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

void copy_mask_passes(GLint pass_loc, int x0, int y0, int x1, int y1) {
  set_mask_stencil(s_mask_set, s_mask_check);
  glUniform1i(pass_loc, 1);
  blit_quad(x0, y0, x1, y1);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  if (s_mask_check) {
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
  } else {
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  }
  glUniform1i(pass_loc, 2);
  blit_quad(x0, y0, x1, y1);
}

void rebuild_mask_stencils() {
  if (!s_raster_ok || s_stencil_valid) return;
  hr_begin(0);
  glStencilMask(1);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glUseProgram(s_stencil_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  glUniform1i(s_uStencilSrc, 0);
  glUniform2i(s_uStencilOff, 0, 0);
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_clean();
  hiw_rebuild_stencils();
  wide_rebuild_mask_stencils();
  s_stencil_valid = 1;
  s_stencil_stale.clear();
}

int gl_batch_classify(int semi, int check_mask, int bank_batchable, int* unbatchable) {
  *unbatchable = 0;
  if (semi != 2 && !check_mask) return 4;
  if (semi < 0) return -1;
  const int cls = (check_mask || semi == 2) ? semi : 4;
  const bool bank_allows = bank_batchable && !check_mask && semi != 2;
  *unbatchable = bank_allows ? 0 : 1;
  return cls;
}

FlatVertex* flat_batch_reserve(const FlatKey& key, int count, int site) {
  ensure_stores();
  const int limit = key.mode == 1 ? 8188 : (count == 6 ? 8184 : 8187);
  const bool differ = s_fb_n > 0 && (key.mode != s_fb_key.mode || key.semi != s_fb_key.semi ||
                                     key.mask != s_fb_key.mask || key.gate != s_fb_key.gate ||
                                     key.depth != s_fb_key.depth || key.b3d != s_fb_key.b3d);
  if (differ || s_fb_n > limit) {
    batch_site_note(1, site);
    flush_flat_batch_impl();
  }
  if (s_fb_n == 0) s_fb_key = key;
  FlatVertex* out = &s_fb[size_t(s_fb_n)];
  s_fb_n += count;
  return out;
}

TexVertex* tex_batch_reserve(const TexKey& key, int count, int site) {
  ensure_stores();
  if (s_tb_n > 0) {
    int reason = -1;
    const TexKey& b = s_tb_key;
    if (key.bank_tex != b.bank_tex || key.bank_live != b.bank_live || key.hd_tex != b.hd_tex || key.unbatchable ||
        b.unbatchable)
      reason = 0;
    else if (key.cls != b.cls)
      reason = 1;
    else if (key.mask != b.mask)
      reason = 2;
    else if (s_mask_check && key.filter != b.filter)
      reason = 3;
    else if (key.gate != b.gate)
      reason = 4;
    else if ((s_mask_check || !s_twin_batching) && key.twin != b.twin)
      reason = 5;
    else if (key.depth != b.depth || key.b3d != b.b3d)
      reason = 7;
    else if (s_tb_n > 8187 - (count - 3))
      reason = 6;
    if (reason >= 0) {
      ++s_batch_reason[reason];
      batch_site_note(0, site);
      flush_tex_batch_impl();
    }
  }
  if (s_tb_n == 0) {
    s_tb_key = key;
    s_tb_filters = 0;
    s_tb_any_semi = false;
  }
  s_tb_filters |= key.filter;
  s_tb_any_semi |= key.semi >= 0;
  TexVertex* out = &s_tb[size_t(s_tb_n)];
  s_tb_n += count;
  return out;
}

namespace {

// What a flushed batch is, as a queue entry describes it.
HiwEntry batch_entry(int kind, int count, int semi, int set_mask, int depth, bool bloom) {
  HiwEntry e;
  e.kind = uint8_t(kind);
  e.count = count;
  e.semi = int8_t(semi);
  e.set_mask = uint8_t(set_mask);
  e.check_mask = s_mask_check ? 1 : 0;
  e.depth = uint8_t(depth);
  e.bloom = bloom ? 1 : 0;
  return e;
}

// After a batch is drawn on the internal surface: its native-wide mirror,
// drawn now or deferred to the end of the high-resolution window queue,
// and its entry for the tiles its drawing area meets. A batch the queue
// cannot take has its mirror drawn now.
void mirror_and_queue(const HiwEntry& desc, const float* v, int n, int stride, int gate) {
  const WideMirror m = wide_mirror_plan(v, n, stride, gate);
  const bool deferred = m.on && wide_mirror_deferred(desc.lines != 0);
  if (m.on && !deferred) wide_mirror_draw(desc, v, m);
  const bool for_tiles = hiw_wants_batch();
  if (!deferred && !for_tiles) return;
  HiwEntry* e = hiw_queue_batch(desc.kind, v, n, stride, desc.depth, for_tiles);
  if (!e) {
    if (deferred) wide_mirror_draw(desc, v, m);
    return;
  }
  e->semi = desc.semi;
  e->set_mask = desc.set_mask;
  e->lines = desc.lines;
  e->filtered = desc.filtered;
  e->any_semi = desc.any_semi;
  e->bloom = desc.bloom;
  e->vram_tex = desc.vram_tex;
  e->palette_tex = desc.palette_tex;
  e->hd_tex = desc.hd_tex;
  if (deferred) hiw_wide_set(e, gate);
}

}  // namespace

void flush_flat_batch_impl() {
  if (s_fb_n == 0) return;
  const int n = s_fb_n;
  const FlatKey key = s_fb_key;
  s_fb_n = 0;
  wide_stencil_ready();
  // GL lines are mirrored at once, so deferred mirrors go first.
  if (key.mode == 1 && s_hiw_n == 0) hiw_flush_queue();
  hr_begin(1);
  set_blend_for_mode(key.semi);
  set_mask_stencil(key.mask, s_mask_check);
  if (key.mode == 1) glLineWidth(float(s_hr_scale));
  glUseProgram(s_geo_prog);
  glUniform1i(s_geo_uBcls, 0);
  glUniform1i(s_geo_uBadd, 0);
  glBindVertexArray(s_geo_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * GLsizeiptr(sizeof(FlatVertex)), s_fb.data(), GL_STREAM_DRAW);
  depth_mode_begin(key.depth, s_geo_uZbias);
  draw_geo(key.mode == 1 ? GL_LINES : GL_TRIANGLES, 0, n);
  depth_mode_end(key.depth, s_geo_uZbias);
  // A depth-only batch (the depth clear) covers no picture: it neither
  // clears nor sets bloom marks.
  const bool bloom = s_bloom_on_bcls && key.depth != 2;
  if (bloom) bcls_mark_flat(s_geo_uBcls, s_geo_uBadd, key.semi, key.mode == 1 ? GL_LINES : GL_TRIANGLES, n);
  if (key.mode == 1) glLineWidth(1.0f);
  HiwEntry desc = batch_entry(2, n, key.semi, key.mask, key.depth, bloom);
  desc.lines = key.mode == 1 ? 1 : 0;
  mirror_and_queue(desc, &s_fb[0].x, n, int(sizeof(FlatVertex) / sizeof(float)), key.gate);
  gl_clean();
}

void flush_tex_batch_impl() {
  if (s_tb_n == 0) return;
  const int n = s_tb_n;
  const TexKey key = s_tb_key;
  s_tb_n = 0;
  ++s_batch_total;
  const int variant = s_tb_filters != 0 ? 1 : 0;
  const TexProgramLocs& locs = s_tex_locs[variant];
  wide_stencil_ready();
  hr_begin(1);
  glUseProgram(variant ? s_tex_prog_filt : s_tex_prog);
  const GLuint vram_tex = key.bank_tex ? key.bank_tex : s_raw_tex;
  const GLuint palette_tex = (key.bank_tex && !key.bank_live) ? key.bank_tex : s_raw_tex;
  bind_tex_units(vram_tex, palette_tex, key.hd_tex);
  glUniform1i(locs.maskset, key.mask);
  glUniform1i(locs.bcls, 0);
  glBindVertexArray(s_tex_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * GLsizeiptr(sizeof(TexVertex)), s_tb.data(), GL_STREAM_DRAW);
  const GLuint prog = variant ? s_tex_prog_filt : s_tex_prog;
  const GLint zbias = glGetUniformLocation(prog, "u_zbias");
  // The internal surface tracks stencil validity (the wide targets have
  // their own rectangles).
  depth_mode_begin(key.depth, zbias);
  if (key.depth == 2)
    glDrawArrays(GL_TRIANGLES, 0, n);
  else
    tex_draw_passes_ex(locs, n, key.cls, key.mask, s_mask_check, 1, s_tb_any_semi);
  depth_mode_end(key.depth, zbias);
  const bool bloom = s_bloom_on_bcls && key.depth != 2;
  if (bloom) bcls_mark_tex(locs.bcls, n);
  HiwEntry desc = batch_entry(1, n, key.cls, key.mask, key.depth, bloom);
  desc.filtered = uint8_t(variant);
  desc.any_semi = s_tb_any_semi ? 1 : 0;
  desc.vram_tex = vram_tex;
  desc.palette_tex = palette_tex;
  desc.hd_tex = key.hd_tex;
  mirror_and_queue(desc, &s_tb[0].x, n, int(sizeof(TexVertex) / sizeof(float)), key.gate);
  for (int u = 2; u >= 0; --u) {
    glActiveTexture(GLenum(GL_TEXTURE0 + u));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  gl_clean();
}

void hiw_draw_entry(const HiwEntry& e, const float* v, float xoff, float xhalf, float xscale, float xcenter) {
  const int n = e.count;
  if (e.kind == 2) {
    glUseProgram(s_geo_prog);
    glUniform1f(s_geo_uShift, s_shift_hi);
    glUniform1f(s_geo_uXoff, xoff);
    glUniform1f(s_geo_uXhalf, xhalf);
    glUniform1f(s_geo_uXscale, xscale);
    glUniform1f(s_geo_uXcenter, xcenter);
    glUniform1i(s_geo_uBcls, 0);
    glUniform1i(s_geo_uBadd, 0);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * GLsizeiptr(sizeof(FlatVertex)), v, GL_STREAM_DRAW);
    const GLenum prim = e.lines ? GL_LINES : GL_TRIANGLES;
    set_blend_for_mode(e.semi);
    set_mask_stencil(e.set_mask, e.check_mask);
    if (e.lines) glLineWidth(float(s_out_scale));
    depth_mode_begin(e.depth, s_geo_uZbias);
    draw_geo(prim, 0, n);
    depth_mode_end(e.depth, s_geo_uZbias);
    if (e.bloom) bcls_mark_flat(s_geo_uBcls, s_geo_uBadd, e.semi, prim, n);
    if (e.lines) glLineWidth(1.0f);
    return;
  }
  const int variant = e.filtered ? 1 : 0;
  const TexProgramLocs& locs = s_tex_locs[variant];
  const GLuint prog = variant ? s_tex_prog_filt : s_tex_prog;
  glUseProgram(prog);
  glUniform1f(glGetUniformLocation(prog, "u_shift"), s_shift_hi);
  glUniform1f(glGetUniformLocation(prog, "u_xoff"), xoff);
  glUniform1f(glGetUniformLocation(prog, "u_xhalf"), xhalf);
  glUniform1f(glGetUniformLocation(prog, "u_xscale"), xscale);
  glUniform1f(glGetUniformLocation(prog, "u_xcenter"), xcenter);
  bind_tex_units(e.vram_tex, e.palette_tex, e.hd_tex);
  glUniform1i(locs.maskset, e.set_mask);
  glUniform1i(locs.bcls, 0);
  glBindVertexArray(s_tex_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * GLsizeiptr(sizeof(TexVertex)), v, GL_STREAM_DRAW);
  const GLint zbias = glGetUniformLocation(prog, "u_zbias");
  depth_mode_begin(e.depth, zbias);
  if (e.depth == 2)
    glDrawArrays(GL_TRIANGLES, 0, n);
  else
    tex_draw_passes_ex(locs, n, e.semi, e.set_mask, e.check_mask, 0, e.any_semi != 0);
  depth_mode_end(e.depth, zbias);
  if (e.bloom) bcls_mark_tex(locs.bcls, n);
}

void hiw_programs_to_1x() {
  glUseProgram(s_geo_prog);
  glUniform1f(s_geo_uShift, s_shift_hr);
  glUniform1f(s_geo_uXoff, 0.0f);
  glUniform1f(s_geo_uXhalf, 512.0f);
  glUniform1f(s_geo_uXscale, 1.0f);
  glUniform1f(s_geo_uXcenter, 0.0f);
  for (const GLuint prog : {s_tex_prog, s_tex_prog_filt}) {
    if (!prog) continue;
    glUseProgram(prog);
    glUniform1f(glGetUniformLocation(prog, "u_shift"), s_shift_hr);
    glUniform1f(glGetUniformLocation(prog, "u_xoff"), 0.0f);
    glUniform1f(glGetUniformLocation(prog, "u_xhalf"), 512.0f);
    glUniform1f(glGetUniformLocation(prog, "u_xscale"), 1.0f);
    glUniform1f(glGetUniformLocation(prog, "u_xcenter"), 0.0f);
  }
  glUseProgram(0);
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_set_texture_window_batching(int on) {
  s_twin_batching = on ? 1 : 0;
  return s_twin_batching;
}

int gl_renderer_get_texture_window_batching(void) { return s_twin_batching; }

void gl_renderer_batch_diag(uint64_t out[9]) {
  if (!out) return;
  out[0] = s_batch_total;
  for (int i = 0; i < 8; ++i) out[1 + i] = s_batch_reason[i];
}

int gl_renderer_batch_sites(int kind, int32_t* sites, uint64_t* counts, int max) {
  int n = 0;
  const Site* table = s_batch_sites[kind ? 1 : 0];
  for (int i = 0; i < 128 && n < max; ++i) {
    if (table[i].site == 0) continue;
    if (sites) sites[n] = table[i].site;
    if (counts) counts[n] = table[i].count;
    ++n;
  }
  return n;
}

const char* gl_batch_policy_name(void) { return "HLE"; }

}  // extern "C"
