// Launch timing ring and scopes, and the start-up worker's exception slot.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/launch_timing.h"
#include "app/overlay_worker.h"

namespace {

using KelvantorV4::HostLaunchStage;
using KelvantorV4::HostLaunchTimingRecord;
using KelvantorV4::HostLaunchTimingRing;
using KelvantorV4::HostLaunchTimingScope;

TEST(LaunchTiming, StageNames) {
  EXPECT_STREQ(KelvantorV4::host_launch_stage_name(0), "provider_commit");
  EXPECT_STREQ(KelvantorV4::host_launch_stage_name(1), "runtime_commit");
  EXPECT_STREQ(KelvantorV4::host_launch_stage_name(12), "overlay_join");
  EXPECT_STREQ(KelvantorV4::host_launch_stage_name(15), "provider_netplay_commit");
  EXPECT_STREQ(KelvantorV4::host_launch_stage_name(16), "unknown");
  EXPECT_STREQ(KelvantorV4::host_launch_stage_name(0xFFFFFFFFu), "unknown");
}

TEST(LaunchTiming, ScopesRecordParentsNamesAndTruncation) {
  auto ring = std::make_unique<HostLaunchTimingRing>();
  HostLaunchTimingRing other;
  {
    HostLaunchTimingScope outer(HostLaunchStage::runtime_commit, "outer", "d", *ring);
    EXPECT_EQ(outer.seq(), 1u);
    {
      HostLaunchTimingScope inner(HostLaunchStage::disc_hash, std::string(70, 'n').c_str(), nullptr, *ring);
      EXPECT_EQ(inner.seq(), 2u);
      // A scope of another ring has no parent in that ring.
      HostLaunchTimingScope foreign(HostLaunchStage::commit, "f", nullptr, other);
    }
    HostLaunchTimingScope sibling(HostLaunchStage::resolve, "s", std::string(64, 'd').c_str(), *ring);
  }
  HostLaunchTimingScope after(HostLaunchStage::commit, nullptr, nullptr, *ring);
  ASSERT_EQ(ring->finished(), 3u);  // `after` is still open
  HostLaunchTimingRecord r;
  ASSERT_TRUE(ring->record(0, r));  // inner finishes first
  EXPECT_EQ(r.seq, 2u);
  EXPECT_EQ(r.parent_seq, 1u);
  EXPECT_EQ(r.stage, 3u);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(std::string(r.name), std::string(63, 'n'));
  ASSERT_TRUE(ring->record(1, r));
  EXPECT_EQ(r.seq, 3u);
  EXPECT_EQ(r.parent_seq, 1u);  // the sibling's parent is outer again
  EXPECT_TRUE(r.truncated);
  ASSERT_TRUE(ring->record(2, r));
  EXPECT_EQ(r.seq, 1u);
  EXPECT_EQ(r.parent_seq, 0u);
  EXPECT_FALSE(r.truncated);
  EXPECT_STREQ(r.name, "outer");
  EXPECT_STREQ(r.detail, "d");
  EXPECT_FALSE(ring->record(3, r));
  HostLaunchTimingRecord f;
  ASSERT_TRUE(other.record(0, f));
  EXPECT_EQ(f.parent_seq, 0u);
  EXPECT_EQ(f.seq, 1u);
}

TEST(LaunchTiming, RingKeepsTheLast256Records) {
  auto ring = std::make_unique<HostLaunchTimingRing>();
  for (int i = 0; i < 300; ++i) HostLaunchTimingScope s(HostLaunchStage::commit, std::to_string(i).c_str(), nullptr, *ring);
  EXPECT_EQ(ring->finished(), 300u);
  HostLaunchTimingRecord r;
  EXPECT_FALSE(ring->record(43, r));
  ASSERT_TRUE(ring->record(44, r));
  EXPECT_EQ(r.seq, 45u);
  EXPECT_STREQ(r.name, "44");
  ASSERT_TRUE(ring->record(299, r));
  EXPECT_EQ(r.seq, 300u);
}

// The read-out of the process-wide ring that the debug server serves.
TEST(LaunchTiming, ReadOutCopiesTheHeldRecordsOldestFirst) {
  uint64_t total = 99, overwritten = 99;
  ASSERT_EQ(host_launch_timing_snapshot(nullptr, 1000, &total, &overwritten), 0u);
  ASSERT_EQ(total, 0u) << "the process-wide ring is fresh in each test process";
  EXPECT_EQ(overwritten, 0u);
  for (int i = 0; i < 10; ++i) HostLaunchTimingScope s(HostLaunchStage::resolve, std::to_string(i).c_str());
  std::vector<HostLaunchTimingSlot> slots(1000);
  // Fewer records than capacity: all of them; a smaller capacity: the newest.
  EXPECT_EQ(host_launch_timing_snapshot(slots.data(), 1000, &total, &overwritten), 10u);
  EXPECT_EQ(slots[0].sequence, 1u);
  EXPECT_STREQ(slots[0].record.name, "0");
  EXPECT_EQ(host_launch_timing_snapshot(slots.data(), 3, nullptr, nullptr), 3u);
  EXPECT_EQ(slots[0].sequence, 8u);
  EXPECT_STREQ(slots[2].record.name, "9");
  EXPECT_EQ(slots[2].record.stage, uint32_t(HostLaunchStage::resolve));

  for (int i = 10; i < 300; ++i) HostLaunchTimingScope s(HostLaunchStage::commit, std::to_string(i).c_str());
  EXPECT_EQ(host_launch_timing_snapshot(slots.data(), 1000, &total, &overwritten), 256u);
  EXPECT_EQ(total, 300u);
  EXPECT_EQ(overwritten, 44u);
  EXPECT_EQ(slots[0].sequence, 45u);
  EXPECT_STREQ(slots[0].record.name, "44");
  for (unsigned k = 1; k < 256; ++k) ASSERT_EQ(slots[k].sequence, slots[k - 1].sequence + 1);
  EXPECT_EQ(slots[255].sequence, 300u);
  EXPECT_STREQ(slots[255].record.name, "299");
  // Without a buffer only the counts are answered.
  EXPECT_EQ(host_launch_timing_snapshot(nullptr, 1000, &total, nullptr), 0u);
  EXPECT_EQ(total, 300u);
}

TEST(LaunchTiming, ReadOutStageNames) {
  EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(13), "plugin_activation");
  EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
  EXPECT_STREQ(host_launch_timing_stage_name(0xFFFFFFFFu), "unknown");
}

TEST(LaunchTiming, ThreadsKeepTheirOwnParents) {
  auto ring = std::make_unique<HostLaunchTimingRing>();
  HostLaunchTimingScope outer(HostLaunchStage::commit, "main", nullptr, *ring);
  std::thread t([&] { HostLaunchTimingScope s(HostLaunchStage::overlay_worker, "worker", nullptr, *ring); });
  t.join();
  HostLaunchTimingRecord r;
  ASSERT_TRUE(ring->record(0, r));
  EXPECT_STREQ(r.name, "worker");
  EXPECT_EQ(r.parent_seq, 0u);
}

TEST(StartupWorkerThread, RethrowsOnJoinOnce) {
  StartupWorker w;
  EXPECT_NO_THROW(w.join());  // never started
  w.start([] { throw std::runtime_error("cache folder unwritable"); });
  try {
    w.join();
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "cache folder unwritable");
  }
  EXPECT_NO_THROW(w.join());
  std::atomic<int> ran{0};
  w.start([&] { ran = 1; });
  EXPECT_NO_THROW(w.join());
  EXPECT_EQ(ran.load(), 1);
}

TEST(StartupWorkerThread, DestructionJoins) {
  std::atomic<int> ran{0};
  {
    StartupWorker w;
    w.start([&] {
      std::this_thread::yield();
      ran = 1;
    });
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
