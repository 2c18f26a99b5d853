// OpenGL entry points of the renderer, loaded through the window system's
// procedure lookup when the context is made. Inside render_gl every gl*
// call goes through these pointers.
#pragma once

#include <GL/glcorearb.h>

// Required entry points (a missing one fails the pipeline). The OpenGL 1.1
// functions are looked up too: this build does not link libGL directly.
#define KV_GL_REQUIRED(X)                                                                                        \
  X(PFNGLGETSTRINGPROC, glGetString)                                                                             \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                                                         \
  X(PFNGLGETERRORPROC, glGetError)                                                                               \
  X(PFNGLENABLEPROC, glEnable)                                                                                   \
  X(PFNGLDISABLEPROC, glDisable)                                                                                 \
  X(PFNGLVIEWPORTPROC, glViewport)                                                                               \
  X(PFNGLSCISSORPROC, glScissor)                                                                                 \
  X(PFNGLCLEARPROC, glClear)                                                                                     \
  X(PFNGLCLEARCOLORPROC, glClearColor)                                                                           \
  X(PFNGLCLEARSTENCILPROC, glClearStencil)                                                                       \
  X(PFNGLCLEARDEPTHPROC, glClearDepth)                                                                           \
  X(PFNGLCOLORMASKPROC, glColorMask)                                                                             \
  X(PFNGLDEPTHMASKPROC, glDepthMask)                                                                             \
  X(PFNGLDEPTHFUNCPROC, glDepthFunc)                                                                             \
  X(PFNGLSTENCILFUNCPROC, glStencilFunc)                                                                         \
  X(PFNGLSTENCILOPPROC, glStencilOp)                                                                             \
  X(PFNGLSTENCILMASKPROC, glStencilMask)                                                                         \
  X(PFNGLLINEWIDTHPROC, glLineWidth)                                                                             \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                                                         \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                                                   \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                                                                         \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                                                     \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                                                           \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                                                     \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                                                         \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                                                           \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                                                           \
  X(PFNGLFINISHPROC, glFinish)                                                                                   \
  X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv)                                                                   \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                                                       \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                       \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                                     \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                         \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                               \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                       \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                                     \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                       \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                         \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                       \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                             \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                           \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                           \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                             \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                                                             \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                                                             \
  X(PFNGLUNIFORM4IPROC, glUniform4i)                                                                             \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                                                             \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                                                             \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                                                             \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                                           \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                                                           \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                             \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                                     \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                                 \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                                 \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                                     \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                           \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                                                   \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                                     \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                                           \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                           \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                                                           \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                         \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                                 \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                                         \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                                 \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                                 \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                           \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                       \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                                   \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                                 \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                               \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                                         \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                               \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                                         \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// Optional entry points (users test for null).
#define KV_GL_OPTIONAL(X)                                    \
  X(PFNGLGENQUERIESPROC, glGenQueries)                       \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                 \
  X(PFNGLBEGINQUERYPROC, glBeginQuery)                       \
  X(PFNGLENDQUERYPROC, glEndQuery)                           \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)     \
  X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)           \
  X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                   \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                 \
  X(PFNGLMAPBUFFERPROC, glMapBuffer)                         \
  X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                     \
  X(PFNGLFENCESYNCPROC, glFenceSync)                         \
  X(PFNGLWAITSYNCPROC, glWaitSync)                           \
  X(PFNGLDELETESYNCPROC, glDeleteSync)                       \
  X(PFNGLFLUSHPROC, glFlush)

#define KV_GL_DECLARE(type, name) extern type p_##name;
KV_GL_REQUIRED(KV_GL_DECLARE)
KV_GL_OPTIONAL(KV_GL_DECLARE)
#undef KV_GL_DECLARE

// The framebuffer binding every renderer call goes through, and the raw
// entry point behind it.
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;
extern "C" void gl_bind_fb_redirect(GLenum target, GLuint framebuffer);

// Loads every entry point through `lookup`; false (with the first missing
// required name in `missing`) when a required one is absent.
bool gl_api_load(void* (*lookup)(const char* name), const char** missing);
void gl_api_clear();

// The plain names, bound to the loaded pointers.
#define KV_GL_NAME(type, name) inline type& name = p_##name;
KV_GL_REQUIRED(KV_GL_NAME)
KV_GL_OPTIONAL(KV_GL_NAME)
#undef KV_GL_NAME
