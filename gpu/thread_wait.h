// Condition waits of the render and present threads' producers: they have no
// timeout, but a wait that lasts more than five seconds is reported once
// (which wait, for how long) so that a stuck driver can be diagnosed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gpu_threads {

inline uint64_t monotonic_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

template <class Ready>
void wait_reported(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const char* what, Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  bool reported = false;
  while (!cv.wait_for(lock, std::chrono::seconds(5), ready)) {
    if (reported) continue;
    reported = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "kelvantor: %s: still waiting after %.1f s\n", what, seconds);
  }
}

// Best-effort raised priority for the calling thread (the highest ordinary
// class the platform grants); a refusal is ignored.
inline void raise_thread_priority() {
  const id_t tid = id_t(syscall(SYS_gettid));
  (void)setpriority(PRIO_PROCESS, tid, -10);
}

}  // namespace gpu_threads
