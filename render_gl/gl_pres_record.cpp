// Present records, present counters and the display readback at internal
// resolution.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/frame_counter.h"
#include "framegen/openxr_bridge.h"
#include "framegen/video_telemetry.h"
#include "gpu/color_lut.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_stereo.h"

namespace glr {
namespace {

constexpr uint64_t kPresRing = 4096;
PresRecord *s_pres_ring = nullptr;  // allocated at the first record
uint64_t s_pres_seq = 0;
int s_present_probe = -1;

bool probe_on() {
  if (s_present_probe < 0) {
    s_present_probe = env_flag_starts_with_one("PSX_GL_PRESENT_PROBE") ? 1 : 0;
  }
  return s_present_probe == 1;
}

int16_t i16(int v) { return static_cast<int16_t>(v); }

// The surface's colours of a read display picture (`n` pixels, rows of
// `row_w` at `pitch` bytes) as the player sees them, widened as the
// presenters widen them.
int shown_picture(uint32_t *dst, int pitch, int row_w, int n) {
  if (n <= 0 || row_w <= 0) return n;
  const int rows = n / row_w, row_words = pitch / 4;
  for (int r = 0; r < rows; ++r) {
    uint32_t *row = dst + int64_t(r) * row_words;
    for (int c = 0; c < row_w; ++c) row[c] = color_surface_argb_shown(row[c]);
  }
  return n;
}

}  // namespace

void pres_record(uint32_t kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
  // In local-pair presentation the picture is shown twice side by side.
  if (kind != 5) local_pair_present_shared(&dx, &dy, &dw, &dh);
  xr_native_surface_note(int(kind), dx, dy, dw, dh);
  int win_w = 0, win_h = 0;
  present_window_size(&win_w, &win_h);
  psx_video_telemetry_compose(kVideoPresenterOpenGL, s_out_scale, sw, sh, win_w, win_h, dw, dh);
  if (!s_pres_ring) {
    s_pres_ring = static_cast<PresRecord *>(std::calloc(kPresRing, sizeof(PresRecord)));
    if (!s_pres_ring) return;
  }
  const bool probe = probe_on();
  PresRecord &r = s_pres_ring[s_pres_seq & (kPresRing - 1)];
  std::memset(&r, 0, sizeof r);
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.ticks = static_cast<uint32_t>(SDL_GetTicks());
  r.kind = static_cast<uint8_t>(kind);
  if (probe) r.gl_error = static_cast<uint16_t>(glGetError());
  r.src_x = i16(sx);
  r.src_y = i16(sy);
  r.src_w = i16(sw);
  r.src_h = i16(sh);
  r.dst_x = i16(dx);
  r.dst_y = i16(dy);
  r.dst_w = i16(dw);
  r.dst_h = i16(dh);
  if (probe && dw > 0 && dh > 0) {
    uint8_t px[3] = {0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(dx + dw / 2, dy + dh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    r.out_r = px[0];
    r.out_g = px[1];
    r.out_b = px[2];
  }
  if (probe && kind == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
    uint8_t px[3] = {0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels((sx + sw / 2) * s_hr_scale, (sy + sh / 2) * s_hr_scale, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    r.src_r = px[0];
    r.src_g = px[1];
    r.src_b = px[2];
    r.src_sampled = 1;
  }
  ++s_pres_seq;
}

}  // namespace glr

using namespace glr;

void gl_renderer_present_probe_reset_env_for_test() { s_present_probe = -1; }

extern "C" {

uint64_t gl_renderer_pres_total(void) {
  gl_rth_acquire("pres_total");
  return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t seq, PresRecord *out) {
  gl_rth_acquire("pres_get");
  if (!out || !s_pres_ring || seq >= s_pres_seq || s_pres_seq - seq > kPresRing) return 0;
  *out = s_pres_ring[seq & (kPresRing - 1)];
  return 1;
}

void gl_renderer_present_probe_reset(void) {
  gl_rth_acquire("present_probe_reset");
  s_probe_skip = s_probe_swap = 0;
  s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t *skips, uint64_t *swaps, uint64_t *dirty_marks, int32_t *forced) {
  gl_rth_acquire("present_probe_take");
  if (skips) {
    *skips = s_probe_skip;
    s_probe_skip = 0;
  }
  if (swaps) {
    *swaps = s_probe_swap;
    s_probe_swap = 0;
  }
  if (dirty_marks) {
    *dirty_marks = s_probe_dirty_marks;
    s_probe_dirty_marks = 0;
  }
  if (forced) *forced = s_force_present_remaining;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
  gl_rth_acquire("present_rect_dirty");
  if (w <= 0 || h <= 0 || !s_raster_ok) return 0;
  const int x0 = std::max(x, 0), x1 = std::min(x + w, 1024);
  const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
  if (x0 >= x1 || y0 >= y1) return 0;
  uint64_t bits = 0;
  for (int b = x0 >> 4; b <= (x1 - 1) >> 4; ++b) bits |= 1ull << b;
  for (int band = y0 >> 4; band <= (y1 - 1) >> 4; ++band)
    if (s_present_dirty[band] & bits) return 1;
  return 0;
}

int gl_read_display_argb(int x, int y, int w, int h, uint32_t *dst, int pitch, int max_pixels, int *out_w, int *out_h) {
  gl_rth_acquire("read_display_argb");
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || !dst || !s_raster_ok || !s_ctx) return 0;
  if (x + w > 1024 || y + h > 512) return 0;
  const int s = std::max(s_out_scale, 1);
  const int64_t big_w = int64_t(w) * s, big_h = int64_t(h) * s;
  if (int64_t(max_pixels) < big_w * big_h || int64_t(pitch) < big_w * 4 || pitch % 4 != 0) return 0;
  break_and_flush(123);
  flush_cpu_upload();
  if (!s_hr_fbo) return 0;
  GLuint src_fbo = s_hr_fbo;
  int src_x = x;
  if (s_hiw) {
    // Only a tile holds the display at the output scale.
    const HiwTile *t = hiw_find(x, x + w);
    if (!t) return 0;
    src_fbo = t->framebuffer;
    src_x = x - t->x0;
  }
  GLint read_fb = 0, pack_buf = 0, row_len = 0, align = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &row_len);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Everything drawn before lands first: llvmpipe was seen to return a
  // surface without clears still in flight on its worker threads.
  glFinish();
  glReadPixels(src_x * s, y * s, int(big_w), int(big_h), GL_BGRA, GL_UNSIGNED_BYTE, dst);
  glPixelStorei(GL_PACK_ROW_LENGTH, row_len);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buf));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
  const int row_words = pitch / 4;
  for (int64_t r = 0; r < big_h; ++r) {
    uint32_t *row = dst + r * row_words;
    for (int64_t c = 0; c < big_w; ++c) row[c] |= 0xFF000000u;
  }
  if (out_w) *out_w = int(big_w);
  if (out_h) *out_h = int(big_h);
  return int(big_w * big_h);
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t *dst, int max_pixels, int *out_w, int *out_h) {
  gl_rth_acquire("read_display_hires");
  const int64_t pitch = int64_t(std::max(s_out_scale, 1)) * w * 4;
  if (w <= 0 || pitch > 0x7FFFFFFF) return 0;
  const int n = gl_read_display_argb(x, y, w, h, dst, int(pitch), max_pixels, out_w, out_h);
  return shown_picture(dst, int(pitch), int(pitch / 4), n);
}

int gl_renderer_capture_display_hires(uint32_t *dst, int pitch, int x, int y, int w, int h) {
  gl_rth_acquire("capture_display_hires");
  if (!dst || w <= 0 || h <= 0) return 0;
  const int s = std::max(s_out_scale, 1);
  if (int64_t(pitch) < int64_t(w) * s * 4) return 0;
  depth24_upload_policy();
  if (pitch > 0 && pitch % 4 == 0 && s_raster_ok && !s_depth24_skip_up) {
    // The buffer's real size: the rows this read writes at the pitch given
    // (the live scale may have grown since the caller sized it).
    const int64_t capacity = int64_t(pitch / 4) * h * s;
    const int max_pixels = int(std::min<int64_t>(capacity, 0x7FFFFFFF));
    const int n = gl_read_display_argb(x, y, w, h, dst, pitch, max_pixels, nullptr, nullptr);
    if (n > 0) return shown_picture(dst, pitch, w * s, n);
  }
  ensure_cpu();
  return sw_render_display_hires(dst, pitch, x, y, w, h);
}

}  // extern "C"
