#include "textures/texture_preload.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace psx_texpreload {

namespace {
std::atomic<unsigned> g_concurrency_override{0};
std::atomic<uint32_t> g_last_started{0};
}  // namespace

void set_hardware_concurrency_for_test(unsigned value) { g_concurrency_override.store(value); }
uint32_t last_started_threads() { return g_last_started.load(); }

uint64_t run(uint64_t count, uint32_t thread_limit, const std::function<void(uint64_t)>& item) {
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> errors{0};
  auto loop = [&] {
    for (;;) {
      const uint64_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        item(i);
      } catch (...) {
        errors.fetch_add(1);
      }
    }
  };
  unsigned hw = g_concurrency_override.load();
  if (hw == 0) hw = std::thread::hardware_concurrency();
  const uint64_t t = std::min<uint64_t>(std::max(hw, 1u), std::max(thread_limit, 1u));
  std::vector<std::thread> threads;
  {
    Joiner joiner{threads};
    if (t > 1 && count > 1) {
      const uint64_t extra = std::min<uint64_t>(t, count) - 1;
      try {
        threads.reserve(extra);
        while (threads.size() < extra) threads.emplace_back(loop);
      } catch (...) {
        // A thread that cannot start only makes the pool smaller.
      }
    }
    g_last_started.store(static_cast<uint32_t>(threads.size()));
    loop();
  }
  return errors.load();
}

}  // namespace psx_texpreload
