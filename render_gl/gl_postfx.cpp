// Post-processing at presentation: the bloom, user and anti-aliasing stages
// run over the rectangle just drawn into the window, with the bloom-source
// mask and the depth map rebuilt from the internal-resolution surface, pass
// histories, generated-frame reuse, live uniform overrides; and the bloom,
// anti-aliasing and gamma settings.
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gte_projection.h"
#include "framegen/frame_clock.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_programs.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {

float s_bloom = 0.0f;
float s_bloom_thr = 0.55f;
int s_post_aa = 0;

namespace {

// Entry points only this file uses, looked up with the context current.
struct PfxGlExtra {
  PFNGLDRAWBUFFERPROC draw_buffer = nullptr;
  PFNGLREADBUFFERPROC read_buffer = nullptr;
  PFNGLISENABLEDPROC is_enabled = nullptr;
  PFNGLGETTEXLEVELPARAMETERIVPROC tex_level_iv = nullptr;
  bool loaded = false;
};
PfxGlExtra s_gx;

const PfxGlExtra& gx() {
  if (!s_gx.loaded) {
    s_gx.draw_buffer = reinterpret_cast<PFNGLDRAWBUFFERPROC>(SDL_GL_GetProcAddress("glDrawBuffer"));
    s_gx.read_buffer = reinterpret_cast<PFNGLREADBUFFERPROC>(SDL_GL_GetProcAddress("glReadBuffer"));
    s_gx.is_enabled = reinterpret_cast<PFNGLISENABLEDPROC>(SDL_GL_GetProcAddress("glIsEnabled"));
    s_gx.tex_level_iv =
        reinterpret_cast<PFNGLGETTEXLEVELPARAMETERIVPROC>(SDL_GL_GetProcAddress("glGetTexLevelParameteriv"));
    s_gx.loaded = true;
  }
  return s_gx;
}

bool enabled(GLenum cap) { return gx().is_enabled && gx().is_enabled(cap) == GL_TRUE; }

uint64_t s_bloom_passes = 0, s_paa_passes = 0, s_pfx_reused = 0, s_pfx_builds = 0;

struct PassGl {
  GLuint prog = 0;
  GLint l_rcp = -1, l_size = -1, l_org = -1, l_uv = -1, l_time = -1, l_proj = -1;
  GLint l_in[kPfxMaxInputs] = {-1, -1, -1, -1};
  GLint l_un[kPfxMaxUniforms] = {-1, -1, -1, -1, -1, -1, -1, -1};
  GLuint tgt_tex = 0, tgt_fbo = 0;
  int tgt_w = 0, tgt_h = 0;
  GLuint down_tex = 0, down_fbo = 0;
  int down_w = 0, down_h = 0;
  GLuint hist_tex = 0, hist_fbo = 0;
  int hist_w = 0, hist_h = 0;
};
struct StageGl {
  PassGl pass[kPfxMaxPasses];
  uint64_t t0 = 0;
};
StageGl s_stage[4];

// Shared surfaces.
GLuint s_post_copy_tex = 0, s_post_copy_fbo = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;
struct SurfMask {
  GLuint tex = 0, fbo = 0, rb = 0;
  int w = 0, h = 0;
};
SurfMask s_smask[2], s_sdepth[2];
GLuint s_pfx_const_prog = 0, s_pfx_copy_prog = 0, s_pfx_depth_prog = 0;
int s_pfx_aux_failed = 0;

// Noted sources: [0] main, [1] the 4:3 centre of a widescreen picture.
struct NotedSource {
  GLuint fbo = 0, rb = 0;
  int tw = 0, th = 0;
  int rect[4] = {0, 0, 0, 0};
  int valid = 0;
};
NotedSource s_mask_src, s_mask_ctr;
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;

const char* const kConstFs =
    "#version 330\nuniform float u_v;\nout vec4 o;\nvoid main() { o = vec4(u_v); }\n";
const char* const kCopyFs =
    "#version 330\nuniform sampler2D u_m;\nuniform ivec4 u_src;\nuniform vec3 u_dst;\nout vec4 o;\n"
    "void main() {\n"
    "  int tx = u_src.x + int(floor((gl_FragCoord.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y));\n"
    "  int ty = u_src.y + int(floor((u_dst.z - gl_FragCoord.y) * float(u_src.w - u_src.y) / u_dst.z));\n"
    "  o = vec4(texelFetch(u_m, ivec2(tx, ty), 0).r);\n"
    "}\n";
const char* const kDepthCopyFs =
    "#version 330\nuniform sampler2D u_m;\nuniform ivec4 u_src;\nuniform vec3 u_dst;\nout vec4 o;\n"
    "void main() {\n"
    "  int tx = u_src.x + int(floor((gl_FragCoord.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y));\n"
    "  int ty = u_src.y + int(floor((u_dst.z - gl_FragCoord.y) * float(u_src.w - u_src.y) / u_dst.z));\n"
    "  float d = texelFetch(u_m, ivec2(tx, ty), 0).r;\n"
    "  float z = (d >= 0.999999 || abs(d - 0.5) < 1e-6) ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;\n"
    "  o = vec4(z);\n"
    "}\n";

// Texture allocation codes: -2 R32F, -1 R8, 1 RGBA16F, other RGBA8.
void pfx_tex_alloc(GLuint* tex, int w, int h, int code, bool nearest) {
  if (!*tex) glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  if (code == -2)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr);
  else if (code == -1)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  else if (code == 1)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  tex_filter_clamp(nearest ? GL_NEAREST : GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// A texture with its framebuffer at w x h; true when (re)allocated.
bool ensure_surface(GLuint* tex, GLuint* fbo, int* cw, int* ch, int w, int h, int code, bool nearest) {
  if (*tex && *cw == w && *ch == h) return false;
  pfx_tex_alloc(tex, w, h, code, nearest);
  if (!*fbo) glGenFramebuffers(1, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  *cw = w;
  *ch = h;
  return true;
}

void del_tex(GLuint* t) {
  if (*t) glDeleteTextures(1, t);
  *t = 0;
}
void del_fbo(GLuint* f) {
  if (*f) glDeleteFramebuffers(1, f);
  *f = 0;
}

bool build_aux() {
  if (s_pfx_aux_failed) return false;
  if (!s_pfx_const_prog) s_pfx_const_prog = build_program_ex(kPresentVs, kConstFs, 0);
  if (!s_pfx_copy_prog) s_pfx_copy_prog = build_program_ex(kPresentVs, kCopyFs, 0);
  return s_pfx_const_prog && s_pfx_copy_prog;
}

void draw_full() {
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Builds one source surface's bloom-source bits into its slot texture.
void pfx_surf_mask(int slot, GLuint rb, int w, int h, const int* rect) {
  SurfMask& m = s_smask[slot];
  if (m.rb != rb || m.w != w || m.h != h || !m.tex) {
    pfx_tex_alloc(&m.tex, w, h, -1, true);
    if (!m.fbo) glGenFramebuffers(1, &m.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m.tex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    m.rb = rb;
    m.w = w;
    m.h = h;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
  glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
  glUseProgram(s_pfx_const_prog);
  glUniform1f(glGetUniformLocation(s_pfx_const_prog, "u_v"), 0.0f);
  draw_full();
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0);
  glStencilFunc(GL_EQUAL, 2, 2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glUniform1f(glGetUniformLocation(s_pfx_const_prog, "u_v"), 1.0f);
  draw_full();
  glDisable(GL_STENCIL_TEST);
  glStencilMask(0xFF);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Copies a single channel of `src` over columns [x, x + cw) of the bound
// target of height h, flipping the rectangle's rows.
void copy_channel(GLuint prog, GLuint src, const int* rect, int x, int cw, int w_total, int h) {
  (void)w_total;
  glViewport(x, 0, cw, h);
  glUseProgram(prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  glUniform1i(glGetUniformLocation(prog, "u_m"), 0);
  glUniform4i(glGetUniformLocation(prog, "u_src"), rect[0], rect[1], rect[2], rect[3]);
  glUniform3f(glGetUniformLocation(prog, "u_dst"), float(x), float(cw), float(h));
  draw_full();
  glBindTexture(GL_TEXTURE_2D, 0);
}

bool ctr_span(int w, int* c0, int* c1) {
  *c0 = int(std::lround(double(s_mask_ctr_x0) * w));
  *c1 = int(std::lround(double(s_mask_ctr_x1) * w));
  return *c1 > *c0;
}

// A window-sized map (mask or depth) rebuilt from the noted sources: `surf`
// builds one source's slot texture, `prog` copies it over the map's columns.
struct SurfaceMap {
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0, content = 0;
};

template <class BuildSlot>
bool map_available(SurfaceMap& map, int code, GLuint prog, const SurfMask* slots, int refresh, int w, int h,
                   BuildSlot surf) {
  if (ensure_surface(&map.tex, &map.fbo, &map.w, &map.h, w, h, code, true)) map.content = 0;
  if (refresh && s_mask_src.valid) {
    surf(0, s_mask_src);
    if (s_mask_ctr.valid) surf(1, s_mask_ctr);
    glBindFramebuffer(GL_FRAMEBUFFER, map.fbo);
    copy_channel(prog, slots[0].tex, s_mask_src.rect, 0, w, w, h);
    int c0 = 0, c1 = 0;
    if (s_mask_ctr.valid && ctr_span(w, &c0, &c1)) copy_channel(prog, slots[1].tex, s_mask_ctr.rect, c0, c1 - c0, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    map.content = 1;
  }
  return map.content != 0;
}

SurfaceMap s_mask, s_depth;  // the bloom-source mask, the depth map

bool mask_available(int refresh, int w, int h) {
  if (!build_aux()) return false;
  return map_available(s_mask, -1, s_pfx_copy_prog, s_smask, refresh, w, h,
                       [](int slot, const NotedSource& n) { pfx_surf_mask(slot, n.rb, n.tw, n.th, n.rect); });
}

void pfx_surf_depth(int slot, GLuint src_fbo, GLuint rb, int w, int h) {
  SurfMask& m = s_sdepth[slot];
  if (m.rb != rb || m.w != w || m.h != h || !m.tex) {
    if (!m.tex) glGenTextures(1, &m.tex);
    glBindTexture(GL_TEXTURE_2D, m.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, w, h, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
    tex_filter_clamp(GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!m.fbo) glGenFramebuffers(1, &m.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, m.tex, 0);
    if (gx().draw_buffer) gx().draw_buffer(GL_NONE);
    if (gx().read_buffer) gx().read_buffer(GL_NONE);
    m.rb = rb;
    m.w = w;
    m.h = h;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m.fbo);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool depth_available(int refresh, int w, int h) {
  if (!build_aux()) return false;
  if (!s_pfx_depth_prog) s_pfx_depth_prog = build_program_ex(kPresentVs, kDepthCopyFs, 0);
  if (!s_pfx_depth_prog) return false;
  return map_available(s_depth, -2, s_pfx_depth_prog, s_sdepth, refresh, w, h,
                       [](int slot, const NotedSource& n) { pfx_surf_depth(slot, n.fbo, n.rb, n.tw, n.th); });
}

const char* type_of(int count) {
  return count == 1 ? "float" : count == 2 ? "vec2" : count == 3 ? "vec3" : "vec4";
}

// Builds the program of one pass; false when it does not compile.
bool build_pass(const PfxPass& ps, PassGl& pg) {
  const char* head =
      "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
      "uniform float u_time; uniform vec4 u_proj;\n";
  const size_t cap = std::strlen(ps.shader) + 64 * size_t(ps.ninputs) + 64 * size_t(ps.nuniforms) + 512;
  std::string fs;
  fs.reserve(cap);
  fs += head;
  char line[128];
  for (int k = 0; k < ps.ninputs; ++k) {
    std::snprintf(line, sizeof line, "uniform sampler2D %s;\n", ps.inputs[k].sampler);
    fs += line;
  }
  for (int u = 0; u < ps.nuniforms; ++u) {
    if (cap - fs.size() < 96) break;
    char decl[80];
    std::snprintf(decl, sizeof decl, "%s %s;", type_of(ps.uniforms[u].count), ps.uniforms[u].name);
    if (std::strstr(ps.shader, decl)) continue;
    std::snprintf(line, sizeof line, "uniform %s\n", decl);
    fs += line;
  }
  fs += ps.shader;
  pg.prog = build_program_ex(kPresentVs, fs.c_str(), 0);
  if (!pg.prog) return false;
  ++s_pfx_builds;
  const GLuint p = pg.prog;
  pg.l_rcp = glGetUniformLocation(p, "u_rcp");
  pg.l_size = glGetUniformLocation(p, "u_size");
  pg.l_org = glGetUniformLocation(p, "u_org");
  pg.l_uv = glGetUniformLocation(p, "u_uv_rect");
  pg.l_time = glGetUniformLocation(p, "u_time");
  pg.l_proj = glGetUniformLocation(p, "u_proj");
  for (int k = 0; k < ps.ninputs; ++k) pg.l_in[k] = glGetUniformLocation(p, ps.inputs[k].sampler);
  for (int u = 0; u < ps.nuniforms; ++u) pg.l_un[u] = glGetUniformLocation(p, ps.uniforms[u].name);
  return true;
}

void set_uniform(GLint loc, int count, const float* v) {
  if (loc < 0) return;
  if (count == 1)
    glUniform1f(loc, v[0]);
  else if (count == 2)
    glUniform2f(loc, v[0], v[1]);
  else if (count == 3)
    glUniform3f(loc, v[0], v[1], v[2]);
  else
    glUniform4f(loc, v[0], v[1], v[2], v[3]);
}

void proj_uniform(GLint loc, float aspect) {
  if (loc < 0) return;
  GtePostfxProjection p{};
  double hh = 256.0, ofx = 160.0 * 65536.0, ofy = 120.0 * 65536.0;
  if (gte_postfx_projection_read(&p)) {
    hh = double(p.h);
    ofx = double(p.ofx);
    ofy = double(p.ofy);
  }
  const double a = hh > 0.0 ? 240.0 / hh : 0.9375;
  const double b = 0.5 + (ofx / 65536.0 - 160.0) / (240.0 * double(aspect));
  const double c = ofy > 0.0 ? 1.0 - (ofy / 65536.0) / 240.0 : 0.5;
  glUniform4f(loc, float(a), float(b), float(c), aspect);
}

// Runs one stage's passes; false when a pass did not compile (the stage is
// then off).
bool run_stage(int slot, PfxChain& chain, int real, int x0, int y0, int w, int h, float aspect) {
  StageGl& sg = s_stage[slot];
  const uint64_t freq = frame_clock_frequency();
  if (!sg.t0) sg.t0 = frame_clock_counter() | 1;
  const float t = freq ? float(double(frame_clock_counter() - sg.t0) / double(freq)) : 0.0f;
  bool source_fresh = false;
  const int n = chain.npasses;
  for (int i = 0; i < n; ++i) {
    const PfxPass& ps = chain.passes[i];
    PassGl& pg = sg.pass[i];
    const bool last = i == n - 1;
    if (!pg.prog && !build_pass(ps, pg)) {
      std::printf("kelvantor: post effect '%s' pass '%s' did not compile; effect off\n", chain.name, ps.name);
      if (slot == 1) {
        char st[192];
        std::snprintf(st, sizeof st, "pass '%s' did not compile", ps.name);
        pfx_user_status_set(st);
      }
      pfx_stage_mark_failed(slot);
      return false;
    }
    const int tw = last ? w : std::max(1, int(ps.scale * float(w)));
    const int th = last ? h : std::max(1, int(ps.scale * float(h)));
    if (!last) {
      if (!real && ps.reuse && pg.tgt_tex && pg.tgt_w == tw && pg.tgt_h == th) {
        ++s_pfx_reused;
        continue;
      }
      ensure_surface(&pg.tgt_tex, &pg.tgt_fbo, &pg.tgt_w, &pg.tgt_h, tw, th, ps.format ? 1 : 0, ps.nearest != 0);
    }
    const bool hist = pfx_stage_samples_history(slot, i) != 0;
    if (hist && ensure_surface(&pg.hist_tex, &pg.hist_fbo, &pg.hist_w, &pg.hist_h, tw, th, ps.format ? 1 : 0,
                               ps.nearest != 0)) {
      glBindFramebuffer(GL_FRAMEBUFFER, pg.hist_fbo);
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glUseProgram(pg.prog);
    for (int k = 0; k < ps.ninputs; ++k) {
      const int src = ps.inputs[k].source;
      GLuint tex = 0;
      if (src == kPfxSrcSource) {
        if (!source_fresh) {
          ensure_surface(&s_post_copy_tex, &s_post_copy_fbo, &s_post_copy_w, &s_post_copy_h, w, h, 0, false);
          glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
          glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_post_copy_fbo);
          glBlitFramebuffer(x0, y0, x0 + w, y0 + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
          glBindFramebuffer(GL_FRAMEBUFFER, 0);
          source_fresh = true;
        }
        tex = s_post_copy_tex;
      } else if (src == kPfxSrcSourceDown) {
        ensure_surface(&pg.down_tex, &pg.down_fbo, &pg.down_w, &pg.down_h, tw, th, 0, false);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pg.down_fbo);
        glBlitFramebuffer(x0, y0, x0 + w, y0 + h, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        tex = pg.down_tex;
      } else if (src == kPfxSrcMask) {
        tex = s_mask.tex;
      } else if (src == kPfxSrcDepth) {
        tex = s_depth.tex;
      } else if (src == kPfxSrcHistory) {
        tex = pg.hist_tex;
      } else if (src >= 0 && src < i) {
        tex = sg.pass[src].tgt_tex;
      }
      glActiveTexture(GL_TEXTURE0 + k);
      glBindTexture(GL_TEXTURE_2D, tex);
      if (pg.l_in[k] >= 0) glUniform1i(pg.l_in[k], k);
    }
    if (last) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glViewport(x0, y0, w, h);
    } else {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pg.tgt_fbo);
      glViewport(0, 0, tw, th);
    }
    pu2f(pg.l_rcp, 1.0f / float(tw), 1.0f / float(th));
    pu2f(pg.l_size, float(tw), float(th));
    if (pg.l_org >= 0) glUniform2i(pg.l_org, last ? x0 : 0, last ? y0 : 0);
    pu4f(pg.l_uv, 0.0f, 1.0f, 1.0f, 0.0f);
    pu1f(pg.l_time, t);
    proj_uniform(pg.l_proj, aspect);
    for (int u = 0; u < ps.nuniforms; ++u) {
      if (pg.l_un[u] < 0) continue;
      float live[4];
      if (pfx_live_lookup(ps.uniforms[u].name, live))
        set_uniform(pg.l_un[u], ps.uniforms[u].count, live);
      else
        set_uniform(pg.l_un[u], ps.uniforms[u].count, ps.uniforms[u].v);
    }
    if (ps.screen) {
      glEnable(GL_BLEND);
      glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
    } else {
      glDisable(GL_BLEND);
    }
    draw_full();
    glDisable(GL_BLEND);
    if (hist && real) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? 0 : pg.tgt_fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pg.hist_fbo);
      if (last)
        glBlitFramebuffer(x0, y0, x0 + w, y0 + h, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      else
        glBlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
  }
  return true;
}

void note(NotedSource& ns, GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh) {
  ns.valid = 0;
  if (lw <= 0 || lh <= 0 || !tex || !fbo) return;
  if (!(s_bloom_on_bcls || s_pfx_depth_on)) return;
  GLuint rb = 0;
  if (fbo == s_hr_fbo) rb = s_hr_rb;
  for (int i = 0; !rb && i < s_hiw_n; ++i)
    if (fbo == s_hiw_t[i].framebuffer) rb = s_hiw_t[i].renderbuffer;
  if (!rb) return;  // not a surface this renderer knows
  GLint tw = 0, th = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  if (gx().tex_level_iv) {
    gx().tex_level_iv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    gx().tex_level_iv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  if (tw <= 0 || th <= 0) return;
  ns.fbo = fbo;
  ns.rb = rb;
  ns.tw = tw;
  ns.th = th;
  ns.rect[0] = int(std::lround(double(x) * tw / lw));
  ns.rect[1] = int(std::lround(double(y) * th / lh));
  ns.rect[2] = int(std::lround(double(x + w) * tw / lw));
  ns.rect[3] = int(std::lround(double(y + h) * th / lh));
  ns.valid = 1;
}

void release_pass(PassGl& pg, bool ctx) {
  if (ctx) {
    if (pg.prog) glDeleteProgram(pg.prog);
    del_tex(&pg.tgt_tex);
    del_fbo(&pg.tgt_fbo);
    del_tex(&pg.down_tex);
    del_fbo(&pg.down_fbo);
    del_tex(&pg.hist_tex);
    del_fbo(&pg.hist_fbo);
  }
  pg = PassGl{};
}

}  // namespace

namespace {

// Clears stencil bit value 2 under every pixel the batch covered (the
// program discards where a semi-transparent pixel kept what was beneath),
// then sets it where the pixel is a bloom source.
void bcls_passes(GLint bcls_loc, GLenum prim, int count) {
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDisable(GL_BLEND);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(2);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  glUniform1i(bcls_loc, 2);
  glDrawArrays(prim, 0, count);
  glStencilFunc(GL_ALWAYS, 2, 0xFF);
  glUniform1i(bcls_loc, 1);
  glDrawArrays(prim, 0, count);
  glUniform1i(bcls_loc, 0);
  glStencilMask(0xFF);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace

void bcls_mark_flat(GLint bcls_loc, GLint badd_loc, int semi, GLenum prim, int count) {
  if (bcls_loc < 0 || count <= 0) return;
  if (badd_loc >= 0) glUniform1i(badd_loc, (semi == 1 || semi == 3) ? 1 : 0);
  bcls_passes(bcls_loc, prim, count);
  if (badd_loc >= 0) glUniform1i(badd_loc, 0);
}

void bcls_mark_tex(GLint bcls_loc, int count) {
  if (bcls_loc < 0 || count <= 0) return;
  bcls_passes(bcls_loc, GL_TRIANGLES, count);
}

void postfx_release_slot(int slot, bool have_context) {
  if (slot < 0 || slot > 3) return;
  for (auto& pg : s_stage[slot].pass) release_pass(pg, have_context);
  s_stage[slot].t0 = 0;
}

void postfx_forget_objects() {
  for (int s = 0; s < 4; ++s) postfx_release_slot(s, false);
  s_post_copy_tex = s_post_copy_fbo = 0;
  s_gx = PfxGlExtra{};
  s_post_copy_w = s_post_copy_h = 0;
  s_mask = SurfaceMap{};
  s_depth = SurfaceMap{};
  for (auto& m : s_smask) m = SurfMask{};
  for (auto& m : s_sdepth) m = SurfMask{};
  s_pfx_const_prog = s_pfx_copy_prog = s_pfx_depth_prog = 0;
  s_pfx_aux_failed = 0;
  s_mask_src = NotedSource{};
  s_mask_ctr = NotedSource{};
}

}  // namespace glr

using namespace glr;

extern "C" {

int postfx_wanted(void) { return (s_bloom > 0.0f || pfx_user_path()[0] || s_post_aa == 1 || s_post_aa == 2) ? 1 : 0; }

void postfx_note_source(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh) {
  s_mask_src.valid = 0;
  s_mask_ctr.valid = 0;
  note(s_mask_src, fbo, tex, x, y, w, h, lw, lh);
}

void postfx_note_center(GLuint fbo, GLuint tex, int x, int y, int w, int h, int lw, int lh, int out_x,
                        int out_width) {
  if (out_width <= 0) return;
  note(s_mask_ctr, fbo, tex, x, y, w, h, lw, lh);
  s_mask_ctr_x0 = float(out_x) / float(out_width);
  s_mask_ctr_x1 = float(out_x + w) / float(out_width);
}

void postfx_present(int refresh_surfaces, int real_frame, int x, int y, int width, int height) {
  if (!s_ctx) return;
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int w = width - (x < 0 ? -x : 0);
  int h = height - (y < 0 ? -y : 0);
  w = std::min(w, win_w - x0);
  h = std::min(h, win_h - y0);
  if (w <= 7 || h <= 7) return;
  const bool was_blend = enabled(GL_BLEND), was_depth = enabled(GL_DEPTH_TEST), was_scissor = enabled(GL_SCISSOR_TEST),
             was_stencil = enabled(GL_STENCIL_TEST);
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  const float aspect = float(w) / float(h);
  int mask_state = -1, depth_state = -1;  // -1 not asked yet
  for (int stage = 0; stage < 4; ++stage) {
    bool run = false;
    if (stage == 0) run = s_bloom > 0.0f;
    if (stage == 1) run = pfx_user_path()[0] != '\0';
    if (stage == 2) run = s_post_aa == 1 && real_frame;
    if (stage == 3) run = s_post_aa == 2 && real_frame;
    if (!run || !pfx_stage_load(stage)) continue;
    PfxChain& chain = *pfx_stage_chain(stage);
    if (chain.uses_mask) {
      if (mask_state < 0) mask_state = mask_available(refresh_surfaces, w, h) ? 1 : 0;
      if (!mask_state) continue;
    }
    if (chain.uses_depth) {
      if (depth_state < 0) depth_state = depth_available(refresh_surfaces, w, h) ? 1 : 0;
      if (!depth_state) continue;
    }
    if (stage == 0) {
      pfx_chain_set_uniform(&chain, "u_strength", 1, &s_bloom);
      pfx_chain_set_uniform(&chain, "u_thr", 1, &s_bloom_thr);
    }
    const bool ok = run_stage(stage, chain, real_frame, x0, y0, w, h, aspect);
    for (int u = 3; u >= 0; --u) {
      glActiveTexture(GLenum(GL_TEXTURE0 + u));
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    if (!ok) continue;
    if (stage == 0) ++s_bloom_passes;
    if (stage == 2 || stage == 3) ++s_paa_passes;
  }
  s_mask_src.valid = 0;
  s_mask_ctr.valid = 0;
  if (was_blend) glEnable(GL_BLEND);
  if (was_depth) glEnable(GL_DEPTH_TEST);
  if (was_scissor) glEnable(GL_SCISSOR_TEST);
  if (was_stencil) glEnable(GL_STENCIL_TEST);
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
}

void gl_renderer_set_bloom(float strength) {
  gl_rth_acquire("set_bloom");
  if (const char* env = std::getenv("PSX_BLOOM"); env && *env) strength = std::strtof(env, nullptr);
  if (!(strength > 0.0f)) strength = 0.0f;  // NaN too
  s_bloom = std::min(strength, 2.0f);
  pfx_mask_wanted_update();
}

float gl_renderer_get_bloom(void) { return s_bloom; }

void gl_renderer_bloom_debug(void* ignored, GlBloomDebug* out, float strength, float threshold) {
  (void)ignored;
  gl_rth_acquire("bloom_debug");
  if (strength >= 0.0f && strength <= 2.0f) {
    s_bloom = strength;
    pfx_mask_wanted_update();
  }
  if (threshold > 0.0f) s_bloom_thr = threshold;
  if (out) {
    std::memset(out, 0, sizeof *out);
    out->strength = s_bloom;
    out->threshold = s_bloom_thr;
    out->runs = s_bloom_passes;
    out->reused = s_pfx_reused;
  }
}

int gl_renderer_set_post_aa(int mode) {
  gl_rth_acquire("set_post_aa");
  s_post_aa = unsigned(mode) < 3u ? mode : 0;
  pfx_mask_wanted_update();
  return 1;
}

int gl_renderer_post_aa(void) {
  gl_rth_acquire("post_aa");
  return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes(void) {
  gl_rth_acquire("post_aa_passes");
  return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us(void) { return 0.0; }

void gl_renderer_set_post_gamma(float gamma) {
  gl_rth_acquire("set_post_gamma");
  if (!std::isfinite(gamma)) gamma = 1.0f;
  gamma = std::clamp(gamma, 0.5f, 3.0f);
  if (std::fabs(gamma - 1.0f) <= 0.005f) gamma = 1.0f;
  if (gamma == s_present_gamma) return;
  s_present_gamma = gamma;
  present_look_changed(true);
}

float gl_renderer_get_post_gamma(void) { return s_present_gamma; }

void gl_renderer_postfx_counters(uint64_t out[4]) {
  if (!out) return;
  out[0] = s_bloom_passes;
  out[1] = s_paa_passes;
  out[2] = s_pfx_reused;
  out[3] = s_pfx_builds;
}

}  // extern "C"
