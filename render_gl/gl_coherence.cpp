// VRAM coherence between the GPU core's CPU copy and the renderer's GPU
// surfaces: queued uploads, drawn areas read back on demand, the native
// word texture packed lazily, the CPU-authoritative modes and the 24-bit
// display policy, with a ring of coherence events for diagnostics.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/env.h"
#include "core/frame_counter.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "gpu/upload_rects.h"
#include "gpu/vram_dirty.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "textures/gpu_hd_textures.h"

namespace glr {

DirtyRect s_pack_dirty, s_cpu_dirty, s_stencil_stale, s_d24_skip_fb;
GLuint s_raw_pbo = 0;
int s_gpu_dirty = 0;
int s_stencil_valid = 1;
int s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_hd_authority_pending = 0, s_depth24_skip_up = 0;
uint64_t s_present_dirty[32];
uint64_t s_probe_dirty_marks = 0;
int s_last_present_path = -1;

namespace {

struct CohEvent {
  uint32_t frame;
  uint8_t kind;
  uint8_t pad0;
  int16_t x0, y0, x1, y1;
  uint8_t pad1[2];
};
static_assert(sizeof(CohEvent) == 16, "coherence event is 16 bytes");
CohEvent* s_coh_ring = nullptr;  // allocated on first use
uint64_t s_coh_seq = 0;

uint64_t s_rt_up_diag[6];
int s_perf_diag = -1;
int s_pbo_upload = -1;  // PSX_GL_PBO_UPLOAD, read once

bool pbo_upload() {
  if (s_pbo_upload < 0) {
    s_pbo_upload = env_flag_unless_starts_zero("PSX_GL_PBO_UPLOAD") ? 1 : 0;
  }
  return s_pbo_upload == 1;
}

// Performance-counter ticks since `t0` when timing, else 0.
uint64_t ticks_since(uint64_t t0) { return t0 ? SDL_GetPerformanceCounter() - t0 : 0; }

bool perf_diag() {
  if (s_perf_diag < 0) {
    s_perf_diag = env_flag_set_not_zero("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
  }
  return s_perf_diag == 1;
}

bool upload_ready() { return s_raster_ok; }

// Sixteen rectangles; a full list is pushed when the pipeline is up, else
// collapsed.
constinit UploadRects s_up_queue{16, true, {flush_cpu_upload, upload_ready}};

void scissor_native(int x0, int y0, int x1, int y1) {
  const int s = s_hr_scale;
  glScissor(x0 * s, y0 * s, (x1 - x0 + 1) * s, (y1 - y0 + 1) * s);
}

}  // namespace

void DirtyRect::add(int ax0, int ay0, int ax1, int ay1) {
  if (!valid) {
    x0 = ax0;
    y0 = ay0;
    x1 = ax1;
    y1 = ay1;
    valid = true;
    return;
  }
  x0 = std::min(x0, ax0);
  y0 = std::min(y0, ay0);
  x1 = std::max(x1, ax1);
  y1 = std::max(y1, ay1);
}

void rect_add(DirtyRect& r, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x0 > x1 || y0 > y1) return;
  r.add(x0, y0, x1, y1);
}

bool cpu_authoritative() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

void coh_note(int kind, int x0, int y0, int x1, int y1) {
  if (!s_coh_ring) {
    s_coh_ring = static_cast<CohEvent*>(std::calloc(65536, sizeof(CohEvent)));
    if (!s_coh_ring) return;
  }
  CohEvent& e = s_coh_ring[s_coh_seq & 0xFFFF];
  e.frame = uint32_t(s_frame_count);
  e.kind = uint8_t(kind);
  e.x0 = int16_t(x0);
  e.y0 = int16_t(y0);
  e.x1 = int16_t(x1);
  e.y1 = int16_t(y1);
  ++s_coh_seq;
}

void present_dirty_rect(int x0, int y0, int x1, int y1) { present_dirty_rect_op(x0, y0, x1, y1, true); }

void present_dirty_rect_op(int x0, int y0, int x1, int y1, bool set) {
  // Clamped one side each: a rectangle wholly outside VRAM stays empty.
  x0 = std::max(x0, 0);
  x1 = std::min(x1, 1023);
  y0 = std::max(y0, 0);
  y1 = std::min(y1, 511);
  if (x0 > x1 || y0 > y1) return;
  uint64_t bits = 0;
  for (int b = x0 >> 4; b <= x1 >> 4; ++b) bits |= 1ull << b;
  for (int band = y0 >> 4; band <= y1 >> 4; ++band) {
    if (set) s_present_dirty[band] |= bits;
    else s_present_dirty[band] &= ~bits;
  }
  if (set) ++s_probe_dirty_marks;
}

void coherence_reset_env_for_test() {
  s_perf_diag = -1;
  s_pbo_upload = -1;
  std::memset(s_rt_up_diag, 0, sizeof s_rt_up_diag);
}

void coherence_reset() {
  s_pack_dirty.clear();
  s_cpu_dirty.clear();
  s_stencil_stale.clear();
  s_gpu_dirty = 0;
  s_stencil_valid = 1;
  s_up_queue.clear();
  up_add(0, 0, 1023, 511);
  for (auto& w : s_present_dirty) w = ~0ull;
  s_last_present_path = -1;
}

void up_clear() { s_up_queue.clear(); }
int up_count() { return s_up_queue.count(); }
void up_get(int i, int out[4]) {
  const UploadRect& r = s_up_queue.at(i);
  out[0] = r.x0;
  out[1] = r.y0;
  out[2] = r.x1;
  out[3] = r.y1;
}

void up_add(int x0, int y0, int x1, int y1) { s_up_queue.add(x0, y0, x1, y1); }

void up_add_transfer(int x, int y, int w, int h) { s_up_queue.add_transfer(x, y, w, h); }

void flush_cpu_upload() {
  if (s_up_queue.count() == 0 || !s_raster_ok || !s_vram) return;
  const bool diag = perf_diag();
  if (diag) {
    ++s_rt_up_diag[0];
    s_rt_up_diag[1] += uint64_t(s_up_queue.count());
  }
  batch_site_note(1, 90);
  flush_flat_batch_impl();
  batch_site_note(0, 90);
  flush_tex_batch_impl();
  // Queued tile draws sample the word texture as it was when they were drawn.
  hiw_flush_queue();
  UploadRect rects[16];
  const int n = s_up_queue.take(rects);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < n; ++i) {
    const UploadRect& r = rects[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    coh_note(1, r.x0, r.y0, r.x1, r.y1);
    present_dirty_rect(r.x0, r.y0, r.x1, r.y1);
    if (diag) s_rt_up_diag[2] += uint64_t(w) * uint64_t(h);
    const uint64_t t_conv = diag ? SDL_GetPerformanceCounter() : 0;
    uint8_t* out = s_conv;
    for (int y = r.y0; y <= r.y1; ++y) {
      const uint16_t* line = s_vram + size_t(y) * 1024;
      for (int x = r.x0; x <= r.x1; ++x) {
        const uint16_t p = line[x];
        out[0] = uint8_t((p & 31) << 3);
        out[1] = uint8_t(((p >> 5) & 31) << 3);
        out[2] = uint8_t(((p >> 10) & 31) << 3);
        out[3] = (p & 0x8000) ? 255 : 0;
        out += 4;
      }
    }
    if (diag) s_rt_up_diag[3] += ticks_since(t_conv);
    const uint64_t t_up = diag ? SDL_GetPerformanceCounter() : 0;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                    s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
    if (diag) s_rt_up_diag[4] += ticks_since(t_up);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);

  const uint64_t t_redraw = diag ? SDL_GetPerformanceCounter() : 0;
  glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glUseProgram(s_blit_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_up_tex);
  glUniform1i(s_uBlitSrc, 0);
  glUniform1i(s_uBlitMaskset, 0);
  glUniform1i(s_uBlitSrcDiv, s_hr_scale);
  glUniform2i(s_uBlitSrcOff, 0, 0);
  glBindVertexArray(s_blit_vao);
  glEnable(GL_STENCIL_TEST);
  glStencilMask(1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  for (int i = 0; i < n; ++i) {
    const UploadRect& r = rects[i];
    scissor_native(r.x0, r.y0, r.x1, r.y1);
    glStencilFunc(GL_ALWAYS, 0, 1);
    glUniform1i(s_uBlitPass, 1);
    blit_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glUniform1i(s_uBlitPass, 2);
    blit_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
  }
  gl_clean();
  for (int i = 0; i < n && s_hiw_n; ++i) hiw_redraw_from_1x(rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1);
  if (diag) s_rt_up_diag[5] += ticks_since(t_redraw);
}

void mark_prim_dirty(const float* xs, const float* ys, int n) {
  ++s_scene_prims;
  float mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
  for (int i = 1; i < n; ++i) {
    mnx = std::min(mnx, xs[i]);
    mxx = std::max(mxx, xs[i]);
    mny = std::min(mny, ys[i]);
    mxy = std::max(mxy, ys[i]);
  }
  const int grow = s_pc_valid ? 1 : 0;
  const int bx0 = int(std::floor(mnx)), by0 = int(std::floor(mny));
  const int bx1 = int(std::ceil(mxx)) + grow, by1 = int(std::ceil(mxy)) + grow;
  const int x0 = std::max({bx0, s_area_x1, 0}), y0 = std::max({by0, s_area_y1, 0});
  const int x1 = std::min({bx1, s_area_x2, 1023}), y1 = std::min({by1, s_area_y2, 511});
  const bool some = x0 <= x1 && y0 <= y1;
  if (some) {
    s_pack_dirty.add(x0, y0, x1, y1);
    if (s_out_scale > 1) s_stencil_stale.add(x0, y0, x1, y1);
  }
  if (!cpu_authoritative()) {
    if (some) s_cpu_dirty.add(x0, y0, x1, y1);
    s_gpu_dirty = 1;
  }
  coh_note(5, std::max(s_area_x1, bx0), std::max(s_area_y1, by0), std::min(bx1, s_area_x2), std::min(by1, s_area_y2));
  if (some) present_dirty_rect(x0, y0, x1, y1);
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
  if (!s_pack_dirty.valid) return;
  const DirtyRect& p = s_pack_dirty;
  const int w = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
  bool hit = page_x <= p.x1 && page_x + w - 1 >= p.x0 && page_y <= p.y1 && page_y + 255 >= p.y0;
  if (!hit && depth < 2) {
    const int n = depth == 0 ? 16 : 256;
    hit = clut_y >= p.y0 && clut_y <= p.y1 && clut_x <= p.x1 && clut_x + n - 1 >= p.x0;
  }
  if (!hit) return;
  break_and_flush(91);
  pack_flush();
}

void pack_flush() {
  if (!s_raster_ok || !s_pack_dirty.valid) return;
  hiw_flush_queue();
  const DirtyRect r = s_pack_dirty;
  coh_note(6, r.x0, r.y0, r.x1, r.y1);
  s_pack_dirty.clear();
  if (s_hd_native_authority && s_vram) {
    // The CPU copy is the authority: its words go to the word texture,
    // through a pixel-unpack buffer unless that is switched off.
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    const uint16_t* first = s_vram + size_t(r.y0) * 1024 + size_t(r.x0);
    const void* source = first;
    if (pbo_upload()) {
      if (!s_raw_pbo) glGenBuffers(1, &s_raw_pbo);
      if (s_raw_pbo) {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(r.y1 - r.y0) * 2048 + GLsizeiptr(w) * 2, first, GL_STREAM_DRAW);
        source = nullptr;  // offset 0 in the buffer
      }
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, source);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
  glViewport(0, 0, 1024, 512);
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glUseProgram(s_pack_prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_hr_tex);
  glUniform1i(s_uPackHr, 0);
  glUniform1i(s_uPackScale, s_hr_scale);
  glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  gl_clean();
}

namespace {

void read_raw(int x, int y, int w, int h, uint16_t* dst, int row_length) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
  glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace

void ensure_cpu() {
  if (!s_raster_ok || !s_gpu_dirty || !s_vram) return;
  if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up) {
    s_gpu_dirty = 0;
    s_cpu_dirty.clear();
    return;
  }
  break_and_flush(92);
  flush_cpu_upload();
  // The whole dirty area must be packed before it is read.
  if (s_cpu_dirty.valid) s_pack_dirty.add(s_cpu_dirty.x0, s_cpu_dirty.y0, s_cpu_dirty.x1, s_cpu_dirty.y1);
  else s_pack_dirty.add(0, 0, 1023, 511);
  pack_flush();
  DirtyRect r = s_cpu_dirty;
  if (!r.valid) r = {0, 0, 1023, 511, true};
  read_raw(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, s_vram + size_t(r.y0) * 1024 + size_t(r.x0), 1024);
  gpu_vram_dirty_mark_rows(r.y0, r.y1 - r.y0 + 1);
  s_gpu_dirty = 0;
  s_cpu_dirty.clear();
  coh_note(7, r.x0, r.y0, r.x1, r.y1);
}

void depth24_mark_scanout_band() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int x0 = d.display_x & 1023, y0 = d.display_y & 511;
  const int w = std::max(8, (d.width * 3 + 1) / 2), h = std::max(1, d.height);
  s_d24_skip_fb.add(x0, y0, std::min(x0 + w - 1, 1023), std::min(y0 + h - 1, 511));
}

void depth24_upload_policy() {
  if (!s_raster_ok) return;
  const bool d24 = gpu_display_is_depth24() != 0;
  if (!s_depth24_skip_up && d24) {
    ensure_cpu();
    // Queued CPU changes reach the surfaces before the skip starts (dropping
    // them would leave the surfaces stale outside the movie band for good).
    flush_cpu_upload();
    s_d24_skip_fb.clear();
  } else if (s_depth24_skip_up && !d24) {
    s_depth24_skip_up = 0;
    if (s_d24_skip_fb.valid) {
      const DirtyRect b = s_d24_skip_fb;
      break_and_flush(93);
      glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
      glEnable(GL_SCISSOR_TEST);
      const int s = s_hr_scale;
      glScissor(b.x0 * s, b.y0 * s, (b.x1 - b.x0 + 1) * s, (b.y1 - b.y0 + 1) * s);
      glClearColor(0, 0, 0, 0);
      glStencilMask(0xFF);
      glClearStencil(0);
      glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
      glScissor(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
      const GLuint zero[4] = {0, 0, 0, 0};
      glClearBufferuiv(GL_COLOR, 0, zero);
      gl_clean();
      hiw_clear_rect(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, 0.0f, 0.0f, 0.0f);
      s_pack_dirty.add(b.x0, b.y0, b.x1, b.y1);
      if (!cpu_authoritative()) {
        s_cpu_dirty.add(b.x0, b.y0, b.x1, b.y1);
        s_gpu_dirty = 1;
      }
      present_dirty_rect(b.x0, b.y0, b.x1, b.y1);
      s_d24_skip_fb.clear();
    }
    flush_cpu_upload();
    gpu_depth24_upload_span_reset();
  }
  s_depth24_skip_up = d24 ? 1 : 0;
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_sync_cpu(void) {
  gl_rth_acquire("sync_cpu");
  ensure_cpu();
}

void gl_renderer_flush_cpu_uploads(void) {
  gl_rth_acquire("flush_cpu_uploads");
  if (!s_raster_ok) return;
  break_and_flush(94);
  flush_cpu_upload();
}

int gl_renderer_restage_vram_after_savestate(void) {
  gl_rth_acquire("restage_vram_after_savestate");
  gpu_hd_textures_restage();
  if (!s_raster_ok || !s_vram) return 0;
  up_clear();
  s_d24_skip_fb.clear();
  s_depth24_skip_up = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  if (gpu_display_is_depth24()) {
    s_depth24_skip_up = 1;
    depth24_mark_scanout_band();
  }
  if (s_hd_native_authority || s_cpu_auth_dual) {
    s_gpu_dirty = 0;
    s_cpu_dirty.clear();
    return 1;
  }
  return 0;
}

int gl_renderer_set_cpu_auth_dual(int on) {
  gl_rth_acquire("set_cpu_auth_dual");
  s_cpu_auth_dual = on ? 1 : 0;
  if (on) {
    s_gpu_dirty = 0;
    s_cpu_dirty.clear();
  }
  return s_cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int mode) {
  gl_rth_acquire("set_hd_texture_mode");
  const int on = mode ? 1 : 0;
  // Switching on waits until an open VRAM upload closes.
  if (on && !s_hd_native_authority && s_rth_a0_open) {
    s_hd_authority_pending = 1;
    return;
  }
  s_hd_authority_pending = 0;
  if (on == s_hd_native_authority) return;
  if (s_raster_ok) {
    break_and_flush(95);
    flush_cpu_upload();
    if (on) ensure_cpu();
    else {
      up_add(0, 0, 1023, 511);
      flush_cpu_upload();
    }
  }
  s_hd_native_authority = on;
  s_gpu_dirty = 0;
  s_cpu_dirty.clear();
  if (on) s_selected_bank_tex = 0;
}

uint64_t gl_renderer_coh_total(void) { return s_coh_seq; }

bool gl_renderer_coh_get(uint64_t seq, void* out16) {
  if (!out16 || !s_coh_ring || seq >= s_coh_seq || s_coh_seq - seq > 65536) return false;
  std::memcpy(out16, &s_coh_ring[seq & 0xFFFF], 16);
  return true;
}

void gl_renderer_runtime_diag(uint64_t out[6]) {
  if (out) std::memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag);
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  gl_rth_acquire("fbo_peek");
  if (!s_raster_ok || !s_ctx || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
  flush_cpu_upload();
  break_and_flush(96);
  s_pack_dirty.add(x, y, x + w - 1, y + h - 1);
  pack_flush();
  coh_note(10, x, y, x + w - 1, y + h - 1);
  read_raw(x, y, w, h, out, w);
  return 1;
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
  // The caller's buffer never crosses to the render thread (it may be gone
  // before the thread would write it): borrow the context and peek now.
  gl_rth_acquire("fbo_peek_deferred");
  return gl_renderer_fbo_peek(x, y, w, h, out);
}

int gl_renderer_vram_diff(uint32_t* count, int box[4], int sample_pos[8][2], uint16_t sample_val[8][2]) {
  gl_rth_acquire("vram_diff");
  if (!s_raster_ok || !s_ctx || !s_vram) return 0;
  std::vector<uint16_t> gpu;
  try {
    gpu.resize(1024 * 512);
  } catch (...) {
    return 0;
  }
  flush_cpu_upload();
  break_and_flush(97);
  s_pack_dirty.add(0, 0, 1023, 511);
  pack_flush();
  coh_note(11, 0, 0, 1023, 511);
  read_raw(0, 0, 1024, 512, gpu.data(), 1024);
  uint32_t n = 0;
  int b[4] = {1024, 512, -1, -1};
  int samples = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint16_t g = gpu[size_t(y) * 1024 + size_t(x)], c = s_vram[size_t(y) * 1024 + size_t(x)];
      if (g == c) continue;
      ++n;
      b[0] = std::min(b[0], x);
      b[1] = std::min(b[1], y);
      b[2] = std::max(b[2], x);
      b[3] = std::max(b[3], y);
      if (n % 977 == 1 && samples < 8) {
        if (sample_pos) {
          sample_pos[samples][0] = x;
          sample_pos[samples][1] = y;
        }
        if (sample_val) {
          sample_val[samples][0] = g;
          sample_val[samples][1] = c;
        }
        ++samples;
      }
    }
  if (count) *count = n;
  if (box) std::memcpy(box, b, sizeof b);
  return 1 + samples;
}

void gl_renderer_diag(int* gpu_dirty, int upload[5], int pack[5]) {
  gl_rth_acquire("diag");
  if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
  if (upload) {
    std::memset(upload, 0, sizeof(int) * 5);
    const int n = s_up_queue.count();
    upload[0] = n;
    if (n) {
      int b[4] = {1023, 511, 0, 0};
      for (int i = 0; i < n; ++i) {
        const UploadRect& r = s_up_queue.at(i);
        b[0] = std::min(b[0], r.x0);
        b[1] = std::min(b[1], r.y0);
        b[2] = std::max(b[2], r.x1);
        b[3] = std::max(b[3], r.y1);
      }
      std::memcpy(upload + 1, b, sizeof b);
    }
  }
  if (pack) {
    pack[0] = s_pack_dirty.valid ? 1 : 0;
    pack[1] = s_pack_dirty.x0;
    pack[2] = s_pack_dirty.y0;
    pack[3] = s_pack_dirty.x1;
    pack[4] = s_pack_dirty.y1;
  }
}

}  // extern "C"
