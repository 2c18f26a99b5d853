// Frame generation on the render thread: every executed command is recorded
// into the frame lists, each real present is tracked as a flip or a repeat,
// a flip with two usable lists keeps its finished picture back while
// in-between pictures (the recorded frame replayed with its vertices placed
// at the picture's phase) are shown at refresh steps from the idle tick,
// and the kept real picture is shown last. Also the control setters and the
// diagnostics of frame generation.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/env.h"
#include "framegen/fg_camfit.h"
#include "framegen/fg_place.h"
#include "framegen/fg_plan.h"
#include "framegen/fg_record.h"
#include "framegen/fg_reproject.h"
#include "framegen/fg_schedule.h"
#include "framegen/frame_gen.h"
#include "gpu/render_thread.h"
#include "gpu/thread_wait.h"
#include "render_gl/gl_fg_internal.h"
#include "render_gl/gl_fg_replay.h"
#include "render_gl/gl_fg_reproject.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_wide.h"

namespace glr {

std::atomic<uint32_t> s_fg_on{0};
int s_fg_capture_real = 0, s_fg_presenting = 0, s_fg_drawing = 0;
std::atomic<int> s_fg_real_kept{0};
std::atomic<double> s_fg_swap_ema{0.0};

namespace {

std::atomic<uint32_t> s_fg_force{0};
std::atomic<int32_t> s_fg_reproject{0};
// The method last asked for: reprojection that fell back to replay (its
// programs did not build) stays replay until another method is asked for.
std::atomic<int32_t> s_fg_method_asked{0};
std::atomic<double> s_fg_refresh_hz{0.0}, s_fg_guest_hz{59.94};
std::atomic<uint64_t> s_fg_generated{0}, s_fg_real_presents{0}, s_fg_flips{0}, s_fg_dups{0};
std::atomic<int32_t> s_fg_flip_vb{1};
std::atomic<uint64_t> s_fg_hold_until{0};
// The reason of the last hold request, taken at the next flip into the
// reported one.
std::atomic<const char*> s_fg_hold_reason{nullptr}, s_fg_hold_why{""};
std::atomic<int> s_fg_test_behind{-1};
// Arrival of guest frames (emulation thread) and the lateness it reported.
FgPace s_fg_pace{};
std::atomic<int> s_fg_late{0};

// Frames the guest has recorded that the render thread has not run yet.
uint64_t frames_behind() {
  const int t = s_fg_test_behind.load();
  return t >= 0 ? uint64_t(t) : rt_frames_ahead();
}

// Render thread only (the setters take the guard first).
FgRecorder s_fg_rec;
FgSchedule s_fg_sched;
FgGovernors s_fg_gov{};
FgCamFit s_fg_fit{};
std::vector<FgVertFit> s_fg_verts;
std::vector<float> s_fg_px, s_fg_py;
int s_fg_src_older = 0;
uint64_t s_fg_wait_ns_last = 0;
// Diagnostics texts: static strings or the fit's own reasons.
std::atomic<const char*> s_fg_noplan_why{""}, s_fg_reject_why{""};
std::atomic<uint64_t> s_fg_rejected{0}, s_fg_flushed{0};
// Reprojection: pictures skipped for too much unplaced content; the last
// reprojection counters, published for the getters.
std::atomic<uint64_t> s_fg_skip_unplaced{0};
std::mutex s_fg_rp_mutex;
RpCounters s_fg_rp{};

// Timing of generated pictures: a ring of four GPU time-elapsed queries
// with the CPU time of each picture, read back at later flips once their
// results are available (render thread only).
constexpr uint32_t kFgQueries = 4;
GLuint s_fg_q[kFgQueries] = {};
uint64_t s_fg_q_cpu[kFgQueries] = {};
uint32_t s_fg_qh = 0, s_fg_qt = 0;
int s_fg_qok = -1;  // -1 not probed, 0 none, 1 available
std::atomic<int> s_fg_test_no_queries{0};
double s_fg_last_gen_cpu_ms = 0.0;
FgGenTiming s_fg_timing;
// What the timing publishes for other threads: the measured count and
// cost total under a sequence lock (odd while they change), the last
// sample's parts, the estimator's average and the last fit's duration.
std::atomic<uint64_t> s_fg_gen_cost_seq{0}, s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};
std::atomic<double> s_fg_gen_gpu_ms{0.0}, s_fg_gen_cpu_ms{0.0}, s_fg_cost_ema_pub{0.0}, s_fg_last_match_ms{0.0};

void publish_cost_ema() { s_fg_cost_ema_pub.store(s_fg_gov.cost_init ? s_fg_gov.cost.ema : 0.0); }

void forget_queries() {
  std::memset(s_fg_q, 0, sizeof s_fg_q);
  s_fg_qok = -1;
  s_fg_qh = s_fg_qt = 0;
}

void delete_queries() {
  if (s_fg_qok == 1 && glDeleteQueries) glDeleteQueries(int(kFgQueries), s_fg_q);
  forget_queries();
}

// Begins a picture's query when the queries exist and one is free.
bool query_begin() {
  if (s_fg_qok == -1) {
    s_fg_qok = (glGenQueries && glBeginQuery && glEndQuery && glGetQueryObjectui64v && glGetQueryObjectiv) ? 1 : 0;
    if (s_fg_qok) glGenQueries(int(kFgQueries), s_fg_q);
  }
  if (s_fg_qok != 1 || s_fg_qh - s_fg_qt >= kFgQueries || s_fg_test_no_queries.load()) return false;
  glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh % kFgQueries]);
  return true;
}

// Reads back every finished picture from the oldest on, without waiting:
// the first unfinished one stops the harvest. Each is a sample of the
// cost model and of the totals dynamic resolution reads.
void harvest_fg_queries(double budget) {
  if (s_fg_qok != 1) return;
  while (s_fg_qt != s_fg_qh) {
    const uint32_t slot = s_fg_qt % kFgQueries;
    GLint ready = 0;
    glGetQueryObjectiv(s_fg_q[slot], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) break;
    GLuint64 gpu = 0;
    glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT, &gpu);
    fg_gen_sample(&s_fg_gov, &s_fg_timing, s_fg_reproject.load(), uint64_t(gpu), s_fg_q_cpu[slot], budget);
    s_fg_gen_cost_seq.fetch_add(1);
    s_fg_gen_measured.store(s_fg_timing.measured);
    s_fg_gen_cost_ns.store(s_fg_timing.cost_ns);
    s_fg_gen_cost_seq.fetch_add(1);
    s_fg_gen_gpu_ms.store(s_fg_timing.gpu_ms);
    s_fg_gen_cpu_ms.store(s_fg_timing.cpu_ms);
    ++s_fg_qt;
  }
  publish_cost_ema();
}

double max_unplaced() {
  static const double v = rp_max_unplaced_parse(std::getenv("PSX_FG_MAX_UNPLACED"));
  return v;
}

void publish_rp() {
  const RpCounters c = rp_counters();
  std::lock_guard<std::mutex> lock(s_fg_rp_mutex);
  s_fg_rp = c;
}

// What the diagnostics getter reports of the render thread's own state:
// copied under the lock after every plan and tick.
struct FgDiag {
  int32_t last_n = 0, slots = 0, ceiling = 0, verdict_ok = 0;
  uint64_t not_planned = 0, prims = 0, views = 0, pairs = 0, inliers = 0, src_triangles = 0;
  uint64_t trips = 0, trips_late = 0, trips_bp = 0, trips_behind = 0;
  uint64_t place[4] = {}, clamped = 0, guessed = 0;
  uint64_t np[4] = {}, end_ahead = 0, end_bp = 0, end_phase = 0, ignored_late = 0, ignored_bp = 0;
  uint64_t gen_samples = 0, gen_cold = 0, gen_probes = 0;
  double cam_angle_deg = 0, cam_shift = 0, breaker_s = 0;
  double real_ms = 0, real_gpu_ms = 0;
  const char* last_trip = "";
};
std::mutex s_fg_diag_mutex;
FgDiag s_fg_diag;

void publish_diag() {
  FgDiag d;
  const FgSchedule& s = s_fg_sched;
  const FgGovernors& g = s_fg_gov;
  const FgCamFit& f = s_fg_fit;
  d.last_n = s.last_n;
  d.slots = s.last_slots;
  d.not_planned = s.skipped_plan;
  d.np[0] = s.np_brk, d.np[1] = s.np_stale, d.np[2] = s.np_held, d.np[3] = s.np_room;
  d.end_ahead = s.end_ahead, d.end_bp = s.end_bp, d.end_phase = s.end_phase;
  d.ignored_late = s.ignored_late, d.ignored_bp = s.ignored_bp;
  d.src_triangles = s_fg_rec.src_seen;
  d.prims = uint64_t(std::max(f.target_prims, 0));
  d.views = uint64_t(std::max(f.view_count, 0));
  if (f.view_count > 0) {
    const FgCamView& v = f.views[0];
    d.pairs = uint64_t(std::max(v.pairs, 0));
    d.inliers = uint64_t(std::max(v.inliers, 0));
    d.cam_angle_deg = 2.0 * std::acos(std::min(std::fabs(v.q[0]), 1.0)) * 180.0 / M_PI;
    d.cam_shift = std::sqrt(v.t[0] * v.t[0] + v.t[1] * v.t[1] + v.t[2] * v.t[2]);
  }
  for (int k = 0; k < 4; ++k) d.place[k] = uint64_t(std::max(f.class_counts[k], 0));
  d.clamped = uint64_t(std::max(f.near_clamped, 0));
  d.guessed = uint64_t(std::max(f.spread, 0));
  d.verdict_ok = f.ok;
  d.real_ms = s_fg_real_ema * 1000.0;
  d.real_gpu_ms = s_fg_real_gpu_ema * 1000.0;
  if (g.brk_init) {
    d.trips = uint64_t(g.brk.trips);
    d.last_trip = g.brk.reason ? g.brk.reason : "";
    const double now = double(rt_now_ns()) * 1e-9;
    d.breaker_s = g.brk.open_until > now ? g.brk.open_until - now : 0.0;
  }
  d.trips_late = g.trip_late, d.trips_bp = g.trip_bp, d.trips_behind = g.trip_behind;
  if (g.ceil_init) d.ceiling = g.ceil.cur;
  if (g.cost_init) {
    d.gen_samples = uint64_t(g.cost.samples), d.gen_cold = uint64_t(g.cost.cold_skipped);
    d.gen_probes = uint64_t(g.cost.probes);
  }
  std::lock_guard<std::mutex> lock(s_fg_diag_mutex);
  s_fg_diag = d;
}

GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;
// Generation surfaces: the internal-resolution one (at s_fg_hr_S) and the
// native-widescreen one (at s_fg_w_S, g_wide_w = s_fg_w_w columns).
GLuint s_fg_hr_fbo = 0, s_fg_hr_tex = 0, s_fg_hr_rb = 0;
int s_fg_hr_S = 0;
GLuint s_fg_w_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0;
int s_fg_w_S = 0, s_fg_w_w = 0;

void delete_kept() {
  if (s_fg_real_fbo) glDeleteFramebuffers(1, &s_fg_real_fbo);
  if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
}

void delete_surface(GLuint* fbo, GLuint* tex, GLuint* rb) {
  if (*fbo) glDeleteFramebuffers(1, fbo);
  if (*tex) glDeleteTextures(1, tex);
  if (*rb) glDeleteRenderbuffers(1, rb);
  *fbo = *tex = *rb = 0;
}

void delete_surfaces() {
  delete_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb);
  s_fg_hr_S = 0;
  delete_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb);
  s_fg_w_S = s_fg_w_w = 0;
}

// A new generation surface starts cleared, and the cost estimator skips
// the first pictures drawn into it.
void surface_warm(GLuint fbo) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0xFF);
  glClearColor(0, 0, 0, 0);
  glClearStencil(0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glFlush();
  if (!s_fg_gov.cost_init) fg_governors_ready(&s_fg_gov, s_fg_reproject.load());
  fg_cost_cold(&s_fg_gov.cost, 2);
}

// Makes the generation surfaces match the internal scale and, for a
// widescreen picture (`wide_slot` >= 0), that slot's scale and the
// widescreen width; false when one could not be allocated.
bool surfaces_ensure(int wide_slot) {
  if (s_fg_hr_S != s_hr_scale || !s_fg_hr_fbo) {
    delete_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb);
    s_fg_hr_S = 0;
    if (!hr_alloc_surface(s_hr_scale, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return false;
    s_fg_hr_S = s_hr_scale;
    surface_warm(s_fg_hr_fbo);
  }
  if (wide_slot < 0) return true;
  const int S = s_wide_as[wide_slot];
  if (s_fg_w_S == S && s_fg_w_w == g_wide_w && s_fg_w_fbo) return true;
  delete_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb);
  s_fg_w_S = s_fg_w_w = 0;
  if (!wide_alloc_surface(S, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return false;
  s_fg_w_S = S, s_fg_w_w = g_wide_w;
  surface_warm(s_fg_w_fbo);
  return true;
}

void blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h) {
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
  glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void present_real_cb(void*) { fg_present_real(); }

// Puts a 27-value snapshot back, the widescreen target included.
void state_apply(const int32_t* s, GLuint wide_cur) {
  fg_state_restore(s);
  g_wide_cur = wide_cur;
  g_wide_cur_base = s[19];
}

// Draws a generated picture to the window as the real present of `newer`
// would, post-processing included: a 4:3 list's rectangle at (x, y) of the
// internal-resolution surface, fitted as the present's fixed-4:3 flag asks;
// a widescreen list's rows from y of the widescreen surface `wide_tex`
// (`wide_scale` times g_wide_w x 512), fitted as the widescreen present fits
// it (the 4:3 band keeps its shape).
void compose(const FgFrameList& newer, int x, int y, GLuint wide_tex, int wide_scale) {
  if (newer.wide) {
    const int band = g_wide_w - 2 * g_wide_off;
    PresentRect r{};
    if (!present_window_begin(band > 0 ? 4 * g_wide_w : 4, band > 0 ? 3 * band : 3, false, &r)) return;
    const float k = float(wide_scale) / float(std::max(s_out_scale, 1));
    present_target_quad(wide_tex, 0, y, g_wide_w, newer.disp_h, newer.present_filter, float(g_wide_w) * k, 512.0f * k,
                        r.x, r.y, r.w, r.h, 1, 1, s_out_scale, 1);
    if (postfx_wanted()) postfx_present(0, 0, r.x, r.y, r.w, r.h);
    return;
  }
  int W = 0, H = 0;
  present_window_size(&W, &H);
  int pw = W, ph = 0;
  if (newer.present_43) {
    ph = 3 * W / 4;
    if (ph > H) pw = 4 * H / 3, ph = H;
  } else {
    ph = s_aspect_num > 0 ? W * s_aspect_den / s_aspect_num : 3 * W / 4;
    if (ph > H) ph = H, pw = s_aspect_den > 0 ? H * s_aspect_num / s_aspect_den : 4 * H / 3;
  }
  const int ox = (W - pw) / 2, oy = (H - ph) / 2;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, W, H);
  if (W - pw < -1 || W - pw > 1 || H - ph < -1 || H - ph > 1 || pw != W || ph != H) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  present_bezel(W, H, ox, oy, pw, ph);
  present_target_quad(s_hr_tex, x, y, newer.disp_w, newer.disp_h, newer.present_filter, 1024.0f, 512.0f, ox, oy, pw, ph,
                      1, 1, s_out_scale, 1);
  // The post-processing of the real picture, with the surfaces it noted
  // then (passes that keep their result on in-between pictures do).
  if (postfx_wanted()) postfx_present(0, 0, ox, oy, pw, ph);
}

// The widescreen slot a picture of `newer` is drawn through: -1 for a 4:3
// list; -2 when a widescreen list cannot be generated (the width changed
// since, or no slot holds its base).
int wide_slot_for(const FgFrameList& newer) {
  if (!newer.wide) return -1;
  if (g_wide_w <= 0 || g_wide_w != newer.wide_w) return -2;
  const int slot = wide_slot_of_base(newer.disp_x);
  return slot >= 0 ? slot : -2;
}

// The surfaces a generated picture is drawn into stand in for the real
// ones (the internal-resolution surface and, for a widescreen picture, the
// widescreen slot of the display's base); swapping twice puts them back.
void swap_surfaces(int wide_slot) {
  std::swap(s_hr_fbo, s_fg_hr_fbo);
  std::swap(s_hr_tex, s_fg_hr_tex);
  std::swap(s_hr_rb, s_fg_hr_rb);
  if (wide_slot < 0) return;
  std::swap(s_wide_fbo[wide_slot], s_fg_w_fbo);
  std::swap(s_wide_tex[wide_slot], s_fg_w_tex);
  std::swap(s_wide_rb[wide_slot], s_fg_w_rb);
  std::swap(s_wide_as[wide_slot], s_fg_w_S);
}

// The strips the last 64 generated pictures took from the real one
// (picture columns, VRAM rows of the re-drawn list), by the flip they were
// drawn in, for the tests.
struct FgStripLog {
  uint64_t flip = 0;
  int n = -1;  // -1: empty entry
  FgStrip st[16] = {};
};
constexpr int kFgStripLog = 64;
std::mutex s_fg_strip_mutex;
FgStripLog s_fg_strip_log[kFgStripLog];
uint32_t s_fg_strip_head = 0;

// Copies the strips that `margins` (the placement's, per view) open along
// the fitted views' edges from the real picture of `newer` into the
// generation surface standing in for it (while the surfaces are swapped):
// the internal-resolution one for a 4:3 picture, widescreen slot `slot`'s
// for a widescreen one (its whole width; columns from the target's left).
void fill_margins(const FgFrameList& newer, const FgFrameList& base, const float (*margins)[4], int slot) {
  const int row0n = std::max(newer.disp_y, 0);
  const int row0b = std::max(base.disp_y, 0), row1b = std::min(base.disp_y + base.disp_h, 512);
  const bool wide = slot >= 0;
  FgStrip st[16];
  const int n = fg_margin_strips(&s_fg_fit, margins, wide ? base.wide_off : 0, base.disp_y, row0b, row1b,
                                 wide ? g_wide_w : base.disp_w, st);
  const int S = wide ? s_wide_as[slot] : s_hr_scale;
  const GLuint real = wide ? s_fg_w_fbo : s_fg_hr_fbo, gen = wide ? s_wide_fbo[slot] : s_hr_fbo;
  const int x0 = wide ? 0 : base.disp_x;
  for (int i = 0; i < n; ++i) {
    const FgStrip& t = st[i];
    blit2(real, gen, (x0 + t.x) * S, (t.y - row0b + row0n) * S, (x0 + t.x) * S, t.y * S, t.w * S, t.h * S);
  }
  std::lock_guard<std::mutex> lock(s_fg_strip_mutex);
  FgStripLog& e = s_fg_strip_log[s_fg_strip_head++ % kFgStripLog];
  e.flip = s_fg_rec.flips;
  e.n = n;
  std::copy(st, st + n, e.st);
}

// The 4:3 band of a widescreen picture in `wide_fbo` (the target's
// columns) back to the display of `base` in the internal surface `hr_fbo`,
// rows [row0, row1): the way back of wide_blit_center, when the fast
// widescreen path lays the band over the target.
void band_to_internal(GLuint wide_fbo, GLuint hr_fbo, const FgFrameList& base, int row0, int row1) {
  const int band = std::min(g_wide_w - 2 * g_wide_off, 1024 - std::clamp(base.disp_x, 0, 1023));
  if (!s_wide_fast || !wide_fast_active() || band <= 0 || s_hiw) return;
  const int S = s_hr_scale;
  blit2(wide_fbo, hr_fbo, g_wide_off * S, row0 * S, base.disp_x * S, row0 * S, band * S, (row1 - row0) * S);
}

// Draws one in-between picture at `phase` to the window's back buffer;
// true when it was drawn.
bool draw_picture(double phase) {
  FgRecorder& r = s_fg_rec;
  if (r.pa < 0 || r.pb < 0 || !r.l[r.pa].valid || !r.l[r.pb].valid) return false;
  const FgFrameList& newer = r.l[r.pb];
  // The high-resolution window is not generated from here: its real
  // pictures are shown.
  if (s_hiw) return false;
  const int slot = wide_slot_for(newer);
  if (slot == -2) return false;
  const bool wide = slot >= 0;
  break_and_flush(125);
  flush_cpu_upload();
  if (!surfaces_ensure(slot)) return false;
  const int base_i = s_fg_src_older ? r.pa : r.pb;
  const FgFrameList& base = r.l[base_i];
  const FgFrameList& other = r.l[base_i == r.pa ? r.pb : r.pa];
  const double p = s_fg_src_older ? 1.0 - phase : phase;
  const int row0n = std::max(newer.disp_y, 0), row1n = std::min(newer.disp_y + newer.disp_h, 512);
  const int row0b = std::max(base.disp_y, 0), row1b = std::min(base.disp_y + base.disp_h, 512);
  if (base.disp_x != newer.disp_x || row1n - row0n != row1b - row0b || base.disp_w != newer.disp_w) return false;
  // Reprojection warps the newer picture (a widescreen one across its
  // target's whole width) when the fit holds and its last scene was kept;
  // too much content that can be neither warped nor taken flat skips the
  // picture.
  bool reproject = false;
  if (s_fg_reproject.load() && s_fg_fit.ok && !s_fg_src_older && rp_resources()) {
    if (rp_unplaced_share(&newer.prims, &s_fg_fit) > max_unplaced()) {
      s_fg_skip_unplaced.fetch_add(1);
      return false;
    }
    reproject = rp_has_last_scene(r.pb) && s_fg_verts.size() >= size_t(base.prims.count) * 3;
  }

  // Save what drawing changes.
  const FgLive live = fg_live_now();
  const GLuint wide_cur = g_wide_cur;
  const DirtyRect cpu = s_cpu_dirty, pack = s_pack_dirty, stale = s_stencil_stale;
  const int gpu_dirty = s_gpu_dirty, stencil_valid = s_stencil_valid;
  uint64_t pdirty[32];
  std::memcpy(pdirty, s_present_dirty, sizeof pdirty);
  int wst[4] = {};
  if (wide) wst[0] = s_wst_x0[slot], wst[1] = s_wst_y0[slot], wst[2] = s_wst_x1[slot], wst[3] = s_wst_y1[slot];

  const int S = s_hr_scale;
  int reprojected = 0;
  if (reproject) {
    RpFrameIn in{};
    in.phase = p;
    in.margin = wide ? float(base.wide_off) : 0.0f;
    in.base = &base, in.base_index = base_i;
    in.older = &other, in.older_index = base_i == r.pa ? r.pb : r.pa;
    in.fit = &s_fg_fit, in.verts = s_fg_verts.data();
    in.flips = s_fg_rec.flips;
    reprojected = wide ? fg_reproject(in, s_fg_w_fbo, 0, row0b, g_wide_w, row1b - row0b, s_fg_w_S)
                       : fg_reproject(in, s_fg_hr_fbo, base.disp_x, row0b, base.disp_w, row1b - row0b, S);
    publish_rp();
  }
  if (!reprojected || wide)
    blit2(s_hr_fbo, s_fg_hr_fbo, newer.disp_x * S, row0n * S, base.disp_x * S, row0b * S, newer.disp_w * S,
          (row1n - row0n) * S);
  if (wide && !reprojected) {
    // The slot's whole width, the newer picture's rows moved to the re-drawn
    // list's.
    const int ws = s_fg_w_S;
    blit2(s_wide_fbo[slot], s_fg_w_fbo, 0, row0n * ws, 0, row0b * ws, g_wide_w * ws, (row1n - row0n) * ws);
  }
  // A reprojected widescreen picture's band goes to the internal surface's
  // stand-in, where the fast widescreen path draws the moving objects and
  // from which the band is laid back as the present lays it.
  if (wide && reprojected) band_to_internal(s_fg_w_fbo, s_fg_hr_fbo, base, row0b, row1b);
  swap_surfaces(slot);
  s_stencil_valid = 0;
  rect_add(s_stencil_stale, base.disp_x, row0b, base.disp_x + base.disp_w - 1, row1b - 1);
  if (wide) wst_add(slot, 0, row0b, g_wide_w, row1b);

  const uint32_t prims = base.prims.count;
  bool placed = false;
  float margins[4][4] = {};
  if (!reprojected && s_fg_fit.ok && s_fg_verts.size() >= size_t(prims) * 3) {
    try {
      s_fg_px.resize(size_t(prims) * 3);
      s_fg_py.resize(size_t(prims) * 3);
      fg_cam_place(&base.prims, &s_fg_fit, s_fg_verts.data(), s_fg_px.data(), s_fg_py.data(), margins, p);
      fg_hud_lerp(&base.prims, &other.prims, s_fg_px.data(), s_fg_py.data(), 1.0 - p, 24.0f);
      placed = true;
    } catch (...) {
      placed = false;
    }
  }
  s_fg_drawing = 1;
  if (reprojected) fg_replay_objects(base, other, s_fg_fit, s_fg_verts.data(), p, wide ? s_wide_fbo[slot] : 0);
  else
    fg_replay_list(base, placed ? s_fg_px.data() : nullptr, placed ? s_fg_py.data() : nullptr,
                   wide ? s_wide_fbo[slot] : 0);
  break_and_flush(126);
  // The newer picture was copied to the re-drawn list's display and drawn
  // over there: that rectangle is shown. A widescreen picture first takes
  // its 4:3 band from the internal surface, as its real present does.
  if (wide) wide_blit_center(s_wide_fbo[slot], base.disp_x);
  // The gaps the placed frame opened along its views' edges show the real
  // picture.
  if (placed) fill_margins(newer, base, margins, wide ? slot : -1);
  compose(newer, base.disp_x, base.disp_y, wide ? s_wide_tex[slot] : 0, wide ? s_wide_as[slot] : 0);
  s_fg_drawing = 0;

  swap_surfaces(slot);
  state_apply(live.snapshot, wide_cur);
  s_cpu_dirty = cpu, s_pack_dirty = pack, s_stencil_stale = stale;
  s_gpu_dirty = gpu_dirty;
  s_stencil_valid = stencil_valid;
  std::memcpy(s_present_dirty, pdirty, sizeof pdirty);
  if (wide) s_wst_x0[slot] = wst[0], s_wst_y0[slot] = wst[1], s_wst_x1[slot] = wst[2], s_wst_y1[slot] = wst[3];
  rect_add(s_stencil_stale, base.disp_x, row0b, base.disp_x + base.disp_w - 1, row1b - 1);
  s_stencil_valid = 0;
  return true;
}

// One in-between picture at `phase`, timed: the frame-cost window of the
// real frame stops meanwhile, a GPU query (when one is free) and the CPU
// time without swaps measure the drawing, and the picture is swapped when
// it was drawn. True when it was shown.
bool generate(double phase) {
  rthf_pause();
  const bool timed = query_begin();
  const uint64_t cpu0 = rt_now_ns(), swap0 = s_rthf_swap_ns.load();
  const bool drawn = draw_picture(phase);
  const uint64_t spent = rt_now_ns() - cpu0, swaps = s_rthf_swap_ns.load() - swap0;
  const uint64_t cpu = spent - std::min(spent, swaps);
  s_fg_last_gen_cpu_ms = double(cpu) * 1e-6;
  if (timed) {
    glEndQuery(GL_TIME_ELAPSED);
    s_fg_q_cpu[s_fg_qh % kFgQueries] = cpu;
    ++s_fg_qh;
  }
  if (drawn) {
    s_fg_presenting = 1;
    gl_swap_with_osd();
    s_fg_presenting = 0;
    s_fg_generated.fetch_add(1);
  }
  rthf_resume();
  return drawn;
}

void publish() {
  s_fg_flips.store(s_fg_rec.flips);
  s_fg_flushed.store(s_fg_rec.flushed);
  s_fg_dups.store(s_fg_rec.dups);
  s_fg_flip_vb.store(s_fg_rec.flip_vb);
}

// The flip's plan; true when the present was taken (kept back, or shown).
bool plan_at_flip(int opcode, const uint8_t* payload, uint32_t size) {
  FgRecorder& r = s_fg_rec;
  const int force = int(s_fg_force.load());
  const int method = s_fg_reproject.load();
  const double swap_ema = s_fg_swap_ema.load();
  const uint64_t bp = rt_backpressure_events();
  const int late = s_fg_late.exchange(0);
  // Finished pictures are read back first, against this flip's budget.
  harvest_fg_queries(
      fg_plan_inputs(r.flip_vb, s_fg_guest_hz.load(), s_fg_refresh_hz.load(), s_fg_real_ema, swap_ema).budget);
  if (const char* hold = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = hold;
  static char detail[96];
  const char* why = fg_pair_refusal(&r, detail, sizeof detail);
  if (*why) {
    s_fg_noplan_why = detail[0] ? detail : why;
    s_fg_sched.last_n = 0;
    return false;
  }
  // With the present thread "the window" is its current image slot: the
  // real picture is kept from the slot it was drawn into, the in-between
  // pictures and then the kept one are drawn into the next slots and shown
  // in that order.
  s_fg_noplan_why = "";
  RtStats st{};
  rt_get_stats(&st);
  const uint64_t wait_ns = st.space_wait_ns + st.frames_ahead_wait_ns;
  FgPresentIn in{};
  in.now_ns = rt_now_ns();
  in.force = force;
  in.method = method;
  in.flip_vb = r.flip_vb;
  in.guest_hz = s_fg_guest_hz.load();
  in.refresh_hz = s_fg_refresh_hz.load();
  in.real_ema = s_fg_real_ema;
  in.swap_ema = swap_ema;
  in.late = late;
  in.last_gen_cpu_ms = s_fg_last_gen_cpu_ms;
  in.wait_s = double(wait_ns - std::min(wait_ns, s_fg_wait_ns_last)) * 1e-9;
  s_fg_wait_ns_last = wait_ns;
  in.behind = frames_behind() >= 2;
  in.hold_until_ns = s_fg_hold_until.load();
  const FgPlanInputs plan = fg_present_governors(&s_fg_sched, &s_fg_gov, &r, in);
  const int n = fg_present_count(&s_fg_sched, &s_fg_gov, in, plan);
  publish_cost_ema();
  if (n <= 0) return false;

  const FgFrameList& older = r.l[r.older];
  const FgFrameList& newer = r.l[r.newer];
  try {
    s_fg_verts.resize(size_t(std::max(older.prims.count, newer.prims.count)) * 3 + 3);
    s_fg_px.resize(size_t(std::max(older.prims.count, newer.prims.count)) * 3 + 3);
    s_fg_py.resize(s_fg_px.size());
  } catch (...) {
    return false;
  }
  s_fg_fit = FgCamFit{};
  const uint64_t fit0 = gpu_threads::monotonic_ns();
  fg_fit_lists(older, newer, method, &s_fg_fit, s_fg_verts.data(), &s_fg_src_older);
  s_fg_last_match_ms.store(double(gpu_threads::monotonic_ns() - fit0) * 1e-6);
  if (s_fg_fit.ok) {
    const FgFrameList& base = s_fg_src_older ? older : newer;
    fg_fit_verify(&base.prims, &s_fg_fit, s_fg_verts.data(), n, s_fg_px.data(), s_fg_py.data());
  }
  if (!s_fg_fit.ok && !force) {
    s_fg_rejected.fetch_add(1);
    s_fg_reject_why = s_fg_fit.reason ? s_fg_fit.reason : "";
    s_fg_sched.last_n = 0;
    return false;
  }
  if (!s_fg_fit.ok) s_fg_src_older = 0;

  s_fg_real_kept = 0;
  s_fg_capture_real = 1;
  rth_present_payload(opcode, payload, size);
  s_fg_capture_real = 0;
  if (!s_fg_real_kept) return true;  // swapped as usual
  if (method == 1) rp_capture_last_scene(newer, r.newer);
  const uint64_t now = rt_now_ns();
  fg_sequence_start(&s_fg_sched, &r, n, in.now_ns, plan, in.refresh_hz, bp);
  const uint64_t next = fg_tick(nullptr, now);
  if (next) rt_tick_at(next);
  return true;
}

}  // namespace

void fg_exec_record(const RtCmdHeader* h, const void* payload) {
  fg_record(&s_fg_rec, fg_live_now(), h->opcode, h->argument, payload, h->payload_size);
}

int fg_exec_present(int opcode, const RtCmdHeader* h, const uint8_t* payload) {
  if (h->payload_size < sizeof(RtPresentRecord)) return 0;
  RtPresentRecord head;
  std::memcpy(&head, payload, sizeof head);
  s_fg_rec.present_real = present_real_cb;
  const FgPresentAction a = fg_track_present(&s_fg_rec, fg_live_now(), opcode, head.args);
  publish();
  if (a == FgPresentAction::kDrop) return 1;
  if (a == FgPresentAction::kOrdinary) return 0;
  const bool taken = plan_at_flip(opcode, payload, h->payload_size);
  publish_diag();
  return taken ? 1 : 0;
}

void fg_present_real() {
  s_fg_rec.pending = 0;
  if (!s_fg_real_kept || !s_fg_real_fbo) return;
  s_fg_real_kept = 0;
  int W = 0, H = 0;
  present_window_size(&W, &H);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  if (W != s_fg_real_w || H != s_fg_real_h) {
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  gl_swap_kept_picture();
  s_fg_real_presents.fetch_add(1);
  s_fg_sched.due = fg_next_due(s_fg_sched.due, rt_now_ns(), s_fg_sched.step_ns);
}

bool fg_capture_real_picture() {
  int W = 0, H = 0;
  present_window_size(&W, &H);
  if (W <= 0 || H <= 0) return false;
  if (!s_fg_real_fbo || W != s_fg_real_w || H != s_fg_real_h) {
    delete_kept();
    glGenTextures(1, &s_fg_real_tex);
    glBindTexture(GL_TEXTURE_2D, s_fg_real_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &s_fg_real_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, s_fg_real_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_fg_real_tex, 0);
    const GLenum st = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
      std::printf("kelvantor: GL FBO incomplete (0x%X)\n", unsigned(st));
      delete_kept();
      return false;
    }
    s_fg_real_w = W, s_fg_real_h = H;
  }
  blit2(0, s_fg_real_fbo, 0, 0, 0, 0, W, H);
  s_fg_real_kept = 1;
  return true;
}

uint64_t fg_tick(void*, uint64_t now) {
  if (!s_fg_on.load()) return 0;
  double phase = 0;
  uint64_t next = 0;
  switch (fg_tick_step(&s_fg_sched, &s_fg_gov, &s_fg_rec, int(s_fg_force.load()), now, frames_behind(),
                       rt_backpressure_events(), &phase, &next)) {
    case FgTickAction::kIdle: return 0;
    case FgTickAction::kWait: return next;
    case FgTickAction::kPresentReal: fg_present_real(); return 0;
    case FgTickAction::kGenerate: break;
  }
  const bool shown = generate(phase);
  const uint64_t due = fg_tick_done(&s_fg_sched, &s_fg_rec, rt_now_ns(), shown);
  publish_diag();
  return due;
}

void fg_note_guest_frame() {
  const double G = s_fg_guest_hz.load();
  if (!s_fg_on.load() || !(G > 1)) return;
  if (fg_pace_note(&s_fg_pace, double(rt_now_ns()) * 1e-9, 1.0 / G, 2.0 / G)) s_fg_late = 1;
}

void fg_tick_if_due() {
  if (!s_fg_on.load() || !s_fg_rec.pending) return;
  const uint64_t now = rt_now_ns();
  if (now < s_fg_sched.due) return;
  if (const uint64_t next = fg_tick(nullptr, now)) rt_tick_at(next);
}

void fg_context_lost() {
  if (!s_fg_on.load()) return;
  fg_end_sequence(&s_fg_rec);
  s_fg_rec.broken = 1;
}

void fg_forget_objects() {
  forget_queries();
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
  s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
  s_fg_hr_S = 0;
}

uint64_t fg_flip_count() { return s_fg_flips.load(); }

namespace {

std::atomic<int> s_fg_frame_clock{0};
std::atomic<uint64_t> s_fg_frame_clock_ns{1'000'000'000ull};

uint64_t frame_clock_now() { return s_fg_frame_clock_ns.load(); }

}  // namespace

void fg_frame_clock_install() {
  const int on = env_flag_starts_with_one("PSX_RT_FRAME_CLOCK") ? 1 : 0;
  if (on) rt_test_set_clock(&frame_clock_now);
  else if (s_fg_frame_clock.load()) rt_test_set_clock(nullptr);
  s_fg_frame_clock = on;
}

void fg_frame_clock_step() {
  if (!s_fg_frame_clock.load()) return;
  const double R = s_fg_refresh_hz.load();
  s_fg_frame_clock_ns.fetch_add(uint64_t(1e9 / (R > 1 ? R : 59.94)));
}

void fg_test_frames_behind(int frames) { s_fg_test_behind = frames; }

void fg_test_timer_queries(int on) { s_fg_test_no_queries = on ? 0 : 1; }

int fg_test_margin_strips(uint64_t flip, FgStrip* out) {
  std::lock_guard<std::mutex> lock(s_fg_strip_mutex);
  for (const FgStripLog& e : s_fg_strip_log) {
    if (e.n < 0 || e.flip != flip) continue;
    std::copy(e.st, e.st + e.n, out);
    return e.n;
  }
  return -1;
}

namespace {

void rp_cold_cb(int n) {
  if (!s_fg_gov.cost_init) fg_governors_ready(&s_fg_gov, s_fg_reproject.load());
  fg_cost_cold(&s_fg_gov.cost, n);
}

// Reprojection's programs did not build: replay from now on.
void rp_fail_cb() { s_fg_reproject = 0; }

// Switching on or off, or another method: every list starts afresh.
void reset_lists() {
  rp_on_cold = rp_cold_cb;
  rp_on_fail = rp_fail_cb;
  s_fg_rec.present_real = present_real_cb;
  fg_end_sequence(&s_fg_rec);
  fg_recorder_reset(&s_fg_rec, fg_live_now());
}

}  // namespace

void fg_test_reset() {
  gl_rth_acquire("fg_test_reset");
  // The pending sequence ends first (its real picture is shown).
  fg_end_sequence(&s_fg_rec);
  fg_recorder_free(&s_fg_rec);
  s_fg_rec = FgRecorder{};
  s_fg_sched = FgSchedule{};
  s_fg_gov = FgGovernors{};
  s_fg_fit = FgCamFit{};
  s_fg_verts.clear();
  s_fg_px.clear();
  s_fg_py.clear();
  s_fg_src_older = 0;
  s_fg_wait_ns_last = 0;
  s_fg_pace = FgPace{};
  s_fg_late = 0;
  s_fg_hold_until = 0;
  s_fg_hold_reason = nullptr;
  s_fg_hold_why = "";
  s_fg_generated = s_fg_real_presents = s_fg_flips = s_fg_dups = 0;
  s_fg_flip_vb = 1;
  s_fg_noplan_why = "";
  s_fg_reject_why = "";
  s_fg_rejected = s_fg_flushed = s_fg_skip_unplaced = 0;
  rp_test_reset_counters();
  publish_rp();
  {
    std::lock_guard<std::mutex> lock(s_fg_strip_mutex);
    for (FgStripLog& e : s_fg_strip_log) e = FgStripLog{};
    s_fg_strip_head = 0;
  }
  s_fg_last_gen_cpu_ms = 0.0;
  s_fg_timing = FgGenTiming{};
  s_fg_gen_cost_seq = s_fg_gen_measured = s_fg_gen_cost_ns = 0;
  s_fg_gen_gpu_ms = s_fg_gen_cpu_ms = s_fg_cost_ema_pub = s_fg_last_match_ms = 0.0;
  s_fg_real_ema = s_fg_real_gpu_ema = 0.0;
  s_fg_swap_ema = 0.0;
  {
    std::lock_guard<std::mutex> lock(s_fg_diag_mutex);
    s_fg_diag = FgDiag{};
  }
  reset_lists();
}

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_frame_generation(int on) {
  gl_rth_acquire("set_frame_generation");
  s_fg_force = env_flag_starts_with_one("PSX_FRAME_GEN_FORCE") ? 1u : 0u;
  s_fg_on = on != 0 ? 1u : 0u;
  if (!on && s_ctx) {
    delete_surfaces();
    delete_kept();
    rp_free();
  }
  // Pictures still being timed are not read back.
  if (s_ctx) delete_queries();
  reset_lists();
}

int gl_renderer_frame_generation(void) { return int(s_fg_on.load()); }

int gl_renderer_set_frame_generation_method(int method) {
  const int m = method == 1 ? 1 : 0;
  if (m == s_fg_method_asked.load()) return s_fg_reproject.load();
  gl_rth_acquire("set_frame_generation_method");
  s_fg_method_asked = m;
  // Reprojection's programs, buffers and last scenes are made again at
  // the next use.
  if (s_ctx) rp_free();
  s_fg_reproject = m;
  reset_lists();
  return m;
}

int gl_renderer_frame_generation_method(void) { return s_fg_reproject.load(); }

void gl_renderer_frame_gen_hold(int kind, double seconds) {
  if (!s_fg_on.load()) return;
  const char* reason = nullptr;
  uint64_t cur = s_fg_hold_until.load();
  const uint64_t want = fg_hold_apply(cur, rt_now_ns(), kind, seconds, s_fg_reproject.load(), &reason);
  if (!reason) return;
  while (want > cur && !s_fg_hold_until.compare_exchange_weak(cur, want)) {}
  s_fg_hold_reason = reason;
}

uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
  uint64_t m = 0, c = 0;
  for (;;) {
    const uint64_t seq = s_fg_gen_cost_seq.load();
    if (seq & 1) continue;
    m = s_fg_gen_measured.load();
    c = s_fg_gen_cost_ns.load();
    if (s_fg_gen_cost_seq.load() == seq) break;
  }
  if (generated) *generated = s_fg_generated.load();
  if (measured) *measured = m;
  if (cost_ns) *cost_ns = c;
  return c;
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
  if (generated) *generated = s_fg_generated.load();
  if (real) *real = s_fg_real_presents.load();
}

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
  s_fg_refresh_hz.store(refresh_hz);
  if (guest_hz > 1) s_fg_guest_hz.store(guest_hz);
}

double gl_renderer_frame_gen_real_share(void) {
  if (!s_fg_on.load() || !rth_record_mode()) return 1.0;
  const int flip_vb = s_fg_flip_vb.load();
  const double guest = s_fg_guest_hz.load(), R = s_fg_refresh_hz.load();
  const double T = double(flip_vb) / (guest > 1 ? guest : 59.94);
  return fg_real_share_of(flip_vb, T, R, s_fg_cost_ema_pub.load(), s_fg_swap_ema.load(), fg_slots(T, R));
}

void gl_renderer_fg_source(const int32_t keys[3], const int32_t view[9], const int32_t h[3], const int32_t xs[3],
                           const int32_t ys[3]) {
  if (!s_fg_on.load() || !rth_record_mode()) return;
  FgSourceRecord r{};
  for (int k = 0; k < 3; ++k) {
    r.keys[k] = keys[k];
    r.xy[2 * k] = xs[k];
    r.xy[2 * k + 1] = ys[k];
    r.h[k] = h[k];
  }
  std::memcpy(r.view, view, sizeof r.view);
  uint32_t words[21];
  std::memcpy(words, &r, sizeof words);
  (void)rth_rec_ints(kOpFgSource, 0, 21, words);
}

int gl_renderer_frame_gen_json(char* buf, size_t size) {
  FgJsonView v{};
  v.enabled = int32_t(s_fg_on.load());
  v.active = v.enabled && s_rth_on ? 1 : 0;
  v.forced = int32_t(s_fg_force.load());
  v.generated = s_fg_generated.load();
  v.real = s_fg_real_presents.load();
  v.flips = s_fg_flips.load();
  v.dups = s_fg_dups.load();
  v.flushed = s_fg_flushed.load();
  v.flip_vblanks = s_fg_flip_vb.load();
  v.refresh_hz = s_fg_refresh_hz.load();
  {
    std::lock_guard<std::mutex> lock(s_fg_diag_mutex);
    const FgDiag& d = s_fg_diag;
    v.last_n = d.last_n, v.slots = d.slots, v.not_planned = d.not_planned;
    v.prims = d.prims, v.views = d.views, v.pairs = d.pairs, v.inliers = d.inliers;
    v.src_triangles = d.src_triangles;
    v.breaker_s = d.breaker_s, v.trips = d.trips, v.last_trip = d.last_trip;
    v.gen_samples = d.gen_samples, v.gen_cold = d.gen_cold, v.gen_probes = d.gen_probes;
    v.ignored_late = d.ignored_late, v.ignored_bp = d.ignored_bp;
    v.ceiling = d.ceiling;
    v.trips_late = d.trips_late, v.trips_backed_up = d.trips_bp, v.trips_behind = d.trips_behind;
    v.place_camera = d.place[0], v.place_object = d.place[1], v.place_neighbour = d.place[2];
    v.place_unchanged = d.place[3];
    v.cam_angle_deg = d.cam_angle_deg, v.cam_shift = d.cam_shift;
    v.clamped = d.clamped, v.guessed = d.guessed, v.verdict_ok = d.verdict_ok;
    for (int k = 0; k < 4; ++k) v.np[k] = d.np[k];
    v.end_ahead = d.end_ahead, v.end_bp = d.end_bp, v.end_phase = d.end_phase;
    v.real_ms = v.real_cpu_ms = d.real_ms;
    v.real_gpu_ms = d.real_gpu_ms;
  }
  v.gen_ms = s_fg_cost_ema_pub.load() * 1000.0;
  v.gen_cpu_ms = s_fg_gen_cpu_ms.load();
  v.gen_gpu_ms = s_fg_gen_gpu_ms.load();
  v.swap_ms = s_fg_swap_ema.load() * 1000.0;
  v.match_ms = s_fg_last_match_ms.load();
  const uint64_t now = rt_now_ns(), held = s_fg_hold_until.load();
  v.held_s = s_fg_on.load() && held > now ? double(held - now) * 1e-9 : 0.0;
  v.last_hold = s_fg_hold_why.load();
  v.reject_why = s_fg_reject_why.load();
  v.noplan_why = s_fg_noplan_why.load();
  v.rejected = s_fg_rejected.load();
  v.reproject = s_fg_reproject.load();
  v.skip_unplaced = s_fg_skip_unplaced.load();
  {
    std::lock_guard<std::mutex> lock(s_fg_rp_mutex);
    v.rp_older = s_fg_rp.older_frames;
    v.pz_scale = s_fg_rp.pzs_last;
    v.rp_ms[0] = 0, v.rp_ms[1] = s_fg_rp.t_z_ms, v.rp_ms[2] = s_fg_rp.t_w_ms;
    v.rp_zn = s_fg_rp.zn;
    v.reprojected = s_fg_rp.frames;
    v.reproject_fallback = s_fg_rp.fallback;
  }
  return fg_json_write(v, buf, size);
}

}  // extern "C"
