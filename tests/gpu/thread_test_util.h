// Helpers of the render-thread and present-thread tests.
#pragma once

#include <chrono>
#include <thread>

namespace kelvantor::test {

// Polls `ready` every millisecond for up to five seconds.
template <class Ready>
bool eventually(Ready ready) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace kelvantor::test
