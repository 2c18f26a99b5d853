// The rollback scheduler over a real loopback pair: timelines of rows, each
// giving the scheduler's clock, sim, wire, remote tip, lead, D, P and RTT and
// checking the answer, the reason, the stall tag, the delay request that
// reaches the peer as DELAY_SYNC and the "rbe:" lines written. The gates are
// the fixture's functions; the session pair runs on the test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "net/sched.h"
#include "net/sched_internal.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "session_harness.h"
#include "support/saved_env.h"

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

// What the gates answer.
struct SchGates {
  uint32_t now = 1000;
  uint32_t rtt = 0;
  bool episode = false, tip_hold = false, media = false, desync = false, lockstep = false;
  const char *lockstep_tag = nullptr;
  bool pre_hold = false;
  const char *pre_text = nullptr;
  uint32_t episodes = 0;
  uint64_t replayed = 0;

  static SchGates &of(void *u) { return *static_cast<SchGates *>(u); }
  static uint32_t now_fn(void *u) { return of(u).now; }
  static uint32_t rtt_fn(void *u) { return of(u).rtt; }
  static bool episode_fn(void *u) { return of(u).episode; }
  static bool tip_fn(void *u) { return of(u).tip_hold; }
  static bool lockstep_fn(void *u, uint32_t) { return of(u).lockstep; }
  static const char *lockstep_tag_fn(void *u) { return of(u).lockstep_tag; }
  static bool media_fn(void *u) { return of(u).media; }
  static bool desync_fn(void *u) { return of(u).desync; }
  static bool pre_fn(void *u, uint32_t, uint32_t, const char **text) {
    if (text) *text = of(u).pre_text;
    return of(u).pre_hold;
  }
  static uint32_t episodes_fn(void *u) { return of(u).episodes; }
  static uint64_t replayed_fn(void *u) { return of(u).replayed; }
};

enum SchCall { kPre, kMiss, kPost, kMispredict, kBoundary, kHit, kArm };

// One row of a timeline. result -1: not checked; reason/tag null: not
// checked; line: a regex some written line must match ("" none may be
// written, null not checked); request: the delay the peer must have pending
// after the row (-1 not checked, 0 none).
struct SchRow {
  SchCall call;
  uint32_t now, sim, wire, tip;
  int32_t lead, d, p;
  uint32_t rtt;
  int result;
  const char *reason;
  const char *tag;
  const char *line;
  int request = -1;
};

class SchedRig : public ::testing::Test {
 protected:
  void SetUp() override {
    tnet_sched_set_logging(true);
    tnet_sched_reset_process_for_tests();
    ASSERT_TRUE(rb_script::loopback_pair(host_, guest_, 4, 2, 0x5C4E, &clock_));
    for (int i = 0; i < 2000 && !(tnet_session_is_running(host_.session) && tnet_session_is_running(guest_.session));
         ++i) {
      pump();
      clock_.advance(1);
    }
    ASSERT_TRUE(tnet_session_is_running(host_.session) && tnet_session_is_running(guest_.session));
    bind();
  }
  void TearDown() override { tnet_sched_reset_process_for_tests(); }

  void bind() {
    tnet_sched_binding b{};
    b.session = &host_.session;
    b.delay = &d_;
    b.prediction = &p_;
    b.local_slot = &slot_;
    b.relay_floor = relay_floor_;
    b.rollback_floor = rollback_floor_ptr_;
    b.user = &g_;
    b.now_ms = &SchGates::now_fn;
    b.rtt_ms = &SchGates::rtt_fn;
    b.episode_active = &SchGates::episode_fn;
    b.tip_holding = &SchGates::tip_fn;
    b.lockstep_no_invent = &SchGates::lockstep_fn;
    b.lockstep_stall_tag = with_tag_gate_ ? &SchGates::lockstep_tag_fn : nullptr;
    b.media_active = &SchGates::media_fn;
    b.desync_hold = &SchGates::desync_fn;
    b.pre_admit_hold = &SchGates::pre_fn;
    b.episode_count = &SchGates::episodes_fn;
    b.replay_ticks_total = &SchGates::replayed_fn;
    tnet_sched_bind(&b);
  }

  void pump() {
    tnet_session_pump(host_.session);
    tnet_session_pump(guest_.session);
  }
  // The delay change the guest holds from the host's DELAY_SYNC (0: none).
  int peer_pending() {
    for (int i = 0; i < 5; ++i) pump();
    return guest_.session->delay_change_pending ? guest_.session->pending_delay : 0;
  }

  static tnet_session_stats stats(uint32_t tip, int32_t lead) {
    tnet_session_stats st{};
    st.remote_tip = tip;
    st.remote_lead = lead;
    return st;
  }

  // Runs one row; returns what was written to standard error.
  std::string run(const SchRow &r, size_t index = 0) {
    SCOPED_TRACE("row " + std::to_string(index) + " at " + std::to_string(r.now));
    g_.now = r.now;
    g_.rtt = r.rtt;
    d_ = r.d;
    p_ = r.p;
    const tnet_session_stats st = stats(r.tip, r.lead);
    const char *reason = "(unset)";
    ::testing::internal::CaptureStderr();
    int got = -1;
    switch (r.call) {
      case kPre: got = tnet_sched_pre_admit(r.sim, r.wire, &st); break;
      case kMiss: got = tnet_sched_on_remote_miss(1, r.sim, r.wire, &st, r.p, &reason); break;
      case kPost: tnet_sched_post_admit(r.result == 1); break;
      case kMispredict: tnet_sched_note_mispredict(r.sim); break;
      case kBoundary: tnet_sched_note_episode_boundary(); break;
      case kHit: tnet_sched_note_remote_hit(nullptr, 1, r.wire); break;
      case kArm: tnet_sched_arm_absurd_invent_catchup(); break;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if ((r.call == kPre || r.call == kMiss) && r.result >= 0) {
      EXPECT_EQ(got, r.result);
    }
    if (r.reason) {
      EXPECT_STREQ(reason, r.reason);
    }
    if (r.tag) {
      EXPECT_STREQ(tnet_sched_admit_stall_tag(), r.tag);
    }
    if (r.line && !*r.line) {
      EXPECT_EQ(err, "");
    }
    if (r.line && r.line[0] == '!') {
      EXPECT_FALSE(std::regex_search(err, std::regex(r.line + 1))) << err;
    }
    if (r.line && *r.line && r.line[0] != '!') {
      EXPECT_TRUE(std::regex_search(err, std::regex(r.line))) << "written:\n" << err;
    }
    if (r.request >= 0) {
      EXPECT_EQ(peer_pending(), r.request);
    }
    return err;
  }
  void run_all(const std::vector<SchRow> &rows) {
    for (size_t i = 0; i < rows.size(); ++i) run(rows[i], i);
  }

  // Admits ticks from `sim` every `step` ms until the clock reaches `until`,
  // with lead `lead` (tip = sim + lead). Answers the next sim.
  uint32_t feed(uint32_t sim, uint32_t until, uint32_t step, int32_t lead, std::string *err = nullptr) {
    ::testing::internal::CaptureStderr();
    while (static_cast<int32_t>(until - g_.now) > 0) {
      g_.now += step;
      const tnet_session_stats st = stats(sim + lead, lead);
      tnet_sched_pre_admit(sim, sim, &st);
      tnet_sched_post_admit(false);
      ++sim;
    }
    const std::string e = ::testing::internal::GetCapturedStderr();
    if (err) *err += e;
    return sim;
  }

  TestClock clock_;
  LockstepSeat host_, guest_;
  SchGates g_;
  int32_t d_ = 4, p_ = 4, slot_ = 0, relay_floor_ = 0;
  int32_t rollback_floor_ = 0;
  const int32_t *rollback_floor_ptr_ = nullptr;
  bool with_tag_gate_ = false;
};

int sch_count(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// ------------------------------------------------------------------ mapping --

TEST_F(SchedRig, UnboundScheduleHoldsForNothingAndMapsWireToSim) {
  tnet_sched_bind(nullptr);
  const tnet_session_stats st = stats(50, 3);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(tnet_sched_real_delay_enabled());
  EXPECT_EQ(tnet_sched_wire_for_sim(77), 77u);
  for (uint32_t sim = 0; sim < 50; ++sim) EXPECT_EQ(tnet_sched_pre_admit(sim, sim, &st), 0);
  EXPECT_EQ(tnet_sched_pre_admit(1, 1, nullptr), 0) << "a null record never holds";
  const char *reason = "x";
  EXPECT_EQ(tnet_sched_on_remote_miss(1, 5, 5, nullptr, 4, &reason), 1);
  EXPECT_EQ(reason, nullptr) << "a null record stalls without a reason";
  tnet_sched_sync_delay_from_session();  // no session, no delay: nothing
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sch_count(err, "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T;"), 1);
}

TEST_F(SchedRig, DelayFromSessionKeepsItsFloors) {
  struct Case {
    uint8_t committed;
    bool floor_flag;
    int32_t d_before, d_after;
    const char *line;
  };
  const Case cases[] = {
      {1, true, 5, 5, ""},
      {2, false, 5, 2, "rbe: delay committed 5 → 2 \\(session\\)\n"},
      {2, true, 5, 3, "rbe: delay floor 2 → 3 \\(rollback min D; lobby seed was undersized\\)\n"},
      {2, true, 3, 3, "^$"},  // already 3; the floor line was written once before
      {7, true, 3, 7, "rbe: delay committed 3 → 7 \\(session\\)\n"},
  };
  rollback_floor_ptr_ = &rollback_floor_;
  bind();
  for (const Case &c : cases) {
    rollback_floor_ = c.floor_flag ? 1 : 0;
    host_.session->delay = c.committed;
    d_ = c.d_before;
    ::testing::internal::CaptureStderr();
    tnet_sched_sync_delay_from_session();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(d_, c.d_after) << "committed " << int(c.committed);
    EXPECT_TRUE(std::regex_search(err, std::regex(c.line))) << err;
    if (c.committed == 1) {
      EXPECT_EQ(err, "");
    }
  }
}

// --------------------------------------------------------------- time sync --

TEST_F(SchedRig, TwentyMillisecondsOfDebtAreShavedSixSixSixTwo) {
  auto pl = [](const char *debt) {
    return std::string("rbe: timesync pacing \\(debt=") + debt + " ms tick=\\d+ ms — shaving <=6 ms/tick\\)\n";
  };
  // Without a tick EMA a mispredict adds 20 ms.
  run({kMispredict, 1000, 2, 0, 0, 0, 4, 4, 0, -1, nullptr, nullptr, ""});
  const std::string l20 = pl("20"), l2 = pl("2");
  const std::vector<SchRow> pace_rows = {
      {kPre, 1000, 100, 100, 104, 4, 4, 4, 0, 1, nullptr, "timesync_pace", l20.c_str()},
      {kPre, 1003, 100, 100, 104, 4, 4, 4, 0, 1, nullptr, "timesync_pace", "!timesync pacing"},
      {kPre, 1006, 100, 100, 104, 4, 4, 4, 0, 0, nullptr, "timesync_pace",
       "!timesync pacing"},  // tag stays until post-admit
      {kPost, 1006, 0, 0, 0, 0, 4, 4, 0, 0, nullptr, "", nullptr},
      {kPre, 1017, 101, 101, 105, 4, 4, 4, 0, 1, nullptr, "timesync_pace", ""},  // 14 left, the run already logged
      {kPre, 1023, 101, 101, 105, 4, 4, 4, 0, 0, nullptr, nullptr, ""},
      {kPre, 1034, 102, 102, 106, 4, 4, 4, 0, 1, nullptr, "timesync_pace", ""},  // 8 left
      {kPre, 1040, 102, 102, 106, 4, 4, 4, 0, 0, nullptr, nullptr, ""},
      {kPre, 1051, 103, 103, 107, 4, 4, 4, 0, 1, nullptr, "timesync_pace", l2.c_str()},  // the last 2
      {kPre, 1052, 103, 103, 107, 4, 4, 4, 0, 1, nullptr, "timesync_pace", ""},
      {kPre, 1053, 103, 103, 107, 4, 4, 4, 0, 0, nullptr, nullptr, ""},
      {kPre, 1068, 104, 104, 108, 4, 4, 4, 0, 0, nullptr, nullptr, ""},  // no debt left
  };
  run_all(pace_rows);
}

TEST_F(SchedRig, EighteenPeggedMispredictsTurnTimeSyncOffForTenSeconds) {
  // Without a tick EMA the step is 20 and the cap 50: 20, 40, 50, then pegged.
  g_.now = 5000;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) tnet_sched_note_mispredict(1);
  for (int i = 0; i < 17; ++i) tnet_sched_note_mispredict(1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "") << "17 pegged mispredicts change nothing";
  const char *off =
      "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase skew)\n";
  ::testing::internal::CaptureStderr();
  tnet_sched_note_mispredict(1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), off);
  // Off: mispredicts are counted as suppressed and add no debt; a tick is
  // not paced.
  g_.now = 9000;
  for (int i = 0; i < 3; ++i) tnet_sched_note_mispredict(1);
  const SchRow probe = {kPre,
                        9000,
                        300,
                        300,
                        304,
                        4,
                        4,
                        4,
                        0,
                        0,
                        nullptr,
                        nullptr,
                        "phase ctrl .* debt_ms=0 debt_added=0 mispredict=24 .* suppressed_rb=0 suppressed_off=3 D=4\n"};
  run(probe);
  // Ten seconds later it applies again: the next new wire tick is paced.
  g_.now = 15001;
  tnet_sched_note_mispredict(1);
  run({kPre, 15001, 301, 301, 305, 4, 4, 4, 0, 1, nullptr, "timesync_pace", "debt=20 ms"});
}

TEST_F(SchedRig, PeerRunningAheadBuildsDebtEveryFourthTickFromTheEighth) {
  uint32_t now = 2000;
  std::string err;
  for (uint32_t i = 0; i < 8; ++i) {
    g_.now = now += 17;
    const tnet_session_stats st = stats(200 + i - 2, -2);
    ::testing::internal::CaptureStderr();
    const int held = tnet_sched_pre_admit(200 + i, 200 + i, &st);
    err += ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(held, 0);
  }
  // EMA 17: a = 8 (17 / 2 = 8), shaved at the next new wire tick.
  g_.now = now += 17;
  run({kPre, now, 208, 208, 206, -2, 4, 4, 0, 1, nullptr, "timesync_pace", "debt=8 ms"});
}

// ----------------------------------------------------------- automatic delay --

TEST_F(SchedRig, AutomaticDelayProposesFromArrivalStatistics) {
  d_ = 4;
  std::string err;
  g_.now = 1000;
  uint32_t sim = feed(100, 1002, 2, 0, &err);  // first evaluation: empty window
  EXPECT_EQ(sch_count(err, "rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed;"), 1);
  // 100 ticks in a window: nothing.
  sim = feed(sim, g_.now + 200, 2, 0, &err);
  sim = feed(sim, 6002, 4900, 0, &err);
  EXPECT_EQ(sch_count(err, "rbe: auto delay 4"), 0);
  EXPECT_EQ(peer_pending(), 0);
  // 1000 ticks with 30 misses 40 ms late each, lead never below 0: D + 2.
  for (uint32_t i = 0; i < 1000; ++i) {
    g_.now += 2;
    const tnet_session_stats st = stats(sim, 0);
    ::testing::internal::CaptureStderr();
    tnet_sched_pre_admit(sim, sim, &st);
    if (i % 33 == 0 && i < 990) {
      const tnet_session_stats gap1 = stats(sim - 1, -1);
      g_.rtt = 20;
      EXPECT_EQ(tnet_sched_on_remote_miss(1, sim, sim, &gap1, 4, nullptr), 1);
      g_.now += 40;
      tnet_sched_note_remote_hit(nullptr, 1, sim);
    }
    tnet_sched_post_admit(false);
    err += ::testing::internal::GetCapturedStderr();
    ++sim;
  }
  // The window ends with ticks 16 ms apart: k = ceil(40 / 16) = 3, a step of 2.
  std::string eval;
  sim = feed(sim, 11202, 16, 0, &eval);
  EXPECT_TRUE(
      std::regex_search(eval, std::regex("rbe: auto delay 4 → 6 \\(arrival: miss=30/1\\d\\d\\d \\(\\d+‰\\) late "
                                         "avg=40ms max=40ms n=30 lead_avg=0.00 lead_min=0 transit_est=")))
      << eval;
  EXPECT_EQ(peer_pending(), 6);
  // A clean next window proposes nothing.
  std::string next;
  feed(sim, 16302, 4, 0, &next);
  EXPECT_EQ(sch_count(next, "rbe: auto delay 4 →"), 0);
}

TEST_F(SchedRig, AutomaticDelayKeepsItsBoundsAndWaitsThirtySecondsToLower) {
  struct Case {
    int32_t d;
    int32_t lead;
    int32_t relay;
    int expect;  // proposed delay, 0 none
  };
  // A clean window whose lead never falls below `lead` lowers D to D - lead + 2.
  const Case cases[] = {
      {8, 5, 0, 5}, {4, 3, 0, 3}, {3, 5, 0, 0}, {8, 5, 1, 6}, {4, 3, 1, 6}, {16, 3, 1, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("D=" + std::to_string(c.d) + " lead=" + std::to_string(c.lead));
    tnet_sched_reset_process_for_tests();
    relay_floor_ = c.relay;
    bind();
    d_ = c.d;
    host_.session->delay = static_cast<uint8_t>(c.d);
    host_.session->delay_change_pending = 0;
    guest_.session->delay_change_pending = 0;
    std::string err;
    uint32_t sim = feed(1000, g_.now + 5001, 4, c.lead, &err);  // one full window after a first evaluation
    sim = feed(sim, g_.now + 5001, 4, c.lead, &err);
    if (c.expect) {
      EXPECT_EQ(sch_count(err, "rbe: auto delay " + std::to_string(c.d) + " → " + std::to_string(c.expect) + " "), 1)
          << err;
      EXPECT_EQ(peer_pending(), c.expect);
    } else {
      EXPECT_EQ(sch_count(err, "rbe: auto delay " + std::to_string(c.d) + " →"), 0) << err;
    }
  }
  // The thirty-second guards: after a change, and after a pacing-cap freeze,
  // a lower delay waits 30 s.
  tnet_sched_reset_process_for_tests();
  relay_floor_ = 0;
  bind();
  d_ = 10;
  host_.session->delay = 12;
  const uint32_t t0 = g_.now;
  std::string err;
  uint32_t sim = feed(2000, t0 + 5001, 4, 6, &err);
  sim = feed(sim, g_.now + 5001, 4, 6, &err);
  ASSERT_EQ(sch_count(err, "rbe: auto delay 10 → 6 "), 1) << err;
  const uint32_t changed = g_.now;
  // A freeze 10 s after the change.
  g_.now = changed + 10000;
  const tnet_session_stats frz = stats(100, 5);
  EXPECT_EQ(tnet_sched_on_remote_miss(1, 110, 110, &frz, 4, nullptr), 1);
  tnet_sched_post_admit(false);
  err.clear();
  sim = feed(sim, changed + 39000, 4, 6, &err);
  EXPECT_EQ(sch_count(err, "rbe: auto delay 10 →"), 0) << "within 30 s of the freeze";
  err.clear();
  sim = feed(sim, changed + 46000, 4, 6, &err);
  EXPECT_EQ(sch_count(err, "rbe: auto delay 10 → 6 "), 1) << err;
}

TEST_F(SchedRig, ALowerDelayWaitsThirtySecondsAfterTheLastChange) {
  d_ = 8;
  std::string err;
  // The first evaluation sees an empty window, the next one 1250 ticks.
  uint32_t sim = feed(1000, g_.now + 5001, 4, 5, &err);
  ASSERT_EQ(sch_count(err, "rbe: auto delay 8 → 5 "), 1) << err;
  const uint32_t changed = g_.now;
  err.clear();
  sim = feed(sim, changed + 29000, 4, 5, &err);
  EXPECT_EQ(sch_count(err, "rbe: auto delay 8 →"), 0) << "within 30 s of the change\n" << err;
  err.clear();
  feed(sim, changed + 36000, 4, 5, &err);
  EXPECT_EQ(sch_count(err, "rbe: auto delay 8 → 5 "), 1) << err;
}

TEST_F(SchedRig, ScorecardSummarisesThirtySeconds) {
  std::string err;
  uint32_t sim = feed(1000, g_.now + 10000, 10, 2, &err);
  g_.episodes = 2;
  g_.replayed = 10;
  sim = feed(sim, g_.now + 10000, 10, 2, &err);
  EXPECT_EQ(sch_count(err, "rbe: scorecard"), 0);
  feed(sim, g_.now + 10020, 10, 2, &err);
  EXPECT_TRUE(std::regex_search(err, std::regex("rbe: scorecard dt=30\\.0s ep=\\+2 depth_avg=5\\.0 gap1=\\+0 "
                                                "tip_stale=\\+0 miss_need=0 lead avg=2\\.00 min=2 max=2 slack avg=0ms "
                                                "min=0 max=0 n=0 transit_est=1\\.00 D=4 cushion=0\n")))
      << err;
  EXPECT_EQ(sch_count(err, "rbe: scorecard"), 1);
}

TEST_F(SchedRig, OnlyTheHostProposesAndTooFewTicksResetTheStreak) {
  slot_ = 1;
  bind();
  d_ = 8;
  std::string err;
  uint32_t sim = feed(1000, g_.now + 5001, 4, 6, &err);
  feed(sim, g_.now + 5001, 4, 6, &err);
  EXPECT_EQ(sch_count(err, "rbe: auto delay 8 →"), 0) << err;
  EXPECT_TRUE(
      std::regex_search(err, std::regex("rbe: runway sim=\\d+ wire=\\d+ remote_tip=\\d+ D=8 P=4 "
                                        "pred_depth=0 remote_lead=6 runway_rem=6 cushion=0 rtt=24 rtt_raw=0\n")));
}

// ---------------------------------------------------------------- cushion --

TEST_F(SchedRig, CushionRebuildEndsFullAchievableOrIsKept) {
  // D = 3, P = 4: floor 3, ceiling 7, achievable 2 (no transit estimate).
  const std::vector<SchRow> rows = {
      {kBoundary, 1000, 0, 0, 0, 0, 3, 4, 0, -1, nullptr, nullptr, ""},
      {kMiss, 1001, 100, 100, 99, 2, 3, 4, 0, 1, "cushion_rebuild", "cushion_rebuild", ""},
      {kMiss, 1001, 100, 98, 99, 2, 3, 4, 0, 1, "cushion_rebuild", "wire_hole",
       "rbe: WIRE_HOLE slot=1 sim=100 need=98 tip=99 hole_end=99 hole_span=2 first_present=-1 lead=2 red_win_lo≈96 "
       "need_in_red_win=1 stall=cushion_rebuild \\(tip-window retransmit may no longer cover need\\)\n"},
      {kPre, 1100, 100, 100, 102, 2, 3, 4, 0, 0, nullptr, nullptr, "!cushion rebuilt"},
      {kPre, 1399, 101, 101, 103, 2, 3, 4, 0, 0, nullptr, nullptr, "!cushion rebuilt"},
      {kPre, 1400, 102, 102, 104, 2, 3, 4, 0, 0, nullptr, nullptr,
       "rbe: cushion rebuilt ACH remote_lead=2 achievable=2 D=3 transit_est=-1.00 held=400ms\n"},
      {kBoundary, 2000, 0, 0, 0, 0, 3, 4, 0, -1, nullptr, nullptr, ""},
      {kPre, 2001, 103, 103, 106, 3, 3, 4, 0, 0, nullptr, nullptr, "rbe: cushion rebuilt FULL remote_lead=3 D=3\n"},
      {kBoundary, 3000, 0, 0, 0, 0, 3, 4, 0, -1, nullptr, nullptr, ""},
      {kPre, 3001, 104, 104, 124, 20, 3, 4, 0, 0, nullptr, nullptr,
       "rbe: cushion KEEP \\(absurd lead=20 > 7 — not a rebuilt cushion; refuse invent\\)\n"},
      {kPre, 3500, 105, 105, 125, 20, 3, 4, 0, 0, nullptr, nullptr, "!cushion KEEP"},  // once a second
      {kMiss, 3500, 106, 106, 125, 20, 3, 4, 0, 1, "cushion_rebuild", "wire_hole", "rbe: WIRE_HOLE"},
      {kArm, 3600, 0, 0, 0, 0, 3, 4, 0, -1, nullptr, nullptr,
       "rbe: absurd invent catchup armed 2500 ms \\(baseline-abort realign — invent allowed despite absurd lead\\)\n"},
      {kPre, 4001, 106, 106, 126, 20, 3, 4, 0, 0, nullptr, nullptr,
       "rbe: cushion CATCHUP \\(absurd lead=20 > 7 — invent allowed until catchup expires\\)\n"},
      // Armed and lead above D + P: on to the invent rules (gap 0 takes the runway grace).
      {kMiss, 4002, 130, 130, 126, 20, 3, 4, 0, 1, "depth_stale_wait", "depth_stale_wait", nullptr},
      {kMiss, 4050, 130, 130, 126, 20, 3, 4, 0, 1, "runway_grace", "runway_grace", nullptr},
      {kMiss, 4063, 130, 130, 126, 20, 3, 4, 0, 0, "RUNWAY_EMPTY", "",
       "rbe: invent sim=130 wire=130 remote_tip=126 D=3 pred_depth=4 remote_lead=20 reason=RUNWAY_EMPTY\n"},
      // Expired: refused again.
      {kMiss, 6200, 131, 131, 127, 20, 3, 4, 0, 1, "cushion_rebuild", "cushion_rebuild", nullptr},
  };
  run_all(rows);
}

// ---------------------------------------------------------- remote misses --

TEST_F(SchedRig, MissesBeforeThePeerPassesTheDelayPrefixWait) {
  const std::vector<SchRow> rows = {
      {kMiss, 1000, 5, 5, 2, -3, 3, 4, 0, 1, "boot_tip_wait", "boot_tip_wait",
       "^rbe: boot tip wait sim=5 wire=5 remote_tip=2 D=3 \\(no invent until peer past delay-prefix — rematch dig "
       "asymmetry\\)\n$"},
      {kMiss, 1100, 6, 6, 3, -3, 3, 4, 0, 1, "boot_tip_wait", "boot_tip_wait", ""},
      {kMiss, 1200, 6, 6, 2, -3, 1, 4, 0, 1, "boot_tip_wait", "boot_tip_wait", ""},  // D below 3 counts as 2
  };
  run_all(rows);
}

TEST_F(SchedRig, PacingCapFreezesAndBumpsTheDelayOnce) {
  const char *enter = "rbe: pcap FREEZE enter wire=105 remote=100 P=4 gap=5 D=5\n";
  host_.session->delay = 5;
  std::string err;
  for (uint32_t k = 0; k < 3; ++k) {
    err += run(
        {kMiss, 1000 + 1000 * k, 105, 105, 100, -5, 5, 4, 0, 1, "pcap_freeze", "pcap_freeze", enter, k < 2 ? 0 : 6});
    run({kMiss, 1010 + 1000 * k, 105, 105, 100, -5, 5, 4, 0, 1, "pcap_freeze", "pcap_freeze", "!FREEZE enter"});
    const std::string exit_line =
        "^rbe: pcap FREEZE exit \\(remote caught up / invent ok\\) D=5 enters=" + std::to_string(k + 1) + "\n$";
    run({kPost, 1020 + 1000 * k, 0, 0, 0, 0, 5, 4, 0, 0, nullptr, "", exit_line.c_str()});
  }
  EXPECT_EQ(sch_count(err, "rbe: adaptive delay bump 5 → 6 (pcap freezes in window; P stays 4)\n"), 1) << err;
  // Three more freezes within 5 s, but within 10 s of the bump: no second request.
  err.clear();
  for (uint32_t k = 0; k < 3; ++k) {
    err += run({kMiss, 4000 + 500 * k, 105, 105, 100, -5, 5, 4, 0, 1, "pcap_freeze", nullptr, enter});
    tnet_sched_post_admit(false);
  }
  EXPECT_EQ(sch_count(err, "adaptive delay bump"), 0) << err;
  // Freezes spread wider than 5 s never bump.
  err.clear();
  for (uint32_t k = 0; k < 4; ++k) {
    err += run({kMiss, 20000 + 5001 * k, 105, 105, 100, -5, 5, 4, 0, 1, "pcap_freeze", nullptr, enter});
    tnet_sched_post_admit(false);
  }
  EXPECT_EQ(sch_count(err, "adaptive delay bump"), 0) << err;
}

TEST_F(SchedRig, NoBumpAtSixteenNorAtAGuest) {
  struct Case {
    int32_t d, slot;
  };
  for (const Case c : {Case{16, 0}, Case{5, 1}}) {
    tnet_sched_bind(nullptr);
    slot_ = c.slot;
    bind();
    std::string err;
    for (uint32_t k = 0; k < 4; ++k) {
      err += run({kMiss, 1000 + 1000 * k, 40, 40, 30, -10, c.d, 4, 0, 1, "pcap_freeze", "pcap_freeze", nullptr});
      tnet_sched_post_admit(false);
    }
    EXPECT_EQ(sch_count(err, "rbe: pcap FREEZE enter"), 4);
    EXPECT_EQ(sch_count(err, "adaptive delay bump"), 0);
    EXPECT_EQ(peer_pending(), 0);
  }
}

TEST_F(SchedRig, LockstepStallsNameTheirReason) {
  g_.lockstep = true;
  g_.media = true;
  run({kMiss, 1000, 50, 50, 49, -1, 3, 4, 0, 1, "media", "media", nullptr});
  g_.media = false;
  g_.desync = true;
  run({kMiss, 1001, 51, 51, 50, -1, 3, 4, 0, 1, "desync_hold", "desync_hold", nullptr});
  g_.desync = false;
  run({kMiss, 1002, 52, 52, 60, 8, 3, 4, 0, 1, "lockstep_no_invent", "wire_hole", "stall=lockstep_no_invent"});
  with_tag_gate_ = true;
  bind();
  g_.lockstep_tag = "replay_sync_lockstep_waiting_for_the_host_to_finish_its_long_confirmation_window_xx_yy";
  const std::string cut = std::string(g_.lockstep_tag).substr(0, 79);
  run({kMiss, 1003, 53, 53, 52, -1, 3, 4, 0, 1, g_.lockstep_tag, cut.c_str(), nullptr});
  g_.lockstep_tag = "";
  run({kMiss, 1004, 54, 54, 53, -1, 3, 4, 0, 1, "lockstep_no_invent", "lockstep_no_invent", nullptr});
  g_.lockstep = false;
  g_.pre_hold = true;
  run({kPre, 1005, 55, 55, 54, -1, 3, 4, 0, 1, nullptr, "pre_admit_hold", nullptr});
  g_.pre_text = "prepare_tip";
  run({kPre, 1006, 55, 55, 54, -1, 3, 4, 0, 1, nullptr, "prepare_tip", nullptr});
}

TEST_F(SchedRig, GapOneWaitsItsGraceThenInvents) {
  // D = 3, measured RTT 20: grace min(30, 25, 80, 20 / 2 + 4) = 14 ms.
  const std::vector<SchRow> rows = {
      // the tip advances every 16 ms: case A while it is fresh
      {kPre, 984, 99, 99, 100, 1, 3, 4, 20, 0, nullptr, nullptr, nullptr},
      {kPre, 1000, 100, 100, 101, 1, 3, 4, 20, 0, nullptr, nullptr, nullptr},
      {kMiss, 1000, 102, 102, 101, 1, 3, 4, 20, 1, "gap1_grace", "gap1_grace",
       "rbe: gap1 invent ON \\(short grace then invent while remote_lead healthy\\)\n"},
      {kMiss, 1013, 102, 102, 101, 1, 3, 4, 20, 1, "gap1_grace", "gap1_grace",
       "rbe: invent grace budget=14 ms \\(floor=8 rtt=20 rtt_raw=20 tick_ema=0 delay_ms=51 cap=14\\) slot=1 "
       "wire=102\n"},
      {kMiss, 1014, 102, 102, 101, 1, 3, 4, 20, 0, "GAP1_PHASE", "", "reason=GAP1_PHASE\n"},
      // the tip has not moved for 100 ms: case B
      {kMiss, 1100, 103, 103, 102, 1, 3, 4, 20, 1, "gap1_grace", "gap1_grace", nullptr},
      {kMiss, 1114, 103, 103, 102, 1, 3, 4, 20, 0, "GAP1_LEGACY", "", nullptr},
      // measured RTT 40: flat 20 ms; unknown RTT: 4 ms
      {kMiss, 1200, 104, 104, 103, 1, 3, 4, 40, 1, "gap1_grace", "gap1_grace", nullptr},
      {kMiss, 1219, 104, 104, 103, 1, 3, 4, 40, 1, "gap1_grace", "gap1_grace", nullptr},
      {kMiss, 1220, 104, 104, 103, 1, 3, 4, 40, 0, "GAP1_LEGACY", "", nullptr},
      {kMiss, 1300, 105, 105, 104, 1, 3, 4, 0, 1, "gap1_grace", "gap1_grace", nullptr},
      {kMiss, 1304, 105, 105, 104, 1, 3, 4, 0, 0, "GAP1_LEGACY", "", nullptr},
  };
  run_all(rows);
}

TEST_F(SchedRig, DeeperGapsWaitForDepthThenRunway) {
  const std::vector<SchRow> rows = {
      {kMiss, 1000, 103, 103, 100, -3, 3, 4, 0, 1, "depth_stale_wait", "depth_stale_wait", nullptr},
      {kMiss, 1039, 103, 103, 100, -3, 3, 4, 0, 1, "depth_stale_wait", "depth_stale_wait", nullptr},
      {kMiss, 1040, 103, 103, 100, -3, 3, 4, 0, 1, "runway_grace", "runway_grace", nullptr},
      {kMiss, 1051, 103, 103, 100, -3, 3, 4, 0, 1, "runway_grace", "runway_grace",
       "budget=12 ms \\(floor=8 rtt=12 rtt_raw=0"},
      {kMiss, 1052, 103, 103, 100, -3, 3, 4, 0, 0, "RUNWAY_EMPTY", "",
       "rbe: invent sim=103 wire=103 remote_tip=100 D=3 pred_depth=3 remote_lead=-3 reason=RUNWAY_EMPTY\n"},
      // a measured RTT of 60 makes the depth wait 60 ms
      {kMiss, 2000, 104, 104, 100, -4, 3, 4, 60, 1, "depth_stale_wait", nullptr, nullptr},
      {kMiss, 2059, 104, 104, 100, -4, 3, 4, 60, 1, "depth_stale_wait", nullptr, nullptr},
      {kMiss, 2060, 104, 104, 100, -4, 3, 4, 60, 1, "runway_grace", nullptr, nullptr},
  };
  run_all(rows);
}

TEST_F(SchedRig, FifteenRunwayGracesRunningOutSwitchTheGraceOffForFiveSeconds) {
  std::string err;
  uint32_t now = 1000;
  for (uint32_t k = 0; k < 15; ++k) {
    const uint32_t wire = 200 + 2 * k;  // not consecutive: the EMA stays 0
    const tnet_session_stats st = stats(wire - 3, -3);
    g_.now = now;
    ::testing::internal::CaptureStderr();
    tnet_sched_on_remote_miss(1, wire, wire, &st, 4, nullptr);  // depth wait starts
    g_.now = now + 40;
    EXPECT_EQ(tnet_sched_on_remote_miss(1, wire, wire, &st, 4, nullptr), 1);  // grace starts
    g_.now = now + 52;
    EXPECT_EQ(tnet_sched_on_remote_miss(1, wire, wire, &st, 4, nullptr), 0);  // run out
    err += ::testing::internal::GetCapturedStderr();
    now += 200;
  }
  EXPECT_EQ(sch_count(err, "rbe: invent grace OFF 5s (remote input consistently later than 12 ms)\n"), 1);
  // Off: right after the depth wait it invents.
  run({kMiss, now, 300, 300, 297, -3, 3, 4, 0, 1, "depth_stale_wait", nullptr, nullptr});
  run({kMiss, now + 40, 300, 300, 297, -3, 3, 4, 0, 0, "RUNWAY_EMPTY", nullptr, nullptr});
  // Five seconds later the grace is back.
  run({kMiss, now + 5100, 310, 310, 307, -3, 3, 4, 0, 1, "depth_stale_wait", nullptr, nullptr});
  run({kMiss, now + 5140, 310, 310, 307, -3, 3, 4, 0, 1, "runway_grace", nullptr, nullptr});
}

TEST_F(SchedRig, GraceSwitchesAtZeroInventAtOnce) {
  struct Case {
    const char *name, *value;
    uint32_t tip;
    SchRow first;
  };
  const Case cases[] = {
      {"RBE_RB_GAP1_GRACE_MS",
       "0",
       101,
       {kMiss, 1000, 102, 102, 101, 1, 3, 4, 20, 0, "GAP1_LEGACY", "",
        "rbe: gap1 invent grace cap=0 ms \\(RBE_RB_GAP1_GRACE_MS override; §28 adaptive split disabled\\)\n"}},
      {"RBE_RB_INVENT_GRACE_MS",
       "0",
       101,
       {kMiss, 1000, 102, 102, 101, 1, 3, 4, 20, 0, "GAP1_LEGACY", "", "rbe: invent grace floor=0 ms"}},
      {"PSX_RB_INVENT_GRACE_MS",
       "0",
       100,
       {kMiss, 1000, 102, 102, 100, 1, 3, 4, 0, 1, "depth_stale_wait", nullptr, nullptr}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kelvantor::test::SavedEnv keep(c.name);
    setenv(c.name, c.value, 1);
    *tnet_sched_switches_state() = {};
    bind();
    g_.now = 990;
    const tnet_session_stats st = stats(c.tip, 1);
    tnet_sched_pre_admit(101, 101, &st);  // the tip advanced 10 ms ago
    tnet_sched_post_admit(false);
    run(c.first);
    if (c.tip == 100) run({kMiss, 1040, 102, 102, 100, 1, 3, 4, 0, 0, "RUNWAY_EMPTY", "", nullptr});
  }
  // Gap-1 rule off: the tip-stale rule, 150 ms without a measured RTT.
  kelvantor::test::SavedEnv keep("PSX_RB_GAP1_INVENT");
  setenv("PSX_RB_GAP1_INVENT", "0", 1);
  *tnet_sched_switches_state() = {};
  bind();
  run({kMiss, 2000, 110, 110, 109, 1, 3, 4, 0, 1, "tip_stale_wait", "tip_stale_wait",
       "rbe: gap1 invent OFF \\(short grace then invent while remote_lead healthy; RBE_RB_GAP1_INVENT=0\\)\n"});
  run({kMiss, 2149, 110, 110, 109, 1, 3, 4, 0, 1, "tip_stale_wait", nullptr, nullptr});
  run({kMiss, 2150, 110, 110, 109, 1, 3, 4, 0, 0, "TIP_STALE", "", nullptr});
}

TEST_F(SchedRig, LatenessIsMeasuredFromTheMissAndLongWaitsAreDropped) {
  // A hit 2500 ms after its miss adds nothing: the phase line's note_late stays 0.
  run({kMiss, 1000, 110, 110, 109, 1, 3, 4, 0, 1, "gap1_grace", nullptr, nullptr});
  run({kHit, 3500, 0, 110, 0, 0, 3, 4, 0, -1, nullptr, nullptr, ""});
  run({kPre, 3600, 111, 111, 112, 1, 3, 4, 0, 0, nullptr, nullptr, "note_late=0 "});
  run({kMiss, 3700, 113, 113, 112, 1, 3, 4, 0, 1, "gap1_grace", nullptr, nullptr});
  run({kHit, 3730, 0, 113, 0, 0, 3, 4, 0, -1, nullptr, nullptr, ""});
  run({kPre, 4700, 114, 114, 115, 1, 3, 4, 0, 0, nullptr, nullptr, "note_late=1 "});
}

TEST_F(SchedRig, TimesAcrossTheThirtyTwoBitWrap) {
  const std::vector<SchRow> rows = {
      {kMiss, 0xFFFFFFF0u, 103, 103, 100, -3, 3, 4, 0, 1, "depth_stale_wait", nullptr, nullptr},
      {kMiss, 0x00000017u, 103, 103, 100, -3, 3, 4, 0, 1, "depth_stale_wait", nullptr, nullptr},  // 39 ms
      {kMiss, 0x00000018u, 103, 103, 100, -3, 3, 4, 0, 1, "runway_grace", nullptr, nullptr},
      {kMiss, 0x00000023u, 103, 103, 100, -3, 3, 4, 0, 1, "runway_grace", nullptr, nullptr},
      {kMiss, 0x00000024u, 103, 103, 100, -3, 3, 4, 0, 0, "RUNWAY_EMPTY", nullptr, nullptr},
      // a rebuild started just before the wrap ends ACH 400 ms later, not at once
      {kBoundary, 0xFFFFFF00u, 0, 0, 0, 0, 3, 4, 0, -1, nullptr, nullptr, ""},
      {kPre, 0x00000010u, 104, 104, 106, 2, 3, 4, 0, 0, nullptr, nullptr, "!cushion rebuilt"},
      {kPre, 0x00000090u, 105, 105, 107, 2, 3, 4, 0, 0, nullptr, nullptr, "cushion rebuilt ACH .* held=400ms"},
      // a shave that ends across the wrap
      {kMispredict, 0xFFFFFFFEu, 1, 0, 0, 0, 3, 4, 0, -1, nullptr, nullptr, ""},
      {kPre, 0xFFFFFFFEu, 200, 200, 202, 2, 3, 4, 0, 1, nullptr, "timesync_pace", nullptr},
      {kPre, 0x00000003u, 200, 200, 202, 2, 3, 4, 0, 1, nullptr, "timesync_pace", nullptr},
      {kPre, 0x00000004u, 200, 200, 202, 2, 3, 4, 0, 0, nullptr, nullptr, nullptr},
  };
  run_all(rows);
}

TEST_F(SchedRig, InventLinesAreRateLimitedWithEverySixteenthAsBurst) {
  // Media makes gap-1 misses invent at once.
  g_.media = true;
  std::string err;
  for (uint32_t k = 0; k < 33; ++k)
    err += run({kMiss, 1000 + k, 300 + k, 300 + k, 299 + k, 1, 3, 4, 0, 0, nullptr, nullptr, nullptr});
  EXPECT_EQ(sch_count(err, "rbe: invent sim="), 3) << err;
  EXPECT_EQ(sch_count(err, " (burst)\n"), 2);
}

TEST_F(SchedRig, PacingDiagnosticsNameThePlatform) {
  kelvantor::test::SavedEnv keep("PSX_NETPLAY_CROSS_OS_PACING_DIAG");
  setenv("PSX_NETPLAY_CROSS_OS_PACING_DIAG", "1", 1);
  *tnet_sched_switches_state() = {};
  run({kPre, 1000, 10, 10, 12, 2, 3, 4, 0, 0, nullptr, nullptr,
       "rbe: cross_os_pacing platform=linux slot=0 sim=10 hr=12 remote_lead=2 D=3 P=4 tip_ema=0 tip_age=0 debt_ms=0 "
       "d_debt_added=0 d_invent_gap1=0 gap2=0 gap3\\+=0 grace=0 tip_stale=0 runway=0 cushion_wait=0 stall=- freeze=0 "
       "cushion=0\n"});
  run({kPre, 1500, 11, 11, 13, 2, 3, 4, 0, 0, nullptr, nullptr, "!cross_os_pacing"});
}

// A seeded storm of calls over random bindings, gates and statistics: no tag
// is longer than 79 characters and nothing is invented while the remote tip
// lies more than P behind the wire.
TEST_F(SchedRig, SeededStormKeepsItsInvariants) {
  tnet_sched_set_logging(false);
  std::mt19937 rng(0x5EED140);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  static const char *const kTexts[] = {nullptr, "", "x",
                                       "a_very_long_reason_that_goes_on_and_on_past_the_seventy_nine_character_limit_"
                                       "of_the_tag"};
  uint32_t now = 1000;
  uint32_t sim = 100;
  for (int call = 0; call < 100000; ++call) {
    if (pick(2000) == 0) {
      with_tag_gate_ = pick(2);
      slot_ = static_cast<int32_t>(pick(3));
      relay_floor_ = static_cast<int32_t>(pick(2));
      if (pick(4) == 0) {
        tnet_sched_bind(nullptr);
      } else {
        bind();
      }
    }
    now += pick(4) == 0 ? pick(3000) : pick(20);
    if (pick(5000) == 0) now = 0xFFFFFF00u + pick(200);
    g_.now = now;
    g_.rtt = pick(3) ? pick(120) : 0;
    g_.episode = pick(10) == 0;
    g_.tip_hold = pick(20) == 0;
    g_.media = pick(30) == 0;
    g_.desync = pick(30) == 0;
    g_.lockstep = pick(40) == 0;
    g_.lockstep_tag = kTexts[pick(4)];
    g_.pre_hold = pick(50) == 0;
    g_.pre_text = kTexts[pick(4)];
    d_ = static_cast<int32_t>(pick(24)) - 2;
    p_ = static_cast<int32_t>(pick(18)) - 1;
    if (pick(3) == 0) ++sim;
    const int32_t p = static_cast<int32_t>(pick(16));
    const uint32_t wire = sim + pick(4);
    uint32_t tip = wire - 10 + pick(14);
    if (pick(50) == 0) tip = rng();
    const int32_t lead = pick(40) == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(tip - sim);
    const tnet_session_stats st = stats(tip, lead);
    const uint32_t what = pick(100);
    if (what < 40) {
      tnet_sched_pre_admit(sim, wire, pick(100) ? &st : nullptr);
    } else if (what < 85) {
      const char *reason = nullptr;
      const int r = tnet_sched_on_remote_miss(static_cast<int32_t>(pick(10)) - 1, sim, wire, &st, p, &reason);
      if (r == 0) {
        ASSERT_FALSE(wire > tip && uint64_t{wire} - tip > static_cast<uint64_t>(p))
            << "invented " << reason << " at wire " << wire << " tip " << tip << " P " << p;
        ASSERT_NE(reason, nullptr);
      }
    } else if (what < 90) {
      tnet_sched_post_admit(pick(2));
    } else if (what < 93) {
      tnet_sched_note_mispredict(pick(12));
    } else if (what < 95) {
      tnet_sched_note_episode_boundary();
    } else if (what < 97) {
      tnet_sched_note_remote_hit(nullptr, 1, wire);
    } else if (what < 98) {
      tnet_sched_arm_absurd_invent_catchup();
    } else {
      tnet_sched_set_admit_stall(kTexts[pick(4)]);
    }
    ASSERT_LE(std::strlen(tnet_sched_admit_stall_tag()), 79u);
  }
}

// ------------------------------------------------------------- switches --

// Checks the switches against KV_SCHED_EXPECT ("zero,timesync,auto,diag,adapt,
// gap1,gap1ms,floor", the defaults when unset); the test registrations run it
// once per pair of variables, each in its own process.
TEST(SchedSwitchEnv, ReadsThePairsOfTheProcessEnvironment) {
  const char *want = std::getenv("KV_SCHED_EXPECT");
  int e[8] = {0, 1, 1, 0, 1, 1, -1, 8};
  if (want) {
    ASSERT_EQ(std::sscanf(want, "%d,%d,%d,%d,%d,%d,%d,%d", &e[0], &e[1], &e[2], &e[3], &e[4], &e[5], &e[6], &e[7]), 8);
  }
  *tnet_sched_switches_state() = {};
  tnet_sched_set_logging(true);
  int32_t d = 300;
  tnet_sched_binding b{};
  b.delay = &d;
  tnet_sched_bind(&b);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tnet_sched_real_delay_enabled(), e[0] == 0);
  EXPECT_EQ(tnet_sched_real_delay_enabled(), e[0] == 0);
  EXPECT_EQ(tnet_sched_wire_for_sim(1000), e[0] ? 1255u : 1000u);
  const std::string first = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, e[0] ? "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — "
                          "no cushion, permanent pred_depth 1)\n"
                        : "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at T+D — "
                          "D is a real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n");
  const tnet_sched_switches &s = *tnet_sched_switches_state();
  EXPECT_EQ(s.timesync, e[1] != 0);
  EXPECT_EQ(s.auto_delay, e[2] != 0);
  EXPECT_EQ(s.pacing_diag, e[3] != 0);
  EXPECT_EQ(s.adapt_delay, e[4] != 0);
  EXPECT_EQ(s.gap1_invent, e[5] != 0);
  EXPECT_EQ(s.gap1_grace_ms, e[6]);
  EXPECT_EQ(s.grace_floor_ms, e[7]);
  // The remote-miss settings' lines, once each, at their first use: a gap-1
  // miss past the delay prefix uses all three (unless the gap-1 rule is off
  // or a flat cap of 0 invents at once).
  d = 3;
  tnet_session_stats st{};
  st.remote_tip = 101;
  st.remote_lead = 1;
  ::testing::internal::CaptureStderr();
  tnet_sched_on_remote_miss(1, 102, 102, &st, 4, nullptr);
  tnet_sched_on_remote_miss(1, 103, 103, &st, 4, nullptr);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sch_count(lines, e[5] ? "rbe: gap1 invent ON (short grace then invent while remote_lead healthy)\n"
                                  : "rbe: gap1 invent OFF (short grace then invent while remote_lead healthy; "
                                    "RBE_RB_GAP1_INVENT=0)\n"),
            1);
  if (e[5]) {
    EXPECT_EQ(sch_count(lines, e[6] >= 0 ? "rbe: gap1 invent grace cap=" + std::to_string(e[6]) +
                                               " ms (RBE_RB_GAP1_"
                                               "GRACE_MS override; §28 adaptive split disabled)\n"
                                         : std::string("rbe: gap1 invent grace: adaptive §28 split (healthy/advancing "
                                                       "tip waits a few ms; stale tip invents now; RBE_RB_GAP1_GRACE_"
                                                       "MS forces a flat cap)\n")),
              1);
    if (e[6] != 0) {
      EXPECT_EQ(sch_count(lines, "rbe: invent grace floor=" + std::to_string(e[7]) +
                                     " ms (minimum stall before "
                                     "hold-last invent; RBE_RB_INVENT_GRACE_MS"),
                1);
    }
  }
  tnet_sched_bind(nullptr);
}

}  // namespace
