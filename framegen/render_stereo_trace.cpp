// Frame-trace records of pair attempts (framegen/render_stereo_trace.h).
#include "framegen/render_stereo_trace.h"

#include <SDL3/SDL_timer.h>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "debug/recorders/frame_trace.h"

namespace {

// Stage indices of the trace.
constexpr int kStageGuestSim = 0;
constexpr int kStagePairTotal = 1;
constexpr int kStageEyeBase = 2;  // 2..5 left, 6..9 right
constexpr int kStageHudCapture = 18;
constexpr int kStageHudReadback = 20;
// Source tag of a capture-only pair's record (1 is a published pair).
constexpr uint32_t kSourceCapture = 2;

uint64_t s_last_begin = 0;  // performance-counter ticks
bool s_have_begin = false;

uint32_t to_us(double ms) {
  if (!(ms > 0)) return 0;
  const double us = ms * 1000.0;
  return us >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(us);
}

}  // namespace

extern "C" {

void stereo_trace_begin(uint64_t attempt) {
  const uint64_t now = SDL_GetPerformanceCounter(), frequency = SDL_GetPerformanceFrequency();
  const double since_ms =
      s_have_begin && now > s_last_begin && frequency ? double(now - s_last_begin) * 1000.0 / double(frequency) : 0.0;
  s_last_begin = now;
  s_have_begin = true;
  if (!psx_frame_trace_open()) return;
  psx_frame_trace_ids(g_vblank_raise_count, psx_cycle_count);
  psx_frame_trace_attempt(attempt, 0, 0);
  psx_frame_trace_add(kStageGuestSim, to_us(since_ms));
}

void stereo_trace_shed(uint64_t attempt, uint32_t streak, uint32_t streak_ms) {
  psx_frame_trace_attempt(attempt, int32_t(streak > 0x7FFFFFFFu ? 0x7FFFFFFFu : streak),
                          int32_t(streak_ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : streak_ms));
}

void stereo_trace_eye(int eye, double begin_ms, double guest_ms, double end_ms, double restore_ms,
                      uint64_t guest_cycles, int reused) {
  if (eye != 0 && eye != 1) return;
  if (reused) psx_frame_trace_flag(kFrameTraceBaselineReused);
  const int base = kStageEyeBase + 4 * eye;
  psx_frame_trace_add(base, to_us(begin_ms));
  psx_frame_trace_add(base + 1, to_us(guest_ms));
  psx_frame_trace_add(base + 2, to_us(end_ms));
  psx_frame_trace_add(base + 3, to_us(restore_ms));
  psx_frame_trace_eye_cycles(eye, guest_cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(guest_cycles));
}

void stereo_trace_capture(double eyes_ms, double readback_ms) {
  psx_frame_trace_source(kSourceCapture);
  psx_frame_trace_add(kStageHudCapture, to_us(eyes_ms));
  psx_frame_trace_add(kStageHudReadback, to_us(readback_ms));
}

void stereo_trace_end(int published, uint64_t pair_id, int eye_failed, const char *failure, double total_ms) {
  psx_frame_trace_add(kStagePairTotal, to_us(total_ms));
  psx_frame_trace_result(published, published ? pair_id : 0, eye_failed, failure);
  psx_frame_trace_commit();
}

void stereo_trace_reset(void) {
  s_last_begin = 0;
  s_have_begin = false;
}

}  // extern "C"
