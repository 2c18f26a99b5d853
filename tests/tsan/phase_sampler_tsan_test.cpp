// The sampler thread samples a phase that another thread keeps changing while
// this thread reads profiles and hot lists.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "debug/phase_sampler.h"

namespace {

std::atomic<int> g_phase{0};
std::atomic<uint32_t> g_fn{0};
std::atomic<uint64_t> g_ms{0};

TEST(PhaseSamplerTsan, SamplerWritesWhileReadersRead) {
  phase_sampler_reset_for_tests();
  const PhaseSource source{[] { return g_phase.load(std::memory_order_relaxed); }, [] { return 0; },
                           [] { return g_fn.load(std::memory_order_relaxed); },
                           [] { return g_fn.load(std::memory_order_relaxed); }};
  const PhaseClock clock{[] { return g_ms.fetch_add(1, std::memory_order_relaxed); }, [] { std::this_thread::yield(); }};
  std::atomic<bool> stop{false};
  std::thread sampler([&] { phase_sampler_loop(source, clock, &stop); });
  std::thread emu([&] {
    for (int i = 0; i < 20000; ++i) {
      g_phase.store(1 + i % 4, std::memory_order_relaxed);
      g_fn.store(0x80010000u + 4u * uint32_t(i % 64), std::memory_order_relaxed);
    }
  });
  uint64_t seen = 0;
  for (int i = 0; i < 2000; ++i) {
    PhaseProfile p{};
    phase_profile_sum(g_ms.load(), 62, &p);
    PhaseHotEntry e[64];
    phase_hot_top(i & 1, 64, e, nullptr, nullptr);
    seen = p.samples_total;
  }
  emu.join();
  while (g_ms.load() < 5000) std::this_thread::yield();
  stop.store(true);
  sampler.join();
  PhaseProfile p{};
  phase_profile_sum(g_ms.load(), 62, &p);
  EXPECT_GE(p.samples_total, seen);
  EXPECT_GT(p.samples_total, 4000u);
}

}  // namespace
