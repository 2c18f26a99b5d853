// Stereo and local pairs on the OpenGL side: two pair records, one
// published and one staged, each with a picture per eye.
#include "render_gl/gl_stereo.h"

#include <algorithm>
#include <cstring>

#include "render_gl/gl_api.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {
namespace {

// A picture of 16 bytes a texel counted may not pass this.
constexpr uint64_t kEyeBytesLimit = 268435456ull;

struct PairRecord {
  GLuint tex[2] = {}, fbo[2] = {};
  int w[2] = {}, h[2] = {};
  int staged = 0;  // bit 0 left, bit 1 right
  uint64_t id = 0, cycle = 0;
  int32_t views[2][3] = {};
};

PairRecord s_pair[2];
int s_current = 0;
int s_valid = 0;
int s_mode = 0;
uint64_t s_presents = 0;
GLuint s_read_tex = 0, s_read_fbo = 0;
int s_read_w = 0, s_read_h = 0;

PairRecord& staged() { return s_pair[1 - s_current]; }

}  // namespace
}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_stereo_end(int eye, int commit) {
  gl_rth_acquire("stereo_end");
  if (!s_pass_active) return commit ? 0 : 1;
  pass_flush_for_capture();
  int ok = 1;
  if (commit) {
    ok = 0;
    const int s = s_hr_scale;
    const int w = s_pass_w * s, h = s_pass_h * s;
    PairRecord& p = staged();
    if ((eye == 0 || eye == 1) && uint64_t(w) * uint64_t(h) * 16 <= kEyeBytesLimit) {
      glGetError();
      GLuint* no_rb = nullptr;
      if (pass_make_color_fbo(&p.tex[eye], no_rb, &p.fbo[eye], &p.w[eye], &p.h[eye], w, h, GL_RGBA8, GL_RGBA,
                              GL_UNSIGNED_BYTE)) {
        pass_blit(s_hr_fbo, p.fbo[eye], s_pass_x * s, s_pass_y * s, w, h, 0, 0, GL_COLOR_BUFFER_BIT);
        if (glGetError() == GL_NO_ERROR) {
          p.staged |= 1 << eye;
          ok = 1;
        }
      }
    }
  }
  pass_restore_uncommitted();
  return ok;
}

void gl_renderer_stereo_stage_reset(void) {
  gl_rth_acquire("stereo_stage_reset");
  staged().staged = 0;
}

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
  gl_rth_acquire("stereo_publish");
  PairRecord& p = staged();
  if (p.staged != 3 || p.w[0] != p.w[1] || p.h[0] != p.h[1]) return 0;
  p.id = pair_id;
  p.cycle = guest_cycle;
  if (views) std::memcpy(p.views, views, sizeof p.views);
  s_current = 1 - s_current;
  s_valid = 1;
  staged().staged = 0;
  return 1;
}

int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* rgba) {
  gl_rth_acquire("stereo_readback");
  PairRecord& p = staged();
  if (!rgba || w < 1 || w > 1024 || h < 1 || h > 512 || p.staged != 3 || !s_ctx) return 0;
  GLuint* no_rb = nullptr;
  if (!pass_make_color_fbo(&s_read_tex, no_rb, &s_read_fbo, &s_read_w, &s_read_h, w, 2 * h, GL_RGBA8, GL_RGBA,
                           GL_UNSIGNED_BYTE))
    return 0;
  GLint pack_buffer = 0, pack_alignment = 4;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment);
  glDisable(GL_SCISSOR_TEST);  // as every pass copy leaves it
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_read_fbo);
  for (int eye = 0; eye < 2; ++eye) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[eye]);
    // Row 0 of the buffer is the top row of the picture: the eye is
    // flipped while it is scaled, left into rows 0..h-1, right below.
    glBlitFramebuffer(0, 0, p.w[eye], p.h[eye], 0, (2 - eye) * h, w, (1 - eye) * h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_read_fbo);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR ? 1 : 0;
}

void gl_renderer_stereo_diag(StereoPairDiag* out) {
  if (!out) return;
  gl_rth_acquire("stereo_diag");
  *out = StereoPairDiag{};
  const PairRecord& p = s_pair[s_current];
  out->pair_id = p.id;
  out->guest_cycle = p.cycle;
  out->presents = s_presents;
  out->valid = s_valid;
  out->staged_mask = staged().staged;
  out->mode = s_mode;
  out->width = s_valid ? p.w[0] : 0;
  out->height = s_valid ? p.h[0] : 0;
  std::memcpy(out->views, p.views, sizeof out->views);
}

int gl_renderer_stereo_pair_read(int eye, uint32_t* rgba, uint64_t capacity) {
  gl_rth_acquire("stereo_pair_read");
  const PairRecord& p = s_pair[s_current];
  if (!s_valid || !rgba || (eye != 0 && eye != 1) || !p.fbo[eye]) return 0;
  if (capacity < uint64_t(p.w[eye]) * uint64_t(p.h[eye])) return 0;
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[eye]);
  glReadPixels(0, 0, p.w[eye], p.h[eye], GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

int gl_renderer_stereo_set_presentation(int mode) {
  gl_rth_acquire("stereo_set_presentation");
  if (mode != 0 && mode != 1) return 0;
  s_mode = mode;
  return 1;
}

void gl_renderer_stereo_reset(void) {
  gl_rth_acquire("stereo_reset");
  s_valid = 0;
  s_pair[0].staged = s_pair[1].staged = 0;
  s_mode = 0;
  s_presents = 0;
}

void gl_renderer_stereo_reset_objects(void) {
  gl_rth_acquire("stereo_reset_objects");
  if (s_ctx) {
    for (PairRecord& p : s_pair) {
      glDeleteFramebuffers(2, p.fbo);
      glDeleteTextures(2, p.tex);
    }
    glDeleteFramebuffers(1, &s_read_fbo);
    glDeleteTextures(1, &s_read_tex);
  }
  for (PairRecord& p : s_pair) p = PairRecord{};
  s_read_tex = s_read_fbo = 0;
  s_read_w = s_read_h = 0;
  s_current = 0;
  s_valid = 0;
  s_mode = 0;
  s_presents = 0;
}

}  // extern "C"
