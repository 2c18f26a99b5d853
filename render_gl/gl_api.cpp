// Entry-point loading for the OpenGL renderer.
#include "render_gl/gl_api.h"

#include <cstring>

#include "render_gl/gl_rt_internal.h"

#define KV_GL_DEFINE(type, name) type p_##name = nullptr;
KV_GL_REQUIRED(KV_GL_DEFINE)
KV_GL_OPTIONAL(KV_GL_DEFINE)
#undef KV_GL_DEFINE

PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

bool gl_api_load(void* (*lookup)(const char* name), const char** missing) {
  gl_api_clear();
  const char* first_missing = nullptr;
#define KV_GL_LOAD_REQUIRED(type, name)                                         \
  p_##name = reinterpret_cast<type>(lookup(#name));                             \
  if (!p_##name && !first_missing) first_missing = #name;
  KV_GL_REQUIRED(KV_GL_LOAD_REQUIRED)
#undef KV_GL_LOAD_REQUIRED
#define KV_GL_LOAD_OPTIONAL(type, name) p_##name = reinterpret_cast<type>(lookup(#name));
  KV_GL_OPTIONAL(KV_GL_LOAD_OPTIONAL)
#undef KV_GL_LOAD_OPTIONAL
  if (missing) *missing = first_missing;
  if (first_missing) return false;
  // The redirect takes the binding's place, never over itself.
  if (p_glBindFramebuffer != &gl_bind_fb_redirect) {
    p_glBindFramebuffer_raw = p_glBindFramebuffer;
    p_glBindFramebuffer = &gl_bind_fb_redirect;
  }
  return true;
}

void gl_api_clear() {
#define KV_GL_CLEAR(type, name) p_##name = nullptr;
  KV_GL_REQUIRED(KV_GL_CLEAR)
  KV_GL_OPTIONAL(KV_GL_CLEAR)
#undef KV_GL_CLEAR
  p_glBindFramebuffer_raw = nullptr;
}

extern "C" void gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
  // While the present thread runs, "the window" is the current image slot.
  if (!p_glBindFramebuffer_raw) return;
  if (framebuffer == 0 && glr::s_pt_on.load()) framebuffer = glr::pt_target_fbo();
  p_glBindFramebuffer_raw(target, framebuffer);
}
