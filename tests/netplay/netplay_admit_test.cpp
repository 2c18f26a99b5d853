// The pump and tick admission of a match: the session layer at seat 0 against
// a raw network session at seat 1 on loopback UDP, both on the library clock
// driven by hand. The start, the handshake, the content gate (agreement, a
// peer with other content, a peer that saw a mismatch, the 1,000 ms end),
// delay-mode admission with the starvation latch, and the wait texts.
#include <gtest/gtest.h>

#include <cstring>

#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_internal.h"
#include "netplay_match_harness.h"

namespace {

using np_match::kPmd1;
using np_match::Match;
using np_match::ScopedVar;

class NetplayAdmit : public testing::Test {
 protected:
  void TearDown() override { psx_netplay_shutdown(); }
};

TEST_F(NetplayAdmit, TwoSeatsAgreeOnContentAndRunInLockstep) {
  Match m;
  ASSERT_TRUE(m.start());
  EXPECT_EQ(psx_netplay_poll_admit(), 0) << "no handshake yet";
  char text[48];
  uint32_t tick = 0;
  int32_t lead = 0;
  // Before the peer's parts arrive the gate holds admission.
  m.peer_agrees = false;
  for (int i = 0; i < 200 && !psx_netplay_is_running(); ++i) m.round();
  ASSERT_EQ(psx_netplay_is_running(), 1);
  for (int i = 0; i < 50; ++i) m.round();
  EXPECT_EQ(m.admitted, 0u);
  EXPECT_STREQ(psx_netplay_stall_tag(), "content_agreement");
  psx_netplay_admit_wait_info(text, sizeof text, &tick, &lead);
  EXPECT_STREQ(text, "content_agreement");
  // The peer's agreeing parts open it; both sides then run in lockstep.
  m.peer_agrees = true;
  m.run_to_tick(200);
  EXPECT_EQ(psx_netplay_sim_tick(), 200u);
  int complete = 0, mismatch = 1;
  ASSERT_EQ(psx_netplay_content_state(&complete, &mismatch), 1);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(mismatch, 0);
  EXPECT_EQ(s_content.seen, 0x3u);
  EXPECT_EQ(s_content.confirmed, 0x2u);
  EXPECT_GE(tnet_session_sim_tick(m.peer.session) + 4, 200u);
  EXPECT_FALSE(psx_netplay_input_desync(nullptr, nullptr, nullptr));
  EXPECT_EQ(g_starv.starving, 0);
  // Both sides applied the same agreed rows: the peer's script on seat 1,
  // our neutral pad on seat 0.
  EXPECT_GE(m.applied_checked, 190u);
  EXPECT_EQ(m.applied_bad, 0u);
  EXPECT_GE(m.peer.published, 190u);
  EXPECT_EQ(m.peer.bad_rows, 0u);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
  EXPECT_FALSE(psx_netplay_peer_disconnected(1500));
  // A BYE ends it.
  tnet_session_send_bye(m.peer.session);
  for (int i = 0; i < 5; ++i) m.round();
  EXPECT_TRUE(psx_netplay_peer_disconnected(0));
}

TEST_F(NetplayAdmit, ContentMismatchHoldsAdmissionAndEndsAfterOneSecond) {
  struct Row {
    const char *what;
    uint32_t word_xor;
    uint8_t flag;
  };
  const Row rows[] = {{"other content", 0x100, 0}, {"a peer that saw a mismatch", 0, 0x80}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Match m;
    ASSERT_TRUE(m.start());
    m.peer_word_xor = r.word_xor;
    m.peer_flag = r.flag;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 400; ++i) m.round();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line =
        "kelvantor: LAN content differs between peers; choose matching mods, options and media before restarting.\n";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "printed once";
    EXPECT_EQ(m.admitted, 0u);
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_STREQ(psx_netplay_stall_tag(), "content_mismatch");
    char text[48];
    psx_netplay_admit_wait_info(text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ(text, "content_mismatch");
    // Held 1,000 ms from the first mismatch, the match must end.
    const uint64_t since = g_np_content_mismatch_since_ms;
    ASSERT_NE(since, 0u);
    EXPECT_EQ(psx_netplay_content_mismatch_expired(since + 999), 0);
    EXPECT_EQ(psx_netplay_content_mismatch_expired(since + 1000), 1);
    psx_netplay_shutdown();
    EXPECT_EQ(psx_netplay_content_mismatch_expired(since + 5000), 0);
  }
}

TEST_F(NetplayAdmit, ContentNoteTakesOnlyRequiredSeatsParts) {
  Match m;
  ASSERT_TRUE(m.start());
  const uint32_t *w = s_content.words;
  struct Row {
    const char *what;
    uint32_t kind, a, b, mask;
    int from;
    uint32_t count, part;
    int taken;
    uint32_t seen, confirmed;
    int mismatch;
  };
  const Row rows[] = {
      {"another kind", 0x1234, w[0], w[1], 3, 1, 4, 0, 0, 1, 0, 0},
      {"a count of 3", kPmd1, w[0], w[1], 3, 1, 3, 0, 0, 1, 0, 0},
      {"our own seat", kPmd1, 0, 0, 3, 0, 4, 0, 1, 1, 0, 0},
      {"a seat outside the match", kPmd1, 0, 0, 3, 5, 4, 0, 1, 1, 0, 0},
      {"a seat past 8", kPmd1, 0, 0, 3, 9, 4, 0, 1, 1, 0, 0},
      {"part 0", kPmd1, w[0], w[1], 1, 1, 4, 0, 1, 1, 0, 0},
      {"part 1", kPmd1, w[2], w[3], 1, 1, 4, 1, 1, 1, 0, 0},
      {"part 2", kPmd1, w[4], w[5], 1, 1, 4, 2, 1, 1, 0, 0},
      {"part 3 completes the seat", kPmd1, w[6], w[7], 1, 1, 4, 3, 1, 3, 0, 0},
      {"a mask covering every seat confirms", kPmd1, w[6], w[7], 3, 1, 4, 7, 1, 3, 2, 0},
      {"a differing word", kPmd1, w[0] ^ 1, w[1], 3, 1, 4, 0, 1, 3, 2, 1},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(psx_netplay_content_note(r.kind, r.a, r.b, r.mask, r.from, r.count, r.part), r.taken) << r.what;
    EXPECT_EQ(s_content.seen, r.seen) << r.what;
    EXPECT_EQ(s_content.confirmed, r.confirmed) << r.what;
    EXPECT_EQ(s_content.mismatch, r.mismatch) << r.what;
  }
}

TEST_F(NetplayAdmit, StarvationLatchesOnlyFromTick60AndRecovers) {
  ScopedVar enter("PSX_NET_STARVATION_ENTER_FRAMES", "0");
  ScopedVar exit_frames("PSX_NET_STARVATION_EXIT_FRAMES", "65");  // out of range: the default 3
  ScopedVar burst("PSX_NET_STARVATION_RECOVERY_BURST", "2");
  Match m;
  ASSERT_TRUE(m.start());
  m.run_to_tick(30);
  ASSERT_EQ(psx_netplay_sim_tick(), 30u);
  // Before tick 60 a silent peer never latches the starvation.
  m.peer_plays = false;
  for (int i = 0; i < 60; ++i) m.round();
  EXPECT_EQ(g_starv.starving, 0);
  m.peer_plays = true;
  m.run_to_tick(80);
  ASSERT_EQ(psx_netplay_sim_tick(), 80u);
  // From tick 60, with ENTER 0, the first refused admission latches it.
  m.peer_plays = false;
  for (int i = 0; i < 40 && !g_starv.starving; ++i) m.round();
  EXPECT_EQ(g_starv.starving, 1);
  const uint32_t held = psx_netplay_sim_tick();
  // Only the ticks whose inputs the peer sent before it went silent can
  // still run (at most its input delay and one more); then nothing runs.
  for (int i = 0; i < 20; ++i) m.round();
  const uint32_t drained = psx_netplay_sim_tick();
  EXPECT_LE(drained, held + 4) << "starving: only the peer's buffered ticks run";
  for (int i = 0; i < 20; ++i) m.round();
  EXPECT_EQ(psx_netplay_sim_tick(), drained) << "starving: no tick runs without the peer";
  EXPECT_EQ(g_starv.starving, 1) << "a silent peer leaves the latch closed";
  // The peer returns: three polls with runway, then a recovery burst.
  m.peer_plays = true;
  for (int i = 0; i < 400 && g_starv.starving; ++i) m.round();
  EXPECT_EQ(g_starv.starving, 0);
  m.run_to_tick(drained + 1);
  EXPECT_GT(psx_netplay_sim_tick(), drained);
  EXPECT_EQ(g_starv.recovering, 0);
  // Presentation may skip only under a cap.
  EXPECT_EQ(psx_netplay_catchup_budget(), 0);
  ScopedVar cap("PSX_NET_CATCHUP_CAP", "64");
  EXPECT_EQ(psx_netplay_catchup_budget(), 2);
  psx_netplay_catchup_consume_frame();
  EXPECT_EQ(psx_netplay_catchup_budget(), 1);
}

// The latch closes on the ENTER-th refused admission in a row (a value that
// is not a whole number 0..64 keeps the default 4).
TEST_F(NetplayAdmit, StarvationEnterCountsRefusedPolls) {
  struct Row {
    const char *enter;
    int polls;
  };
  const Row rows[] = {{"2", 2}, {"4x", 4}, {"65", 4}, {"7", 7}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.enter);
    ScopedVar enter("PSX_NET_STARVATION_ENTER_FRAMES", r.enter);
    Match m;
    ASSERT_TRUE(m.start());
    m.run_to_tick(70);
    ASSERT_EQ(psx_netplay_sim_tick(), 70u);
    // The peer stops; the ticks its last inputs cover still run.
    m.peer_plays = false;
    int refused = 0;
    for (int i = 0; i < 200 && !g_starv.starving; ++i) {
      const uint32_t before = m.admitted;
      m.round();
      refused = m.admitted == before ? refused + 1 : 0;
    }
    EXPECT_EQ(g_starv.starving, 1);
    EXPECT_EQ(refused, r.polls);
    psx_netplay_shutdown();
  }
}

TEST_F(NetplayAdmit, LivenessLimitIsOffBeforeTick48) {
  Match m;
  ASSERT_TRUE(m.start());
  m.run_to_tick(10);
  ASSERT_EQ(psx_netplay_is_running(), 1);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0);
  m.run_to_tick(50);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
}

}  // namespace
