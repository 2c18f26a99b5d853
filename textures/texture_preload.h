// The preload pool shared by the texture-pack readers: runs a per-item
// function over indices 0..count-1 on the calling thread plus helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace psx_texpreload {

// Joins every joinable thread of the pool when it leaves scope, also while
// an exception leaves the pool.
struct Joiner {
  std::vector<std::thread>& threads;
  ~Joiner() {
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
};

// Returns how many calls raised an exception. Threads used: the hardware
// concurrency (0 counts as 1) capped by thread_limit (0 counts as 1) and by
// the item count; the caller is one of them.
uint64_t run(uint64_t count, uint32_t thread_limit, const std::function<void(uint64_t)>& item);

// Test seam: replaces the hardware concurrency the pool sees; 0 restores it.
void set_hardware_concurrency_for_test(unsigned value);
// How many threads the last run started besides the caller (for tests).
uint32_t last_started_threads();

}  // namespace psx_texpreload
