// The end of a netplay frame on a machine that ran a test disc, with the
// session layer's session linked to a second session on loopback: what a
// frame that was not admitted leaves alone, which digests each admitted tick
// publishes to the peer, how the peer's commits confirm ticks, and the one
// report and match end of a divergence.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/hash.h"
#include "core/memory.h"
#include "net/session.h"
#include "netplay/netplay_digest.h"
#include "netplay/netplay_frame.h"
#include "netplay/netplay_internal.h"
#include "session_harness.h"
#include "support/machine_harness.h"

namespace {

using kelvantor::test::MachineHarness;
using rb_script::LockstepSeat;

constexpr uint32_t kFrameSession = 0x5EF1;

size_t frame_log_count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class NetplayFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine = std::make_unique<MachineHarness>(kelvantor::test::test_disc_image("machine_scene"));
    ASSERT_FALSE(machine->run_frames(20).ended) << machine->tty();
  }
  static void TearDownTestSuite() { machine.reset(); }

  void SetUp() override {
    ASSERT_TRUE(machine);
    ASSERT_TRUE(rb_script::loopback_pair(ours, peer, 2, 3, kFrameSession, nullptr));
    for (int i = 0; i < 4000 && !(tnet_session_is_running(ours.session) && tnet_session_is_running(peer.session));
         ++i) {
      tnet_session_pump(ours.session);
      tnet_session_pump(peer.session);
      tnet_session_wait_recv(ours.session, 1);
    }
    ASSERT_TRUE(tnet_session_is_running(ours.session));
    ASSERT_TRUE(tnet_session_is_running(peer.session));
    g_np = ours.session;
    g_np_enabled = 1;
    g_np_seat_count = 2;
    g_np_local_slot = 0;
    g_np_rollback = 0;
    g_np_cpu = &machine->cpu();
    g_np_admitted = 0;
    g_np_frames_finished = 0;
    tnet_hc_reset(&g_np_hc);
    np_frame_state_reset();
  }
  void TearDown() override {
    np_module_state_clear();
    g_np_cpu = nullptr;
    np_frame_state_reset();
  }

  // Closes `n` admitted ticks.
  void finish_admitted(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      g_np_admitted = 1;
      psx_netplay_finish_frame();
    }
  }
  // Every frame commit that reaches the peer within a few polls, in order.
  std::vector<std::pair<uint32_t, uint32_t>> peer_commits(size_t want) {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (int i = 0; i < 400 && got.size() < want; ++i) {
      tnet_session_pump(peer.session);
      uint32_t tick = 0, digest = 0;
      while (tnet_session_take_rb_frame_commit(peer.session, &tick, &digest)) got.emplace_back(tick, digest);
      if (got.size() < want) tnet_session_wait_recv(peer.session, 1);
    }
    return got;
  }
  // The peer's commits, delivered to our session and drained.
  void peer_sends(uint32_t tick, uint32_t digest) {
    ASSERT_EQ(tnet_session_send_rb_frame_commit(peer.session, tick, digest), 0);
  }
  void deliver_until(bool (*done)()) {
    for (int i = 0; i < 400 && !done(); ++i) {
      tnet_session_pump(g_np);
      np_drain_peer_frame_commits();
      if (!done()) tnet_session_wait_recv(g_np, 1);
    }
  }

  static std::unique_ptr<MachineHarness> machine;
  LockstepSeat ours, peer;
};

std::unique_ptr<MachineHarness> NetplayFrame::machine;

TEST_F(NetplayFrame, AFrameThatWasNotAdmittedLeavesTheTickAndPublishesNothing) {
  const uint32_t before = tnet_session_sim_tick(g_np);
  for (int i = 0; i < 3; ++i) psx_netplay_finish_frame();
  EXPECT_EQ(tnet_session_sim_tick(g_np), before);
  EXPECT_EQ(g_np_frames_finished, 0u);
  EXPECT_EQ(np_part_ring_entry(before), nullptr);
  EXPECT_TRUE(peer_commits(1).empty());
  // Admitted, the same call closes the tick.
  finish_admitted(1);
  EXPECT_EQ(tnet_session_sim_tick(g_np), before + 1);
  EXPECT_EQ(g_np_frames_finished, 1u);
  EXPECT_EQ(g_np_admitted, 0);
  EXPECT_NE(np_part_ring_entry(before), nullptr);
}

TEST_F(NetplayFrame, EachAdmittedTickPublishesItsDigestsWithMediaEvery32nd) {
  ::testing::internal::CaptureStderr();
  finish_admitted(65);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(tnet_session_sim_tick(g_np), 65u);
  EXPECT_EQ(g_np_frames_finished, 65u);

  // The core digest is that of the CPU record with its PC left out.
  CPUState presented;
  psx_netplay_rb_cpu_for_present_digest(&presented, g_np_cpu);
  const NpPartEntry *last = np_part_ring_entry(64);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->core, netplay_core_digest(&presented));

  struct Row {
    uint32_t tick;
    bool media;
  };
  for (const Row &row : {Row{0, true}, Row{1, false}, Row{31, false}, Row{32, true}, Row{33, false}, Row{64, true}}) {
    SCOPED_TRACE(row.tick);
    const NpPartEntry *e = np_part_ring_entry(row.tick);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->core, 0u);
    EXPECT_NE(e->ram, 0u);
    if (row.media) {
      EXPECT_NE(e->av, 0u);
      uint8_t b[8];
      for (int i = 0; i < 4; ++i) b[i] = uint8_t(e->spu >> (8 * i)), b[4 + i] = uint8_t(e->mdec >> (8 * i));
      EXPECT_EQ(e->aux, crc32_compute(b, 8));
      char line[64];
      std::snprintf(line, sizeof line, "kelvantor: rb live dig local sim=%u core=%08x ", row.tick, e->core);
      EXPECT_EQ(frame_log_count(log, line), 1u) << log;
    } else {
      EXPECT_EQ(e->av | e->cd | e->spu | e->mdec | e->aux, 0u);
    }
  }
  EXPECT_EQ(frame_log_count(log, "kelvantor: rb live dig "), 3u);

  // The peer received every tick's core digest, in order.
  const auto got = peer_commits(65);
  ASSERT_EQ(got.size(), 65u);
  for (uint32_t t = 0; t < 65; ++t) {
    EXPECT_EQ(got[t].first, t);
    EXPECT_EQ(got[t].second, np_part_ring_entry(t)->core) << "tick " << t;
  }
  EXPECT_EQ(frame_log_count(log, "FIRST CORE DIVERGE"), 0u);
}

TEST_F(NetplayFrame, EqualPeerCommitsConfirmTicksAndADifferentOneIsReportedOnceAndEndsTheMatch) {
  finish_admitted(20);
  for (uint32_t t = 0; t < 10; ++t) peer_sends(t, np_part_ring_entry(t)->core);
  deliver_until([] { return psx_netplay_resolved_through() >= 9; });
  EXPECT_EQ(psx_netplay_resolved_through(), 9u);
  EXPECT_TRUE(psx_netplay_hash_confirm_through(9));
  EXPECT_FALSE(psx_netplay_hash_confirm_through(10));
  EXPECT_TRUE(np_hash_confirm_promote_gate(9));
  EXPECT_EQ(psx_netplay_desync_end_pending(nullptr), 0);

  const uint32_t local10 = np_part_ring_entry(10)->core;
  ::testing::internal::CaptureStderr();
  peer_sends(10, local10 ^ 0x40u);
  deliver_until([] { return psx_netplay_desync_end_pending(nullptr) != 0; });
  // Later frames and commits do not repeat the report.
  finish_admitted(3);
  peer_sends(11, np_part_ring_entry(11)->core);
  for (int i = 0; i < 20; ++i) {
    tnet_session_pump(g_np);
    np_drain_peer_frame_commits();
    tnet_session_wait_recv(g_np, 1);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();

  uint32_t tick = 0;
  ASSERT_EQ(psx_netplay_desync_end_pending(&tick), 1);
  EXPECT_EQ(tick, 10u);
  EXPECT_EQ(psx_netplay_resolved_through(), 9u);
  EXPECT_FALSE(psx_netplay_hash_confirm_through(11));
  EXPECT_EQ(frame_log_count(log, "FIRST CORE DIVERGE"), 1u) << log;
  char line[96];
  std::snprintf(line, sizeof line, "kelvantor: rb FIRST CORE DIVERGE sim=10 local=%08x peer=%08x | local parts cpu=",
                local10, local10 ^ 0x40u);
  EXPECT_EQ(frame_log_count(log, line), 1u) << log;
  EXPECT_EQ(frame_log_count(log, "kelvantor: netplay desync confirmed at sim=10"), 1u) << log;

  // A new match starts without the old report.
  np_frame_state_reset();
  EXPECT_EQ(psx_netplay_desync_end_pending(nullptr), 0);
  EXPECT_EQ(np_part_ring_entry(10), nullptr);
}

TEST_F(NetplayFrame, WithoutAnEnabledSessionEveryQueryAnswersNone) {
  finish_admitted(5);
  peer_sends(0, 1);
  deliver_until([] { return psx_netplay_desync_end_pending(nullptr) != 0; });
  ASSERT_EQ(psx_netplay_desync_end_pending(nullptr), 1);
  g_np_enabled = 0;
  const uint32_t tick = tnet_session_sim_tick(g_np);
  g_np_admitted = 1;
  psx_netplay_finish_frame();
  EXPECT_EQ(tnet_session_sim_tick(g_np), tick);
  EXPECT_EQ(psx_netplay_resolved_through(), 0u);
  EXPECT_EQ(psx_netplay_hash_confirm_through(0), 0);
  EXPECT_EQ(psx_netplay_desync_end_pending(nullptr), 0);
}

}  // namespace
