#include "host/host_hud.h"

#include <sched.h>

#include <atomic>
#include <new>

namespace {

// The overlay draw: a heap record published with one atomic exchange. A
// draw counts itself in flight before it loads the pointer, so an installer
// that has seen the count at 0 after its exchange knows that no draw can
// still hold the old record.
struct DrawRecord {
  PsxHostOverlayDrawFn fn;
  void *ctx;
};
std::atomic<DrawRecord *> s_draw{nullptr};
std::atomic<int> s_draw_inflight{0};
thread_local bool s_in_draw = false;

// The HUD draw: function and context under a one-byte spin lock.
std::atomic<uint8_t> s_hud_lock{0};
PsxHostHudDrawFn s_hud_fn = nullptr;
void *s_hud_ctx = nullptr;
std::atomic<int> s_hud_inflight{0};
thread_local bool s_in_hud = false;

PsxHostInputSinkFn s_sink_fn = nullptr;
void *s_sink_ctx = nullptr;
int s_ui_capture = 0;

void hud_lock() {
  while (s_hud_lock.exchange(1, std::memory_order_acquire) != 0) sched_yield();
}
void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

}  // namespace

extern "C" {

void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn fn, void *context) {
  DrawRecord *next = nullptr;
  if (fn) {
    next = new (std::nothrow) DrawRecord{fn, context};
    if (!next) return;
  }
  DrawRecord *old = s_draw.exchange(next, std::memory_order_acq_rel);
  // From inside a draw the running call may still use the old record: it is
  // left allocated rather than freed under the caller.
  if (s_in_draw) return;
  while (s_draw_inflight.load(std::memory_order_acquire) != 0) sched_yield();
  delete old;
}

int psx_host_overlay_has_draw(void) { return s_draw.load(std::memory_order_acquire) != nullptr ? 1 : 0; }

void psx_host_overlay_draw(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  s_draw_inflight.fetch_add(1, std::memory_order_acq_rel);
  const DrawRecord *record = s_draw.load(std::memory_order_acquire);
  if (record && record->fn) {
    const bool outer = s_in_draw;
    s_in_draw = true;
    record->fn(width, height, record->ctx);
    s_in_draw = outer;
  }
  s_draw_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void *context) {
  hud_lock();
  s_hud_fn = fn;
  s_hud_ctx = fn ? context : nullptr;
  hud_unlock();
  if (s_in_hud) return;
  while (s_hud_inflight.load(std::memory_order_acquire) != 0) sched_yield();
}

bool psx_host_hud_draw(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return false;
  hud_lock();
  const PsxHostHudDrawFn fn = s_hud_fn;
  void *ctx = s_hud_ctx;
  s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
  hud_unlock();
  bool drew = false;
  if (fn) {
    const bool outer = s_in_hud;
    s_in_hud = true;
    drew = fn(width, height, ctx);
    s_in_hud = outer;
  }
  s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
  return drew;
}

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void *context) {
  s_sink_fn = fn;
  s_sink_ctx = fn ? context : nullptr;
}

int psx_host_input_sink_dispatch(const SDL_Event *event) {
  if (!s_sink_fn || !event) return 0;
  return s_sink_fn(event, s_sink_ctx) != 0 ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on != 0 ? 1 : 0; }
int psx_host_ui_capture_active(void) { return s_ui_capture; }

}  // extern "C"
