// Switches and small caches that shape textured drawing: texture banks, the
// cache of replacement textures on the GPU, level of detail, accurate
// blending, dithering, the precise-triangle switches and primitive counters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/services.h"
#include "mods/mod_texture_banks.h"
#include "render_gl/gl_hd_cache.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_precise.h"
#include "render_gl/gl_renderer.h"

namespace glr {

int s_tex_lod = 0, s_tex_aniso = 1, s_accurate_blend = 1, s_dither_mode = 1;
uint64_t s_scene_prims = 0, s_scene_prims_tex = 0;
uint32_t s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;

int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0;
float s_pgxp_depth_threshold = 4096.0f;

namespace {

std::unordered_map<int, uint32_t> s_bank_tex;  // bank id -> GL texture

int s_pgxp_render_wanted = 0;

// Loads an int uniform into both drawing programs, keeping the bound program.
void both_programs(const char* name, int value) {
  GLint prev = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
  for (GLuint p : {s_geo_prog, s_tex_prog, s_tex_prog_filt}) {
    if (!p) continue;
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, name), value);
  }
  glUseProgram(GLuint(prev));
}

void recompute_wanted() {
  // Bloom classification needs the precise-triangle depth codes too.
  s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bloom_on_bcls) ? 1 : 0;
}

}  // namespace

void pgxp_render_wanted_refresh() { recompute_wanted(); }

void accurate_apply_uniforms() {
  if (s_ctx) both_programs("u_accurate", s_accurate_blend);
}
void dither_apply_uniforms() {
  if (s_ctx) both_programs("u_dither", s_dither_mode);
}
void skip_field_apply_uniforms() {
  if (s_ctx) both_programs("u_skip_field", s_skip_field);
}

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_texture_banks_supported(void) {
  return (s_raster_ok && !s_hd_native_authority &&
          (!s_cpu_auth_dual || (psx_svc_netplay_active() && psx_mod_netplay_requires_texture_banks())))
             ? 1
             : 0;
}

int gl_renderer_select_texture_bank(int id) {
  s_selected_bank_live_clut = 0;
  id &= 0xFFFF;
  if (id == 0) {
    s_selected_bank_tex = 0;
    return 1;
  }
  if (!gl_renderer_texture_banks_supported()) return 0;
  auto it = s_bank_tex.find(id);
  if (it == s_bank_tex.end()) {
    int w = 0, h = 0;
    const uint16_t* px = mod_texture_bank_pixels(id, &w, &h);
    if (!px || w <= 0 || h <= 0 || w > 1024 || h > 512) return 0;
    while (glGetError() != GL_NO_ERROR) {}
    const GLuint tex = make_tex(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &tex);
      return 0;
    }
    it = s_bank_tex.emplace(id, tex).first;
  }
  s_selected_bank_tex = it->second;
  return 1;
}

int gl_renderer_select_texture_bank_live_clut(int id) {
  const int ok = gl_renderer_select_texture_bank(id);
  if (ok) s_selected_bank_live_clut = (id & 0xFFFF) != 0 ? 1 : 0;
  return ok;
}

void gl_renderer_forget_texture_bank_range(int first, int count) {
  if (first == 0 || count == 0 || count < 0 || count > 65536 - (first & 0xFFFF)) return;
  if (s_ctx) break_and_flush(80);
  for (int id = first; id < first + count; ++id) {
    auto it = s_bank_tex.find(id);
    if (it == s_bank_tex.end()) continue;
    if (it->second == s_selected_bank_tex) {
      s_selected_bank_tex = 0;
      s_selected_bank_live_clut = 0;
    }
    if (s_ctx) glDeleteTextures(1, &it->second);
    s_bank_tex.erase(it);
  }
}

void gl_renderer_clear_hd_texture_cache(void) {
  if (s_ctx) break_and_flush(81);
  hd_gl_cache_clear(s_ctx != nullptr);
}

int gl_renderer_hd_texture_cached(uint64_t a, uint64_t b, int* w, int* h) { return hd_gl_cache_lookup(a, b, w, h); }

void gl_renderer_set_texture_lod(int on, int aniso) {
  aniso = aniso < 2 ? 1 : std::min(aniso, 16);
  if (!s_ctx) {
    s_tex_lod = on ? 1 : 0;
    s_tex_aniso = aniso;
    return;
  }
  break_and_flush(82);
  s_tex_lod = on ? 1 : 0;
  s_tex_aniso = aniso;
  GLint prev = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
  for (GLuint p : {s_tex_prog, s_tex_prog_filt}) {
    if (!p) continue;
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, "u_aniso"), s_tex_aniso);
  }
  glUseProgram(GLuint(prev));
}

int gl_renderer_texture_lod(void) { return s_tex_lod; }
int gl_renderer_anisotropy(void) { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
  if (s_ctx) break_and_flush(83);
  s_accurate_blend = on ? 1 : 0;
  accurate_apply_uniforms();
}

int gl_renderer_accurate_blending(void) { return s_accurate_blend; }

void gl_renderer_set_dithering(int mode) {
  if (mode != 1 && mode != 2) mode = 0;
  if (mode == s_dither_mode) return;
  if (s_ctx) break_and_flush(84);
  s_dither_mode = mode;
  dither_apply_uniforms();
}

int gl_renderer_dithering(void) { return s_dither_mode; }

uint64_t gl_renderer_perf_prim_split(double* share) {
  if (share) *share = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
  return s_scene_prims;
}

void gl_renderer_scene_prim_counts(uint64_t* total, uint64_t* textured) {
  if (total) *total = s_scene_prims;
  if (textured) *textured = s_scene_prims_tex;
}

int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted; }
int gl_renderer_set_pgxp_depth(int on) {
  s_pgxp_depth = on ? 1 : 0;
  s_pz_valid = 0;
  depth_note_reason(0);
  recompute_wanted();
  return s_pgxp_render_wanted;
}
int gl_renderer_get_pgxp_depth(void) { return s_pgxp_depth; }
int gl_renderer_set_pgxp_color_perspective(int on) {
  s_pgxp_cpersp = on ? 1 : 0;
  recompute_wanted();
  return s_pgxp_render_wanted;
}
int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp; }
int gl_renderer_set_pgxp_seam(int mode) {
  s_pgxp_seam = std::clamp(mode, 0, 2);
  recompute_wanted();
  return s_pgxp_seam;
}
int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }
void gl_renderer_set_pgxp_depth_threshold(float t) { s_pgxp_depth_threshold = t; }

}  // extern "C"
