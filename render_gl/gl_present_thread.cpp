// The renderer's side of the present thread: while it runs, "the window"
// of every present is the framebuffer of the current image slot; the swap
// point fences the finished slot and submits it, and the present thread
// (through a second context shared with the renderer's) waits for the fence
// on the GPU, blits the slot onto the window and swaps.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/present_thread.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {

int s_pt_want = 0, s_pt_slots = 3;
std::atomic<uint8_t> s_pt_on{0};

namespace {

SDL_GLContextState* s_pt_ctx = nullptr;
GLenum s_pt_format = GL_RGBA8;

// Producer side (renderer's context).
GLuint s_pts_fbo[4] = {}, s_pts_tex[4] = {}, s_pts_rb[4] = {};
int s_pts_w[4] = {}, s_pts_h[4] = {};
std::atomic<int> s_pts_gen[4];

// Present-thread side.
GLuint s_ptp_fbo[4] = {};
int s_ptp_gen[4] = {};
int64_t s_ptp_interval_gen = -1;

void window_pixels(int* w, int* h) {
  *w = *h = 0;
  if (s_win) SDL_GetWindowSizeInPixels(s_win, w, h);
  *w = std::max(*w, 1);
  *h = std::max(*h, 1);
}

GLsync as_sync(uint64_t token) { return reinterpret_cast<GLsync>(static_cast<uintptr_t>(token)); }
uint64_t as_token(GLsync sync) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(sync)); }

int pt_cb_ctx(void*, int attach) {
  if (attach) {
    if (!s_win || !s_pt_ctx || !SDL_GL_MakeCurrent(s_win, s_pt_ctx)) return 0;
    s_ptp_interval_gen = -1;
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    if (s_ptp_fbo[i]) glDeleteFramebuffers(1, &s_ptp_fbo[i]);
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  glFinish();
  if (s_win) SDL_GL_MakeCurrent(s_win, nullptr);
  return 1;
}

uint64_t pt_cb_present(void*, int slot, uint64_t token) {
  if (slot < 0 || slot > 3) return 0;
  const int64_t gen = int64_t(s_pt_interval_gen.load());
  if (s_ptp_interval_gen != gen) {
    s_ptp_interval_gen = gen;
    if (!SDL_GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) SDL_GL_SetSwapInterval(1);
  }
  if (token) {
    glWaitSync(as_sync(token), 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(as_sync(token));
  }
  const int want_gen = s_pts_gen[slot].load();
  if (!s_ptp_fbo[slot]) {
    glGenFramebuffers(1, &s_ptp_fbo[slot]);
    s_ptp_gen[slot] = -1;
  }
  if (s_ptp_gen[slot] != want_gen) {
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    s_ptp_gen[slot] = want_gen;
  }
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  int ww = 0, wh = 0;
  window_pixels(&ww, &wh);
  const int sw = s_pts_w[slot], sh = s_pts_h[slot];
  if (sw == ww && sh == wh) {
    glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    // The window changed size after the frame was drawn: stretch it.
    glViewport(0, 0, ww, wh);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlitFramebuffer(0, 0, sw, sh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl_window_swap();
  return as_token(done);
}

void pt_cb_dispose(void*, uint64_t token) {
  if (token && glDeleteSync) glDeleteSync(as_sync(token));
}

void delete_pt_slot(int i) {
  if (s_pts_fbo[i]) glDeleteFramebuffers(1, &s_pts_fbo[i]);
  if (s_pts_rb[i]) glDeleteRenderbuffers(1, &s_pts_rb[i]);
  if (s_pts_tex[i]) glDeleteTextures(1, &s_pts_tex[i]);
  s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
}

}  // namespace

unsigned pt_target_fbo() {
  const int i = pt_current();
  if (i < 0 || i > 3) return 0;
  int w = 0, h = 0;
  window_pixels(&w, &h);
  if (s_pts_fbo[i] && s_pts_w[i] == w && s_pts_h[i] == h) return s_pts_fbo[i];
  GLint tex_binding = 0, rb_binding = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex_binding);
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb_binding);
  delete_pt_slot(i);
  glGenTextures(1, &s_pts_tex[i]);
  glBindTexture(GL_TEXTURE_2D, s_pts_tex[i]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), w, h, 0, s_pt_format == GL_RGBA8 ? GL_RGBA : GL_RGB,
               GL_UNSIGNED_BYTE, nullptr);
  glGenRenderbuffers(1, &s_pts_rb[i]);
  glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[i]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glGenFramebuffers(1, &s_pts_fbo[i]);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[i]);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[i], 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[i]);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    std::printf("kelvantor: present thread: slot FBO incomplete\n");
  glBindTexture(GL_TEXTURE_2D, GLuint(tex_binding));
  glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb_binding));
  s_pts_w[i] = w;
  s_pts_h[i] = h;
  s_pts_gen[i].fetch_add(1);
  return s_pts_fbo[i];
}

void pt_begin() {
  if (!s_pt_want || s_pt_on.load() || !s_win || !s_ctx) return;
  if (!glFenceSync || !glWaitSync || !glDeleteSync) {
    std::printf("kelvantor: present thread: no sync objects; swaps stay on the render thread\n");
    return;
  }
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint alpha = 8;
  using QueryFn = void (*)(GLenum, GLenum, GLenum, GLint*);
  if (auto query = reinterpret_cast<QueryFn>(SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv")))
    query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  const bool error = glGetError() != GL_NO_ERROR;
  s_pt_format = (error || alpha > 0) ? GL_RGBA8 : GL_RGB8;
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  s_pt_ctx = SDL_GL_CreateContext(s_win);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (!s_pt_ctx) {
    std::printf("kelvantor: present thread: shared context failed (%s); swaps stay on the render thread\n",
                SDL_GetError());
    SDL_GL_MakeCurrent(s_win, s_ctx);
    return;
  }
  SDL_GL_MakeCurrent(s_win, nullptr);
  SDL_GL_MakeCurrent(s_win, s_ctx);
  for (int i = 0; i < 4; ++i) {
    s_pts_fbo[i] = s_pts_tex[i] = s_pts_rb[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
    s_ptp_fbo[i] = 0;
  }
  PtConfig config{};
  config.slot_count = s_pt_slots;
  config.context = pt_cb_ctx;
  config.present = pt_cb_present;
  config.dispose = pt_cb_dispose;
  config.user = nullptr;
  if (pt_start(&config)) {
    s_pt_on = 1;
    std::printf("kelvantor: present thread on (%d slots)\n", s_pt_slots);
    return;
  }
  std::printf("kelvantor: present thread: start failed; swaps stay on the render thread\n");
  SDL_GL_DestroyContext(s_pt_ctx);
  s_pt_ctx = nullptr;
  SDL_GL_MakeCurrent(s_win, s_ctx);
}

void pt_end() {
  if (!s_pt_on.load()) return;
  if (glFlush) glFlush();
  pt_stop();
  s_pt_on = 0;
  for (int i = 0; i < 4; ++i) {
    delete_pt_slot(i);
    s_pts_w[i] = s_pts_h[i] = 0;
    s_pts_gen[i] = 0;
  }
  if (s_pt_ctx) SDL_GL_DestroyContext(s_pt_ctx);
  s_pt_ctx = nullptr;
  if (s_win && s_ctx) SDL_GL_MakeCurrent(s_win, s_ctx);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

void pt_handover() {
  pt_target_fbo();
  GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (glFlush) glFlush();
  uint64_t back = 0;
  pt_submit(as_token(done), &back, nullptr);
  if (back) {
    glWaitSync(as_sync(back), 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(as_sync(back));
  }
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  for (int i = 0; i < 4; ++i) {
    if (!s_pts_fbo[i]) continue;
    if (GLuint(draw) == s_pts_fbo[i]) p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    if (GLuint(read) == s_pts_fbo[i]) p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
  }
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_present_thread(int want, int slots) {
  s_pt_want = want != 0 ? 1 : 0;
  const int s = std::min(slots, 4);
  s_pt_slots = s < 3 ? 2 : s;
}

uint8_t gl_renderer_present_thread_active(void) { return s_pt_on.load(); }

int gl_renderer_present_thread_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  PtStats pt{};
  pt_get_stats(&pt);
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  return std::snprintf(buf, size_t(size),
                       "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                       "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                       int(s_pt_on.load()), int(pt.slot_count), u(pt.submits), u(pt.presents), u(pt.producer_waits),
                       double(pt.producer_wait_ns) / 1e6,
                       pt.presents ? double(pt.present_ns_total) / double(pt.presents) / 1e6 : 0.0,
                       double(pt.present_ns_max) / 1e6, int(pt.queue_high_water));
}

}  // extern "C"
