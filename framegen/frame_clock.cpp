#include "framegen/frame_clock.h"

#include <SDL3/SDL_timer.h>

#include <atomic>
#include <chrono>

#include "host/host_wait.h"

namespace {

uint64_t production_counter(void *) { return SDL_GetPerformanceCounter(); }
uint64_t production_frequency(void *) { return SDL_GetPerformanceFrequency(); }
uint64_t production_wait(void *, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  return psx_host_wait_until(deadline, frequency, max_ticks);
}
uint64_t production_micros(void *) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<uint64_t>(ns) / 1000u;
}

const FrameClock kProduction = {production_counter, production_frequency, production_wait, production_micros,
                                nullptr};

// Read from the present and render threads too, so the pointer is atomic.
std::atomic<const FrameClock *> s_clock{&kProduction};

const FrameClock *current_clock() { return s_clock.load(std::memory_order_acquire); }

}  // namespace

void frame_clock_install(const FrameClock *c) {
  s_clock.store(c ? c : &kProduction, std::memory_order_release);
}

uint64_t frame_clock_counter() {
  const FrameClock *c = current_clock();
  return c->counter(c->ctx);
}

uint64_t frame_clock_frequency() {
  const FrameClock *c = current_clock();
  return c->frequency(c->ctx);
}

uint64_t frame_clock_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  const FrameClock *c = current_clock();
  return c->wait_until(c->ctx, deadline, frequency, max_ticks);
}

uint64_t frame_clock_micros() {
  const FrameClock *c = current_clock();
  return c->micros(c->ctx);
}
