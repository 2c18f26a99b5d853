// The OpenGL side of render passes. A pass lets guest code draw into the
// VRAM surfaces for a moment: begin backs the pass rectangle up in every
// representation (internal-resolution colour and stencil, the raw 16-bit
// surface, a native-wide band, the CPU copy and the coherence state), the
// end captures what was drawn into a generation of pictures and puts every
// surface back as it was. Temporal blending promotes a generation at the
// next matching guest frame and presents its pictures by phase.
#include "render_gl/gl_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/trace_hooks.h"
#include "framegen/frame_clock.h"
#include "framegen/render_pass.h"
#include "framegen/render_pass_plan.h"
#include "gpu/gpu.h"
#include "host/png_write.h"
#include "host/sw_present.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_wide.h"

namespace glr {

PassGen s_pgen[kPassGenSlots];
int s_pgen_cur = -1, s_pgen_write = -1, s_pgen_promote = -1;
uint64_t s_pgen_promotions = 0, s_pgen_unmatched = 0;
int s_pass_active = 0;
int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;

namespace {

enum Kind { kPass = 0, kStereoEye = 1, kLocalView = 2, kLocalPairEye = 3 };

// Pass state.
int s_pass_local = 0;
uint64_t s_pass_allocs = 0, s_pass_allocs_begin = 0;
uint64_t s_pass_leaks = 0, s_pj_total = 0;
int s_pass_force_refuse = -1;
int s_pass_flip_shown = 0;
uint64_t s_local_commits = 0;
PassBeginDiag s_pass_begin_diag{};

// Backup set.
GLuint s_pb_hr_tex = 0, s_pb_hr_rb = 0, s_pb_hr_fbo = 0;
int s_pb_hr_w = 0, s_pb_hr_h = 0;
GLuint s_pb_raw_tex = 0, s_pb_raw_fbo = 0;
int s_pb_raw_w = 0, s_pb_raw_h = 0;
GLuint s_pb_wide_tex = 0, s_pb_wide_rb = 0, s_pb_wide_fbo = 0;
int s_pb_wide_w = 0, s_pb_wide_h = 0;
GLuint s_pb_wide_src = 0;  // the wide surface the band came from, 0 for none
int s_pb_wide_scale = 0;
std::vector<uint16_t> s_pb_cpu;
DirtyRect s_pb_cpu_dirty, s_pb_pack_dirty, s_pb_stencil_stale;
int s_pb_up_rects[16][4] = {};
int s_pb_up_n = 0;
int s_pb_gpu_dirty = 0, s_pb_stencil_valid = 0;
uint64_t s_pb_present_dirty[32] = {};
int s_pb_force_present = 0, s_pb_last_present_path = -1;
int s_pb_last_rect[4] = {};
int s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0;
GLuint s_pb_source = 0;
int s_pb_valid = 0;
uint64_t s_pb_reused = 0;

// Journal of VRAM writes outside the pass rectangle (newest last): the CPU
// pixels in s_pjournal, the GPU backups of entry i in s_pj[i].
struct JournalEntry {
  GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
  int hr_w, hr_h, raw_w, raw_h;
};
JournalEntry s_pj[kRenderPassJournalEntries] = {};
RenderPassJournal s_pjournal{};
int s_leak_logs = 0;

// Generation textures.
GLuint s_pgen_tex[kPassGenSlots][kPassGenPictures] = {};
uint32_t s_pgen_alloc_n[kPassGenSlots] = {};
int s_pgen_alloc_w[kPassGenSlots] = {}, s_pgen_alloc_h[kPassGenSlots] = {};
uint64_t s_pgen_order = 0;
uint64_t s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_expired = 0, s_pgen_early = 0, s_pgen_late = 0;
GLuint s_pgen_fbo = 0;

// Verification.
std::vector<uint8_t> s_pv_hr;
std::vector<uint16_t> s_pv_raw;
uint64_t s_pv_cpu_hash = 0;
int s_pv_ok = 1;

// Planning.
RenderPassCost s_pass_cost{};
int s_pass_cost_w = 0, s_pass_cost_h = 0;
uint64_t s_pass_cost_rewarms = 0;
uint64_t s_pass_ticks_accum = 0, s_pass_ticks_last = 0;
uint64_t s_idle_ticks_last = 0, s_present_ticks_last = 0;
RenderPassPlanDiag s_pass_plan_diag{};

// Dumps.
int s_pdump_left = 0;
uint64_t s_pdump_gen = 0;
std::string s_pdump_dir;
uint64_t s_pdump_written = 0, s_pdump_failed = 0;
bool s_pdump_fail_logged = false;

// Reasons and resources are static strings (null when empty).
void set_text(const char*& dst, const char* text) { dst = text && *text ? text : nullptr; }

bool switch_refuses() {
  if (s_pass_force_refuse < 0) {
    s_pass_force_refuse = env_flag_set_not_exactly_zero("PSX_RENDER_PASS_REFUSE") ? 1 : 0;
    if (s_pass_force_refuse) {
      std::fprintf(stderr, "kelvantor: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
      std::fflush(stderr);
    }
  }
  return s_pass_force_refuse != 0;
}

bool verify_on() { return render_pass_verification_enabled() != 0; }

bool pipeline_ok() { return s_ctx && s_raster_ok; }

bool wide_exists() {
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] >= 0) return true;
  return false;
}

int wide_slot_at(int x) {
  for (int i = 0; i < 4; ++i)
    if (s_wide_fbo[i] && s_wide_base[i] == x) return i;
  return -1;
}

int pass_status(int kind) {
  const InterpView iv = interp_view();
  switch (kind) {
    case kPass:
      if (!pipeline_ok() || !iv.enabled || iv.suspended || !iv.source_flips || !(iv.source_hz > 0.0)) return 1;
      if (s_cpu_auth_dual) {
        if (!render_pass_netplay_enabled() || switch_refuses()) return 2;
      } else if (switch_refuses()) {
        return 2;
      }
      if (s_hiw) return 2;
      if (!iv.valid || iv.capture_w <= 0) return 6;
      return 0;
    case kLocalView:
      if (!pipeline_ok() || !s_hr_fbo || gpu_display_is_depth24()) return 1;
      if (switch_refuses() || !s_cpu_auth_dual || s_hiw) return 2;
      return 0;
    case kLocalPairEye:
      if (!pipeline_ok() || !s_hr_fbo || gpu_display_is_depth24()) return 1;
      if (s_hd_native_authority || switch_refuses() || s_hiw) return 2;
      return 0;
    default:
      if (!pipeline_ok() || !s_hr_fbo || gpu_display_is_depth24()) return 1;
      if (wide_exists() || switch_refuses() || s_hd_native_authority || s_cpu_auth_dual || s_hiw) return 2;
      return 0;
  }
}

void note_gl_errors(GLenum before) {
  s_pass_begin_diag.gl_error_before = static_cast<int32_t>(before);
  s_pass_begin_diag.gl_error = static_cast<int32_t>(glGetError());
}

}  // namespace

// Keeps the objects when a framebuffer of that size exists; else makes a
// texture (nearest, clamped), optionally a depth-stencil renderbuffer, and
// their framebuffer. False when the framebuffer is incomplete.
bool pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* w_out, int* h_out, int w, int h,
                         GLenum internal_format, GLenum format, GLenum type) {
  if (*fbo && *w_out == w && *h_out == h) return true;
  if (*fbo) glDeleteFramebuffers(1, fbo);
  if (*tex) glDeleteTextures(1, tex);
  if (rb && *rb) glDeleteRenderbuffers(1, rb);
  *fbo = *tex = 0;
  if (rb) *rb = 0;
  *w_out = *h_out = 0;
  ++s_pass_allocs;
  const GLenum before = glGetError();
  glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), w, h, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (rb) {
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  glGenFramebuffers(1, fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
  if (rb) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s_pass_begin_diag.fbo_status = static_cast<int32_t>(status);
  note_gl_errors(before);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("kelvantor: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(status));
    std::fflush(stdout);
    glDeleteFramebuffers(1, fbo);
    glDeleteTextures(1, tex);
    if (rb) glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
    return false;
  }
  *w_out = w;
  *h_out = h;
  return true;
}

// Copies a rectangle between framebuffers, nearest, scissor off, after the
// high-resolution window queue.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int sw, int sh, int dx, int dy, GLbitfield mask) {
  hiw_flush_queue();
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
  glBlitFramebuffer(sx, sy, sx + sw, sy + sh, dx, dy, dx + sw, dy + sh, mask, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

namespace {

GLuint pass_wide_fbo_for(int x) {
  const int slot = wide_slot_at(x);
  return slot >= 0 ? s_wide_fbo[slot] : 0;
}

// Reads the pass rectangle from the internal-resolution and raw surfaces.
void pass_verify_read(std::vector<uint8_t>* hr, std::vector<uint16_t>* raw) {
  const int s = s_hr_scale;
  hr->resize(size_t(s_pass_w) * s * s_pass_h * s * 4);
  raw->resize(size_t(s_pass_w) * s_pass_h);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  glReadPixels(s_pass_x * s, s_pass_y * s, s_pass_w * s, s_pass_h * s, GL_RGBA, GL_UNSIGNED_BYTE, hr->data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw->data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// FNV-1a over the CPU copy as 64-bit words; only compared with itself
// across one pass, so the basis is any fixed value.
uint64_t cpu_vram_hash() {
  uint64_t h = 0x6B656C76616E6D61ull;
  if (!s_vram) return h;
  const uint64_t* words = reinterpret_cast<const uint64_t*>(s_vram);
  for (size_t i = 0; i < 1024 * 512 * 2 / 8; ++i) h = (h ^ words[i]) * 0x100000001b3ull;
  return h;
}

void copy_cpu_rect(std::vector<uint16_t>* out, int x, int y, int w, int h) {
  out->resize(size_t(w) * h);
  for (int r = 0; r < h; ++r)
    std::memcpy(out->data() + size_t(r) * w, s_vram + size_t(y + r) * 1024 + x, size_t(w) * 2);
}

void put_cpu_rect(const std::vector<uint16_t>& in, int x, int y, int w, int h) {
  if (in.size() < size_t(w) * h) return;
  for (int r = 0; r < h; ++r) std::memcpy(s_vram + size_t(y + r) * 1024 + x, in.data() + size_t(r) * w, size_t(w) * 2);
}

// Makes sure a slot holds at least n pictures of w x h.
bool pass_gen_reserve(int slot, uint32_t n, int w, int h) {
  if (n > kPassGenPictures || n > render_pass_picture_cap(w, h)) {
    set_text(s_pass_begin_diag.resource, "generation_slot_cap");
    return false;
  }
  if (s_pgen_alloc_w[slot] != w || s_pgen_alloc_h[slot] != h) {
    if (s_pgen_alloc_n[slot]) glDeleteTextures(GLsizei(s_pgen_alloc_n[slot]), s_pgen_tex[slot]);
    std::fill(std::begin(s_pgen_tex[slot]), std::end(s_pgen_tex[slot]), 0u);
    s_pgen_alloc_n[slot] = 0;
    s_pgen_alloc_w[slot] = w;
    s_pgen_alloc_h[slot] = h;
  }
  while (s_pgen_alloc_n[slot] < n) {
    set_text(s_pass_begin_diag.resource, "generation_texture");
    ++s_pass_allocs;
    const GLenum before = glGetError();
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    tex_filter_clamp(GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    note_gl_errors(before);
    if (!t || s_pass_begin_diag.gl_error != GL_NO_ERROR) {
      if (t) glDeleteTextures(1, &t);
      return false;
    }
    s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
  }
  set_text(s_pass_begin_diag.resource, "");
  return true;
}

}  // namespace

// Copies a generation's source rectangle at internal resolution into a
// picture texture (a wide generation from the wide surface based at its x).
void pass_capture_into(GLuint texture, const PassGen& g) {
  GLuint src = s_hr_fbo;
  int scale = s_hr_scale;
  int sx = g.src_x, w = g.src_w;
  if (g.wide) {
    const int slot = wide_slot_at(g.src_x);
    if (slot < 0) return;
    src = s_wide_fbo[slot];
    scale = s_wide_as[slot] > 0 ? s_wide_as[slot] : s_hr_scale;
    if (wide_fast_active() && !s_view_enabled) {
      const int band = g_wide_w - 2 * g_wide_off;
      pass_blit(s_hr_fbo, src, g.src_x * s_hr_scale, g.src_y * s_hr_scale, band * s_hr_scale, g.src_h * s_hr_scale,
                g_wide_off * scale, g.src_y * scale, GL_COLOR_BUFFER_BIT);
      wst_add(slot, g_wide_off, g.src_y, g_wide_off + band, g.src_y + g.src_h);
    }
    sx = 0;
    w = g_wide_w;
  }
  const int cw = std::min(g.capture_w, w * scale), ch = std::min(g.capture_h, g.src_h * scale);
  if (!s_pgen_fbo) glGenFramebuffers(1, &s_pgen_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_pgen_fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  pass_blit(src, s_pgen_fbo, sx * scale, g.src_y * scale, cw, ch, 0, 0, GL_COLOR_BUFFER_BIT);
}

namespace {

void save_coherence() {
  s_pb_cpu_dirty = s_cpu_dirty;
  s_pb_pack_dirty = s_pack_dirty;
  s_pb_stencil_stale = s_stencil_stale;
  s_pb_up_n = up_count();
  for (int i = 0; i < s_pb_up_n && i < 16; ++i) up_get(i, s_pb_up_rects[i]);
  s_pb_gpu_dirty = s_gpu_dirty;
  s_pb_stencil_valid = s_stencil_valid;
  std::memcpy(s_pb_present_dirty, s_present_dirty, sizeof s_present_dirty);
  s_pb_force_present = s_force_present_remaining;
  s_pb_last_present_path = s_last_present_path;
  present_last_rect(s_pb_last_rect, nullptr);
}

void restore_coherence() {
  s_cpu_dirty = s_pb_cpu_dirty;
  s_pack_dirty = s_pb_pack_dirty;
  s_stencil_stale = s_pb_stencil_stale;
  up_clear();
  for (int i = 0; i < s_pb_up_n && i < 16; ++i)
    up_add(s_pb_up_rects[i][0], s_pb_up_rects[i][1], s_pb_up_rects[i][2], s_pb_up_rects[i][3]);
  s_gpu_dirty = s_pb_gpu_dirty;
  s_stencil_valid = s_pb_stencil_valid;
  std::memcpy(s_present_dirty, s_pb_present_dirty, sizeof s_present_dirty);
  s_force_present_remaining = s_pb_force_present;
  s_last_present_path = s_pb_last_present_path;
  present_last_rect(nullptr, s_pb_last_rect);
}

int refuse(const char* reason) {
  set_text(s_pass_begin_diag.reason, reason);
  return 0;
}

// Takes the backup of the pass rectangle; false with the reason set.
bool take_backup(int x, int y, int w, int h, GLuint wide_src) {
  s_pb_valid = 0;
  const int s = s_hr_scale;
  set_text(s_pass_begin_diag.resource, "backup_hr");
  if (!pass_make_color_fbo(&s_pb_hr_tex, &s_pb_hr_rb, &s_pb_hr_fbo, &s_pb_hr_w, &s_pb_hr_h, w * s, h * s, GL_RGBA8,
                           GL_RGBA, GL_UNSIGNED_BYTE))
    return refuse("backup_hr");
  set_text(s_pass_begin_diag.resource, "backup_raw");
  if (!pass_make_color_fbo(&s_pb_raw_tex, nullptr, &s_pb_raw_fbo, &s_pb_raw_w, &s_pb_raw_h, w, h, GL_R16UI,
                           GL_RED_INTEGER, GL_UNSIGNED_SHORT))
    return refuse("backup_raw");
  pass_blit(s_hr_fbo, s_pb_hr_fbo, x * s, y * s, w * s, h * s, 0, 0, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pass_blit(s_raw_fbo, s_pb_raw_fbo, x, y, w, h, 0, 0, GL_COLOR_BUFFER_BIT);
  s_pb_wide_src = 0;
  const int slot = wide_slot_at(x);
  if (slot >= 0) {
    const int ws = s_wide_as[slot] > 0 ? s_wide_as[slot] : s;
    set_text(s_pass_begin_diag.resource, "backup_wide");
    if (!pass_make_color_fbo(&s_pb_wide_tex, &s_pb_wide_rb, &s_pb_wide_fbo, &s_pb_wide_w, &s_pb_wide_h, g_wide_w * ws,
                             h * ws, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
      return refuse("backup_wide");
    pass_blit(s_wide_fbo[slot], s_pb_wide_fbo, 0, y * ws, g_wide_w * ws, h * ws, 0, 0,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    s_pb_wide_src = s_wide_fbo[slot];
    s_pb_wide_scale = ws;
  }
  set_text(s_pass_begin_diag.resource, "");
  try {
    copy_cpu_rect(&s_pb_cpu, x, y, w, h);
  } catch (...) {
    return refuse("backup_cpu");
  }
  save_coherence();
  s_pb_x = x;
  s_pb_y = y;
  s_pb_w = w;
  s_pb_h = h;
  s_pb_scale = s;
  s_pb_source = wide_src;
  s_pb_valid = 1;
  return true;
}

void journal_free_entry(JournalEntry& e) {
  if (e.hr_fbo) glDeleteFramebuffers(1, &e.hr_fbo);
  if (e.hr_tex) glDeleteTextures(1, &e.hr_tex);
  if (e.hr_rb) glDeleteRenderbuffers(1, &e.hr_rb);
  if (e.raw_fbo) glDeleteFramebuffers(1, &e.raw_fbo);
  if (e.raw_tex) glDeleteTextures(1, &e.raw_tex);
  e.hr_fbo = e.hr_tex = e.hr_rb = e.raw_fbo = e.raw_tex = 0;
  e.hr_w = e.hr_h = e.raw_w = e.raw_h = 0;
}

int transaction_begin(int x, int y, int w, int h, int open_generation, int plan_period, int restored, int kind) {
  s_pass_begin_diag = PassBeginDiag{};
  const int status = pass_status(kind);
  const int keep = kind == kLocalView || (kind == kLocalPairEye && s_cpu_auth_dual) ? 1 : 0;
  const InterpView iv = interp_view();
  PassBeginDiag& d = s_pass_begin_diag;
  d.status = status;
  d.active = s_pass_active;
  d.open_gen = open_generation;
  d.hr_scale = s_hr_scale;
  d.out_scale = s_out_scale;
  d.source_path = iv.source_path;
  d.capture_w = iv.capture_w;
  d.capture_h = iv.capture_h;
  if (kind == kPass && open_generation) {
    uint32_t valid = 0;
    uint64_t orders[kPassGenSlots];
    for (int i = 0; i < kPassGenSlots; ++i) {
      if (s_pgen[i].valid) valid |= 1u << i;
      orders[i] = s_pgen[i].order;
    }
    s_pgen_write = render_pass_generation_write(s_pgen_cur, valid, orders, kPassGenSlots);
  }
  d.generation = s_pgen_write;
  if (s_pgen_write >= 0) {
    const PassGen& g = s_pgen[s_pgen_write];
    d.valid = g.valid;
    d.promoted = g.promoted;
    d.generation_rect[0] = g.src_x;
    d.generation_rect[1] = g.src_y;
    d.generation_rect[2] = g.src_w;
    d.generation_rect[3] = g.src_h;
  }
  if (status != 0) return refuse("gl_status");
  if (s_pass_active) return refuse("gl_active");
  if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return refuse("rect_range");

  s_pass_allocs_begin = s_pass_allocs;
  break_and_flush(140);
  flush_cpu_upload();

  // Source of the picture.
  const GLuint wide_src = iv.source_path == 1 && wide_exists() ? pass_wide_fbo_for(x) : 0;
  int sx = x, sy = y, sw = w, sh = h;
  int crop[4];
  gl_renderer_present_crop(crop);
  const bool eye = kind == kStereoEye || kind == kLocalPairEye;
  if (!eye && !wide_src && !keep && crop[2] > 0 && crop[3] > 0) {
    if (crop[0] < 0 || crop[1] < 0 || crop[0] + crop[2] > w || crop[1] + crop[3] > h) return refuse("present_crop");
    sx = x + crop[0];
    sy = y + crop[1];
    sw = crop[2];
    sh = crop[3];
  }
  d.wide = wide_src ? 1 : 0;
  d.requested_w = (wide_src ? g_wide_w : sw) * s_hr_scale;
  d.requested_h = sh * s_hr_scale;

  if (kind == kPass) {
    if (s_pgen_write < 0) return refuse("generation_state");
    PassGen& g = s_pgen[s_pgen_write];
    if (!open_generation) {
      if (!g.valid || g.promoted || g.pass_x != x || g.pass_y != y || g.pass_w != w || g.pass_h != h)
        return refuse("generation_state");
    } else {
      if (d.requested_w != iv.capture_w || d.requested_h != iv.capture_h) return refuse("capture_size");
      if (!pass_gen_reserve(s_pgen_write, 1, d.requested_w, d.requested_h)) return refuse("generation_reserve");
      g = PassGen{};
      g.order = ++s_pgen_order;
      g.guest_cycle = psx_get_cycle_count();
      g.src_x = sx;
      g.src_y = sy;
      g.src_w = sw;
      g.src_h = sh;
      g.pass_x = x;
      g.pass_y = y;
      g.pass_w = w;
      g.pass_h = h;
      g.capture_w = d.requested_w;
      g.capture_h = d.requested_h;
      g.wide = wide_src ? 1 : 0;
      g.plan_period = std::max(plan_period, 1);
      g.flip_shown = s_pass_flip_shown;
      pass_capture_into(s_pgen_tex[s_pgen_write][0], g);
      g.count = 1;
      g.alpha[0] = 0;
      g.valid = 1;
    }
  }

  // Backup.
  if (restored && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == s_hr_scale &&
      s_pb_source == wide_src) {
    ++s_pb_reused;
  } else if (!take_backup(x, y, w, h, wide_src)) {
    return 0;
  }

  s_pass_x = x;
  s_pass_y = y;
  s_pass_w = w;
  s_pass_h = h;
  if (verify_on()) {
    pass_verify_read(&s_pv_hr, &s_pv_raw);
    s_pv_cpu_hash = cpu_vram_hash();
  }
  s_pjournal.count = 0;
  s_pass_active = 1;
  s_pass_local = keep;
  return 1;
}

void transaction_restore_ex(int commit) {
  if (!s_pass_active) return;
  const int s = s_hr_scale;
  // Journaled writes outside the rectangle, newest first.
  for (int i = std::min(s_pjournal.count, int(kRenderPassJournalEntries)); i-- > 0;) {
    const JournalEntry& e = s_pj[i];
    const RenderPassJournalEntry& r = s_pjournal.entries[i];
    pass_blit(e.hr_fbo, s_hr_fbo, 0, 0, r.w * s, r.h * s, r.x * s, r.y * s,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(e.raw_fbo, s_raw_fbo, 0, 0, r.w, r.h, r.x, r.y, GL_COLOR_BUFFER_BIT);
  }
  render_pass_journal_rollback(&s_pjournal, s_vram, 1024);
  const GLbitfield hr_mask = commit ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pass_blit(s_pb_hr_fbo, s_hr_fbo, 0, 0, s_pass_w * s, s_pass_h * s, s_pass_x * s, s_pass_y * s, hr_mask);
  pass_blit(s_pb_raw_fbo, s_raw_fbo, 0, 0, s_pass_w, s_pass_h, s_pass_x, s_pass_y, GL_COLOR_BUFFER_BIT);
  const int slot = s_pb_wide_src ? wide_slot_at(s_pass_x) : -1;
  if (slot >= 0 && s_wide_fbo[slot] == s_pb_wide_src) {
    const int ws = s_pb_wide_scale;
    pass_blit(s_pb_wide_fbo, s_pb_wide_src, 0, 0, g_wide_w * ws, s_pass_h * ws, 0, s_pass_y * ws, hr_mask);
    wst_add(slot, 0, s_pass_y, g_wide_w, s_pass_y + s_pass_h);
  }
  put_cpu_rect(s_pb_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h);
  restore_coherence();
  s_pass_active = 0;
  s_pass_local = 0;
  s_pb_valid = commit ? 0 : 1;
  if (commit) {
    present_dirty_rect_op(s_pass_x, s_pass_y, std::min(s_pass_x + s_pass_w, 1024) - 1,
                          std::min(s_pass_y + s_pass_h, 512) - 1, true);
    s_pv_ok = 1;
  } else if (verify_on()) {
    std::vector<uint8_t> hr;
    std::vector<uint16_t> raw;
    if (s_pv_hr.empty() || s_pv_raw.empty()) {
      s_pv_ok = 0;
    } else {
      pass_verify_read(&hr, &raw);
      s_pv_ok = hr == s_pv_hr && raw == s_pv_raw && cpu_vram_hash() == s_pv_cpu_hash ? 1 : 0;
    }
  }
}

void write_dumps(int slot) {
  if (s_pdump_left <= 0) return;
  const PassGen& g = s_pgen[slot];
  const int w = g.capture_w, h = g.capture_h;
  std::vector<uint8_t> rgba(size_t(w) * h * 4), rgb(size_t(w) * h * 3);
  for (uint32_t i = 0; i < g.count; ++i) {
    gl_renderer_pass_generation_read(slot, i, reinterpret_cast<uint32_t*>(rgba.data()), uint64_t(w) * h);
    for (int r = 0; r < h; ++r)  // first row of the file at the top
      for (int c = 0; c < w; ++c) std::memcpy(&rgb[(size_t(r) * w + c) * 3], &rgba[(size_t(h - 1 - r) * w + c) * 4], 3);
    char name[512];
    std::snprintf(name, sizeof name, "%s/g%03llu_%02u_a%05u.png", s_pdump_dir.c_str(),
                  static_cast<unsigned long long>(s_pdump_gen), i, g.alpha[i]);
    const std::string dest = present_shot_resolve(name);
    if (!dest.empty() && png_write_rgb24(dest, rgb.data(), w, h, size_t(w) * 3)) {
      ++s_pdump_written;
    } else {
      ++s_pdump_failed;
      if (!s_pdump_fail_logged) {
        s_pdump_fail_logged = true;
        std::fprintf(stderr, "kelvantor: render-pass generation dump failed (%s)\n", name);
        std::fflush(stderr);
      }
    }
  }
  ++s_pdump_gen;
  --s_pdump_left;
}

}  // namespace

namespace {

// Backs up one journal rectangle on the GPU and its CPU pixels.
bool journal_take(int x, int y, int w, int h) {
  const int i = s_pjournal.count;
  if (i < 0 || i >= kRenderPassJournalEntries) return false;
  JournalEntry& e = s_pj[i];
  const int s = s_hr_scale;
  if (!pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, w * s, h * s, GL_RGBA8, GL_RGBA,
                           GL_UNSIGNED_BYTE) ||
      !pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, w, h, GL_R16UI, GL_RED_INTEGER,
                           GL_UNSIGNED_SHORT))
    return false;
  if (render_pass_journal_add(&s_pjournal, s_vram, 1024, x, y, w, h) < 0) return false;
  pass_blit(s_hr_fbo, e.hr_fbo, x * s, y * s, w * s, h * s, 0, 0, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  pass_blit(s_raw_fbo, e.raw_fbo, x, y, w, h, 0, 0, GL_COLOR_BUFFER_BIT);
  ++s_pj_total;
  return true;
}

bool refuse_piece(int x, int y, int w, int h) {
  int cx = x, cy = y, cw = w, ch = h;
  const int verdict =
      render_pass_vram_policy(&s_pjournal, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &cx, &cy, &cw, &ch);
  if (verdict == kRenderPassVramAllow) return false;
  if (verdict == kRenderPassVramJournal && journal_take(cx, cy, cw, ch)) return false;
  ++s_pass_leaks;
  if (s_leak_logs < 8) {
    ++s_leak_logs;
    std::fprintf(stderr, "kelvantor: render pass refused a VRAM write outside its rectangle (%d,%d %dx%d)\n", x, y, w,
                 h);
    std::fflush(stderr);
  }
  return true;
}

}  // namespace

bool pass_refuse_write(int x, int y, int w, int h) {
  if (!s_pass_active || w < 1 || h < 1) return false;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  bool refused = false;
  for_each_wrapped(x, y, w, h, [&](int px, int py, int pw, int ph, int, int) {
    if (!refused && refuse_piece(px, py, pw, ph)) refused = true;
  });
  return refused;
}

void pass_gen_forget_flags() {
  for (PassGen& g : s_pgen) g.valid = g.promoted = 0;
  s_pgen_promote = -1;
}

void pass_gen_on_new_frame(int ox, int oy, int path, int capture_w, int capture_h) {
  const uint64_t now = psx_get_cycle_count();
  uint32_t match = 0;
  uint64_t orders[kPassGenSlots];
  for (int k = 0; k < kPassGenSlots; ++k) {
    PassGen& g = s_pgen[k];
    orders[k] = g.order;
    if (!g.valid || g.promoted) continue;
    const uint64_t span = 4ull * uint64_t(std::max(g.plan_period, 1)) * g_psx_vblank_cycles;
    if (now < g.guest_cycle || now - g.guest_cycle > span) {
      g.valid = 0;
      continue;
    }
    if (render_pass_gen_flip_matches(g.flip_shown, g.src_x, g.src_y, g.wide, g.capture_w, g.capture_h, ox, oy,
                                     path == 1 ? 1 : 0, capture_w, capture_h))
      match |= 1u << k;
  }
  s_pgen_promote = render_pass_generation_oldest(match, orders, kPassGenSlots);
  if (s_pgen_promote < 0 && s_pgen_cur >= 0) {
    PassGen& c = s_pgen[s_pgen_cur];
    if (c.valid) ++s_pgen_unmatched;
    c.valid = c.promoted = 0;
  }
}

void pass_gen_promote(double start, double interval) {
  if (s_pgen_promote < 0) return;
  if (s_pgen_cur >= 0) s_pgen[s_pgen_cur].valid = s_pgen[s_pgen_cur].promoted = 0;
  s_pgen_cur = s_pgen_promote;
  s_pgen_promote = -1;
  PassGen& g = s_pgen[s_pgen_cur];
  g.promoted = 1;
  g.start = start;
  g.duration = interval * double(std::max(g.plan_period, 1));
  if (!g.flip_shown && s_pgen_alloc_n[s_pgen_cur] > 0) pass_capture_into(s_pgen_tex[s_pgen_cur][0], g);
  ++s_pgen_promotions;
  write_dumps(s_pgen_cur);
}

bool pass_gen_present(double time) {
  if (s_pgen_cur < 0) return false;
  PassGen& g = s_pgen[s_pgen_cur];
  const InterpView iv = interp_view();
  if (!g.valid || !g.promoted || !(g.duration > 0.0) || g.capture_w != iv.capture_w || g.capture_h != iv.capture_h)
    return false;
  const double phase = (time - g.start) / g.duration;
  uint32_t lo = 0, hi = 0;
  float c = 0.0f;
  if (!render_pass_gen_select_mode(g.alpha, g.count, phase, iv.hold, &lo, &hi, &c)) {
    g.valid = g.promoted = 0;
    ++s_pgen_expired;
    return false;
  }
  if (!interp_present_pair(s_pgen_tex[s_pgen_cur][lo], s_pgen_tex[s_pgen_cur][hi], iv.blend_mode, c)) return false;
  ++s_pgen_presents;
  if (lo != hi) ++s_pgen_blends;
  if (phase > 65.0 / 64.0) ++s_pgen_late;
  return true;
}

void pass_forget_objects() {
  s_pb_hr_tex = s_pb_hr_rb = s_pb_hr_fbo = s_pb_raw_tex = s_pb_raw_fbo = 0;
  s_pb_wide_tex = s_pb_wide_rb = s_pb_wide_fbo = s_pb_wide_src = 0;
  s_pb_hr_w = s_pb_hr_h = s_pb_raw_w = s_pb_raw_h = s_pb_wide_w = s_pb_wide_h = 0;
  s_pb_valid = 0;
  for (JournalEntry& e : s_pj) e = JournalEntry{};
  render_pass_journal_free(&s_pjournal);
  for (int k = 0; k < kPassGenSlots; ++k) {
    std::fill(std::begin(s_pgen_tex[k]), std::end(s_pgen_tex[k]), 0u);
    s_pgen_alloc_n[k] = 0;
    s_pgen_alloc_w[k] = s_pgen_alloc_h[k] = 0;
    s_pgen[k] = PassGen{};
  }
  s_pgen_fbo = 0;
  s_pgen_cur = s_pgen_write = s_pgen_promote = -1;
  s_pass_active = 0;
  s_pass_local = 0;
  stereo_forget_objects();
}

void pass_flush_for_capture() {
  break_and_flush(141);
  flush_cpu_upload();
}

void pass_restore_uncommitted() { transaction_restore_ex(0); }

}  // namespace glr

using namespace glr;

extern "C" {

int gl_renderer_pass_unavailable(void) {
  gl_rth_acquire("pass_unavailable");
  return pass_status(kPass);
}
int gl_renderer_local_view_unavailable(void) {
  gl_rth_acquire("local_view_unavailable");
  return pass_status(kLocalView);
}
int gl_renderer_local_pair_unavailable(void) {
  gl_rth_acquire("local_pair_unavailable");
  return pass_status(kLocalPairEye);
}
int gl_renderer_stereo_unavailable(void) {
  gl_rth_acquire("stereo_unavailable");
  return pass_status(kStereoEye);
}
int gl_renderer_pass_ready(void) { return gl_renderer_pass_unavailable() == 0 ? 1 : 0; }

int gl_renderer_pass_force_refuse(int flag) {
  gl_rth_acquire("pass_force_refuse");
  s_pass_force_refuse = flag ? 1 : 0;
  return s_pass_force_refuse;
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int plan_period, int restored) {
  gl_rth_acquire("pass_begin");
  return transaction_begin(x, y, w, h, open_generation, plan_period, restored, kPass);
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
  gl_rth_acquire("local_view_begin");
  return transaction_begin(x, y, w, h, 0, 1, 0, kLocalView);
}

int gl_renderer_pass_end(uint32_t alpha_q16, int commit) {
  gl_rth_acquire("pass_end");
  if (!s_pass_active) return 0;
  break_and_flush(141);
  flush_cpu_upload();
  int stored = 0;
  const int slot = s_pgen_write;
  if (commit && alpha_q16 != 0 && !s_pass_local && slot >= 0) {
    PassGen& g = s_pgen[slot];
    const uint32_t cap = render_pass_picture_cap(g.capture_w, g.capture_h);
    if (g.valid && !g.promoted && g.count < kPassGenPictures && g.count < cap &&
        pass_gen_reserve(slot, g.count + 1, g.capture_w, g.capture_h)) {
      GLuint* tex = s_pgen_tex[slot];
      pass_capture_into(tex[g.count], g);
      // Ascending phases behind the base picture.
      uint32_t at = 1;
      for (uint32_t i = g.count; i-- > 1;) {
        if (g.alpha[i] <= alpha_q16) {
          at = i + 1;
          break;
        }
      }
      const GLuint captured = tex[g.count];
      for (uint32_t i = g.count; i > at; --i) {
        tex[i] = tex[i - 1];
        g.alpha[i] = g.alpha[i - 1];
      }
      tex[at] = captured;
      g.alpha[at] = alpha_q16;
      ++g.count;
      stored = 1;
    }
  }
  transaction_restore_ex(0);
  return stored;
}

int gl_renderer_local_view_end(int commit) {
  gl_rth_acquire("local_view_end");
  if (!s_pass_active || !s_pass_local) return 0;
  break_and_flush(142);
  flush_cpu_upload();
  transaction_restore_ex(commit);
  if (commit) ++s_local_commits;
  return 1;
}

void gl_renderer_pass_begin_diag(PassBeginDiag* out) {
  gl_rth_acquire("pass_begin_diag");
  if (out) *out = s_pass_begin_diag;
}

void gl_renderer_pass_diag(PassDiag* out) {
  gl_rth_acquire("pass_diag");
  if (!out) return;
  *out = PassDiag{};
  out->promotions = s_pgen_promotions;
  out->pass_presents = s_pgen_presents;
  out->blended_presents = s_pgen_blends;
  out->expired = s_pgen_expired;
  out->unmatched_flips = s_pgen_unmatched;
  out->early_presents = s_pgen_early;
  const double f = double(frame_clock_frequency());
  const double est = render_pass_cost_estimate(&s_pass_cost);
  out->cost_us = f > 0.0 ? uint64_t(est * 1e6 / f) : 0;
  out->frame_images = s_pgen_cur >= 0 && s_pgen[s_pgen_cur].valid ? s_pgen[s_pgen_cur].count : 0;
  out->late_presents = s_pgen_late;
  out->cost_rewarms = s_pass_cost_rewarms;
}

void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out) {
  gl_rth_acquire("pass_plan_diag");
  if (out) *out = s_pass_plan_diag;
}

uint64_t gl_renderer_pass_leaks(void) { return s_pass_leaks; }
int gl_renderer_pass_verify_vram(void) { return s_pv_ok; }
uint64_t gl_renderer_pass_journaled(void) { return s_pj_total; }
uint64_t gl_renderer_pass_backups_reused(void) { return s_pb_reused; }

uint32_t gl_renderer_pass_image_textures(uint64_t* image_bytes) {
  gl_rth_acquire("pass_image_textures");
  uint32_t n = 0;
  uint64_t bytes = 0;
  for (int k = 0; k < kPassGenSlots; ++k) {
    n += s_pgen_alloc_n[k];
    bytes += uint64_t(s_pgen_alloc_n[k]) * uint64_t(s_pgen_alloc_w[k]) * uint64_t(s_pgen_alloc_h[k]) * 4u;
  }
  if (image_bytes) *image_bytes = bytes;
  return n;
}

void gl_renderer_pass_set_flip_shown(int flag) {
  gl_rth_acquire("pass_set_flip_shown");
  s_pass_flip_shown = flag ? 1 : 0;
}

int gl_renderer_pass_dump_arm(const char* dir, int count) {
  gl_rth_acquire("pass_dump_arm");
  if (!dir || !*dir || count <= 0) {
    s_pdump_left = 0;
    s_pdump_dir.clear();
    return 0;
  }
  const std::string name(dir, strnlen(dir, 399));
  // The folder must be one a present-path screenshot may name.
  const std::string probe = name + "/g000_00_a00000.png";
  if (present_shot_resolve(probe.c_str()).empty()) {
    std::fprintf(stderr, "kelvantor: render-pass dump folder refused (%s): relative under screenshots, no \"..\"\n",
                 name.c_str());
    std::fflush(stderr);
    s_pdump_left = 0;
    s_pdump_dir.clear();
    return 0;
  }
  s_pdump_dir = name;
  s_pdump_left = count;
  s_pdump_fail_logged = false;
  return 1;
}

void gl_renderer_pass_dump_counts(uint64_t* written, uint64_t* failed) {
  if (written) *written = s_pdump_written;
  if (failed) *failed = s_pdump_failed;
}

int gl_renderer_pass_generation(int slot, PassGenerationInfo* out, int* cur, int* write) {
  gl_rth_acquire("pass_generation");
  if (cur) *cur = s_pgen_cur;
  if (write) *write = s_pgen_write;
  if (slot < 0 || slot >= kPassGenSlots || !out) return 0;
  const PassGen& g = s_pgen[slot];
  *out = PassGenerationInfo{};
  out->valid = g.valid;
  out->promoted = g.promoted;
  out->order = g.order;
  out->guest_cycle = g.guest_cycle;
  const int32_t src[4] = {g.src_x, g.src_y, g.src_w, g.src_h}, pass[4] = {g.pass_x, g.pass_y, g.pass_w, g.pass_h};
  std::memcpy(out->source, src, sizeof src);
  std::memcpy(out->pass, pass, sizeof pass);
  out->capture_w = g.capture_w;
  out->capture_h = g.capture_h;
  out->wide = g.wide;
  out->count = g.count;
  std::memcpy(out->alpha, g.alpha, sizeof g.alpha);
  out->plan_period = g.plan_period;
  out->flip_shown = g.flip_shown;
  return 1;
}

int gl_renderer_pass_generation_read(int slot, uint32_t picture, uint32_t* rgba, uint64_t capacity) {
  gl_rth_acquire("pass_generation_read");
  if (slot < 0 || slot >= kPassGenSlots || !rgba || !s_ctx) return 0;
  const PassGen& g = s_pgen[slot];
  if (picture >= g.count || picture >= s_pgen_alloc_n[slot]) return 0;
  if (capacity < uint64_t(g.capture_w) * uint64_t(g.capture_h)) return 0;
  if (!s_pgen_fbo) glGenFramebuffers(1, &s_pgen_fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_pgen_fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][picture], 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, g.capture_w, g.capture_h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return 1;
}

uint32_t gl_renderer_pass_picture_cap(void) {
  const InterpView iv = interp_view();
  return render_pass_picture_cap(iv.capture_w, iv.capture_h);
}

uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity, uint32_t* wanted) {
  gl_rth_acquire("pass_plan");
  if (wanted) *wanted = 0;
  uint64_t idle = 0, present = 0;
  double present_ema = 0.0;
  interp_roll_accounting(&idle, &present, &present_ema);
  s_idle_ticks_last = idle;
  s_present_ticks_last = present;
  s_pass_ticks_last = s_pass_ticks_accum;
  s_pass_ticks_accum = 0;
  const uint64_t intervals = interp_take_intervals_since_plan();
  if (capacity == 0 || !phases || pass_status(kPass) != 0 || intervals == 0) return 0;
  double next_present = 0, present_period = 0, source_next = 0, interval_end = 0;
  if (!interp_schedule_view(&next_present, &present_period, &source_next, &interval_end) || !(present_period > 0.0) ||
      !(source_next > 0.0))
    return 0;
  const uint32_t share = render_pass_budget_percent();
  const InterpView iv = interp_view();
  const uint32_t cap = render_pass_picture_cap(iv.capture_w, iv.capture_h);
  if (cap < 2) return 0;
  const double freq = double(frame_clock_frequency());
  const double t = freq / iv.source_hz;
  const bool keyed = s_pass_cost_w == iv.capture_w && s_pass_cost_h == iv.capture_h;
  RenderPassPlanInput in{};
  in.next_present = next_present;
  in.present_period = present_period;
  in.window_start = source_next + double(lead) * t;
  in.window_length = double(period) * t;
  in.cost = keyed ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
  const double spare = std::max(double(idle) + double(present) - 2.0 * present_ema, 0.0);
  in.budget = render_pass_budget(spare, double(s_pass_ticks_last), in.window_length, double(share) / 100.0);
  in.max_passes = std::min(cap - 1, capacity);
  uint32_t want = 0;
  uint32_t n = render_pass_plan_phases(&in, phases, &want);
  if (want > 0 && keyed && render_pass_cost_note_plan(&s_pass_cost)) {
    ++s_pass_cost_rewarms;
    in.cost = 0.0;
    n = render_pass_plan_phases(&in, phases, &want);
  }
  const double ms = freq > 0.0 ? 1000.0 / freq : 0.0;
  RenderPassPlanDiag& d = s_pass_plan_diag;
  ++d.plans;
  d.frame = s_frame_count;
  d.idle_ms = double(idle) * ms;
  d.present_ms = double(present) * ms;
  d.prior_pass_ms = double(s_pass_ticks_last) * ms;
  d.present_reserve_ms = 2.0 * present_ema * ms;
  d.spare_ms = spare * ms;
  d.frame_ms = in.window_length * ms;
  d.cost_ms = in.cost * ms;
  d.budget_ms = in.budget * ms;
  d.wanted = want;
  d.planned = n;
  if (want > 0 && n == 0 && !(in.budget > 0.0)) ++d.zero_credit_refusals;
  if (wanted) *wanted = want;
  return n;
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
  gl_rth_acquire("pass_note_cost");
  const InterpView iv = interp_view();
  if (iv.capture_w != s_pass_cost_w || iv.capture_h != s_pass_cost_h) {
    s_pass_cost = RenderPassCost{};
    s_pass_cost_w = iv.capture_w;
    s_pass_cost_h = iv.capture_h;
  }
  render_pass_cost_add(&s_pass_cost, s_pass_allocs != s_pass_allocs_begin ? 1 : 0, double(ticks));
  s_pass_ticks_accum += ticks;
}

uint64_t gl_renderer_pass_service_presents(void) {
  gl_rth_acquire("pass_service_presents");
  if (pass_status(kPass) != 0 || s_pass_active) return 0;
  const InterpView iv = interp_view();
  const double freq = double(frame_clock_frequency());
  double next_present = 0, period = 0, source_next = 0, interval_end = 0;
  if (!interp_schedule_view(&next_present, &period, &source_next, &interval_end)) return 0;
  const uint64_t limit = uint64_t(interval_end + freq / iv.source_hz);
  uint64_t due = 0;
  while (interp_schedule_due(frame_clock_counter(), limit, &due)) {
    latency_ring_mark(2);
    const bool shown = pass_gen_present(double(due));
    latency_ring_mark(3);
    if (!shown) return 0;
    interp_schedule_consume();
    ++s_pgen_early;
  }
  return limit;
}

}  // extern "C"

namespace {

int side_unavailable(int kind) {
  if (kind < kPass || kind > kLocalPairEye) return 1;
  return pass_status(kind);
}

int side_begin(int kind, int x, int y, int w, int h, int open_generation, int plan_period, int restored) {
  gl_rth_acquire("pass_begin");
  if (kind == kPass || kind == kLocalView)
    return transaction_begin(x, y, w, h, open_generation, plan_period, kind == kLocalView ? 0 : restored, kind);
  if (kind == kStereoEye || kind == kLocalPairEye) return transaction_begin(x, y, w, h, 0, 1, restored, kind);
  s_pass_begin_diag = PassBeginDiag{};
  s_pass_begin_diag.status = side_unavailable(kind);
  set_text(s_pass_begin_diag.reason, "gl_status");
  return 0;
}

int side_end(int kind, int eye, uint32_t alpha_q16, int commit) {
  if (kind == kPass) return gl_renderer_pass_end(alpha_q16, commit);
  if (kind == kLocalView) return gl_renderer_local_view_end(commit);
  if (kind == kStereoEye || kind == kLocalPairEye) return gl_renderer_stereo_end(eye, commit);
  return 0;
}

void side_service_presents() { gl_renderer_pass_service_presents(); }
void side_note_cost(double ticks) { gl_renderer_pass_note_cost(ticks > 0.0 ? uint64_t(ticks) : 0); }

void side_reset_session() {
  gl_rth_acquire("pass_reset_session");
  s_pass_flip_shown = 0;
  s_leak_logs = 0;
}

}  // namespace

extern "C" {

void gl_renderer_pass_register(void) {
  RenderPassGlSide side{};
  side.struct_size = sizeof side;
  side.unavailable = side_unavailable;
  side.begin = side_begin;
  side.end = side_end;
  side.begin_diag = gl_renderer_pass_begin_diag;
  side.leaks = gl_renderer_pass_leaks;
  side.verify_vram = gl_renderer_pass_verify_vram;
  side.service_presents = side_service_presents;
  side.note_cost = side_note_cost;
  side.plan = gl_renderer_pass_plan;
  side.set_flip_shown = gl_renderer_pass_set_flip_shown;
  side.reset_session = side_reset_session;
  side.stereo_stage_reset = gl_renderer_stereo_stage_reset;
  side.stereo_publish = gl_renderer_stereo_publish;
  side.stereo_readback = gl_renderer_stereo_stage_readback_pair;
  render_pass_gl_register(&side);
}

void gl_renderer_pass_withdraw(void) { render_pass_gl_register(nullptr); }

void gl_renderer_pass_reset(void) {
  gl_rth_acquire("pass_reset");
  if (s_ctx) {
    const GLuint fbos[] = {s_pb_hr_fbo, s_pb_raw_fbo, s_pb_wide_fbo, s_pgen_fbo};
    const GLuint texs[] = {s_pb_hr_tex, s_pb_raw_tex, s_pb_wide_tex};
    const GLuint rbs[] = {s_pb_hr_rb, s_pb_wide_rb};
    glDeleteFramebuffers(4, fbos);
    glDeleteTextures(3, texs);
    glDeleteRenderbuffers(2, rbs);
    for (JournalEntry& e : s_pj) journal_free_entry(e);
    for (int k = 0; k < kPassGenSlots; ++k)
      if (s_pgen_alloc_n[k]) glDeleteTextures(GLsizei(s_pgen_alloc_n[k]), s_pgen_tex[k]);
  }
  gl_renderer_stereo_reset_objects();
  pass_forget_objects();
  s_pass_leaks = s_pj_total = 0;
  s_pgen_promotions = s_pgen_unmatched = 0;
  s_pgen_presents = s_pgen_blends = s_pgen_expired = s_pgen_early = s_pgen_late = 0;
  s_leak_logs = 0;
  s_pb_reused = 0;
  s_pass_flip_shown = 0;
  s_pass_force_refuse = -1;
  s_pv_ok = 1;
  s_pdump_left = 0;
  s_pdump_dir.clear();
}

}  // extern "C"
