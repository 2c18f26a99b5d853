// Stereo pairs, local pairs and capture-only pairs: two eye transactions on
// one checkpoint, checked to have started from the same machine, then
// published (or read back) through the renderer's table.
#include "framegen/render_stereo.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/cycles.h"
#include "core/gte_projection.h"
#include "core/memory.h"
#include "framegen/render_pass_checkpoint.h"
#include "framegen/render_pass_gl.h"
#include "framegen/render_pass_plan.h"
#include "framegen/render_pass_transaction.h"
#include "framegen/render_stereo_trace.h"
#include "modules/overlay_abi.h"

namespace {

StereoPairStats s_stereo{};
StereoShedPolicy s_shed{};
bool s_shed_ready = false;
int s_pair_busy = 0;
bool s_shed_geom_valid = false;
uint32_t s_shed_period = 0, s_shed_w = 0, s_shed_h = 0;

struct EyeContext {
  RenderEyeFn fn;
  void *user;
  uint32_t eye;
};

double now_ms() {
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? double(SDL_GetPerformanceCounter()) * 1000.0 / double(f) : 0.0;
}

void set_text(char (&dst)[48], const char *text) { std::snprintf(dst, sizeof dst, "%s", text ? text : ""); }

// The span of one eye: the plugin's function with the eye index; the view
// offset it left is kept for the pair record.
int stereo_eye_draw(CPUState *cpu, void *user, uint32_t) {
  const EyeContext *e = static_cast<const EyeContext *>(user);
  s_stereo.eye_cycles[e->eye] = psx_cycle_count;
  if (render_pass_verification_enabled()) s_stereo.eye_hashes[e->eye] = render_pass_state_hash(cpu);
  const int ok = e->fn(cpu, e->user, e->eye);
  GteRenderView v{};
  gte_render_view_get(&v);
  s_stereo.eye_view[e->eye][0] = v.x;
  s_stereo.eye_view[e->eye][1] = v.y;
  s_stereo.eye_view[e->eye][2] = v.z;
  return ok;
}

bool request_ok(const CPUState *cpu, const RenderPassRequest *r, RenderEyeFn eye) {
  return cpu && r && eye && r->struct_size >= 16 && r->w != 0 && r->h != 0 && r->alpha_q16 >= 1 &&
         r->alpha_q16 <= 8 && uint32_t(r->x) + r->w <= 1024 && uint32_t(r->y) + r->h <= 512;
}

void note_checkpoint() {
  if (render_pass_last_checkpoint_reused()) {
    ++s_stereo.checkpoint_reuses;
  } else {
    ++s_stereo.checkpoint_saves;
    s_stereo.checkpoint_ram_bytes += memory_get_ram_bytes();
  }
}

// Runs both eyes; the failure reason, or null when both succeeded.
const char *run_eyes(CPUState *cpu, const RenderPassRequest &eye_request, RenderEyeFn fn, void *const users[2],
                     int first_type) {
  const uint64_t c0 = psx_cycle_count, stores0 = g_guest_store_count;
  RenderPassStats before{};
  render_pass_get_stats(&before);
  for (uint32_t eye = 0; eye < 2; ++eye) {
    s_stereo.last_eye = int32_t(eye);
    if (psx_cycle_count != c0 || g_guest_store_count != stores0) return "checkpoint_changed";
    EyeContext ctx{fn, users[eye], eye};
    // The second eye starts from the machine the first eye's restore left:
    // the checkpoint it took still holds.
    render_pass_eye_checkpoint_reuse(eye == 1 ? 1 : 0);
    const int ok = render_transaction(cpu, &eye_request, stereo_eye_draw, &ctx, first_type + int(eye));
    render_pass_eye_checkpoint_reuse(0);
    RenderPassStats now{};
    render_pass_get_stats(&now);
    if (!ok) {
      // The transaction's own reason when it stored one for this eye.
      static char reason[48];
      if (now.last_failure.reason[0] && now.last_failure.attempt == now.pass_attempts) {
        set_text(reason, now.last_failure.reason);
        return reason;
      }
      return now.aborted != before.aborted ? "eye_abort" : "eye_refused_or_discarded";
    }
    note_checkpoint();
  }
  RenderPassStats after{};
  render_pass_get_stats(&after);
  if (after.verify_mismatch != before.verify_mismatch || s_stereo.eye_cycles[0] != s_stereo.eye_cycles[1] ||
      (render_pass_verification_enabled() && s_stereo.eye_hashes[0] != s_stereo.eye_hashes[1]))
    return "eye_checkpoint_mismatch";
  return nullptr;
}

void begin_pair() {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  set_text(s_stereo.last_failure, "");
  std::memset(s_stereo.eye_cycles, 0, sizeof s_stereo.eye_cycles);
  std::memset(s_stereo.eye_hashes, 0, sizeof s_stereo.eye_hashes);
  render_pass_gl_stereo_stage_reset();
  s_pair_busy = 1;
  render_pass_advance_plan_serial();
}

void ensure_shed_policy() {
  if (s_shed_ready) return;
  s_shed_ready = true;
  stereo_shed_policy_init(&s_shed);
  stereo_shed_policy_configure_from_env(&s_shed);
}

}  // namespace

extern "C" {

int render_pair(CPUState *cpu, const RenderPassRequest *request, RenderEyeFn eye, void *user, int local) {
  if (s_pair_busy) return 0;
  const uint64_t id = ++s_stereo.attempts;
  stereo_trace_begin(id);
  s_stereo.last_eye = -1;
  if (!request_ok(cpu, request, eye)) {
    ++s_stereo.refused;
    set_text(s_stereo.last_failure, "arguments");
    stereo_trace_end(0, 0, -1, "arguments", 0.0);
    return 0;
  }
  if (transaction_status(local ? kRenderPassKindLocalPair : kRenderPassKindStereo) != 0) {
    ++s_stereo.refused;
    set_text(s_stereo.last_failure, "status");
    stereo_trace_end(0, 0, -1, "status", 0.0);
    return 0;
  }
  const double t_enter = now_ms();
  const uint64_t now = uint64_t(t_enter);

  // Budget and shedding (stereo pairs only).
  ensure_shed_policy();
  int32_t source = 0;
  s_stereo.budget_ms = shed_budget_ms(request->alpha_q16, &source);
  s_stereo.budget_source = uint32_t(source);
  if (!s_shed_geom_valid || s_shed_period != request->alpha_q16 || s_shed_w != request->w ||
      s_shed_h != request->h) {
    if (s_shed_geom_valid) ++s_stereo.budget_resets;
    s_shed_geom_valid = true;
    s_shed_period = request->alpha_q16;
    s_shed_w = request->w;
    s_shed_h = request->h;
    stereo_shed_policy_reset(&s_shed);
  }
  stereo_shed_policy_set_budget(&s_shed, s_stereo.budget_ms);
  const int was_shedding = s_shed.shedding;
  if (!local && stereo_shed_policy_should_shed(&s_shed, now)) {
    ++s_stereo.shed;
    ++s_stereo.stale_frames;
    s_stereo.shed_streak = stereo_shed_policy_streak_sheds(&s_shed);
    s_stereo.shed_streak_max = std::max(s_stereo.shed_streak_max, s_stereo.shed_streak);
    s_stereo.shed_streak_ms = stereo_shed_policy_streak_ms(&s_shed, now);
    s_stereo.shedding = 1;
    stereo_trace_shed(id, uint32_t(s_stereo.shed_streak), s_stereo.shed_streak_ms);
    stereo_trace_end(0, 0, -1, nullptr, now_ms() - t_enter);
    return 0;
  }
  if (was_shedding && !s_shed.shedding)
    std::fprintf(stderr, "kelvantor: stereo shed streak ended after %llu skipped, %u ms\n",
                 static_cast<unsigned long long>(s_stereo.shed_streak), s_stereo.shed_streak_ms);
  s_stereo.shedding = s_shed.shedding;

  begin_pair();
  const uint64_t c0 = psx_cycle_count;
  const RenderPassRequest eye_request{16, 0, request->x, request->y, request->w, request->h};
  void *const users[2] = {user, user};
  const double t0 = now_ms();
  const char *why = run_eyes(cpu, eye_request, eye, users, local ? kRenderPassTypeLocalLeft : kRenderPassTypeStereoLeft);
  s_stereo.last_pair_ms = now_ms() - t0;
  int published = 0;
  if (!why) {
    if (render_pass_gl_stereo_publish(id, c0, s_stereo.eye_view)) {
      published = 1;
      ++s_stereo.pairs;
      s_stereo.last_pair_id = id;
      s_stereo.last_guest_cycle = c0;
    } else {
      why = "pair_publish";
    }
  }
  if (!published) {
    ++s_stereo.failed;
    ++s_stereo.stale_frames;
    set_text(s_stereo.last_failure, why);
    set_text(s_stereo.last_failed_reason, why);
    s_stereo.last_failed_attempt = id;
    s_stereo.last_failed_eye = s_stereo.last_eye;
    s_stereo.retained_pair_id = s_stereo.last_pair_id;
    render_pass_gl_stereo_stage_reset();
  }
  stereo_shed_policy_note_pair(&s_shed, uint64_t(now_ms()), published, s_stereo.last_pair_ms);
  s_stereo.avg_pair_ms = stereo_shed_policy_avg_ms(&s_shed);
  s_stereo.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&s_shed, uint64_t(now_ms()));
  s_stereo.shedding = s_shed.shedding;
  stereo_trace_end(published, id, published ? -1 : s_stereo.last_failed_eye, why, now_ms() - t_enter);
  s_pair_busy = 0;
  return published;
}

int psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *request, RenderEyeFn eye, void *user) {
  return render_pair(cpu, request, eye, user, 0);
}

int psx_mod_render_local_pair(CPUState *cpu, const RenderPassRequest *request, RenderEyeFn eye, void *user) {
  return render_pair(cpu, request, eye, user, 1);
}

int psx_mod_render_capture_rgba_pair(CPUState *cpu, const RenderPassRequest *request, RenderEyeFn eye,
                                     void *left_user, void *right_user, uint8_t *rgba, uint64_t capacity) {
  if (!cpu || !request || !eye || !rgba || s_pair_busy || request->struct_size < 16 || request->w == 0 ||
      request->h == 0 || uint32_t(request->x) + request->w > 1024 || uint32_t(request->y) + request->h > 512 ||
      capacity < uint64_t(request->w) * request->h * 8)
    return 0;
  if (transaction_status(kRenderPassKindStereo) != 0) return 0;
  begin_pair();
  stereo_trace_begin(s_stereo.attempts);
  const RenderPassRequest eye_request{16, 0, request->x, request->y, request->w, request->h};
  void *const users[2] = {left_user, right_user};
  const double t0 = now_ms();
  const char *why = run_eyes(cpu, eye_request, eye, users, kRenderPassTypeStereoLeft);
  const double t1 = now_ms();
  int filled = 0;
  if (!why) filled = render_pass_gl_stereo_readback(request->w, request->h, rgba);
  stereo_trace_capture(t1 - t0, now_ms() - t1);
  stereo_trace_end(filled, 0, why ? s_stereo.last_eye : -1, why ? why : filled ? "" : "readback", now_ms() - t0);
  if (filled) ++s_stereo.captures;
  set_text(s_stereo.last_failure, why ? why : filled ? "" : "readback");
  render_pass_gl_stereo_stage_reset();
  s_pair_busy = 0;
  return filled;
}

void render_stereo_get_stats(StereoPairStats *out) {
  if (out) *out = s_stereo;
}

void render_stereo_reset_session(void) {
  s_stereo = StereoPairStats{};
  s_stereo.last_eye = -1;
  s_stereo.last_failed_eye = -1;
  s_pair_busy = 0;
  s_shed_geom_valid = false;
  s_shed_ready = false;
}

int render_stereo_local_pair_area(int win_w, int win_h, int32_t *x, int32_t *y, int32_t *w, int32_t *h) {
  if (!x || !y || !w || !h || win_w <= 0 || win_h <= 0) return 0;
  int64_t aw = win_w, ah = int64_t(win_w) * 3 / 8;
  if (ah > win_h) {
    ah = win_h;
    aw = int64_t(win_h) * 8 / 3;
  }
  if (aw <= 0 || ah <= 0) return 0;
  *w = int32_t(aw);
  *h = int32_t(ah);
  *x = int32_t((win_w - aw) / 2);
  *y = int32_t((win_h - ah) / 2);
  return 1;
}

}  // extern "C"
