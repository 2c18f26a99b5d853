// Two threads note GPU timeline events while a third reads them back: every
// event read is whole (its fields belong to one note) and the events of each
// writer appear in the order that writer noted them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "debug/debug_server.h"
#include "debug/gpu_timeline.h"
#include "debug/machine_trace_hooks.h"

// The counters the ring stamps events with (the runtime's own live in the
// guest core and the host frame loop).
extern "C" {
uint64_t psx_cycle_count = 0;
uint64_t s_frame_count = 0;
}

namespace {

TEST(GpuTimelineTsan, NotesFromTwoThreadsKeepClaimOrderAndNeverTear) {
  constexpr uint32_t kPerWriter = 60000;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> torn{0}, read{0};
  // arg carries the writer (bit 31) and its running number; value repeats
  // it inverted, so a mix of two notes shows.
  auto writer = [](uint32_t who, uint32_t kind) {
    for (uint32_t i = 0; i < kPerWriter; ++i) {
      const uint32_t arg = who << 31 | i;
      debug_gpu_timeline_note(kind, arg, ~arg);
    }
  };
  std::thread reader([&] {
    GpuTimelineEvent e{};
    while (!stop.load()) {
      const uint64_t total = gpu_timeline_total();
      for (uint64_t n = total > 2048 ? total - 2048 : 0; n < total; ++n) {
        if (!gpu_timeline_get(n, &e)) continue;
        read.fetch_add(1, std::memory_order_relaxed);
        if (e.value != ~e.arg || e.kind != ((e.arg >> 31) ? 7 : 6)) torn.fetch_add(1);
      }
    }
  });
  std::thread emu(writer, 0u, 6u), render(writer, 1u, 7u);
  emu.join();
  render.join();
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(read.load(), 0u);
  EXPECT_EQ(gpu_timeline_total(), 2u * kPerWriter);
  // The ring holds the newest 32,768 events in claim order: each writer's
  // numbers rise through them, and every held event reads back.
  int64_t last[2] = {-1, -1};
  GpuTimelineEvent e{};
  for (uint64_t n = 2u * kPerWriter - kGpuTimelineCapacity; n < 2u * kPerWriter; ++n) {
    ASSERT_EQ(gpu_timeline_get(n, &e), 1) << n;
    const uint32_t who = e.arg >> 31;
    const int64_t i = e.arg & 0x7FFFFFFF;
    EXPECT_GT(i, last[who]) << n;
    last[who] = i;
  }
  // A writer that can finish before the other starts (two cores under TSan)
  // may have left the window entirely; one that is in it ends on its newest
  // number, since its later notes were claimed later. The writer of the
  // final claim is always there.
  ASSERT_EQ(gpu_timeline_get(2u * kPerWriter - 1, &e), 1);
  EXPECT_EQ(e.arg & 0x7FFFFFFF, kPerWriter - 1);
  EXPECT_GE(last[e.arg >> 31], 0);
  for (int who = 0; who < 2; ++who) {
    if (last[who] >= 0) EXPECT_EQ(last[who], kPerWriter - 1) << "writer " << who;
  }
  EXPECT_EQ(gpu_timeline_get(2u * kPerWriter - kGpuTimelineCapacity - 1, &e), 0);
}

TEST(GpuTimelineTsan, FreezingFromAnotherThreadStopsNotes) {
  gpu_timeline_reset_for_tests();
  gpu_timeline_set_frozen(1);
  std::thread t([] {
    for (int i = 0; i < 1000; ++i) debug_gpu_timeline_note(1, 0, 0);
  });
  t.join();
  EXPECT_EQ(gpu_timeline_total(), 0u);
  EXPECT_EQ(gpu_timeline_set_frozen(0), 0);
  debug_gpu_timeline_note(1, 0, 0);
  EXPECT_EQ(gpu_timeline_total(), 1u);
}

}  // namespace
