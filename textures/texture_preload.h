// The preload pool shared by the texture-pack readers: runs a per-item
// function over indices 0..count-1 on the calling thread plus helpers.
#pragma once

#include <atomic>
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

// One item's share of a preload's byte cap, shared by the pool's threads
// through `reserved`. `taken` is false when `need` bytes do not fit in `cap`
// beside what is already reserved; a taken share goes back when the object
// ends (also by an exception) unless `keep` was set.
struct Reservation {
  std::atomic<uint64_t>& reserved;
  uint64_t need;
  bool taken = false;
  bool keep = false;
  Reservation(std::atomic<uint64_t>& shared, uint64_t cap, uint64_t bytes) : reserved(shared), need(bytes) {
    uint64_t seen = reserved.load();
    do {
      if (need > cap || cap - need < seen) return;
    } while (!reserved.compare_exchange_weak(seen, seen + need));
    taken = true;
  }
  ~Reservation() {
    if (taken && !keep) reserved.fetch_sub(need);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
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
