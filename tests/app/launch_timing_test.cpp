// Launch timing ring and scopes, and the start-up worker's exception slot.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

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
