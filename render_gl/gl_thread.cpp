// Render thread of the OpenGL renderer: when it may start, the start and
// stop with the present thread, the executor that replays recorded commands
// through GL_BACKEND, the frame boundary that decides who owns the context
// for the next frame, the per-frame render cost and the statistics.
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/env.h"
#include "gpu/gpu.h"
#include "gpu/present_thread.h"
#include "netplay/netplay.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_fg_internal.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_projective.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_rt_internal.h"

namespace glr {

std::atomic<uint64_t> s_rth_presents_stale{0};
std::atomic<uint64_t> s_rthf_swap_ns{0};
double s_fg_real_ema = 0.0;
double s_fg_real_gpu_ema = 0.0;

namespace {

constexpr uint64_t kRingBytes = 0x2000000;

// Test seams.
uint64_t s_test_ring_bytes = 0;
const GrBackend* s_test_exec_table = nullptr;
std::mutex s_gate_mutex;
std::condition_variable s_gate_cv;
bool s_gate_closed = false;
std::atomic<uint32_t> s_test_exec_delay_us{0};
std::atomic<int> s_test_exec_lag{0};

// Frame-cost window (render thread, except the counters).
std::atomic<int> s_rthf_want{0};
int s_rthf_open = 0, s_rthf_taint = 0, s_rthf_paused = 0;
uint64_t s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_excl = 0;
uint64_t s_rthf_pause_t0 = 0, s_rthf_pause_swap = 0;
int s_rthf_qok = -1;
GLuint s_rthf_q[8][4] = {};
int s_rthf_nseg[8] = {};
uint64_t s_rthf_slot_cpu[8] = {};
uint32_t s_rthf_head = 0, s_rthf_tail = 0;
int s_rthf_has_q = 0;
// frames, cost, cpu, gpu, gpu frames, dropped.
std::atomic<uint64_t> s_rthf_counters[6];

bool s_skipped_last = false;

// Real frames are measured for dynamic resolution and for frame generation.
bool measuring() { return s_rthf_want.load() || s_fg_on.load(); }

void ema(double& avg, double sample) { avg = avg > 0.0 ? 0.1 * sample + 0.9 * avg : sample; }

void cost_open() {
  if (s_rthf_qok == -1) {
    s_rthf_qok = 0;
    if (glGenQueries && glBeginQuery && glEndQuery && glGetQueryObjectui64v) {
      s_rthf_qok = env_flag_unless_starts_zero("PSX_DYNRES_GPU_TIMER") ? 1 : 0;
      if (s_rthf_qok) glGenQueries(32, &s_rthf_q[0][0]);
    }
  }
  s_rthf_open = 1;
  s_rthf_taint = 0;
  s_rthf_paused = 0;
  s_rthf_excl = 0;
  s_rthf_t0 = rt_now_ns();
  s_rthf_idle0 = rt_render_idle_ns();
  s_rthf_swap0 = s_rthf_swap_ns.load();
  s_rthf_has_q = (s_rthf_head - s_rthf_tail < 8 && s_rthf_qok == 1) ? 1 : 0;
  if (s_rthf_has_q) {
    const uint32_t slot = s_rthf_head & 7;
    s_rthf_nseg[slot] = 1;
    glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot][0]);
  }
}

void count_frame(uint64_t cpu, uint64_t gpu, bool with_gpu) {
  s_rthf_counters[2].fetch_add(cpu);
  if (with_gpu) {
    s_rthf_counters[3].fetch_add(gpu);
    s_rthf_counters[4].fetch_add(1);
  }
  s_rthf_counters[1].fetch_add(with_gpu ? std::max(cpu, gpu) : cpu);
  s_rthf_counters[0].fetch_add(1);
  ema(s_fg_real_ema, double(cpu) * 1e-9);
  if (with_gpu) ema(s_fg_real_gpu_ema, double(gpu) * 1e-9);
}

void harvest_frame_queries() {
  if (s_rthf_qok != 1) return;
  while (s_rthf_tail != s_rthf_head) {
    const uint32_t slot = s_rthf_tail & 7;
    const int nseg = std::clamp(s_rthf_nseg[slot], 1, 4);
    GLint ready = 0;
    if (glGetQueryObjectiv) {
      glGetQueryObjectiv(s_rthf_q[slot][nseg - 1], GL_QUERY_RESULT_AVAILABLE, &ready);
    } else {
      ready = 1;
    }
    if (!ready) break;
    uint64_t gpu = 0;
    for (int i = 0; i < nseg; ++i) {
      GLuint64 r = 0;
      glGetQueryObjectui64v(s_rthf_q[slot][i], GL_QUERY_RESULT, &r);
      gpu += r;
    }
    count_frame(s_rthf_slot_cpu[slot], gpu, true);
    ++s_rthf_tail;
  }
}

void cost_close() {
  if (!s_rthf_open) return;
  rthf_resume();
  s_rthf_open = 0;
  if (s_rthf_taint) {
    if (s_rthf_has_q) {
      glEndQuery(GL_TIME_ELAPSED);
      s_rthf_head += 1;
      s_rthf_tail = s_rthf_head;
    }
    s_rthf_counters[5].fetch_add(1);
    return;
  }
  const uint64_t now = rt_now_ns();
  const int64_t busy = int64_t(now - s_rthf_t0) - int64_t((rt_render_idle_ns() + s_rthf_swap_ns.load()) -
                                                          (s_rthf_idle0 + s_rthf_swap0) + s_rthf_excl);
  const uint64_t cpu = busy > 0 ? uint64_t(busy) : 0;
  if (!s_rthf_has_q) {
    count_frame(cpu, 0, false);
  } else {
    glEndQuery(GL_TIME_ELAPSED);
    s_rthf_slot_cpu[s_rthf_head & 7] = cpu;
    s_rthf_head += 1;
  }
  harvest_frame_queries();
}

}  // namespace

void rthf_pause() {
  if (!s_rthf_open || s_rthf_paused) return;
  s_rthf_paused = 1;
  s_rthf_pause_t0 = rt_now_ns();
  s_rthf_pause_swap = s_rthf_swap_ns.load();
  if (s_rthf_has_q) glEndQuery(GL_TIME_ELAPSED);
}

void rthf_resume() {
  if (!s_rthf_open || !s_rthf_paused) return;
  s_rthf_paused = 0;
  // The paused span leaves the window; the swaps inside it are part of the
  // span, so they are not taken off a second time.
  const uint64_t span = rt_now_ns() - s_rthf_pause_t0;
  const uint64_t swaps = s_rthf_swap_ns.load() - s_rthf_pause_swap;
  s_rthf_excl += span - std::min(span, swaps);
  if (!s_rthf_has_q) return;
  const uint32_t slot = s_rthf_head & 7;
  if (s_rthf_nseg[slot] >= 4) {
    s_rthf_taint = 1;
    glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot][3]);
    return;
  }
  glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot][s_rthf_nseg[slot]++]);
}

namespace {

void present_step(int opcode, const RtCmdHeader* h, const uint8_t* payload) {
  {
    std::unique_lock<std::mutex> lock(s_gate_mutex);
    s_gate_cv.wait(lock, [] { return !s_gate_closed; });
  }
  if (const uint32_t us = s_test_exec_delay_us.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  if (s_test_exec_lag.load() > 0) {
    // Held back until the guest is that many frames ahead (or the producer
    // waits for the render thread to catch up or give the context); a
    // picture that fell due meanwhile comes first, as the idle tick of a
    // slow render thread would have shown it. A wait on the frames-ahead
    // limit is not a reason: the count tells it, and the flag stays a
    // moment after the wait is over.
    auto holds = [] {
      const int wait = rt_producer_waiting();
      return s_test_exec_lag.load() > 0 && rt_frames_ahead() < uint64_t(s_test_exec_lag.load()) &&
             (wait == 0 || wait == kRtWaitAhead);
    };
    std::unique_lock<std::mutex> lock(s_gate_mutex);
    while (holds()) s_gate_cv.wait_for(lock, std::chrono::microseconds(100));
    lock.unlock();
    fg_tick_if_due();
  }
  // Frame generation tracks flips first: a repeat while pictures are
  // pending is dropped, a flip may keep its picture back.
  if (s_fg_on.load() && fg_exec_present(opcode, h, payload)) {
    s_skipped_last = false;
    return;
  }
  const bool stale = !s_skipped_last && rt_frames_ahead() > 1;
  if (stale) {
    s_rth_presents_stale.fetch_add(1);
    s_skipped_last = true;
    return;
  }
  s_skipped_last = false;
  if (h->payload_size >= sizeof(RtPresentRecord)) rth_present_payload(opcode, payload, h->payload_size);
}

void gl_rth_exec(void*, const RtCmdHeader* h, const void* raw) {
  const uint8_t* payload = static_cast<const uint8_t*>(raw);
  s_rthx_prim = h->argument & 1;
  s_rthx_tagged = (h->argument >> 1) & 1;
  s_rthx_backdrop = (h->argument >> 2) & 3;
  if (h->opcode == kOpFrameMark) {
    cost_close();
    fg_frame_clock_step();
    return;
  }
  // Measured when dynamic resolution asks and whenever frame generation is
  // on (its planner weighs the real frame's cost).
  if (!s_rthf_open && measuring()) cost_open();
  if (s_fg_on.load()) fg_exec_record(h, raw);
  int32_t w[7] = {};
  switch (h->opcode) {
    case kOpPresentVram:
    case kOpPresentWideFbo: present_step(h->opcode, h, payload); break;
    case kOpNoteWideTriangleRecovery:
      if (h->payload_size >= 4) {
        std::memcpy(w, payload, 4);
        gl_renderer_note_wide_triangle_recovery(w[0]);
      }
      break;
    case kOpWidescreenEnv:
      if (h->payload_size >= 12) {
        std::memcpy(w, payload, 12);
        s_rths_flat_bd = w[0];
        s_rths_vp_w = w[1];
        s_rths_bg_full = w[2];
      }
      break;
    case kOpSetInterpolationSuspended:
      if (h->payload_size >= 4) {
        std::memcpy(w, payload, 4);
        interp_set_suspended_exec(w[0]);
      }
      break;
    case kOpDrawProjectedTriangle:
      if (h->payload_size >= 216) {
        GlProjectedVertex v[3];
        std::memcpy(v, payload, sizeof v);
        std::memcpy(w, payload + 192, 24);
        gl_renderer_draw_projected_triangle(v, w[0], w[1], w[2], w[3], w[4], w[5]);
      }
      break;
    case kOpDynStep:
      if (h->payload_size >= 24) {
        int32_t step[6];
        std::memcpy(step, payload, 24);
        dyn_exec_step(step);
      }
      break;
    case kOpHdTextureNote:
      if (h->payload_size >= 28) {
        std::memcpy(w, payload, 28);
        hd_note_exec(w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
      }
      break;
    default: rth_dispatch(s_test_exec_table ? s_test_exec_table : &GL_BACKEND, h, payload); break;
  }
  s_rthx_prim = 0;
}

void gl_rth_ctx(void*, int bind) {
  if (bind) {
    if (s_win && s_ctx) SDL_GL_MakeCurrent(s_win, s_ctx);
    return;
  }
  // A pending sequence ends with its real picture before the context goes.
  if (rt_on_render_thread()) fg_context_lost();
  if (glFlush) glFlush();
  else if (glFinish) glFinish();
  if (s_win) SDL_GL_MakeCurrent(s_win, nullptr);
  if (rt_on_render_thread() && s_rthf_open) s_rthf_taint = 1;
}

void free_private() {
  std::free(s_rth_vram_priv);
  s_rth_vram_priv = nullptr;
}

double ms(uint64_t ns) { return double(ns) / 1e6; }

}  // namespace

bool rth_eligible() {
  // OpenXR output never starts in this program; temporal blending and
  // render passes need the single context on the main thread.
  return s_ctx && s_raster_ok && s_vram && !s_depth24_skip_up && !s_cpu_auth_dual && !s_interp_enabled &&
         !s_pass_active && !(s_hd_native_authority && s_rth_a0_open) && !gpu_display_is_depth24() &&
         !psx_netplay_active() && gr_backend() == 1;
}

void rth_present_payload(int opcode, const uint8_t* payload, uint32_t size) {
  RtPresentRecord head;
  std::memcpy(&head, payload, sizeof head);
  s_rth_ov = RthOverlaySet{};
  s_rth_ov.active = 1;
  s_rth_ov.needs_present = head.needs_present;
  s_rth_ov.slide = head.rewind_slide;
  uint64_t at = sizeof head;
  for (int i = 0; i < 5; ++i) {
    if (!(head.image_mask & (1u << i)) || head.width[i] <= 0 || head.height[i] <= 0) continue;
    const uint64_t len = uint64_t(head.width[i]) * uint64_t(head.height[i]) * 4;
    if (at + len > size) break;
    s_rth_ov.pixels[i] = reinterpret_cast<const uint32_t*>(payload + at);
    s_rth_ov.width[i] = head.width[i];
    s_rth_ov.height[i] = head.height[i];
    at += len;
  }
  if (opcode == kOpPresentVram)
    gl_renderer_present_vram(head.args[0], head.args[1], head.args[2], head.args[3], head.args[4], head.args[5]);
  else gl_renderer_present_wide_fbo(head.args[0], head.args[1], head.args[2], head.args[3]);
  s_rth_ov.active = 0;
}

}  // namespace glr

using namespace glr;

void gl_renderer_test_rt_ring_bytes(uint64_t bytes) { s_test_ring_bytes = bytes; }
void gl_renderer_test_rt_exec_table(const GrBackend* table) { s_test_exec_table = table; }
void gl_renderer_test_rt_exec_delay_us(uint32_t us) { s_test_exec_delay_us = us; }
void gl_renderer_test_rt_exec_lag(int frames) {
  s_test_exec_lag = frames;
  s_gate_cv.notify_all();
}
void gl_renderer_test_rt_gate(bool closed) {
  {
    std::lock_guard<std::mutex> lock(s_gate_mutex);
    s_gate_closed = closed;
  }
  s_gate_cv.notify_all();
}
void gl_renderer_test_rt_reset_counters() {
  for (auto& c : s_rthf_counters) c = 0;
  s_rth_presents_stale = 0;
  s_rth_presents = 0;
  s_rth_refused = 0;
  s_skipped_last = false;
  s_rthf_qok = -1;
  s_rthf_head = s_rthf_tail = 0;
}

void gl_rth_forget_objects() {
  fg_forget_objects();
  s_rthf_qok = -1;
  std::memset(s_rthf_q, 0, sizeof s_rthf_q);
  s_rthf_head = s_rthf_tail = 0;
  s_rthf_open = 0;
}

extern "C" {

int gl_renderer_render_thread_start(int frames_ahead) {
  if (s_rth_on) return 1;
  if (!rth_eligible()) return 0;
  auto* priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
  if (!priv) return 0;
  SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
  break_and_flush(124);
  flush_cpu_upload();
  std::memcpy(priv, s_vram, kVramBytes);
  s_rth_vram_pub = s_vram;
  s_rth_vram_priv = priv;
  s_rthe_bg_full = s_rthe_vp_w = s_rthe_flat_bd = -1;
  rth_mirrors_refresh();
  rth_bind_vram(s_rth_vram_priv);
  s_rth_on = 1;
  s_skipped_last = false;
  pt_begin();
  RtConfig config{};
  config.ring_size = s_test_ring_bytes ? s_test_ring_bytes : kRingBytes;
  config.frames_ahead_limit = frames_ahead < 2 ? 1 : std::min(frames_ahead, 8);
  config.execute = gl_rth_exec;
  config.context = gl_rth_ctx;
  config.user = nullptr;
  config.tick = fg_tick;  // frame generation's pictures between real ones
  fg_frame_clock_install();
  if (rt_start(&config)) {
    gr_refresh_backend();
    return 1;
  }
  pt_end();
  s_rth_on = 0;
  rth_bind_vram(s_rth_vram_pub);
  free_private();
  return 0;
}

void gl_renderer_render_thread_stop(void) {
  if (!s_rth_on) return;
  const bool held = rt_held() != 0;
  rt_stop();
  pt_end();
  if (!held && s_hd_native_authority && s_rth_vram_priv && s_rth_vram_pub)
    std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
  s_rth_on = 0;
  rth_bind_vram(s_rth_vram_pub);
  free_private();
  gr_refresh_backend();
}

int gl_renderer_render_thread_active(void) { return s_rth_on; }

void gl_renderer_render_thread_frame_boundary(void) {
  if (!s_rth_on) return;
  fg_note_guest_frame();
  const bool eligible = rth_eligible();
  if (rt_held()) {
    if (eligible) {
      std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramBytes);
      rth_bind_vram(s_rth_vram_priv);
      rth_mirrors_refresh();
      rt_release();
    }
  } else if (!eligible) {
    gl_rth_acquire("ineligible");
  }
  if (!rt_held() && measuring()) {
    const uint32_t zero = 0;
    if (!rth_rec_ints(kOpFrameMark, 0, 1, &zero)) ++s_rth_refused;
  }
  rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* label) { gl_rth_acquire(label); }

int gl_renderer_render_thread_measure(int on) { return s_rthf_want.exchange(on != 0 ? 1 : 0); }

void gl_renderer_render_thread_costs(uint64_t* out) {
  if (!out) return;
  for (int i = 0; i < 6; ++i) out[i] = s_rthf_counters[i].load();
}

int gl_renderer_render_thread_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  RtStats st{};
  rt_get_stats(&st);
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  int n = std::snprintf(
      buf, size_t(size),
      "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
      "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
      "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
      "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
      "\"ring_high_water\":%llu,\"recent_acquires\":[",
      int(s_rth_on), st.held, st.frames_ahead_limit, u(st.commands), u(st.bytes), u(st.frames_recorded),
      u(st.frames_executed), u(s_rth_presents), u(s_rth_presents_stale.load()), u(st.acquires), u(st.releases),
      u(st.oversize_rejections), u(st.frames_ahead_waits), ms(st.frames_ahead_wait_ns), u(st.space_waits),
      ms(st.space_wait_ns), ms(st.acquire_wait_ns), ms(st.busy_ns), ms(st.idle_ns), u(st.high_water));
  RtAcquireEvent events[16];
  const int count = rt_acquire_events(events, 16);
  for (int i = 0; i < count && n >= 0 && n < size; ++i)
    n += std::snprintf(buf + n, size_t(size - n), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                       u(events[i].frame), double(events[i].wait) / 1e3, events[i].reason ? events[i].reason : "?");
  if (n >= 0 && n < size) n += std::snprintf(buf + n, size_t(size - n), "],");
  if (n >= 0 && n < size) n += gl_renderer_present_thread_json(buf + n, size - n);
  return n;
}

}  // extern "C"
