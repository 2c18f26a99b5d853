// A virtual presentation clock for tests: installs itself as the frame clock
// seam, answers a counter the test moves, records every deadline wait asked
// of it and jumps to the end of that wait instead of sleeping.
#pragma once

#include <cstdint>
#include <vector>

#include "framegen/frame_clock.h"

class VirtualFrameClock {
 public:
  struct Wait {
    uint64_t deadline, frequency, max_ticks;
    bool operator==(const Wait &) const = default;
  };

  explicit VirtualFrameClock(uint64_t frequency = 1000000000ull, uint64_t start = 1000000ull);
  ~VirtualFrameClock();
  VirtualFrameClock(const VirtualFrameClock &) = delete;
  VirtualFrameClock &operator=(const VirtualFrameClock &) = delete;

  uint64_t now() const { return now_; }
  uint64_t frequency() const { return frequency_; }
  void set(uint64_t ticks) { now_ = ticks; }
  void advance(uint64_t ticks) { now_ += ticks; }
  // Moves the counter on by a duration in milliseconds (rounded to ticks).
  void advance_ms(double ms);
  const std::vector<Wait> &waits() const { return waits_; }
  void clear_waits() { waits_.clear(); }

 private:
  static uint64_t counter_cb(void *ctx);
  static uint64_t frequency_cb(void *ctx);
  static uint64_t wait_cb(void *ctx, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
  static uint64_t micros_cb(void *ctx);

  uint64_t frequency_;
  uint64_t now_;
  std::vector<Wait> waits_;
  FrameClock clock_;
};
