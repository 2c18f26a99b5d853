#include "host/host_wait.h"

#include <SDL3/SDL_timer.h>

#include <algorithm>

#include "core/host_time.h"

namespace {

constexpr uint64_t kSpinUs = 300;   // at or below this, spin
constexpr uint64_t kMarginUs = 200; // a sleep leaves this much to the spin

// Ticks to microseconds, never more than one second's worth so the product
// cannot overflow.
uint64_t ticks_to_us(uint64_t ticks, uint64_t frequency) {
  return std::min(ticks, frequency) * 1000000u / frequency;
}

uint64_t sdl_wait_counter(void *) { return SDL_GetPerformanceCounter(); }
void host_sleep(void *, uint64_t us) { psx_host_sleep_micros(us); }

}  // namespace

uint64_t host_wait_until_with(uint64_t (*counter)(void *), void (*sleep_us)(void *, uint64_t), void *ctx,
                              uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  if (deadline == 0 || frequency == 0 || max_ticks == 0) return 0;
  const uint64_t start = counter(ctx);
  if (start >= deadline) return 0;
  const uint64_t end = max_ticks < deadline - start ? start + max_ticks : deadline;
  uint64_t now = start;
  while (now < end) {
    const uint64_t us = ticks_to_us(std::min(end - now, max_ticks), frequency);
    if (us > kSpinUs) sleep_us(ctx, us - kMarginUs);
    now = counter(ctx);
  }
  return now - start;
}

extern "C" {

uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  return host_wait_until_with(sdl_wait_counter, host_sleep, nullptr, deadline, frequency, max_ticks);
}

uint64_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  if (now >= deadline || frequency == 0 || max_ticks == 0) return 0;
  const uint64_t us = ticks_to_us(std::min(deadline - now, max_ticks), frequency);
  return us <= kSpinUs ? 0 : us - kMarginUs;
}

}  // extern "C"
