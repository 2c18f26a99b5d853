// OpenGL context, built-in programs and VRAM surfaces of the renderer: made
// when a game boots on a window, released when it ends.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framegen/openxr_layer.h"
#include "render_gl/gl_openxr.h"
#include "render_gl/gl_wide.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_fg_reproject.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_programs.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_scale.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"

namespace glr {

SDL_Window* s_win = nullptr;
SDL_GLContextState* s_ctx = nullptr;
bool s_raster_ok = false;
int s_vendor_nvidia = 0;
int s_swap_interval = 1;
int s_req_scale = 1;
int s_hr_scale = 1;
int s_out_scale = 1;
int s_hr_alloc = 1;
int s_gl_max_dim = 0;
uint64_t s_vram_budget = 2048ull << 20;
int s_scale_clamp_reason = 0;
int s_scale_alloc_retries = 0;
float s_shift_hr = 0.5f - 1.0f / 64.0f;
uint8_t* s_conv = nullptr;
uint16_t* s_vram = nullptr;

GLuint s_up_tex = 0, s_raw_tex = 0, s_raw_fbo = 0, s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0, s_scratch_tex = 0,
       s_scratch_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0;

GLuint s_tex_prog_filt = 0;
TexProgramLocs s_tex_locs[2];
GLuint s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0, s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
GLint s_geo_uBcls = -1, s_geo_uBadd = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1,
      s_geo_uXcenter = -1, s_geo_uShift = -1, s_geo_uZbias = -1;
GLint s_uVram = -1, s_uPalette = -1, s_uSemipass = -1, s_uSemimode = -1, s_uMaskset = -1, s_uAniso = -1,
      s_uHdTexture = -1, s_tex_uBcls = -1, s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1,
      s_tex_uXcenter = -1, s_tex_uShift = -1, s_tex_uZbias = -1;
GLint s_uBlitSrc = -1, s_uBlitPass = -1, s_uBlitMaskset = -1, s_uBlitSrcDiv = -1, s_uBlitSrcOff = -1;
GLint s_uPackHr = -1, s_uPackScale = -1, s_uStencilSrc = -1, s_uStencilOff = -1;
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0, s_empty_vao = 0;

namespace {

uint64_t s_test_fail_alloc = 0;
std::string s_test_hidden_entry;

const char* gl_text(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "?";
}

void* lookup(const char* name) {
  if (!s_test_hidden_entry.empty() && s_test_hidden_entry == name) return nullptr;
  return reinterpret_cast<void*>(SDL_GL_GetProcAddress(name));
}

void drain_errors() {
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

GLuint compile(GLenum kind, const char* src) {
  const GLuint sh = glCreateShader(kind);
  glShaderSource(sh, 1, &src, nullptr);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {0};
    glGetShaderInfoLog(sh, sizeof log, nullptr, log);
    std::printf("kelvantor: GL shader compile failed: %s\n", log);
    glDeleteShader(sh);
    return 0;
  }
  return sh;
}

void delete_surfaces_hr() {
  if (s_hr_fbo) glDeleteFramebuffers(1, &s_hr_fbo);
  if (s_scratch_fbo) glDeleteFramebuffers(1, &s_scratch_fbo);
  if (s_hr_rb) glDeleteRenderbuffers(1, &s_hr_rb);
  GLuint t[2] = {s_hr_tex, s_scratch_tex};
  glDeleteTextures(2, t);
  s_hr_fbo = s_scratch_fbo = s_hr_rb = s_hr_tex = s_scratch_tex = 0;
  s_scratch_w = s_scratch_h = 0;
}

// One attempt at the internal surface and its scratch at scale `s`.
bool alloc_hr(int s) {
  if (!hr_alloc_surface(s, &s_hr_tex, &s_hr_rb, &s_hr_fbo)) return false;
  s_scratch_w = s < 3 ? 1024 * s : 2048;
  s_scratch_h = s < 3 ? 512 * s : std::min(512 * s, 2048);
  s_scratch_tex = make_tex(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
  if (!make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return false;
  return glGetError() == GL_NO_ERROR;
}

GLint loc(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

void lookup_uniforms() {
  s_geo_uBcls = loc(s_geo_prog, "u_bcls");
  s_geo_uBadd = loc(s_geo_prog, "u_badd");
  s_geo_uXoff = loc(s_geo_prog, "u_xoff");
  s_geo_uXhalf = loc(s_geo_prog, "u_xhalf");
  s_geo_uXscale = loc(s_geo_prog, "u_xscale");
  s_geo_uXcenter = loc(s_geo_prog, "u_xcenter");
  s_geo_uShift = loc(s_geo_prog, "u_shift");
  s_geo_uZbias = loc(s_geo_prog, "u_zbias");
  s_uVram = loc(s_tex_prog, "u_vram");
  s_uPalette = loc(s_tex_prog, "u_palette");
  s_uSemipass = loc(s_tex_prog, "u_semipass");
  s_uSemimode = loc(s_tex_prog, "u_semimode");
  s_uMaskset = loc(s_tex_prog, "u_maskset");
  s_uAniso = loc(s_tex_prog, "u_aniso");
  s_uHdTexture = loc(s_tex_prog, "u_hd_texture");
  s_tex_uBcls = loc(s_tex_prog, "u_bcls");
  s_tex_uXoff = loc(s_tex_prog, "u_xoff");
  s_tex_uXhalf = loc(s_tex_prog, "u_xhalf");
  s_tex_uXscale = loc(s_tex_prog, "u_xscale");
  s_tex_uXcenter = loc(s_tex_prog, "u_xcenter");
  s_tex_uShift = loc(s_tex_prog, "u_shift");
  s_tex_uZbias = loc(s_tex_prog, "u_zbias");
  s_uBlitSrc = loc(s_blit_prog, "u_src");
  s_uBlitPass = loc(s_blit_prog, "u_stp_pass");
  s_uBlitMaskset = loc(s_blit_prog, "u_maskset");
  s_uBlitSrcDiv = loc(s_blit_prog, "u_src_div");
  s_uBlitSrcOff = loc(s_blit_prog, "u_src_off");
  s_uPackHr = loc(s_pack_prog, "u_hr");
  s_uPackScale = loc(s_pack_prog, "u_scale");
  s_uStencilSrc = loc(s_stencil_prog, "u_src");
  s_uStencilOff = loc(s_stencil_prog, "u_off");
  const GLuint tex_progs[2] = {s_tex_prog, s_tex_prog_filt};
  for (int i = 0; i < 2; ++i) {
    s_tex_locs[i].semipass = loc(tex_progs[i], "u_semipass");
    s_tex_locs[i].semimode = loc(tex_progs[i], "u_semimode");
    s_tex_locs[i].maskset = loc(tex_progs[i], "u_maskset");
    s_tex_locs[i].bcls = loc(tex_progs[i], "u_bcls");
  }
}

void canonical_uniforms(GLuint prog, GLint xs, GLint xc, GLint sh, GLint xo, GLint xh);

// Sampler units, anisotropy and the canonical placement of a textured
// program variant.
void setup_tex_program(GLuint p) {
  glUseProgram(p);
  glUniform1i(loc(p, "u_aniso"), s_tex_aniso);
  glUniform1i(loc(p, "u_vram"), 0);
  glUniform1i(loc(p, "u_palette"), 1);
  glUniform1i(loc(p, "u_hd_texture"), 2);
  canonical_uniforms(p, loc(p, "u_xscale"), loc(p, "u_xcenter"), loc(p, "u_shift"), loc(p, "u_xoff"),
                     loc(p, "u_xhalf"));
}

// The source with one preprocessor definition after its version line.
std::string with_define(const char* src, const char* def) {
  std::string s(src);
  const size_t eol = s.find('\n');
  s.insert(eol == std::string::npos ? s.size() : eol + 1, std::string("#define ") + def + "\n");
  return s;
}

void canonical_uniforms(GLuint prog, GLint xs, GLint xc, GLint sh, GLint xo, GLint xh) {
  glUseProgram(prog);
  glUniform1f(xs, 1.0f);
  glUniform1f(xc, 0.0f);
  glUniform1f(sh, s_shift_hr);
  glUniform1f(xo, 0.0f);
  glUniform1f(xh, 512.0f);
}

void attrib(GLuint index, int count, int stride, int offset) {
  glEnableVertexAttribArray(index);
  glVertexAttribPointer(index, count, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(intptr_t(offset)));
}

void make_vertex_arrays() {
  glGenVertexArrays(1, &s_geo_vao);
  glGenBuffers(1, &s_geo_vbo);
  glBindVertexArray(s_geo_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
  attrib(0, 2, 24, 0);
  attrib(1, 4, 24, 8);
  glGenVertexArrays(1, &s_tex_vao);
  glGenBuffers(1, &s_tex_vbo);
  glBindVertexArray(s_tex_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  const int layout[14][2] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48},  {1, 52},
                             {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
  for (int i = 0; i < 14; ++i) attrib(GLuint(i), layout[i][0], 108, layout[i][1]);
  glGenVertexArrays(1, &s_blit_vao);
  glGenBuffers(1, &s_blit_vbo);
  glBindVertexArray(s_blit_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  attrib(0, 2, 8, 0);
  glGenVertexArrays(1, &s_empty_vao);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void pipeline_failed() {
  std::printf("kelvantor: GL pipeline init failed — falling back to software renderer\n");
  if (s_ctx) SDL_GL_DestroyContext(s_ctx);
  s_ctx = nullptr;
  s_raster_ok = false;
  std::free(s_conv);
  s_conv = nullptr;
  gl_api_clear();
}

}  // namespace

GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
  return build_program_gs(vs, nullptr, fs, dual_source);
}

GLuint build_program_gs(const char* vs, const char* gs, const char* fs, int dual_source) {
  const GLuint v = compile(GL_VERTEX_SHADER, vs);
  const GLuint g = gs ? compile(GL_GEOMETRY_SHADER, gs) : 0;
  const GLuint f = compile(GL_FRAGMENT_SHADER, fs);
  if (!v || !f || (gs && !g)) {
    if (v) glDeleteShader(v);
    if (g) glDeleteShader(g);
    if (f) glDeleteShader(f);
    return 0;
  }
  const GLuint p = glCreateProgram();
  glAttachShader(p, v);
  if (g) glAttachShader(p, g);
  glAttachShader(p, f);
  if (dual_source) {
    glBindFragDataLocationIndexed(p, 0, 0, "frag");
    glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
  }
  glLinkProgram(p);
  glDeleteShader(v);
  if (g) glDeleteShader(g);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {0};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    std::printf("kelvantor: GL program link failed: %s\n", log);
    if (glDeleteProgram) glDeleteProgram(p);
    return 0;
  }
  return p;
}

bool hr_scale_refused(int s) { return s < 1 || s > 63 || (s_test_fail_alloc & (1ull << s)); }

bool hr_alloc_surface(int s, GLuint* tex, GLuint* rb, GLuint* fbo) {
  *tex = *rb = *fbo = 0;
  if (hr_scale_refused(s)) return false;
  return alloc_colour_depth(1024 * s, 512 * s, tex, rb, fbo);
}

bool alloc_colour_depth(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo) {
  drain_errors();
  *tex = *rb = *fbo = 0;
  *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
  glGenRenderbuffers(1, rb);
  glBindRenderbuffer(GL_RENDERBUFFER, *rb);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  const bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb) && glGetError() == GL_NO_ERROR;
  if (!ok) {
    // The names made so far go with the failed attempt.
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*rb) glDeleteRenderbuffers(1, rb);
    if (*tex) glDeleteTextures(1, tex);
    *tex = *rb = *fbo = 0;
  }
  return ok;
}

GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, format, type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

bool make_fbo(GLuint* fbo, GLuint tex, GLuint rb) {
  glGenFramebuffers(1, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  if (rb) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("kelvantor: GL FBO incomplete (0x%X)\n", status);
    return false;
  }
  return true;
}

bool stage_tex_grow(GLuint tex, int* w, int* h, int need_w, int need_h, const char* what, bool* logged) {
  if (*w >= need_w && *h >= need_h) return true;
  const int nw = std::max(*w, need_w), nh = std::max(*h, need_h);
  auto refuse = [&]() {
    if (!*logged) {
      *logged = true;
      std::printf("kelvantor: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", what, need_w, need_h,
                  s_gl_max_dim, *w, *h);
    }
    return false;
  };
  if (nw <= 0 || nh <= 0 || (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim))) return refuse();
  drain_errors();
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  if (glGetError() != GL_NO_ERROR) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return refuse();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  *w = nw;
  *h = nh;
  return true;
}

}  // namespace glr

using namespace glr;

void gl_renderer_test_fail_alloc(uint64_t scale_bits) { s_test_fail_alloc = scale_bits; }
void gl_renderer_test_hide_entry(const char* name) { s_test_hidden_entry = name ? name : ""; }

extern "C" {

const GrBackend* gl_backend_get(void) { return s_rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }

int gl_renderer_pipeline_ready(void) { return s_raster_ok ? 1 : 0; }

void gl_renderer_request_attributes(void) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
}

bool gl_renderer_init_context(SDL_Window* window) {
  s_win = window;
  gl_renderer_request_attributes();
  s_ctx = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!s_ctx) {
    std::printf("kelvantor: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
    return false;
  }
  if (!SDL_GL_MakeCurrent(window, s_ctx)) {
    std::printf("kelvantor: MakeCurrent failed (%s)\n", SDL_GetError());
    SDL_GL_DestroyContext(s_ctx);
    s_ctx = nullptr;
    return false;
  }
  if (!SDL_GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) {
    SDL_GL_SetSwapInterval(1);
    s_swap_interval = 1;
  }
  const char* missing = nullptr;
  if (!gl_api_load(&lookup, &missing)) {
    std::printf("kelvantor: GL entry point %s missing\n", missing ? missing : "?");
    pipeline_failed();
    return false;
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  std::printf("kelvantor: OpenGL context created (%s; %s)\n", gl_text(GL_VERSION), gl_text(GL_RENDERER));
  s_vendor_nvidia = std::strstr(gl_text(GL_VENDOR), "NVIDIA") ? 1 : 0;

  // Limits and the scale.
  GLint t = 0, r = 0, vp[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &t);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &r);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
  drain_errors();
  s_gl_max_dim = gl_scale_max_dim(t, r, vp[0], vp[1], std::getenv("PSX_GL_MAX_DIM"));
  s_vram_budget = gl_scale_budget(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
  const GlScaleChoice choice =
      gl_scale_choose(s_req_scale, s_gl_max_dim, s_vram_budget, std::getenv("PSX_GL_HIRES_WINDOW"));
  s_hiw = choice.window_wanted;
  if (s_hiw) {
    s_out_scale = choice.window_scale;
    s_hr_scale = 1;
    s_scale_clamp_reason = choice.window_scale < s_req_scale ? 1 : 0;
  } else {
    s_hr_scale = s_out_scale = choice.full_scale;
    s_scale_clamp_reason = choice.clamp_bits;
  }
  s_shift_hi = 0.5f / float(std::max(s_out_scale, 1)) - 1.0f / 64.0f;
  if (!choice.message.empty()) std::fputs(choice.message.c_str(), stdout);

  s_scale_alloc_retries = 0;
  s_geo_prog = build_program_ex(kGeoVs, kGeoFs, 0);
  s_tex_prog = build_program_ex(kTexVs, kTexFs, 1);
  s_tex_prog_filt = build_program_ex(with_define(kTexVs, "KV_FILTERS 1").c_str(),
                                     with_define(kTexFs, "KV_FILTERS 1").c_str(), 1);
  s_blit_prog = build_program_ex(kBlitVs, kBlitFs, 0);
  s_blit_hi_prog = build_program_ex(kBlitHiVs, kBlitFs, 0);
  s_pack_prog = build_program_ex(kFullVs, kPackFs, 0);
  s_stencil_prog = build_program_ex(kFullVs, kStencilFs, 0);
  s_present_prog = build_program_ex(kPresentVs, kPresentFs, 0);
  s_conv = static_cast<uint8_t*>(std::malloc(1024 * 512 * 4));
  if (!s_geo_prog || !s_tex_prog || !s_tex_prog_filt || !s_blit_prog || !s_blit_hi_prog || !s_pack_prog || !s_stencil_prog || !s_present_prog || !s_conv) {
    pipeline_failed();
    return false;
  }
  s_up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  s_raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  {
    const uint32_t zero = 0;
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
  }
  for (;;) {
    const int s = s_hr_scale;
    if (alloc_hr(s)) break;
    delete_surfaces_hr();
    if (s < 2) {
      pipeline_failed();
      return false;
    }
    std::printf("kelvantor: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s, s,
                s - 1);
    s_hr_scale = s_out_scale = s - 1;
    s_hiw = false;
    ++s_scale_alloc_retries;
  }
  s_hr_alloc = s_hr_scale;
  s_shift_hr = 0.5f / float(s_hr_scale) - 1.0f / 64.0f;
  s_shift_hi = 0.5f / float(std::max(s_out_scale, 1)) - 1.0f / 64.0f;  // after a retry at a lower scale
  if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) {
    pipeline_failed();
    return false;
  }
  lookup_uniforms();
  present_program_locate();
  setup_tex_program(s_tex_prog);
  setup_tex_program(s_tex_prog_filt);
  canonical_uniforms(s_geo_prog, s_geo_uXscale, s_geo_uXcenter, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf);
  glUseProgram(s_blit_prog);
  glUniform1f(loc(s_blit_prog, "u_shift"), s_shift_hr);
  glUseProgram(0);
  accurate_apply_uniforms();
  dither_apply_uniforms();
  skip_field_apply_uniforms();
  make_vertex_arrays();

  glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  batches_reset();
  coherence_reset();
  s_raster_ok = true;
  if (s_cpu_auth_dual)
    std::printf("kelvantor: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                "readback)\n",
                s_out_scale, s_hiw ? " windowed" : "");
  else
    std::printf("kelvantor: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                s_out_scale, s_hiw ? " windowed" : "");
  std::printf("kelvantor: GL textured batching = %s\n", gl_batch_policy_name());
  gl_renderer_pass_register();
  return true;
}

void gl_renderer_shutdown(void) {
  gl_renderer_render_thread_stop();
  psx_openxr_shutdown();
  gl_renderer_pass_withdraw();
  gl_renderer_clear_hd_texture_cache();
  gpu_fmv_hd_shutdown();
  gl_renderer_forget_texture_bank_range(1, 65535);
  if (s_ctx) {
    if (s_win) SDL_GL_MakeCurrent(s_win, s_ctx);
    ensure_cpu();
    hiw_free_all();
    if (s_raw_pbo) glDeleteBuffers(1, &s_raw_pbo);
    s_raw_pbo = 0;
    SDL_GL_DestroyContext(s_ctx);
    s_ctx = nullptr;
  }
  std::free(s_conv);
  s_conv = nullptr;
  s_raster_ok = false;
  s_depth24_skip_up = 0;
  s_d24_skip_fb.clear();
  batches_reset();
  // Object names belonged to the context.
  s_up_tex = s_raw_tex = s_raw_fbo = s_hr_tex = s_hr_rb = s_hr_fbo = s_scratch_tex = s_scratch_fbo = 0;
  s_scratch_w = s_scratch_h = 0;
  s_geo_prog = s_tex_prog = s_tex_prog_filt = s_blit_prog = s_blit_hi_prog = s_pack_prog = s_stencil_prog = 0;
  s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = 0;
  present_forget_objects();
  xr_forget_objects();
  postfx_forget_objects();
  interp_forget_objects();
  pass_forget_objects();
  gl_rth_forget_objects();
  dyn_forget_objects();
  wide_forget_objects();
  hiw_forget_objects();
  rp_forget_objects();
  s_win = nullptr;
  gl_api_clear();
}

int gl_renderer_scale_info(GlScaleInfo* out) {
  if (!out) return 0;
  gl_rth_acquire("scale_info");
  std::memset(out, 0, sizeof *out);
  out->req_scale = s_req_scale;
  out->out_scale = s_raster_ok ? s_out_scale : 0;
  out->gl_max_scale = gl_scale_max(s_gl_max_dim, s_vram_budget);
  out->gl_max_dim = s_gl_max_dim;
  out->gl_clamp_reason = s_scale_clamp_reason;
  out->gl_alloc_retries = s_scale_alloc_retries;
  out->gl_budget_mib = int32_t(s_vram_budget >> 20);
  out->fbo_w = s_raster_ok ? 1024 * s_hr_alloc : 0;
  out->fbo_h = s_raster_ok ? 512 * s_hr_alloc : 0;
  if (s_ctx && s_win) SDL_GetWindowSizeInPixels(s_win, &out->pixel_w, &out->pixel_h);
  out->hr_scale = s_raster_ok ? s_hr_scale : 0;
  out->windowed = (s_raster_ok && s_hiw) ? 1 : 0;
  if (s_raster_ok && s_hiw && s_hiw_n > 0) {
    const HiwTile* t = &s_hiw_t[0];
    for (int i = 0; i < s_hiw_n; ++i)
      if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_last_x1 <= s_hiw_t[i].x1) {
        t = &s_hiw_t[i];
        break;
      }
    const int s = std::max(s_out_scale, 1);
    out->hires_window_x = t->x0;
    out->hires_window_w = t->x1 - t->x0;
    out->hires_fbo_w = (t->x1 - t->x0) * s;
    out->hires_fbo_h = 512 * s;
    out->hires_window_tiles = s_hiw_n;
    out->hires_window_mib = int32_t(hiw_bytes() >> 20);
  }
  out->hires_window_grows = s_hiw_grows;
  out->alloc_scale = s_alloc_scale;
  return s_raster_ok ? 1 : 0;
}

int gl_renderer_vendor_is_nvidia(void) { return s_vendor_nvidia; }

}  // extern "C"
