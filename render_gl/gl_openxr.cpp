// The colour copy of the OpenXR bridge (render_gl/gl_openxr.h).
#include "render_gl/gl_openxr.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "framegen/openxr_bridge.h"
#include "framegen/openxr_layer.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_stereo.h"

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

// Surfaces drawn into an eye: a position (clip space, homogeneous) and a
// texture corner per vertex; the picture's rows run downwards from GL row
// 0, so the vertex stage turns y over.
GLuint s_xr_surface_prog = 0, s_xr_surface_vao = 0, s_xr_surface_vbo = 0;
GLuint s_xr_surface_tex[2] = {};
GLint s_loc_surface_tex = -1;
// The presented rectangle, copied for the native quad's colour draw.
GLuint s_xr_native_tex = 0, s_xr_native_fbo = 0;
int s_xr_native_w = 0, s_xr_native_h = 0;

constexpr const char* kSurfaceVs = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
}
)";

constexpr const char* kSurfaceFs = R"(#version 330 core
uniform sampler2D u_tex;
in vec2 v_uv;
out vec4 o_color;
void main() { o_color = texture(u_tex, v_uv); }
)";

bool surface_program() {
  if (s_xr_surface_prog) return true;
  s_xr_surface_prog = build_program_ex(kSurfaceVs, kSurfaceFs, 0);
  if (!s_xr_surface_prog) return false;
  s_loc_surface_tex = glGetUniformLocation(s_xr_surface_prog, "u_tex");
  glGenVertexArrays(1, &s_xr_surface_vao);
  glGenBuffers(1, &s_xr_surface_vbo);
  glBindVertexArray(s_xr_surface_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(4 * sizeof(float)));
  glGenTextures(2, s_xr_surface_tex);
  return true;
}

struct Vec3 {
  double x, y, z;
};

// Rotates v by the unit quaternion q (x, y, z, w).
Vec3 rotate(const float q[4], Vec3 v) {
  const double n = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
  const double x = n > 0 ? q[0] / n : 0, y = n > 0 ? q[1] / n : 0, z = n > 0 ? q[2] / n : 0, w = n > 0 ? q[3] / n : 1;
  // t = 2 * cross(q.xyz, v); v' = v + w * t + cross(q.xyz, t)
  const Vec3 t{2 * (y * v.z - z * v.y), 2 * (z * v.x - x * v.z), 2 * (x * v.y - y * v.x)};
  return {v.x + w * t.x + (y * t.z - z * t.y), v.y + w * t.y + (z * t.x - x * t.z), v.z + w * t.z + (x * t.y - y * t.x)};
}

// The six vertices of a surface seen by an eye (clip x, y, z, w, u, v);
// false when the surface is not wholly in front of the eye.
bool surface_vertices(const PSXOpenXRSurface& s, const PSXVRPose& eye, const PSXVRFov& fov, float out[36]) {
  const double tl = std::tan(double(fov.left)), tr = std::tan(double(fov.right));
  const double tu = std::tan(double(fov.up)), td = std::tan(double(fov.down));
  if (!(tr > tl) || !(tu > td)) return false;
  const Vec3 centre{s.position[0], s.position[1], s.position[2]};
  const Vec3 eye_pos{eye.position_m[0], eye.position_m[1], eye.position_m[2]};
  float yaw_q[4] = {0, 0, 0, 1};
  if (s.placement == 1) {
    const double dx = eye_pos.x - centre.x, dz = eye_pos.z - centre.z, dy = eye_pos.y - centre.y;
    if (dx * dx + dy * dy + dz * dz < 0.02 * 0.02) return false;
    const double a = std::atan2(dx, dz) / 2.0;
    yaw_q[1] = float(std::sin(a));
    yaw_q[3] = float(std::cos(a));
  }
  const float inv_eye[4] = {-eye.orientation_xyzw[0], -eye.orientation_xyzw[1], -eye.orientation_xyzw[2],
                            eye.orientation_xyzw[3]};
  static const float kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 6; ++i) {
    const double u = kCorners[i][0], v = kCorners[i][1];
    Vec3 p{(u - 0.5) * s.width_m, (v - 0.5) * s.height_m, 0.0};
    p = rotate(s.placement == 1 ? yaw_q : s.orientation, p);
    p = {p.x + centre.x - eye_pos.x, p.y + centre.y - eye_pos.y, p.z + centre.z - eye_pos.z};
    p = rotate(inv_eye, p);
    if (p.z >= -0.02) return false;
    float* o = out + i * 6;
    o[0] = float((2.0 * p.x + (tr + tl) * p.z) / (tr - tl));
    o[1] = float((2.0 * p.y + (tu + td) * p.z) / (tu - td));
    o[2] = 0.0f;
    o[3] = float(-p.z);
    o[4] = float(u);
    o[5] = float(v);
  }
  return true;
}

// The GL state the surface drawing touches, kept and put back.
struct SavedState {
  GLint prog = 0, vao = 0, array_buffer = 0, active = 0, bound = 0, draw_fbo = 0, read_fbo = 0;
  GLint viewport[4] = {};
  GLint mask[4] = {};
  GLint src_rgb = 0, dst_rgb = 0, src_a = 0, dst_a = 0, eq_rgb = 0, eq_a = 0;
  GLint unpack_align = 0, unpack_row = 0, unpack_buffer = 0;
  GLint blend = 0, depth = 0, stencil = 0, cull = 0, scissor = 0, srgb = 0;

  void save() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_COLOR_WRITEMASK, mask);
    glGetIntegerv(GL_BLEND_SRC_RGB, &src_rgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &src_a);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_a);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq_rgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq_a);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_align);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
    glGetIntegerv(GL_BLEND, &blend);
    glGetIntegerv(GL_DEPTH_TEST, &depth);
    glGetIntegerv(GL_STENCIL_TEST, &stencil);
    glGetIntegerv(GL_CULL_FACE, &cull);
    glGetIntegerv(GL_SCISSOR_TEST, &scissor);
    glGetIntegerv(GL_FRAMEBUFFER_SRGB, &srgb);
  }
  static void enable(GLenum cap, GLint on) {
    if (on) glEnable(cap);
    else glDisable(cap);
  }
  void restore() const {
    glUseProgram(GLuint(prog));
    glBindVertexArray(GLuint(vao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(array_buffer));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(GLboolean(mask[0]), GLboolean(mask[1]), GLboolean(mask[2]), GLboolean(mask[3]));
    glBlendFuncSeparate(GLenum(src_rgb), GLenum(dst_rgb), GLenum(src_a), GLenum(dst_a));
    glBlendEquationSeparate(GLenum(eq_rgb), GLenum(eq_a));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack_buffer));
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row);
    enable(GL_BLEND, blend);
    enable(GL_DEPTH_TEST, depth);
    enable(GL_STENCIL_TEST, stencil);
    enable(GL_CULL_FACE, cull);
    enable(GL_SCISSOR_TEST, scissor);
    enable(GL_FRAMEBUFFER_SRGB, srgb);
  }
};

// Draws the layer's stored surfaces into an eye picture; false when the
// surface program cannot be built.
bool draw_surfaces(int eye, GLuint eye_fbo, int eye_w, int eye_h) {
  PSXOpenXRSurface surfaces[2];
  int count = 0;
  for (uint32_t slot = 0; slot < 2; ++slot)
    if (psx_openxr_surface_get(slot, &surfaces[count])) ++count;
  if (count == 0) return true;
  PSXOpenXRStats stats{};
  psx_openxr_stats(&stats);
  SavedState saved;
  saved.save();
  if (!surface_program()) {
    saved.restore();
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, eye_fbo);
  glViewport(0, 0, eye_w, eye_h);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glUseProgram(s_xr_surface_prog);
  glUniform1i(s_loc_surface_tex, 0);
  glBindVertexArray(s_xr_surface_vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glActiveTexture(GL_TEXTURE0);
  for (int i = 0; i < count; ++i) {
    const PSXOpenXRSurface& s = surfaces[i];
    float vertices[36];
    if (!surface_vertices(s, stats.eye_pose[eye], stats.eye_fov[eye], vertices)) continue;
    glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex[s.slot & 1]);
    tex_filter_clamp(GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(s.width), GLsizei(s.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 s.pixels);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  saved.restore();
  return true;
}

}  // namespace

void xr_forget_objects() {
  s_xr_color_prog = 0;
  s_loc_tex = s_loc_uv_rect = s_loc_gamma = s_loc_linear = -1;
  s_xr_surface_prog = s_xr_surface_vao = s_xr_surface_vbo = 0;
  s_xr_surface_tex[0] = s_xr_surface_tex[1] = 0;
  s_loc_surface_tex = -1;
  s_xr_native_tex = s_xr_native_fbo = 0;
  s_xr_native_w = s_xr_native_h = 0;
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

namespace {

// A temporary framebuffer on the target texture for the copies; 0 when it
// is incomplete (deleted again then).
GLuint target_fbo(GLuint texture) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return 0;
  }
  return fbo;
}

struct CopyState {
  GLint draw_fbo = 0, read_fbo = 0;
  GLint scissor = 0, srgb = 0;
  void save() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_SCISSOR_TEST, &scissor);
    glGetIntegerv(GL_FRAMEBUFFER_SRGB, &srgb);
  }
  void restore() const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    else glDisable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    else glDisable(GL_FRAMEBUFFER_SRGB);
  }
};

bool swapchain_srgb() {
  PSXOpenXRStats stats{};
  psx_openxr_stats(&stats);
  return stats.swapchain_format == GL_SRGB8_ALPHA8;
}

}  // namespace

extern "C" int openxr_copy_eye(int eye, uint32_t texture, int w, int h) {
  using namespace glr;
  GLuint eye_tex = 0, eye_fbo = 0;
  int ew = 0, eh = 0;
  if (!s_ctx || !texture || w <= 0 || h <= 0 || !stereo_eye_image(eye, &eye_tex, &eye_fbo, &ew, &eh)) return 0;
  if (!draw_surfaces(eye, eye_fbo, ew, eh)) return 0;
  CopyState saved;
  saved.save();
  const GLuint fbo = target_fbo(GLuint(texture));
  if (!fbo) {
    saved.restore();
    return 0;
  }
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  const bool srgb = swapchain_srgb();
  int ok = 1;
  if (srgb && s_present_gamma == 1.0f) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo);
    glBlitFramebuffer(0, 0, ew, eh, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  } else {
    ok = openxr_color_draw(eye_tex, w, h, 1, srgb ? 0 : 1, s_present_gamma);
  }
  glFlush();
  saved.restore();
  glDeleteFramebuffers(1, &fbo);
  return ok;
}

extern "C" int openxr_copy_native(int, uint32_t texture, int w, int h) {
  using namespace glr;
  if (!s_ctx || !texture || w <= 0 || h <= 0) return 0;
  XrNativeSurface native{};
  xr_native_surface_get(&native);
  const int* r = native.rect;
  if (r[2] <= 0 || r[3] <= 0) return 0;
  while (glGetError() != GL_NO_ERROR) {
  }
  CopyState saved;
  saved.save();
  const GLuint fbo = target_fbo(GLuint(texture));
  if (!fbo) {
    saved.restore();
    return 0;
  }
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  int ok = 1;
  if (swapchain_srgb()) {
    glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  } else {
    // The rectangle into the scratch picture, then drawn from there.
    GLuint* no_rb = nullptr;
    if (!pass_make_color_fbo(&s_xr_native_tex, no_rb, &s_xr_native_fbo, &s_xr_native_w, &s_xr_native_h, r[2], r[3],
                             GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
      saved.restore();
      glDeleteFramebuffers(1, &fbo);
      return 0;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_xr_native_fbo);
    glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, r[2], r[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    ok = openxr_color_draw(s_xr_native_tex, w, h, 0, 1, 1.0f);
  }
  glFlush();
  saved.restore();
  glDeleteFramebuffers(1, &fbo);
  return ok && glGetError() == GL_NO_ERROR ? 1 : 0;
}
