#include "render_gl/gl_fg_reproject.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_place.h"
#include "framegen/fg_reproject.h"
#include "render_gl/gl_internal.h"

namespace glr {

void (*rp_on_cold)(int n) = nullptr;
void (*rp_on_fail)() = nullptr;

namespace {

const char* const kClassVs =
    "#version 330 core\n"
    "layout(location = 0) in vec4 a_p;\n"
    "layout(location = 1) in float a_view;\n"
    "uniform vec2 u_size;\n"
    "flat out float v_cls;\n"
    "flat out float v_view;\n"
    "out float v_iz;\n"
    "void main() {\n"
    "  float d = a_p.z > 0.0 ? clamp((1.0 / a_p.z) / 262144.0, 0.0, 0.99999) : 0.0;\n"
    "  gl_Position = vec4(a_p.x / u_size.x * 2.0 - 1.0, a_p.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);\n"
    "  v_iz = a_p.z;\n"
    "  v_cls = a_p.w;\n"
    "  v_view = a_view;\n"
    "}\n";

const char* const kClassFs =
    "#version 330 core\n"
    "flat in float v_cls;\n"
    "flat in float v_view;\n"
    "in float v_iz;\n"
    "out vec4 o;\n"
    "void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }\n";

const char* const kWarpVs =
    "#version 330 core\n"
    "uniform sampler2D u_z;\n"
    "uniform ivec2 u_zsize;\n"
    "uniform int u_zs;\n"
    "uniform ivec2 u_grid;\n"
    "uniform vec2 u_size;\n"
    "uniform vec2 u_ox;\n"
    "uniform vec4 u_view[4];\n"
    "uniform vec4 u_M[12];\n"
    "uniform float u_dbias;\n"
    "out vec2 v_src;\n"
    "flat out ivec2 v_cell;\n"
    "flat out int v_bad;\n"
    "const ivec2 kCorner[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1),\n"
    "                                  ivec2(0, 1));\n"
    "vec4 cls_at(ivec2 g) { return texelFetch(u_z, clamp(g * u_zs, ivec2(0), u_zsize - 1), 0); }\n"
    "vec3 warp(vec2 p, float iz, int v) {\n"
    "  vec4 V = u_view[v];\n"
    "  float Z = 1.0 / iz;\n"
    "  vec2 r = p - u_ox;\n"
    "  vec3 P = vec3((r.x - V.x) * Z / V.z, (r.y - V.y) * Z / V.z, Z);\n"
    "  vec3 Q = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,\n"
    "                dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);\n"
    "  Q.z = max(Q.z, max(16.0, 0.25 * Z));\n"
    "  return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y + u_ox.y, Q.z);\n"
    "}\n"
    "void main() {\n"
    "  int cell = gl_VertexID / 6;\n"
    "  int w = u_grid.x - 1;\n"
    "  ivec2 c = ivec2(cell % w, cell / w);\n"
    "  ivec2 k = kCorner[gl_VertexID % 6];\n"
    "  vec4 t[4];\n"
    "  t[0] = cls_at(c);\n"
    "  t[1] = cls_at(c + ivec2(1, 0));\n"
    "  t[2] = cls_at(c + ivec2(0, 1));\n"
    "  t[3] = cls_at(c + ivec2(1, 1));\n"
    "  bool bad = false;\n"
    "  int view = int(t[0].z + 0.5);\n"
    "  for (int i = 0; i < 4; ++i) {\n"
    "    int cl = int(t[i].y + 0.5);\n"
    "    if ((cl != 1 && cl != 4) || !(t[i].x > 0.0) || int(t[i].z + 0.5) != view) bad = true;\n"
    "  }\n"
    "  if (view < 0 || view > 3) bad = true;\n"
    "  vec3 q[4];\n"
    "  if (!bad) {\n"
    "    for (int i = 0; i < 4; ++i) q[i] = warp(vec2(c + ivec2(i & 1, i >> 1)), t[i].x, view);\n"
    "    if (distance(q[0].xy, q[1].xy) > 1.5 || distance(q[0].xy, q[2].xy) > 1.5 ||\n"
    "        distance(q[1].xy, q[3].xy) > 1.5 || distance(q[2].xy, q[3].xy) > 1.5)\n"
    "      bad = true;\n"
    "    for (int i = 0; i < 4; ++i)\n"
    "      if (any(isnan(q[i])) || any(isinf(q[i]))) bad = true;\n"
    "  }\n"
    "  vec2 g = vec2(c + k);\n"
    "  vec2 pos = g;\n"
    "  float depth = 1.0;\n"
    "  if (!bad) {\n"
    "    vec3 m = q[k.x + 2 * k.y];\n"
    "    pos = m.xy;\n"
    "    depth = clamp(m.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);\n"
    "  }\n"
    "  gl_Position = vec4(pos / u_size * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);\n"
    "  v_src = g;\n"
    "  v_cell = c;\n"
    "  v_bad = bad ? 1 : 0;\n"
    "}\n";

const char* const kWarpFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform vec2 u_srcorg;\n"
    "uniform int u_S;\n"
    "uniform int u_dbg;\n"
    "in vec2 v_src;\n"
    "flat in ivec2 v_cell;\n"
    "flat in int v_bad;\n"
    "out vec4 o;\n"
    "void main() {\n"
    "  if (v_bad != 0) discard;\n"
    "  if (u_dbg == 1) {\n"
    "    o = vec4(fract(v_src / 32.0), 0.5, 1.0);\n"
    "    return;\n"
    "  }\n"
    // A fragment on a cell's edge may interpolate its source position a
    // hair outside the cell: it still takes one of the cell's own texels,
    // never one of a neighbour that was left out (a HUD pixel next to the
    // warped backdrop).
    "  ivec2 lo = ivec2(floor((u_srcorg + vec2(v_cell)) * float(u_S)));\n"
    "  ivec2 t = clamp(ivec2(floor((u_srcorg + v_src) * float(u_S))), lo, lo + u_S - 1);\n"
    "  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);\n"
    "}\n";

const char* const kResolveVs =
    "#version 330 core\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

const char* const kResolveFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform sampler2D u_prev;\n"
    "uniform sampler2D u_z;\n"
    "uniform vec2 u_org;\n"
    "uniform vec2 u_srcorg;\n"
    "uniform int u_S;\n"
    "uniform int u_has_prev;\n"
    "uniform int u_dbg;\n"
    "out vec4 o;\n"
    "void main() {\n"
    "  vec2 p = (gl_FragCoord.xy - u_org) / float(u_S);\n"
    "  ivec2 zs = textureSize(u_z, 0);\n"
    "  vec4 z = texelFetch(u_z, clamp(ivec2(floor(p * 2.0)), ivec2(0), zs - 1), 0);\n"
    "  int cl = int(z.y + 0.5);\n"
    "  ivec2 t = ivec2(floor(gl_FragCoord.xy - u_org + u_srcorg * float(u_S)));\n"
    "  if (u_dbg == 2) {\n"
    "    o = vec4(cl == 1 ? 0.0 : 1.0, cl == 2 ? 1.0 : 0.0, cl == 3 ? 1.0 : (cl == 0 ? 0.5 : 0.0), 1.0);\n"
    "    return;\n"
    "  }\n"
    "  if (cl == 3) {\n"
    "    if (u_has_prev == 1)\n"
    "      o = texelFetch(u_prev, clamp(t, ivec2(0), textureSize(u_prev, 0) - 1), 0);\n"
    "    else\n"
    "      o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);\n"
    "    return;\n"
    "  }\n"
    "  if (cl != 0) discard;\n"
    "  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);\n"
    "}\n";

struct WarpLoc {
  GLint src, z, zsize, zs, grid, size, ox, view, M, srcorg, S, dbg, dbias;
};
struct ResolveLoc {
  GLint src, prev, z, org, srcorg, S, has_prev, dbg;
};

// A class buffer: RGBA32F colour and a depth-stencil renderbuffer.
struct ClassBuf {
  GLuint tex = 0, fbo = 0, rb = 0;
  int w = 0, h = 0;
  int64_t key = -1;
};

struct LastScene {
  GLuint fbo = 0, tex = 0;
  int w = 0, h = 0, S = 0;
  std::atomic<int> li{-1};
};

struct Rp {
  GLuint zprog = 0, wprog = 0, rprog = 0;
  GLint z_size = -1;
  WarpLoc wl{};
  ResolveLoc rl{};
  GLuint vao = 0, vbo = 0, evao = 0;
  int ready = 0, failed = 0;
  int dbg = 0, noprev = 0;
  LastScene ls[2];
  int ls_new = 1;
  ClassBuf zb, zb2;
  RpVertArray v;
  RpKeyTable vm;
  std::vector<uint8_t> needle;
  // Diagnostics.
  uint64_t frames = 0, fallback = 0, older_frames = 0, zn = 0, class_passes = 0;
  float pzs_last = 1;
  double t_z = 0, t_w = 0;
  int spoil = 0, fail_class = 0;
} g;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void cold(int n) {
  if (rp_on_cold) rp_on_cold(n);
}

void free_class(ClassBuf* b) {
  if (b->fbo) glDeleteFramebuffers(1, &b->fbo);
  if (b->tex) glDeleteTextures(1, &b->tex);
  if (b->rb) glDeleteRenderbuffers(1, &b->rb);
  *b = ClassBuf{};
}

void free_scene(LastScene* s) {
  if (s->fbo) glDeleteFramebuffers(1, &s->fbo);
  if (s->tex) glDeleteTextures(1, &s->tex);
  s->fbo = s->tex = 0;
  s->w = s->h = s->S = 0;
  s->li.store(-1, std::memory_order_release);
}

// Makes the class buffer w x h; false (buffer released) when it cannot.
bool class_target(ClassBuf* b, int w, int h) {
  if (b->fbo && b->w == w && b->h == h) return true;
  free_class(b);
  if (g.fail_class) return false;
  cold(3);
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
  b->tex = make_tex(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
  glGenRenderbuffers(1, &b->rb);
  glBindRenderbuffer(GL_RENDERBUFFER, b->rb);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glGetError() != GL_NO_ERROR || !make_fbo(&b->fbo, b->tex, b->rb)) {
    free_class(b);
    return false;
  }
  b->w = w, b->h = h;
  return true;
}

// Draws the vertex array into a class buffer: runs of classes 1 and 4 with
// the depth test, the others painted in order.
void draw_class(ClassBuf* b) {
  glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
  glViewport(0, 0, b->w, b->h);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glUseProgram(g.zprog);
  glUniform2f(g.z_size, float(b->w), float(b->h));
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.v.n * sizeof(float)), g.v.v, GL_STREAM_DRAW);
  const uint32_t nv = g.v.n / 5;
  uint32_t i = 0;
  while (i < nv) {
    const bool deep = g.v.v[5 * i + 3] == 1.0f || g.v.v[5 * i + 3] == 4.0f;
    uint32_t j = i + 3;
    while (j + 3 <= nv) {
      const float c = g.v.v[5 * j + 3];
      if ((c == 1.0f || c == 4.0f) != deep) break;
      j += 3;
    }
    j = std::min(j, nv);
    glDepthFunc(deep ? GL_LESS : GL_ALWAYS);
    glDepthMask(deep ? GL_TRUE : GL_FALSE);
    glDrawArrays(GL_TRIANGLES, GLint(i), GLsizei(j - i));
    i = j;
  }
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  g.zn = nv;
  ++g.class_passes;
}

std::string spoiled(const char* src, int which) {
  std::string s = src;
  if (g.spoil == which) s += "this does not compile\n";
  return s;
}

// The older frame's class buffer; 1 when built.
int build_older(const RpClassCtx& base_ctx, const RpFrameIn& in, int w2, int h2) {
  const FgFrameList& older = *in.older;
  if (!older.valid || !older.map) return 0;
  if (!rp_keys_build(&g.vm, &in.base->prims, in.verts)) return 0;
  if (!class_target(&g.zb2, w2, h2)) return 0;
  RpClassCtx c = base_ctx;
  c.pzs = rp_pz_scale(&older.prims);
  if (!rp_build_older(&g.v, c, older, g.vm, in.margin)) return 0;
  draw_class(&g.zb2);
  return 1;
}

struct SavedGl {
  GLint vp[4];
  GLint scissor, blend, stencil, depth;
};
SavedGl save_gl() {
  SavedGl s{};
  glGetIntegerv(GL_VIEWPORT, s.vp);
  glGetIntegerv(GL_SCISSOR_TEST, &s.scissor);
  glGetIntegerv(GL_BLEND, &s.blend);
  glGetIntegerv(GL_STENCIL_TEST, &s.stencil);
  glGetIntegerv(GL_DEPTH_TEST, &s.depth);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  return s;
}
void restore_gl(const SavedGl& s) {
  for (int u = 2; u >= 0; --u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_DEPTH_TEST);
  glStencilMask(0xFF);
  if (s.depth) glEnable(GL_DEPTH_TEST);
  glViewport(s.vp[0], s.vp[1], s.vp[2], s.vp[3]);
  if (s.scissor) glEnable(GL_SCISSOR_TEST);
  if (s.blend) glEnable(GL_BLEND);
  if (s.stencil) glEnable(GL_STENCIL_TEST);
}

// One warp pass of a class buffer and scene under the transforms `m`.
void warp_pass(const ClassBuf& zb, GLuint scene, const float (*m)[12], int width, int rows) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, scene);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, zb.tex);
  glUniform2i(g.wl.zsize, zb.w, zb.h);
  glUniform4fv(g.wl.M, 12, &m[0][0]);
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(width) * GLsizei(rows) * 6);
}

}  // namespace

int rp_resources() {
  if (g.ready) return 1;
  if (g.failed) return 0;
  cold(4);
  g.zprog = build_program_ex(spoiled(kClassVs, 1).c_str(), kClassFs, 0);
  g.wprog = build_program_ex(spoiled(kWarpVs, 2).c_str(), kWarpFs, 0);
  g.rprog = build_program_ex(kResolveVs, spoiled(kResolveFs, 3).c_str(), 0);
  if (!g.zprog || !g.wprog || !g.rprog) {
    for (GLuint* p : {&g.zprog, &g.wprog, &g.rprog})
      if (*p) glDeleteProgram(*p), *p = 0;
    g.failed = 1;
    std::printf("kelvantor: reprojection programs failed to build; frame generation goes back to replay\n");
    if (rp_on_fail) rp_on_fail();
    return 0;
  }
  g.z_size = glGetUniformLocation(g.zprog, "u_size");
  const GLuint w = g.wprog, r = g.rprog;
  g.wl = WarpLoc{glGetUniformLocation(w, "u_src"),  glGetUniformLocation(w, "u_z"),
                 glGetUniformLocation(w, "u_zsize"), glGetUniformLocation(w, "u_zs"),
                 glGetUniformLocation(w, "u_grid"), glGetUniformLocation(w, "u_size"),
                 glGetUniformLocation(w, "u_ox"),   glGetUniformLocation(w, "u_view"),
                 glGetUniformLocation(w, "u_M"),    glGetUniformLocation(w, "u_srcorg"),
                 glGetUniformLocation(w, "u_S"),    glGetUniformLocation(w, "u_dbg"),
                 glGetUniformLocation(w, "u_dbias")};
  g.rl = ResolveLoc{glGetUniformLocation(r, "u_src"),    glGetUniformLocation(r, "u_prev"),
                    glGetUniformLocation(r, "u_z"),      glGetUniformLocation(r, "u_org"),
                    glGetUniformLocation(r, "u_srcorg"), glGetUniformLocation(r, "u_S"),
                    glGetUniformLocation(r, "u_has_prev"), glGetUniformLocation(r, "u_dbg")};
  g.dbg = rp_debug_parse(std::getenv("PSX_RP_DEBUG"));
  g.noprev = rp_noprev_parse(std::getenv("PSX_RP_NOPREV"));
  glGenVertexArrays(1, &g.vao);
  glGenBuffers(1, &g.vbo);
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenVertexArrays(1, &g.evao);
  g.ready = 1;
  return 1;
}

void rp_capture_last_scene(const FgFrameList& newer, int newer_index) {
  if (!s_raster_ok || !s_hr_fbo) return;
  const int slot = g.ls_new ^ 1;
  LastScene& s = g.ls[slot];
  s.li.store(-1, std::memory_order_release);
  const int W = newer.disp_w, x = newer.disp_x;
  const int row0 = std::max(newer.disp_y, 0), row1 = std::min(newer.disp_y + newer.disp_h, 512);
  if (W < 1 || row1 <= row0) return;
  const int S = s_hr_scale, w = W * S, h = (row1 - row0) * S;
  if (!s.fbo || s.w != w || s.h != h) {
    free_scene(&s);
    cold(3);
    s.tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!make_fbo(&s.fbo, s.tex, 0)) {
      free_scene(&s);
      return;
    }
    s.w = w, s.h = h;
  }
  flush_flat_batch_impl();
  flush_tex_batch_impl();
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
  glBlitFramebuffer(x * S, row0 * S, x * S + w, row0 * S + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  s.S = S;
  s.li.store(newer_index, std::memory_order_release);
  g.ls_new = slot;
}

bool rp_has_last_scene(int index) {
  return index >= 0 && (g.ls[0].li.load(std::memory_order_acquire) == index ||
                        g.ls[1].li.load(std::memory_order_acquire) == index);
}

int fg_reproject(const RpFrameIn& in, GLuint target, int x, int row0, int width, int rows, int scale) {
  if (rows <= 0 || width <= 0 || !g.ready || !in.base || !in.fit) return 0;
  const FgFrameList& base = *in.base;
  RpViewProj proj[4];
  rp_view_projections(&base.prims, in.verts, proj);
  RpClassCtx ctx;
  ctx.fit = in.fit, ctx.proj = proj, ctx.largest_area = rp_largest_area(in.fit);
  const SavedGl saved = save_gl();
  auto fall_back = [&]() {
    restore_gl(saved);
    ++g.fallback;
    return 0;
  };

  // Last scenes: the base list's must match the request exactly.
  LastScene* bs = nullptr;
  LastScene* os = nullptr;
  for (LastScene& s : g.ls) {
    const int li = s.li.load(std::memory_order_acquire);
    if (li >= 0 && li == in.base_index) bs = &s;
    if (li >= 0 && in.older && li == in.older_index) os = &s;
  }
  if (!bs || bs->S != scale || bs->w != width * scale || bs->h != rows * scale) return fall_back();
  const bool older_usable = os && os->w == bs->w && os->h == bs->h && os->S == scale;
  const double phase = in.phase;
  const LastScene& first = (phase < 0.5 && older_usable) ? *os : *bs;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, first.fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  glBlitFramebuffer(0, 0, first.w, first.h, x * scale, row0 * scale, x * scale + first.w, row0 * scale + first.h,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

  // The class buffer of the base list, once per flip.
  const int w2 = 2 * width, h2 = 2 * rows;
  const int64_t key = int64_t(width) + 4096 * int64_t(in.flips) + 1024 * int64_t(in.base_index);
  if (!class_target(&g.zb, w2, h2)) return fall_back();
  if (g.zb.key != key) {
    const auto t0 = std::chrono::steady_clock::now();
    g.zb.key = -1;
    try {
      g.needle.assign(base.prims.count, 0);
    } catch (...) {
      return fall_back();
    }
    fg_hud_match(&base.prims, in.older && in.older->valid ? &in.older->prims : nullptr, g.needle.data(), 24.0f);
    ctx.pzs = g.pzs_last = rp_pz_scale(&base.prims);
    if (!rp_build_base(&g.v, ctx, base, in.verts, g.needle.data(), in.older, in.margin)) return fall_back();
    draw_class(&g.zb);
    g.zb.key = key;
    g.t_z = ms_since(t0);
  }

  // The older frame's class buffer.
  bool have_older = false;
  if (in.older && phase < 0.999 && older_usable && in.older->valid && in.older->wide_off == base.wide_off) {
    const int64_t key2 = int64_t(in.older_index) + 8 * key + 1;
    if (g.zb2.key == key2 && g.zb2.w == w2 && g.zb2.h == h2) {
      have_older = true;
    } else {
      g.zb2.key = -1;
      const auto t0 = std::chrono::steady_clock::now();
      if (build_older(ctx, in, w2, h2)) {
        g.zb2.key = key2;
        have_older = true;
      }
      g.t_z += ms_since(t0);
    }
  }

  // Transforms: rows of (3 x 3 | offset) per view.
  float mb[4][12] = {}, mo[4][12] = {};
  for (int k = 0; k < 4; ++k) mb[k][0] = mb[k][5] = mb[k][10] = mo[k][0] = mo[k][5] = mo[k][10] = 1;
  auto put = [](float (&dst)[12], const float m[9], const float off[3]) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) dst[4 * r + c] = m[3 * r + c];
      dst[4 * r + 3] = off[r];
    }
  };
  for (int k = 0; k < in.fit->view_count && k < 4; ++k) {
    float m[9], off[3];
    if (fg_view_affine(in.fit, k, m, off, phase)) put(mb[k], m, off);
    if (have_older && fg_view_affine_older(in.fit, k, m, off, phase)) put(mo[k], m, off);
  }
  if (have_older) ++g.older_frames;
  float views[16];
  for (int k = 0; k < 4; ++k) {
    const bool finite = std::isfinite(proj[k].cx) && std::isfinite(proj[k].cy) && std::isfinite(proj[k].h);
    views[4 * k] = finite ? proj[k].cx : 0;
    views[4 * k + 1] = finite ? proj[k].cy : 0;
    // A view without a usable projection makes its cells bad (infinite
    // positions fail the warp's finiteness test).
    views[4 * k + 2] = finite && proj[k].known != 0 ? proj[k].h : 0;
    views[4 * k + 3] = finite ? proj[k].known : 0;
  }

  // Warp.
  const auto t0 = std::chrono::steady_clock::now();
  const bool early = phase < 0.5 && have_older;
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(x * scale, row0 * scale, width * scale, rows * scale);
  glScissor(x * scale, row0 * scale, width * scale, rows * scale);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_STENCIL_TEST);
  glUseProgram(g.wprog);
  glUniform1i(g.wl.src, 0);
  glUniform1i(g.wl.z, 1);
  glUniform1i(g.wl.zs, 2);
  glUniform2i(g.wl.grid, width + 1, rows + 1);
  glUniform2f(g.wl.size, float(width), float(rows));
  glUniform2f(g.wl.ox, in.margin, 0);
  glUniform4fv(g.wl.view, 4, views);
  glUniform2f(g.wl.srcorg, 0, 0);
  glUniform1i(g.wl.S, scale);
  glUniform1i(g.wl.dbg, g.dbg);
  glUniform1f(g.wl.dbias, 0);
  glBindVertexArray(g.evao);
  if (!(phase <= 0.001 && have_older)) {
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (early)
      warp_pass(g.zb2, os->tex, mo, width, rows);
    else
      warp_pass(g.zb, bs->tex, mb, width, rows);
  }
  if (phase > 0.001 && have_older) {
    glClear(GL_DEPTH_BUFFER_BIT);
    glStencilFunc(GL_EQUAL, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    if (early)
      warp_pass(g.zb, bs->tex, mb, width, rows);
    else
      warp_pass(g.zb2, os->tex, mo, width, rows);
  }

  // Resolve: flat pixels from the source, needles from the previous picture.
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glUseProgram(g.rprog);
  const ClassBuf& rz = early ? g.zb2 : g.zb;
  const LastScene& src = early ? *os : *bs;
  const LastScene& prev = older_usable ? *os : *bs;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src.tex);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, rz.tex);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, prev.tex);
  glUniform1i(g.rl.src, 0);
  glUniform1i(g.rl.z, 1);
  glUniform1i(g.rl.prev, 2);
  glUniform2f(g.rl.org, float(x * scale), float(row0 * scale));
  glUniform2f(g.rl.srcorg, 0, 0);
  glUniform1i(g.rl.S, scale);
  glUniform1i(g.rl.has_prev, (!early && older_usable && !g.noprev) ? 1 : 0);
  glUniform1i(g.rl.dbg, g.dbg);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  g.t_w = ms_since(t0);
  restore_gl(saved);
  ++g.frames;
  return 1;
}

void rp_free() {
  for (GLuint* p : {&g.zprog, &g.wprog, &g.rprog})
    if (*p) glDeleteProgram(*p), *p = 0;
  if (g.vao) glDeleteVertexArrays(1, &g.vao);
  if (g.evao) glDeleteVertexArrays(1, &g.evao);
  if (g.vbo) glDeleteBuffers(1, &g.vbo);
  g.vao = g.evao = g.vbo = 0;
  free_class(&g.zb);
  free_class(&g.zb2);
  free_scene(&g.ls[0]);
  free_scene(&g.ls[1]);
  g.ls_new = 1;
  rp_verts_free(&g.v);
  rp_keys_free(&g.vm);
  std::vector<uint8_t>().swap(g.needle);
  g.ready = 0;
  g.failed = 0;
}

void rp_forget_objects() {
  g.zprog = g.wprog = g.rprog = 0;
  g.vao = g.evao = g.vbo = 0;
  g.zb = ClassBuf{};
  g.zb2 = ClassBuf{};
  for (LastScene& s : g.ls) {
    s.fbo = s.tex = 0;
    s.w = s.h = s.S = 0;
    s.li.store(-1, std::memory_order_release);
  }
  rp_free();
}

RpCounters rp_counters() {
  return RpCounters{g.frames, g.fallback, g.older_frames, g.zn, g.class_passes, g.pzs_last, g.t_z, g.t_w};
}

void rp_test_spoil_program(int which) { g.spoil = which; }
void rp_test_fail_class_target(int on) { g.fail_class = on; }

int rp_test_object_count() {
  int n = 0;
  for (GLuint o : {g.zprog, g.wprog, g.rprog, g.vao, g.evao, g.vbo, g.zb.tex, g.zb.fbo, g.zb.rb, g.zb2.tex,
                   g.zb2.fbo, g.zb2.rb, g.ls[0].fbo, g.ls[0].tex, g.ls[1].fbo, g.ls[1].tex})
    n += o != 0;
  return n;
}

}  // namespace glr
