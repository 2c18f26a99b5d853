// Host spans from two writer threads with a reader and a frame-stamping
// thread; latency entries opened on one thread while another stamps marks and
// a third builds the summary.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "debug/host_span.h"
#include "debug/latency_ring.h"

namespace {

TEST(HostRecordersTsan, SpansFromTwoThreadsWithAReader) {
  std::atomic<bool> stop{false};
  const uint64_t base = host_span_total();
  auto writer = [](uint32_t kind) {
    for (uint32_t i = 0; i < 20000; ++i) host_span_record(kind, i, 50 + (i & 7), i);
  };
  std::thread stamper([&] {
    uint32_t f = 0;
    while (!stop.load()) {
      ++f;
      host_frame_stamp(f, f, 0);
    }
  });
  std::thread reader([&] {
    HostSpanInfo e{};
    uint64_t seen = 0;
    while (!stop.load()) {
      const uint64_t total = host_span_total();
      for (uint64_t s = total > 512 ? total - 512 : 0; s < total; ++s) seen += host_span_get(s, &e);
      uint32_t frame = 0;
      host_frame_stamp_get(host_frame_stamp_total() ? host_frame_stamp_total() - 1 : 0, &frame, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    }
    (void)seen;
  });
  std::thread w1(writer, 3), w2(writer, 16);
  w1.join();
  w2.join();
  stop = true;
  stamper.join();
  reader.join();
  EXPECT_EQ(host_span_total(), base + 40000);
  HostSpanInfo e{};
  EXPECT_EQ(host_span_get(host_span_total() - 1, &e), 1);
}

TEST(HostRecordersTsan, LatencyMarksFromASecondThread) {
  std::atomic<bool> stop{false};
  std::thread presenter([&] {
    while (!stop.load()) {
      latency_ring_mark(2);
      latency_ring_mark(3);
    }
  });
  static char summary[2048], frames[16384];
  for (int i = 0; i < 5000; ++i) {
    latency_ring_frame_begin();
    latency_ring_mark(1);
    if (i % 500 == 0) {
      latency_ring_summary_json(summary, sizeof summary, 240);
      latency_ring_dump_json(frames, sizeof frames, 120);
    }
  }
  stop = true;
  presenter.join();
  EXPECT_GT(latency_ring_summary_json(summary, sizeof summary, 240), 0);
}

}  // namespace
