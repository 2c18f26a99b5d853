// The colour copy of the OpenXR bridge (render_gl/gl_openxr.h).
#include "render_gl/gl_openxr.h"

#include "render_gl/gl_internal.h"

namespace glr {
namespace {

GLuint s_xr_color_prog = 0;
GLint s_loc_tex = -1, s_loc_uv_rect = -1, s_loc_gamma = -1, s_loc_linear = -1;

constexpr const char* kColorVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, p);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr const char* kColorFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec4 c = texture(u_tex, v_uv);
  if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  if (u_linear != 0) {
    vec3 lo = c.rgb / 12.92;
    vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
    c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
  }
  o_color = c;
}
)";

bool color_program() {
  if (s_xr_color_prog) return true;
  s_xr_color_prog = build_program_ex(kColorVs, kColorFs, 0);
  if (!s_xr_color_prog) return false;
  s_loc_tex = glGetUniformLocation(s_xr_color_prog, "u_tex");
  s_loc_uv_rect = glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
  s_loc_gamma = glGetUniformLocation(s_xr_color_prog, "u_gamma");
  s_loc_linear = glGetUniformLocation(s_xr_color_prog, "u_linear");
  return true;
}

}  // namespace

void xr_forget_objects() {
  s_xr_color_prog = 0;
  s_loc_tex = s_loc_uv_rect = s_loc_gamma = s_loc_linear = -1;
}

}  // namespace glr

extern "C" int openxr_color_draw(GLuint source, int w, int h, int flip, int to_linear, float gamma) {
  using namespace glr;
  if (!s_empty_vao || !color_program()) return 0;
  GLint prog = 0, vao = 0, active = 0, bound = 0, viewport[4] = {};
  GLint blend = 0, depth = 0, stencil = 0, cull = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_BLEND, &blend);
  glGetIntegerv(GL_DEPTH_TEST, &depth);
  glGetIntegerv(GL_STENCIL_TEST, &stencil);
  glGetIntegerv(GL_CULL_FACE, &cull);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, source);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glViewport(0, 0, w, h);

  glUseProgram(s_xr_color_prog);
  glUniform1i(s_loc_tex, 0);
  if (flip) glUniform4f(s_loc_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  else glUniform4f(s_loc_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
  glUniform1f(s_loc_gamma, gamma);
  glUniform1i(s_loc_linear, to_linear ? 1 : 0);
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  glBindVertexArray(GLuint(vao));
  glUseProgram(GLuint(prog));
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  glActiveTexture(GLenum(active));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  if (blend) glEnable(GL_BLEND);
  if (depth) glEnable(GL_DEPTH_TEST);
  if (stencil) glEnable(GL_STENCIL_TEST);
  if (cull) glEnable(GL_CULL_FACE);
  return 1;
}
