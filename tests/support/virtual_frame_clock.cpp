#include "support/virtual_frame_clock.h"

#include <algorithm>
#include <cmath>

VirtualFrameClock::VirtualFrameClock(uint64_t frequency, uint64_t start)
    : frequency_(frequency), now_(start), clock_{counter_cb, frequency_cb, wait_cb, micros_cb, this} {
  frame_clock_install(&clock_);
}

VirtualFrameClock::~VirtualFrameClock() { frame_clock_install(nullptr); }

void VirtualFrameClock::advance_ms(double ms) {
  now_ += static_cast<uint64_t>(std::llround(ms / 1000.0 * static_cast<double>(frequency_)));
}

uint64_t VirtualFrameClock::counter_cb(void *ctx) { return static_cast<VirtualFrameClock *>(ctx)->now_; }

uint64_t VirtualFrameClock::frequency_cb(void *ctx) { return static_cast<VirtualFrameClock *>(ctx)->frequency_; }

uint64_t VirtualFrameClock::wait_cb(void *ctx, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
  auto *self = static_cast<VirtualFrameClock *>(ctx);
  self->waits_.push_back({deadline, frequency, max_ticks});
  if (deadline == 0 || frequency == 0 || max_ticks == 0 || self->now_ >= deadline) return 0;
  const uint64_t start = self->now_;
  self->now_ = std::min(deadline, start + max_ticks);
  return self->now_ - start;
}

uint64_t VirtualFrameClock::micros_cb(void *ctx) {
  auto *self = static_cast<VirtualFrameClock *>(ctx);
  return static_cast<uint64_t>(static_cast<unsigned __int128>(self->now_) * 1000000u / self->frequency_);
}
