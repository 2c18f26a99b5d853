// Render-pass transactions: availability, checkpoint, frozen guest time under
// a watchdog, the span, the restore, verification and fault accounting.
//
// The abort is a long jump from exactly two places back into run_span():
// a refused device read (taken before the bus touches any device) and the
// watchdog overrun of the cycle freeze. Both jump only while a span function
// runs (s_abort_armed); what lies between (interpreter and compiled-code
// frames, host nesting counters) is put back by the checkpoint restore.
#include "framegen/render_pass_transaction.h"

#include <SDL3/SDL_timer.h>

#include <cassert>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/gte_projection.h"
#include "core/host_time.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/trace_hooks.h"
#include "debug/recorders/frame_trace.h"
#include "devices/dma.h"
#include "framegen/render_pass_checkpoint.h"
#include "framegen/render_stereo.h"
#include "framegen/render_stereo_trace.h"
#include "gpu/gpu_diag.h"
#include "gpu/ws_config.h"
#include "host/present_cadence.h"
#include "modules/overlay_abi.h"
#include "netplay/netplay.h"
#include "netplay/netplay_view.h"
#include "state/rewind.h"

namespace {

constexpr uint64_t kWatchdogDefault = 8000000;
constexpr uint32_t kSpanBudget = 1000000;
constexpr int kFaultLimit = 8;

RenderPassStats s_pass_stats{};
RenderPassAttempt s_attempt{};
int s_nesting = 0;
int s_netplay_allowed = 0;
int s_device_read_fault = 0;
int s_local_scope = 0;
int s_open_generation = 0;
uint64_t s_plan_serial = 0;
uint32_t s_plan_period = 1;
int s_restored_valid = 0;
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
CPUState *s_pass_cpu = nullptr;
char s_abort_detail[192] = {};
PsxCycleSave s_freeze{};
std::jmp_buf s_abort_jmp;
volatile int s_abort_armed = 0;
int s_device_read_logs = 0;
int s_watchdog_logs = 0;
uint64_t s_watchdog_limit = 0;  // read from the environment once per session
int s_eye_reuse = 0;            // the next eye may reuse the last checkpoint
int s_last_reused = 0;

double ms_per_tick() {
  static const double v = [] {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? 1000.0 / double(f) : 0.0;
  }();
  return v;
}

uint64_t ticks() { return SDL_GetPerformanceCounter(); }

void average(double *avg, double sample) { *avg = *avg <= 0 ? sample : *avg * 0.9 + sample * 0.1; }

void set_reason(const char *reason) {
  std::snprintf(s_attempt.reason, sizeof s_attempt.reason, "%s", reason ? reason : "");
}

void record_failure(const char *reason, int status) {
  set_reason(reason);
  s_attempt.status = uint32_t(status);
  s_pass_stats.last_failure = s_attempt;
}

int kind_of(int type) {
  if (type == kRenderPassTypeLocalView) return kRenderPassKindLocalView;
  if (type == kRenderPassTypeStereoLeft || type == kRenderPassTypeStereoRight) return kRenderPassKindStereo;
  if (type == kRenderPassTypeLocalLeft || type == kRenderPassTypeLocalRight) return kRenderPassKindLocalPair;
  return kRenderPassKindPass;
}

bool is_eye(int type) { return type >= kRenderPassTypeStereoLeft && type <= kRenderPassTypeLocalRight; }

// Jumps back to the abort point when a span runs; never returns then.
void abort_span() {
  if (!s_abort_armed) return;
  assert(s_nesting && s_pass_cpu && "render-pass abort outside a running span");
  s_abort_armed = 0;
  std::longjmp(s_abort_jmp, 1);
}

void watchdog_overrun() {
  ++s_pass_stats.watchdog;
  s_pass_stats.watchdog_mark = 1;
  if (s_watchdog_logs < 4 && s_pass_cpu) {
    ++s_watchdog_logs;
    std::fprintf(stderr, "kelvantor: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
  }
  abort_span();
}

// Runs the span function under the abort point: 1 ran to its end, 0 discarded,
// -1 aborted. Kept apart so that nothing the jump skips needs cleaning up.
int run_span(CPUState *cpu, RenderPassSpanFn span, void *user, uint32_t value) {
  if (setjmp(s_abort_jmp) != 0) return -1;
  s_pass_cpu = cpu;
  s_abort_armed = 1;
  const int ok = span(cpu, user, value);
  s_abort_armed = 0;
  return ok ? 1 : 0;
}

bool arguments_ok(const CPUState *cpu, const RenderPassRequest *request, RenderPassSpanFn span, int type) {
  if (!cpu || !request || !span || request->struct_size < 16) return false;
  if (type != kRenderPassTypePass && type != kRenderPassTypeLocalView && !is_eye(type)) return false;
  if (request->w == 0 || request->h == 0) return false;
  if (type == kRenderPassTypePass && (request->alpha_q16 < 1 || request->alpha_q16 > 65535)) return false;
  return true;
}

}  // namespace

extern "C" {

int render_pass_netplay_enabled(void) { return s_netplay_allowed; }
int render_pass_active(void) { return s_nesting; }

uint64_t render_pass_watchdog_parse(const char *value, int *lowered) {
  if (lowered) *lowered = 0;
  if (!value || !*value) return kWatchdogDefault;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(value, &end, 10);
  if (!end || *end || value[0] == '-' || value[0] == '+' || v < 1000 || v >= kWatchdogDefault) return kWatchdogDefault;
  if (lowered) *lowered = 1;
  return v;
}

uint64_t render_pass_watchdog_cycles(void) {
  if (s_watchdog_limit == 0) {
    int lowered = 0;
    s_watchdog_limit = render_pass_watchdog_parse(std::getenv("PSX_RENDER_PASS_WATCHDOG"), &lowered);
    if (lowered)
      std::fprintf(stderr, "kelvantor: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                   static_cast<unsigned long long>(s_watchdog_limit));
  }
  return s_watchdog_limit;
}

int transaction_status(int kind) {
  if (s_pass_stats.disabled) return 3;
  const bool netplay = psx_netplay_active() != 0;
  if (kind == kRenderPassKindLocalView && !netplay) return 4;
  if (kind == kRenderPassKindLocalPair && netplay) return 4;
  if ((kind == kRenderPassKindPass || kind == kRenderPassKindStereo) && netplay && !s_netplay_allowed) return 4;
  if (psx_netplay_is_resimulating() || psx_rewind_is_open() || g_ls_mode || g_ls_replay_active) return 4;
  if (psx_presentation_fast_forward()) return 5;
  if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception()) return 6;
  if (g_dma_exec_depth > 0 && g_dma_cur_ch == 2u) return 6;
  return render_pass_gl_unavailable(kind);
}

void render_pass_note_fault(const char *reason) {
  ++s_pass_stats.aborted;
  if (s_pass_stats.aborted <= 4) {
    const bool detail = s_abort_detail[0] != 0;
    std::fprintf(stderr, "kelvantor: render pass rolled back (%s%s%s)\n", reason ? reason : "",
                 detail ? "; restored skipped exits: " : "", detail ? s_abort_detail : "");
  }
  s_abort_detail[0] = 0;
  const uint64_t faults =
      s_pass_stats.vram_leaks + s_pass_stats.watchdog + s_pass_stats.device_reads + s_pass_stats.verify_mismatch;
  if (faults >= uint64_t(kFaultLimit) && !s_pass_stats.disabled) {
    s_pass_stats.disabled = 1;
    std::fprintf(stderr, "kelvantor: render passes disabled for this session after %u faults\n", unsigned(kFaultLimit));
  }
}

void render_pass_device_read_refused(uint32_t address, int width) {
  s_device_read_fault = 1;
  ++s_pass_stats.device_reads;
  s_pass_stats.last_device_read = address;
  s_pass_stats.last_device_read_width = uint32_t(width);
  if (s_device_read_logs < 4 && s_pass_cpu) {
    ++s_device_read_logs;
    std::fprintf(stderr,
                 "kelvantor: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 address, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
  }
  record_failure("device_read", s_attempt.status);
  abort_span();
}

int render_transaction(CPUState *cpu, const RenderPassRequest *request, RenderPassSpanFn span, void *user, int type) {
  s_attempt = RenderPassAttempt{};
  s_attempt.attempt = ++s_pass_stats.pass_attempts;
  s_attempt.plan = s_plan_serial;
  s_attempt.guest_cycle = psx_cycle_count;
  const int kind = kind_of(type);
  if (type == kRenderPassTypeLocalView) ++s_pass_stats.local_attempts;
  if (request) {
    s_attempt.struct_size = request->struct_size;
    if (request->struct_size >= 16) {
      s_attempt.alpha_q16 = request->alpha_q16;
      s_attempt.rect[0] = request->x;
      s_attempt.rect[1] = request->y;
      s_attempt.rect[2] = request->w;
      s_attempt.rect[3] = request->h;
    }
  }
  if (!arguments_ok(cpu, request, span, type)) {
    ++s_pass_stats.argument_refused;
    record_failure("arguments", transaction_status(kind));
    return 0;
  }
  const int status = transaction_status(kind);
  if (status != 0) {
    ++s_pass_stats.status_refused;
    record_failure("status", status);
    return 0;
  }
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  s_attempt.guest_cycle = psx_cycle_count;
  const uint64_t t0 = ticks();

  // The machine is still exactly as the previous transaction of this plan
  // restored it: the renderer's backups taken then still hold.
  const bool opens_generation = type == kRenderPassTypePass && s_open_generation;
  const int restored = type != kRenderPassTypeLocalView && !opens_generation && s_restored_valid &&
                       s_restored_plan == s_plan_serial && s_restored_cycle == psx_cycle_count &&
                       s_restored_stores == g_guest_store_count;
  const int began = render_pass_gl_begin(kind, request->x, request->y, request->w, request->h, opens_generation ? 1 : 0,
                                         int(s_plan_period), restored);
  if (!began) {
    render_pass_gl_begin_diag(&s_attempt.gl);
    ++s_pass_stats.begin_refused;
    record_failure(s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin", s_attempt.gl.status);
    return 0;
  }
  s_open_generation = 0;
  const uint64_t leaks_before = render_pass_gl_leaks();

  s_last_reused = 0;
  const int reuse = is_eye(type) && s_eye_reuse ? 1 : 0;
  if (!render_pass_checkpoint_save(cpu, reuse)) {
    render_pass_gl_begin_diag(&s_attempt.gl);
    ++s_pass_stats.checkpoint_refused;
    render_pass_gl_end(kind, 0, 0, 0);
    const char *why = render_pass_checkpoint_failure();
    record_failure(why ? why : "checkpoint", transaction_status(kind));
    return 0;
  }
  s_last_reused = render_pass_checkpoint_reused();
  const bool verify = render_pass_verification_enabled() != 0;
  const uint64_t h0 = verify ? render_pass_state_hash(cpu) : 0;
  // The camera a plugin sets for the span is the span's alone.
  GteRenderView view_before{};
  gte_render_view_get(&view_before);

  const uint64_t t1 = ticks();
  s_nesting = 1;
  s_device_read_fault = 0;
  const uint64_t c0 = psx_cycle_count;
  psx_cycle_freeze_begin(&s_freeze, render_pass_watchdog_cycles(), watchdog_overrun);
  if (type == kRenderPassTypeLocalView || (psx_netplay_active() && s_netplay_allowed)) {
    s_local_scope = 1;
    gpu_ws_set_local_view_scope(1);
  }
  const uint32_t value = type == kRenderPassTypePass ? request->alpha_q16 : is_eye(type) ? uint32_t(type & 1) : 0;
  const int32_t defer_at_freeze = int32_t(s_freeze.bb_defer);
  const int ran = run_span(cpu, span, user, value);
  bool ok = ran == 1;
  if (ran == 0) ++s_pass_stats.discarded;
  if (ran < 0) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (render_pass_nesting_describe(defer_at_freeze, s_abort_detail, sizeof s_abort_detail) > 0)
      ++s_pass_stats.nesting_repairs;
    std::snprintf(s_pass_stats.last_abort_detail, sizeof s_pass_stats.last_abort_detail, "%s", s_abort_detail);
  } else if (verify && !render_pass_nesting_balanced()) {
    ++s_pass_stats.verify_mismatch;
    std::fprintf(stderr, "kelvantor: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
  }
  s_pass_stats.guest_cycles_last = psx_cycle_count - c0;
  gte_render_view_set(&view_before);

  const uint64_t t2 = ticks();
  s_pass_cpu = nullptr;
  const uint64_t leaks = render_pass_gl_leaks() - leaks_before;
  if (leaks) s_pass_stats.vram_leaks += leaks;
  bool commit = leaks == 0 && !s_device_read_fault && ok;
  // The renderer answers 0 when it could not keep the picture: not kept.
  const int eye = is_eye(type) ? int(value) : 0;
  if (!render_pass_gl_end(kind, eye, commit && type == kRenderPassTypePass ? value : 0, commit ? 1 : 0)) commit = false;

  const uint64_t t3 = ticks();
  s_local_scope = 0;
  gpu_ws_set_local_view_scope(0);
  render_pass_checkpoint_restore(cpu);
  psx_cycle_freeze_end(&s_freeze);
  s_nesting = 0;
  s_restored_valid = !commit || type != kRenderPassTypeLocalView;
  s_restored_plan = s_plan_serial;
  s_restored_cycle = psx_cycle_count;
  s_restored_stores = g_guest_store_count;

  const uint64_t t4 = ticks();
  const double mpt = ms_per_tick();
  average(&s_pass_stats.avg_begin_ms, double(t1 - t0) * mpt);
  average(&s_pass_stats.avg_guest_ms, double(t2 - t1) * mpt);
  average(&s_pass_stats.avg_end_ms, double(t3 - t2) * mpt);
  average(&s_pass_stats.avg_restore_ms, double(t4 - t3) * mpt);
  if (is_eye(type))
    stereo_trace_eye(int(value), double(t1 - t0) * mpt, double(t2 - t1) * mpt, double(t3 - t2) * mpt,
                     double(t4 - t3) * mpt, s_pass_stats.guest_cycles_last, s_last_reused);

  bool mismatch = false;
  if (verify) {
    const uint64_t h1 = render_pass_state_hash(cpu);
    ++s_pass_stats.verify_checks;
    if (h1 != h0 || !render_pass_gl_verify_vram()) {
      mismatch = true;
      ++s_pass_stats.verify_mismatch;
      if (s_pass_stats.verify_mismatch <= 8)
        std::fprintf(stderr, "kelvantor: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     static_cast<unsigned long long>(h0), static_cast<unsigned long long>(h1));
      // A restore that did not return the machine cannot vouch for the
      // picture either: the pass is dropped and the fault counted.
      commit = false;
      s_restored_valid = 0;
    }
  }

  const uint64_t now = ticks();
  s_pass_stats.last_pass_ms = double(now - t0) * mpt;
  average(&s_pass_stats.avg_pass_ms, s_pass_stats.last_pass_ms);
  if (type == kRenderPassTypePass) render_pass_gl_note_cost(double(now - t0));
  if (commit && type == kRenderPassTypeLocalView) {
    ++s_pass_stats.local_views;
    // The view is drawn: the game declares the next one afresh.
    psx_netplay_local_view_clear();
    s_pass_stats.watchdog_mark = 0;
    return 1;
  }
  if (commit) {
    if (type == kRenderPassTypePass) ++s_pass_stats.passes;
  } else {
    const char *fault = nullptr;
    if (leaks) fault = "VRAM write outside the pass rect";
    else if (s_pass_stats.watchdog_mark) fault = "guest-cycle watchdog";
    else if (s_device_read_fault) fault = "read from an uncheckpointed device";
    else if (mismatch) fault = "restore verification mismatch";
    if (fault) {
      if (ran < 0 || leaks || mismatch) record_failure(fault, 0);
      render_pass_note_fault(fault);
    }
  }
  s_pass_stats.watchdog_mark = 0;
  if (type == kRenderPassTypePass) render_pass_gl_service_presents();
  return commit ? 1 : 0;
}

void render_pass_reset_session(void) {
  psx_mod_set_render_projective(0);
  s_netplay_allowed = 0;
  s_pass_stats = RenderPassStats{};
  std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
  s_open_generation = 0;
  s_device_read_fault = 0;
  s_restored_valid = 0;
  s_attempt = RenderPassAttempt{};
  s_device_read_logs = 0;
  s_watchdog_logs = 0;
  s_watchdog_limit = 0;
  render_pass_gl_reset_session();
  render_pass_gl_set_flip_shown(0);
  s_eye_reuse = 0;
  s_last_reused = 0;
  render_stereo_reset_session();
  // A fresh frame trace per session, timed by the host's monotonic clock.
  psx_frame_trace_configure_from_env();
  psx_frame_trace_set_clock(psx_host_mono_ms);
  psx_frame_trace_reset();
  stereo_trace_reset();
}

void render_pass_eye_checkpoint_reuse(int reuse) { s_eye_reuse = reuse ? 1 : 0; }
int render_pass_last_checkpoint_reused(void) { return s_last_reused; }
uint64_t render_pass_advance_plan_serial(void) { return ++s_plan_serial; }

void render_pass_get_stats(RenderPassStats *out) {
  if (!out) return;
  *out = s_pass_stats;
  for (int i = 0; i < 6; ++i) out->dropped[i] = g_render_pass_dropped_writes[i];
}

void render_pass_note_plan(uint32_t period, uint32_t wanted, uint32_t planned) {
  s_pass_stats.wanted += wanted;
  if (planned == 0) {
    if (wanted) ++s_pass_stats.refused;
    return;
  }
  ++s_pass_stats.plans;
  s_pass_stats.planned += planned;
  ++s_plan_serial;
  s_open_generation = 1;
  s_plan_period = period ? period : 1;
}

void render_pass_clear_open_generation(void) { s_open_generation = 0; }

int psx_mod_run_guest_span(CPUState *cpu, uint32_t start, uint32_t stop) {
  if (!cpu || !s_nesting) return 0;
  // The span is a fresh call: a load the interrupted code still had in
  // flight must not land in it (the restore puts that load back).
  cpu->load_delay_reg = 0;
  cpu->load_delay_age = 0;
  dirty_ram_ld_delay_discard();
  const int ok = dirty_ram_run_span(cpu, start, stop, kSpanBudget);
  if (ok) ++s_pass_stats.spans;
  else ++s_pass_stats.span_failures;
  return ok ? 1 : 0;
}

int psx_mod_local_view_scope(void) { return s_nesting && s_local_scope ? 1 : 0; }

int psx_mod_set_render_pass_netplay(int on) {
  s_netplay_allowed = on ? 1 : 0;
  return 1;
}

}  // extern "C"
