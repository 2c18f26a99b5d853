// Video telemetry with a writer and readers on different threads: readers
// never see a torn geometry or an interval the writer did not produce. Also
// built into the ThreadSanitizer program (tests/tsan/frame_timing.cmake).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "framegen/video_telemetry.h"

namespace {

constexpr uint32_t kMinInterval = 1000;
constexpr uint32_t kIntervalSpread = 64;  // the writer's intervals: 1000..1063 us
constexpr int kWrites = 40000;      // at least this many presents
constexpr int kMaxWrites = 4000000;  // and more until the readers saw enough
constexpr int kWantedReads = 50;

uint32_t writer_interval(int i) { return kMinInterval + static_cast<uint32_t>((i * 29) % kIntervalSpread); }
bool produced(uint32_t v) { return v >= kMinInterval && v < kMinInterval + kIntervalSpread; }

TEST(VideoTelemetryConcurrency, ReadersSeeOnlyWhatTheWriterPublished) {
  video_telemetry_reset_for_tests();
  std::atomic<bool> done{false};
  std::atomic<int> composed_reads{0}, valid_reads{0}, torn{0}, foreign{0}, written{0};

  std::thread writer([&] {
    uint64_t t = 1;
    for (int i = 1; i <= kMaxWrites; ++i) {
      psx_video_telemetry_compose(i, i, i, i, i, i, i, i);
      t += writer_interval(i);
      psx_video_telemetry_present_at(1, t);
      written.store(i);
      if (i >= kWrites && composed_reads.load() >= kWantedReads && valid_reads.load() >= kWantedReads) break;
      if (i % 64 == 0) std::this_thread::yield();  // leave the readers quiet stretches
    }
    done.store(true);
  });

  auto snapshot_reader = [&] {
    while (!done.load()) {
      VideoTelemetrySnapshot s{};
      psx_video_telemetry_snapshot(&s);
      if (!s.composed) continue;
      composed_reads.fetch_add(1);
      const int32_t f[] = {s.kind, s.scale, s.source_w, s.source_h, s.window_w, s.window_h, s.dest_w, s.dest_h};
      for (int32_t v : f)
        if (v != f[0]) torn.fetch_add(1);
    }
  };
  auto stats_reader = [&](int reset_every) {
    int round = 0;
    while (!done.load()) {
      VideoCadenceStats s{};
      const bool reset = reset_every && ++round % reset_every == 0;
      const double sum = psx_video_telemetry_cadence(0, reset ? 1 : 0, &s);
      if (!s.valid || s.swaps == 0) continue;
      valid_reads.fetch_add(1);
      const uint32_t values[] = {s.mean_us, s.p50_us, s.p95_us, s.p99_us, s.max_us};
      // (p50 may exceed p95 in rings of one or two intervals; the indices
      // are n/2 and (n-1)*95/100.)
      bool ok = s.swaps <= 4096 && s.hitches == 0 && s.p95_us <= s.p99_us &&
                s.p99_us <= s.max_us && sum >= static_cast<double>(s.swaps) * kMinInterval &&
                sum < static_cast<double>(s.swaps) * (kMinInterval + kIntervalSpread);
      for (uint32_t v : values) ok = ok && produced(v);
      if (!ok) foreign.fetch_add(1);
    }
  };

  std::thread r1(snapshot_reader), r2([&] { stats_reader(0); }), r3([&] { stats_reader(7); });
  writer.join();
  r1.join();
  r2.join();
  r3.join();

  EXPECT_EQ(torn.load(), 0) << "a composed snapshot mixed two geometries";
  EXPECT_EQ(foreign.load(), 0) << "a valid statistic used an interval the writer never produced";
  VideoTelemetrySnapshot last{};
  psx_video_telemetry_snapshot(&last);
  EXPECT_EQ(last.presents, static_cast<uint64_t>(written.load()));
  EXPECT_EQ(last.composed, 1u);
  EXPECT_EQ(last.dest_h, written.load());
  // The readers really read while the writer ran.
  EXPECT_GT(composed_reads.load(), 0);
  EXPECT_GT(valid_reads.load(), 0);
  std::printf("presents: %d, composed snapshots read: %d, valid statistics read: %d\n", written.load(),
              composed_reads.load(), valid_reads.load());
  video_telemetry_reset_for_tests();
}

}  // namespace
