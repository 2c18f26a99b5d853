#include "host/host_hud.h"

#include <atomic>
#include <thread>

namespace {

std::atomic_flag s_hud_lock = ATOMIC_FLAG_INIT;
std::atomic<int> s_hud_in_flight{0};
thread_local int t_in_hud_draw = 0;
PsxHostHudDrawFn s_hud_fn = nullptr;
void *s_hud_ctx = nullptr;

struct SpinGuard {
  SpinGuard() {
    while (s_hud_lock.test_and_set(std::memory_order_acquire))
      std::this_thread::yield();
  }
  ~SpinGuard() { s_hud_lock.clear(std::memory_order_release); }
};

} // namespace

extern "C" {

void psx_host_set_hud_draw_cb(PsxHostHudDrawFn fn, void *context) {
  {
    SpinGuard g;
    s_hud_fn = fn;
    s_hud_ctx = fn ? context : nullptr;
  }
  if (!fn && !t_in_hud_draw)
    while (s_hud_in_flight.load(std::memory_order_acquire) > 0)
      std::this_thread::yield();
}

void psx_host_hud_draw(int32_t window_w, int32_t window_h) {
  PsxHostHudDrawFn fn;
  void *ctx;
  {
    SpinGuard g;
    fn = s_hud_fn;
    ctx = s_hud_ctx;
    if (fn)
      s_hud_in_flight.fetch_add(1, std::memory_order_acq_rel);
  }
  if (!fn)
    return;
  ++t_in_hud_draw;
  fn(ctx, window_w, window_h);
  --t_in_hud_draw;
  s_hud_in_flight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_overlay_draw(int32_t, int32_t) {}

} // extern "C"
