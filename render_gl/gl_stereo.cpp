// Stereo and local pairs on the OpenGL side: two pair records, one
// published and one staged, each with a picture per eye.
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_stereo_captures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "framegen/openxr_bridge.h"
#include "framegen/render_pass_plan.h"
#include "framegen/render_stereo.h"
#include "host/png_write.h"
#include "host/sw_present.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_present_internal.h"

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
  int rect[2][4] = {};  // each eye's pass rectangle (VRAM pixels)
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
// The picture a local-pair presentation shows twice.
GLuint s_local_shared_tex = 0, s_local_shared_fbo = 0;
int s_local_shared_w = 0, s_local_shared_h = 0;

// Dumps of published pairs.
constexpr int kDumpMax = 100;
std::string s_dump_dir;
int s_dump_left = 0;
uint64_t s_dump_written = 0, s_dump_failed = 0;
bool s_dump_fail_logged = false;

void write_png(const char* name, const std::vector<uint8_t>& rgb, int w, int h) {
  const std::string dest = present_shot_resolve(name);
  if (!dest.empty() && png_write_rgb24(dest, rgb.data(), w, h, size_t(w) * 3)) {
    ++s_dump_written;
    return;
  }
  ++s_dump_failed;
  if (!s_dump_fail_logged) {
    s_dump_fail_logged = true;
    std::fprintf(stderr, "kelvantor: stereo pair dump failed (%s)\n", name);
    std::fflush(stderr);
  }
}

// The two eyes of a just-published pair as "p%06llu_left", "_right" and the
// side-by-side "_sbs" (left then right in each row), top row first.
void dump_pair(const PairRecord& p) {
  const int w = p.w[0], h = p.h[0];
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  std::vector<uint8_t> eye_rgb[2], sbs(size_t(w) * 2 * h * 3);
  static const char* const kNames[2] = {"left", "right"};
  char name[512];
  for (int eye = 0; eye < 2; ++eye) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[eye]);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    eye_rgb[eye].resize(size_t(w) * h * 3);
    // Row 0 of an eye picture is its top row, as the file's first row.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const uint8_t* src = &rgba[(size_t(r) * w + c) * 4];
        std::memcpy(&eye_rgb[eye][(size_t(r) * w + c) * 3], src, 3);
        std::memcpy(&sbs[(size_t(r) * 2 * w + size_t(eye) * w + c) * 3], src, 3);
      }
    std::snprintf(name, sizeof name, "%s/p%06llu_%s.png", s_dump_dir.c_str(), static_cast<unsigned long long>(p.id),
                  kNames[eye]);
    write_png(name, eye_rgb[eye], w, h);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  std::snprintf(name, sizeof name, "%s/p%06llu_sbs.png", s_dump_dir.c_str(), static_cast<unsigned long long>(p.id));
  write_png(name, sbs, 2 * w, h);
  --s_dump_left;
  StereoCaptureRecord record{p.id, p.cycle, uint32_t(w), uint32_t(h), {}};
  std::memcpy(record.views, p.views, sizeof record.views);
  gl_renderer_stereo_capture_add(&record);
}

PairRecord& staged() { return s_pair[1 - s_current]; }

}  // namespace

void stereo_forget_objects() {
  for (PairRecord& p : s_pair) p = PairRecord{};
  s_read_tex = s_read_fbo = 0;
  s_read_w = s_read_h = 0;
  s_local_shared_tex = s_local_shared_fbo = 0;
  s_local_shared_w = s_local_shared_h = 0;
  s_current = 0;
  s_valid = 0;
  s_mode = 0;
  s_presents = 0;
}

bool stereo_present_draw(int x, int y, int w, int h, int out[4], int origin[2]) {
  if (!s_valid || s_mode == 0 || s_pass_active || !s_ctx || !s_win) return false;
  const PairRecord& p = s_pair[s_current];
  if (!render_pass_stereo_pair_fresh(p.cycle, psx_cycle_count, g_psx_vblank_cycles)) return false;
  if (p.rect[0][2] != w || p.rect[0][3] != h || p.w[0] != w * s_hr_scale) return false;
  if ((s_mode == 2 ? gl_renderer_local_pair_unavailable() : gl_renderer_stereo_unavailable()) != 0) return false;
  // One eye for the VR desktop mirror's single-eye modes, else both.
  int only = -1;
  if (s_mode != 2 && xr_mirror_active()) {
    const int m = xr_mirror_mode();
    if (m == 1 || m == 3) only = m == 3 ? 1 : 0;
  }
  int num = 2 * s_aspect_num, den = s_aspect_den;
  if (s_mode == 2) {
    num = 8;
    den = 3;
  } else if (only >= 0) {
    num = p.w[only];
    den = p.h[only];
  }
  PresentRect r{};
  if (!present_window_begin(num, den, false, &r)) return false;
  auto draw_eye = [&](int eye, int dx, int dw) {
    present_target_quad(p.tex[eye], 0, 0, p.w[eye], p.h[eye], 0, float(p.w[eye]), float(p.h[eye]), dx, r.y, dw, r.h,
                        1, 1, 1, 1);
  };
  if (only >= 0) {
    draw_eye(only, r.x, r.w);
  } else {
    draw_eye(0, r.x, r.w / 2);
    draw_eye(1, r.x + r.w / 2, r.w - r.w / 2);
  }
  ++s_presents;
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.w;
  out[3] = r.h;
  origin[0] = p.rect[0][0];
  origin[1] = p.rect[0][1];
  return true;
}

void local_pair_present_shared(int* x, int* y, int* w, int* h) {
  if (s_mode != 2 || !s_win || !s_ctx || s_pass_active || !x || !y || !w || !h) return;
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  if (*x < 0 || *y < 0 || *w <= 0 || *h <= 0 || *x + *w > win_w || *y + *h > win_h) return;
  int32_t ax = 0, ay = 0, aw = 0, ah = 0;
  if (!render_stereo_local_pair_area(win_w, win_h, &ax, &ay, &aw, &ah)) return;
  GLuint* no_rb = nullptr;
  if (!pass_make_color_fbo(&s_local_shared_tex, no_rb, &s_local_shared_fbo, &s_local_shared_w, &s_local_shared_h, *w,
                           *h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
    return;
  glDisable(GL_SCISSOR_TEST);
  pass_blit(0, s_local_shared_fbo, *x, *y, *w, *h, 0, 0, GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, win_w, win_h);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The copy is bottom-up, as the window is.
  const int half = aw / 2;
  present_target_quad(s_local_shared_tex, 0, 0, *w, *h, 1, float(*w), float(*h), ax, ay, half, ah, 0, 0, 1, 0);
  present_target_quad(s_local_shared_tex, 0, 0, *w, *h, 1, float(*w), float(*h), ax + half, ay, aw - half, ah, 0, 0,
                      1, 0);
  *x = ax;
  *y = ay;
  *w = aw;
  *h = ah;
}

void stereo_invalidate_pair() {
  s_valid = 0;
  s_pair[0].staged = s_pair[1].staged = 0;
}

bool stereo_eye_image(int eye, GLuint* tex, GLuint* fbo, int* w, int* h) {
  const PairRecord& p = s_pair[s_current];
  if (!s_valid || (eye != 0 && eye != 1) || !p.fbo[eye]) return false;
  *tex = p.tex[eye];
  *fbo = p.fbo[eye];
  *w = p.w[eye];
  *h = p.h[eye];
  return true;
}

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
          const int rect[4] = {s_pass_x, s_pass_y, s_pass_w, s_pass_h};
          std::memcpy(p.rect[eye], rect, sizeof rect);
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
  if (s_dump_left > 0) dump_pair(s_pair[s_current]);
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
    // An eye picture's row 0 is the top of the picture (the pass
    // rectangle's first VRAM line), and so is row 0 of what is read: the
    // left eye goes to rows 0..h-1, the right one to h..2h-1.
    glBlitFramebuffer(0, 0, p.w[eye], p.h[eye], 0, eye * h, w, (eye + 1) * h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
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
  if (s_mode == 2) stereo_invalidate_pair();
  s_mode = mode;
  return 1;
}

int gl_renderer_local_pair_set_presentation(int on) {
  gl_rth_acquire("local_pair_set_presentation");
  const int mode = on ? 2 : 0;
  if ((mode == 2) != (s_mode == 2)) stereo_invalidate_pair();
  s_mode = mode;
  return 1;
}

int gl_renderer_stereo_dump_arm(const char* dir, int count) {
  gl_rth_acquire("stereo_dump_arm");
  s_dump_left = 0;
  s_dump_dir.clear();
  if (!dir || !*dir || count <= 0) return 0;
  const std::string name(dir, strnlen(dir, 399));
  // The folder must be one a present-path screenshot may name.
  if (present_shot_resolve((name + "/p000000_sbs.png").c_str()).empty()) {
    std::fprintf(stderr, "kelvantor: stereo dump folder refused (%s): relative under screenshots, no \"..\"\n",
                 name.c_str());
    std::fflush(stderr);
    return 0;
  }
  s_dump_dir = name;
  s_dump_left = std::min(count, kDumpMax);
  s_dump_fail_logged = false;
  return 1;
}

void gl_renderer_stereo_dump_counts(uint64_t* written, uint64_t* failed) {
  if (written) *written = s_dump_written;
  if (failed) *failed = s_dump_failed;
}

void gl_renderer_stereo_reset(void) {
  gl_rth_acquire("stereo_reset");
  s_valid = 0;
  s_pair[0].staged = s_pair[1].staged = 0;
  s_mode = 0;
  s_presents = 0;
  s_dump_left = 0;
  s_dump_dir.clear();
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
    glDeleteFramebuffers(1, &s_local_shared_fbo);
    glDeleteTextures(1, &s_local_shared_tex);
  }
  stereo_forget_objects();
}

}  // extern "C"
