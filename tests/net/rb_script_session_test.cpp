// Scripts of match datagrams driving a real session through the edge cases
// of its handshake, input exchange, admission and liveness. The scripted peer
// (tests/net/rb_script) runs in this thread: every receive poll of the
// script pumps the session once and moves the library clock on 5 ms, so the
// runs are exact and never wait on the wall clock. `call` lines check or
// change the session between datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/proto.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "rb_script.h"
#include "session_harness.h"
#include "support/child_process.h"
#include "support/temp_path.h"

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

constexpr uint32_t kScriptSession = 0x1234;
constexpr int64_t kPollStepMs = 5;

// The row hash of two seats' frames as the session must compute it: the
// tick, then per seat min(length, 32), a zero byte and the bytes.
uint32_t script_row_hash(uint32_t tick, const tnet_input_frame *row, int seats) {
  std::vector<uint8_t> bytes = {uint8_t(tick), uint8_t(tick >> 8), uint8_t(tick >> 16), uint8_t(tick >> 24)};
  for (int s = 0; s < seats; ++s) {
    const uint8_t n = static_cast<uint8_t>(row[s].length > 32 ? 32 : row[s].length);
    bytes.push_back(n);
    bytes.push_back(0);
    bytes.insert(bytes.end(), row[s].payload, row[s].payload + n);
  }
  return tnet_proto_checksum(bytes.data(), bytes.size());
}

// A session and the scripted peer it is connected to.
class ScriptedSession : public rb_script::Host {
 public:
  ScriptedSession(uint32_t seats, uint32_t local_seat, uint32_t delay, uint32_t active_mask = 0) {
    tnet_sess_reset_log_latches();
    ok_ = runner_.ok() && seat_.create(seats, local_seat, delay, 3, kScriptSession, &clock_, active_mask);
    if (!ok_) return;
    const std::string peer = "127.0.0.1:" + std::to_string(runner_.port());
    ok_ = tnet_session_start_lan(seat_.session, "127.0.0.1:0", peer.c_str()) == 0;
  }

  bool ok() const { return ok_; }
  tnet_session *session() { return seat_.session; }
  TestClock &clock() { return clock_; }

  // Runs `script`; the failure line of the runner or a call otherwise.
  ::testing::AssertionResult run(const std::string &script) {
    if (!runner_.load(script)) return ::testing::AssertionFailure() << runner_.error();
    if (!runner_.run(*this)) return ::testing::AssertionFailure() << runner_.error();
    return ::testing::AssertionSuccess();
  }

  void poll(int) override {
    tnet_session_pump(seat_.session);
    clock_.advance(kPollStepMs);
  }

  bool call(const std::vector<std::string> &w, std::string *why) override {
    tnet_session *s = seat_.session;
    auto num = [&](size_t i) -> int64_t { return i < w.size() ? std::stoll(w[i], nullptr, 0) : -999; };
    auto expect = [&](const char *what, int64_t have, int64_t want) {
      if (have == want) return true;
      *why = std::string(what) + " is " + std::to_string(have) + ", not " + std::to_string(want);
      return false;
    };
    const std::string &verb = w[0];
    if (verb == "state") return expect("state", s->state, num(1));
    if (verb == "running") return expect("running", tnet_session_is_running(s), num(1));
    if (verb == "delay") return expect("delay", tnet_session_committed_delay(s), num(1));
    if (verb == "wire_version") return expect("peer wire version", s->peer_wire_version, num(1));
    if (verb == "epoch") return expect("rollback epoch", s->rb_epoch, num(1));
    if (verb == "sim") {
      // Plays the local side up to tick T without admission: the local ring
      // fills as it would while simulating.
      if (!tnet_session_is_running(s)) return expect("running", 0, 1);
      const uint32_t target = static_cast<uint32_t>(num(1));
      for (uint32_t t = tnet_session_sim_tick(s); t < target; ++t) {
        tnet_session_prepare_local_tip(s, t);
        tnet_session_set_sim_tick(s, t + 1);
      }
      tnet_session_prepare_local_tip(s, target);
      return expect("sim tick", tnet_session_sim_tick(s), target);
    }
    if (verb == "admit") {
      const int admitted = tnet_session_try_admit(s, static_cast<uint32_t>(num(1)));
      tnet_session_stats st;
      tnet_session_get_stats(s, &st);
      return expect("admission code", admitted ? 0 : st.admit_code, num(2));
    }
    if (verb == "has") {
      tnet_input_frame f;
      return expect("frame held", tnet_session_peek_input(s, uint32_t(num(1)), uint32_t(num(2)), &f), num(3));
    }
    if (verb == "row_byte") {
      tnet_input_frame f{};
      tnet_session_peek_input(s, uint32_t(num(1)), uint32_t(num(2)), &f);
      return expect("first payload byte", f.payload[0], num(3));
    }
    if (verb == "bye") return expect("send_bye", tnet_session_send_bye(s), 0);
    if (verb == "request_delay")
      return expect("delay change sent", tnet_session_request_delay_change(s, uint32_t(num(1))), num(2));
    if (verb == "resync") {
      tnet_session_hard_resync(s);
      return true;
    }
    if (verb == "desync") {
      uint32_t tick = 0, local = 0, remote = 0;
      if (!expect("desync", tnet_session_input_desync(s, &tick, &local, &remote), 1)) return false;
      if (w.size() > 3 && !expect("local hash", local, num(2))) return false;
      if (w.size() > 3 && !expect("remote hash", remote, num(3))) return false;
      return expect("desync tick", tick, num(1));
    }
    if (verb == "clock") {
      clock_.advance(num(1));
      return true;
    }
    if (verb == "gone") return expect("peer gone", tnet_session_peer_gone(s, uint32_t(num(1))), num(2));
    if (verb == "touch") {
      tnet_session_touch_peer_liveness(s);
      return true;
    }
    if (verb == "age") return expect("seat age", tnet_session_peer_rx_age_ms(s, uint32_t(num(1))), num(2));
    // State transfer: blobs of `size` bytes of 0xAB.
    if (verb == "begin") {
      const std::vector<uint8_t> blob(static_cast<size_t>(num(2)), 0xAB);
      return expect("state begin", tnet_session_state_begin(s, uint8_t(num(1)), 0, blob.data(), blob.size()), 0);
    }
    if (verb == "xfer_complete") return expect("outgoing complete", s->tx_complete, num(1));
    if (verb == "slot_complete") return expect("incoming complete", s->rx[num(1) & 7].complete, num(2));
    if (verb == "take_size") {
      size_t size = 0;
      uint8_t *data = nullptr;
      if (!tnet_session_state_take_ready(s, nullptr, nullptr, &data, &size)) size = 0;
      for (size_t i = 0; i < size; ++i)
        if (data[i] != 0xAB) return expect("blob byte", data[i], 0xAB);
      return expect("taken size", static_cast<int64_t>(size), num(1));
    }
    if (verb == "finish") {
      tnet_session_state_finish(s, 0);
      return true;
    }
    if (verb == "busy") return expect("busy", s->busy, num(1));
    if (verb == "probe")
      return expect("probe",
                    tnet_session_state_probe(s, uint8_t(num(1)), uint8_t(num(2)), uint32_t(num(3)), uint32_t(num(4))),
                    0);
    if (verb == "probe_pending")
      return expect("probe pending", tnet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr), num(1));
    if (verb == "probe_reply") return expect("probe reply", tnet_session_state_probe_reply(s, int32_t(num(1))), 0);
    if (verb == "probe_all") {
      int32_t all = -1;
      if (!tnet_session_state_probe_take_reply(s, &all)) all = -1;
      return expect("every probed seat holds it", all, num(1));
    }
    if (verb == "probe_finish") {
      tnet_session_state_probe_finish(s);
      return true;
    }
    // Rollback-control and auxiliary queues.
    if (verb == "queued") {
      const std::string &q = w[1];
      const int64_t n = q == "sync"       ? s->sync_count
                        : q == "seal"     ? s->seal_count
                        : q == "baseline" ? s->baseline_count
                        : q == "post"     ? s->post_count
                        : q == "commit"   ? s->commit_count
                        : q == "resolved" ? s->resolved_count
                        : q == "sio"      ? s->sio_count
                                          : -1;
      return expect(("queued " + q).c_str(), n, num(2));
    }
    if (verb == "drops") return expect("drops", tnet_session_rb_ctrl_dropped(s), num(1));
    if (verb == "last_from") return expect("last taken from", tnet_session_rb_last_take_from(s), num(1));
    if (verb == "peer_slot") {
      tnet_session_set_rb_peer_slot(s, int32_t(num(1)));
      return true;
    }
    if (verb == "take_sync") {
      uint32_t ep = 0;
      uint8_t kind = 0;
      if (!expect("sync taken", tnet_session_take_rb_sync(s, &ep, nullptr, nullptr, nullptr, nullptr, &kind, nullptr),
                  1))
        return false;
      return expect("sync epoch", ep, num(1)) && expect("sync kind", kind, num(2));
    }
    if (verb == "take_seal") {
      // Row i of the script carries bytes 16 i + 1 .. 16 i + 9 in frame
      // bytes 4, 5, 6, 7, 10, 8, 9, 11, 12; the frame tick is offset + i.
      static const int kWireToFrame[9] = {4, 5, 6, 7, 10, 8, 9, 11, 12};
      uint32_t ep = 0, offset = 0;
      uint16_t count = 0;
      tnet_pad_frame frames[TNET_PROTO_SEAL_ROWS_MAX];
      std::memset(frames, 0xEE, sizeof frames);
      if (!expect("rows taken",
                  tnet_session_take_rb_seal_rows(s, &ep, nullptr, nullptr, nullptr, &offset, frames, &count), 1))
        return false;
      if (!expect("rows epoch", ep, num(1)) || !expect("rows offset", offset, num(2)) ||
          !expect("row count", count, num(3)))
        return false;
      for (uint32_t i = 0; i < count; ++i) {
        const auto *b = reinterpret_cast<const uint8_t *>(&frames[i]);
        if (!expect("row tick", frames[i].tick, offset + i)) return false;
        for (int k = 0; k < 9; ++k)
          if (!expect("row byte", b[kWireToFrame[k]], uint8_t(16 * i + 1 + k))) return false;
        if (!expect("untouched byte 13", b[13], 0xEE)) return false;
      }
      return true;
    }
    if (verb == "take_post") {
      uint32_t ep = 0, tip = 0, digest = 0;
      if (!expect("post taken", tnet_session_take_rb_post(s, &ep, &tip, &digest, nullptr, nullptr), 1)) return false;
      return expect("post epoch", ep, num(1)) && expect("post tip", tip, num(2)) &&
             expect("post digest", digest, num(3));
    }
    if (verb == "take_baseline") {
      uint32_t ep = 0, load = 0, core = 0;
      if (!expect("baseline taken", tnet_session_take_rb_baseline(s, &ep, &load, &core, nullptr, nullptr, nullptr), 1))
        return false;
      return expect("baseline epoch", ep, num(1)) && expect("baseline load", load, num(2)) &&
             expect("baseline core", core, num(3));
    }
    if (verb == "take_commit") {
      uint32_t tick = 0;
      if (!expect("commit taken", tnet_session_take_rb_frame_commit(s, &tick, nullptr), 1)) return false;
      return expect("commit tick", tick, num(1));
    }
    if (verb == "take_resolved") {
      uint32_t tick = 0;
      if (!expect("resolved taken", tnet_session_take_rb_resolved(s, &tick), 1)) return false;
      return expect("resolved tick", tick, num(1));
    }
    if (verb == "take_modset") {
      std::vector<char> text(static_cast<size_t>(num(1)) + 1, 'x');
      const int got = tnet_session_take_modset(s, text.data(), static_cast<uint32_t>(num(1)));
      if (!expect("mod set taken", got, num(2))) return false;
      return !got || expect("mod set length", static_cast<int64_t>(std::strlen(text.data())), num(3));
    }
    if (verb == "take_modset_ack") {
      std::vector<char> text(static_cast<size_t>(num(1)) + 1, 'x');
      uint8_t status = 0;
      if (!expect("answer taken", tnet_session_take_modset_ack(s, &status, text.data(), static_cast<uint32_t>(num(1))),
                  1))
        return false;
      return expect("answer status", status, num(2)) &&
             expect("answer length", static_cast<int64_t>(std::strlen(text.data())), num(3)) &&
             expect("answer from", tnet_session_rb_last_take_from(s), num(4));
    }
    if (verb == "poll_sio") {
      uint8_t a = 0;
      uint32_t b = 0;
      if (!expect("sio polled", tnet_session_poll_sio_multi_xfer(s, &a, &b, nullptr, nullptr), 1)) return false;
      return expect("sio b", b, num(1));
    }
    if (verb == "send_resolved") return expect("resolved sent", tnet_session_send_rb_resolved(s, uint32_t(num(1))), 0);
    if (verb == "send_sio")
      return expect("sio sent", tnet_session_send_sio_multi_xfer(s, 1, uint32_t(num(1)), 2, 3), 0);
    if (verb == "slot_gone")
      return expect("seat disconnected", tnet_session_peer_slot_disconnected(s, uint32_t(num(1)), uint64_t(num(2))),
                    num(3));
    *why = "unknown call";
    return false;
  }

 private:
  TestClock clock_;
  rb_script::Runner runner_;
  LockstepSeat seat_;
  bool ok_ = false;
};

// The host (seat 0 of two) completes its handshake with the script as seat 1.
const std::string kHostHandshake = R"(
expect hello seat=0 count=2 version=2
send hello seat=1 count=2 delay=4
send ready seat=1
expect start tick=0 within=20
call running 1
)";

// The guest (seat 1 of two) is started by the script as the host.
const std::string kGuestHandshake = R"(
expect hello seat=1 count=2 version=2
send hello seat=0 count=2 delay=4
send start tick=0
wait 1
call running 1
)";

struct ScriptCase {
  const char *name;
  uint32_t local_seat;  // 0: the session hosts; 1: the script hosts
  std::string script;
  const char *line = nullptr;  // a line the session must print exactly `line_count` times
  int line_count = 0;
  uint32_t seats = 2;
  uint32_t active_mask = 0;
};

std::string script_case_name(const ::testing::TestParamInfo<ScriptCase> &info) { return info.param.name; }
// Test listings name a case, not its bytes.
void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

class ScriptedSessionTable : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptedSessionTable, RunsToTheEnd) {
  const ScriptCase &c = GetParam();
  ScriptedSession ss(c.seats, c.local_seat, 4, c.active_mask);
  ASSERT_TRUE(ss.ok());
  ::testing::internal::CaptureStderr();
  const ::testing::AssertionResult result = ss.run(c.script);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result);
  if (c.line) {
    int count = 0;
    for (size_t at = err.find(c.line); at != std::string::npos; at = err.find(c.line, at + 1)) ++count;
    EXPECT_EQ(count, c.line_count) << "line: " << c.line << "\nstandard error:\n" << err;
  }
}

const ScriptCase kHandshakeCases[] = {
    {"LostStartAnsweredOnLateReady", 0, kHostHandshake + R"(
# The START above counts as lost: the host does not repeat it by itself...
expect_none start polls=40
# ...but answers the guest's next READY with it.
send ready seat=1
expect start tick=0 within=3
send ready seat=1
expect start tick=0 within=3
)"},
    {"HostWaitsForTheGuestsReady", 0, R"(
expect hello seat=0
send hello seat=1 count=2 delay=4
expect_none start polls=30
call state 2
expect ready seat=0 within=30
send ready seat=1
expect start tick=0 within=60
)"},
    {"AnInactiveSeatCountsAsReady", 0, R"(
expect hello seat=0 count=3
send hello seat=2 count=3 delay=4
send ready seat=2
expect start tick=0 within=20
call running 1
)",
     nullptr, 0, 3, 0b101},
    {"ByeGoesOutThreeTimes", 0, kHostHandshake + R"(
call bye
expect bye seat=0 within=1
expect bye seat=0 within=1
expect bye seat=0 within=1
expect_none bye polls=5
)"},
    {"HelloWithAnotherSeatCountIsIgnored", 0, R"(
expect hello seat=0
send hello seat=1 count=3 delay=4
wait 3
call state 1
)"},
    {"WireVersionTwoLinks", 0, R"(
expect hello seat=0
send hello seat=1 count=2 delay=4 version=2
wait 2
call state 2
call wire_version 0
)"},
    {"WireVersionThreeNeverLinks", 0, R"(
expect hello seat=0
send hello seat=1 count=2 delay=4 version=3
send hello seat=1 count=2 delay=4 version=3
wait 5
call state 1
call wire_version 3
expect hello seat=0 within=40
expect_none start polls=40
)",
     "tarvic-net: peer slot 1 speaks wire version 3, this build 2 \xE2\x80\x94 not linking (update both to the same "
     "build)\n",
     1},
    {"WireVersionZeroIsRecordedAs255", 0, R"(
expect hello seat=0
send hello seat=1 count=2 delay=4 version=0
wait 2
call state 1
call wire_version 255
)"},
    {"GuestAdoptsTheHostDelayUntilItsFirstTick", 1, R"(
expect hello seat=1 delay=4
send hello seat=0 count=2 delay=6
wait 2
call delay 6
call has 1 5 1
call has 1 6 0
# out of 2..20: kept
send hello seat=0 count=2 delay=25
wait 2
call delay 6
send start tick=0
wait 1
call running 1
# running at tick 0: still taken, and the raised prefix is seeded
send hello seat=0 count=2 delay=7
wait 2
call delay 7
call has 1 6 1
# after ticks have run: kept, with one line however often it comes
call sim 10
send hello seat=0 count=2 delay=8
wait 2
send hello seat=0 count=2 delay=9
wait 2
call delay 7
)",
     "tarvic-net: HELLO delay mismatch local=7 peer=8 after RUNNING \xE2\x80\x94 not adopting\n", 1},
    {"GuestIgnoresAGuestsDelay", 1, R"(
expect hello seat=1
# a delay in a HELLO that is not the host's is never adopted
send hello seat=2 count=2 delay=9
wait 2
call delay 4
)"},
    {"StartIsIgnoredOnceRunning", 1, kGuestHandshake + R"(
call sim 12
send start tick=0
wait 2
call running 1
)"},
};
INSTANTIATE_TEST_SUITE_P(Handshake, ScriptedSessionTable, ::testing::ValuesIn(kHandshakeCases), script_case_name);

const ScriptCase kInputCases[] = {
    {"WindowUpperBoundIsSimPlusDelayPlusRedundancyPlusEight", 0, kHostHandshake + R"(
call sim 20
send input seat=1 from=36 to=36
send input seat=1 from=35 to=35
wait 2
call has 1 36 0
call has 1 35 1
)"},
    {"SeventyBehindIsDroppedEvenWithNothingNewer", 0, kHostHandshake + R"(
call sim 100
send input seat=1 from=30 to=30
wait 1
call has 1 30 0
# 60 behind and newer than anything held: taken
send input seat=1 from=40 to=40
wait 1
call has 1 40 1
# below the window and older than what is held: dropped
send input seat=1 from=38 to=38
send input seat=1 from=89 to=89
wait 1
call has 1 38 0
call has 1 89 1
)"},
    {"AHeldTickIsNeverOverwritten", 0, kHostHandshake + R"(
call sim 10
send input seat=1 from=12 to=12 data=aa
send input seat=1 from=12 to=12 data=bb
wait 1
call has 1 12 1
call row_byte 1 12 0xaa
)"},
    {"BundleCoversDelayPlusOneWhenThePeerHasEverything", 0, kHostHandshake + R"(
call sim 30
wait 1
send input seat=1 from=30 to=30 ack=34
expect input seat=0 first=30 last=34 rows=5 within=60
)"},
    {"BundleReachesBackToTheTickAfterALaggingAck", 0, kHostHandshake + R"(
call sim 30
wait 1
send input seat=1 from=30 to=30 ack=24
expect input seat=0 first=25 last=34 within=60
expect_none input first<25 polls=10
)"},
    {"BundleNeverReachesBackMoreThan64Ticks", 0, kHostHandshake + R"(
call sim 150
wait 1
send input seat=1 from=150 to=150 ack=50
expect input seat=0 first=91 rows=21 within=60
expect input seat=0 first=154 last=154 within=60
expect_none input first<91 polls=10
)"},
    {"OldEpochInputAfterHardResyncIsIgnored", 0, kHostHandshake + R"(
call sim 10
call resync
call epoch 1
send input seat=1 epoch=0 from=1 to=3
wait 1
call has 1 2 0
send input seat=1 epoch=1 from=1 to=3
wait 1
call has 1 2 1
)"},
};
INSTANTIATE_TEST_SUITE_P(Inputs, ScriptedSessionTable, ::testing::ValuesIn(kInputCases), script_case_name);

const ScriptCase kDelayCases[] = {
    {"RequestedDelayIsClampedAndScheduled", 0, kHostHandshake + R"(
call sim 10
call request_delay 1 1
expect delay_sync delay=2 tick=26 within=3
call delay 4
call sim 25
call delay 4
call sim 26
call delay 2
)"},
    {"RequestAboveTwentySchedulesTwenty", 0, kHostHandshake + R"(
call sim 10
call request_delay 25 1
expect delay_sync delay=20 tick=26 within=3
# repeated while pending
expect delay_sync delay=20 tick=26 within=30
)"},
    {"DelaySyncWhoseTickPassedAppliesAtOnce", 1, kGuestHandshake + R"(
call sim 10
send delay_sync delay=6 tick=9
wait 1
call delay 6
send delay_sync delay=3 tick=30
wait 1
call delay 6
call sim 30
call delay 3
)"},
    {"DelaySyncOutsideTwoToTwentyIsDropped", 1, kGuestHandshake + R"(
call sim 10
send delay_sync delay=21 tick=0
send delay_sync delay=1 tick=0
wait 1
call delay 4
)"},
};
INSTANTIATE_TEST_SUITE_P(Delay, ScriptedSessionTable, ::testing::ValuesIn(kDelayCases), script_case_name);

const ScriptCase kLivenessCases[] = {
    {"ByeMarksTheSeatGoneEvenAfterATouch", 0, kHostHandshake + R"(
call gone 1 0
send bye seat=1
wait 1
call gone 1 1
call touch
call gone 1 1
call slot_gone 1 2000 1
)"},
    {"SeatAgesFollowTheClock", 0, kHostHandshake + R"(
send ready seat=1
wait 1
call age 1 5
call clock 500
call age 1 505
call age 0 -1
call age 2 -1
call slot_gone 1 505 1
call slot_gone 1 506 0
call touch
call age 1 0
)"},
};
INSTANTIATE_TEST_SUITE_P(Liveness, ScriptedSessionTable, ::testing::ValuesIn(kLivenessCases), script_case_name);

// The FNV-1a-32 of `n` bytes of 0xAB, as script text.
std::string script_fill_sum(size_t n) {
  const std::vector<uint8_t> b(n, 0xAB);
  return std::to_string(tnet_proto_checksum(b.data(), b.size()));
}

const ScriptCase kStateCases[] = {
    {"SenderCompletesAfterItsFirstFinalAckWasLost", 0, kHostHandshake + R"(
call begin 0 1121
expect state_begin seat=0 blob=0 id=1 size=1121
expect state_chunk id=1 offset=0 length=1120 within=1
expect state_chunk id=1 offset=1120 length=1 within=1
send state_ack id=1 bytes=1120
# The acknowledgement of the whole blob is lost: the sender goes back to
# 1120 after its time-out and is answered then.
wait 1
call xfer_complete 0
expect state_chunk id=1 offset=1120 length=1 within=12
send state_ack id=1 bytes=1121
wait 1
call xfer_complete 1
call take_size 1121
call finish
call busy 0
)"},
    {"AnAckOfZeroRestartsThatReceiver", 0, kHostHandshake + R"(
call begin 0 2240
expect state_begin id=1 size=2240
wait 1
send state_ack id=1 bytes=1120
send state_ack id=1 bytes=0
expect state_chunk id=1 offset=0 within=2
send state_ack id=1 bytes=2240
wait 1
call xfer_complete 1
# A late 0 after the whole blob was acknowledged changes nothing.
send state_ack id=1 bytes=0
wait 1
call xfer_complete 1
)"},
    {"BeginRepeatedAfterCompletionGetsTheWholeSize", 1,
     kGuestHandshake + R"(
send state_begin seat=0 blob=0 aux=2 id=7 size=3 sum=)" +
         script_fill_sum(3) + R"(
expect state_ack seat=1 id=7 bytes=0 within=3
call busy 1
send state_chunk seat=0 id=7 offset=0 data=ababab
expect state_ack id=7 bytes=3 within=3
call slot_complete 0 1
send state_begin seat=0 blob=0 aux=2 id=7 size=3 sum=)" +
         script_fill_sum(3) + R"(
expect state_ack id=7 bytes=3 within=3
call take_size 3
call finish
call busy 0
send state_begin seat=0 blob=0 aux=2 id=7 size=3 sum=)" +
         script_fill_sum(3) + R"(
expect state_ack id=7 bytes=3 within=3
# An older id, another seat's blob and a kind meant for the host are ignored.
send state_begin seat=0 blob=0 id=6 size=3 sum=1
send state_begin seat=2 blob=0 id=8 size=3 sum=1
send state_begin seat=0 blob=5 id=8 size=3 sum=1
expect_none state_ack polls=5
call busy 0
)"},
    {"ACorruptBlobIsAcknowledgedAsZeroUntilItIsRight", 1,
     kGuestHandshake + R"(
send state_begin seat=0 id=9 size=3 sum=)" +
         script_fill_sum(3) + R"(
expect state_ack id=9 bytes=0 within=3
send state_chunk seat=0 id=9 offset=0 data=abab00
expect state_ack id=9 bytes=0 within=3
call slot_complete 0 0
send state_chunk seat=0 id=9 offset=1 data=ababab
send state_chunk seat=0 id=9 offset=0 data=abab
expect_none state_ack polls=3
send state_chunk seat=0 id=9 offset=0 data=ababab
expect state_ack id=9 bytes=3 within=3
call slot_complete 0 1
)",
     "checksum mismatch", 1},
    {"GuestAnswersAProbeAndWaitsForDone", 1, kGuestHandshake + R"(
send state_probe seat=0 blob=0 aux=1 size=100 digest=5
wait 1
call probe_pending 1
call busy 1
call probe_reply 1
expect state_probe_reply seat=1 blob=0 aux=1 holds=1 size=100 digest=5 within=2
send state_probe seat=0 blob=0 aux=1 size=100 digest=5
expect state_probe_reply holds=1 within=2
call probe_pending 0
expect state_probe_reply holds=1 within=12
send state_probe_done seat=0 blob=0 aux=1 size=100 digest=5
wait 1
call busy 0
expect_none state_probe_reply polls=15
)"},
    {"HostProbesAndRepeatsDoneForALateHas", 0, kHostHandshake + R"(
call probe 0 0 100 5
expect state_probe seat=0 size=100 digest=5 answered=0 within=2
expect state_probe answered=0 within=3
call busy 1
send state_probe_reply seat=1 holds=1 size=100 digest=5
wait 1
call probe_all 1
call probe_finish
call busy 0
expect state_probe_done size=100 digest=5 within=2
send state_probe_reply seat=1 holds=1 size=100 digest=5
expect state_probe_done size=100 digest=5 within=2
)"},
};
INSTANTIATE_TEST_SUITE_P(State, ScriptedSessionTable, ::testing::ValuesIn(kStateCases), script_case_name);

// `count` lines of `line` with {i} replaced by 0, 1, ...
std::string script_repeat(int count, const std::string &line, int first = 0) {
  std::string out;
  for (int i = first; i < first + count; ++i) {
    std::string l = line;
    l.replace(l.find("{i}"), 3, std::to_string(i));
    out += l + "\n";
  }
  return out;
}

const ScriptCase kQueueCases[] = {
    {"TheSameSyncIsQueuedOnceAndOtherEpochsNever", 0, kHostHandshake + R"(
send rb_sync seat=1 ep=3 mismatch=10 load=8 target=12 sync=1
send rb_sync seat=1 ep=3 mismatch=10 load=8 target=12 sync=1
send rb_sync seat=1 ep=3 mismatch=10 load=8 target=12 sync=2
send rb_sync seat=1 epoch=1 ep=4 sync=1
send rb_resolved seat=0 tick=5
wait 1
call queued sync 2
call queued resolved 0
call take_sync 3 1
call last_from 1
call take_sync 3 2
)"},
    {"SealRowsEvictOlderEpochsAndCountDrops", 0,
     kHostHandshake + script_repeat(32, "send rb_seal_rows seat=1 ep=5 offset={i} rows=2") + R"(
wait 2
call queued seal 32
send rb_seal_rows seat=1 ep=6 offset=100 rows=2
send rb_seal_rows seat=1 ep=5 offset=101 rows=2
wait 1
call queued seal 32
call drops 1
)" + script_repeat(63, "send rb_seal_rows seat=1 ep=5 offset={i} rows=2", 200) +
         R"(
wait 3
call drops 64
call take_seal 5 1 2
# A seat never seals another's rows.
send rb_seal_rows seat=1 slot=0 ep=9 offset=7 rows=1
wait 1
call queued seal 31
call drops 64
)",
     "tarvic_net: RB_SEAL_ROWS dropped -- episode-control queue full (32 entries, ", 2},
    {"SealedRowsComeBackAsFramesWithEveryByteInPlace", 0, kHostHandshake + R"(
send rb_seal_rows seat=1 ep=2 base=40 target=60 offset=40 rows=24
send rb_seal_rows seat=1 ep=2 base=40 target=60 offset=40 rows=24
send rb_seal_rows seat=1 ep=2 base=40 target=60 offset=64 rows=3
wait 1
call queued seal 2
call take_seal 2 40 24
call take_seal 2 64 3
call last_from 1
)"},
    {"AFullSyncQueueDropsTheNewOne", 0, kHostHandshake + script_repeat(33, "send rb_sync seat=1 ep={i} sync=1", 1) + R"(
wait 2
call queued sync 32
call drops 1
call take_sync 1 1
)",
     "tarvic_net: RB_SYNC dropped -- episode-control queue full (32 entries, 1 dropped this session); the host is not "
     "draining rb_* messages between pumps\n",
     1},
    {"ResolvedKeepsOneEntryWithTheLaterTick", 0, kHostHandshake + R"(
send rb_resolved seat=1 tick=100
send rb_resolved seat=1 tick=90
wait 1
call queued resolved 1
call take_resolved 100
call queued resolved 0
)"},
    {"The257thFrameCommitDiscardsTheOldest", 0,
     kHostHandshake + script_repeat(257, "send rb_frame_commit seat=1 tick={i} digest=7", 1) + R"(
wait 8
call queued commit 256
call take_commit 2
call drops 0
)"},
    {"BaselineAndPostUpdateTheirEntryAndFollowTheEpoch", 0, kHostHandshake + R"(
send rb_baseline seat=1 ep=4 load=50 core=1
send rb_baseline seat=1 ep=4 load=50 core=2
send rb_post seat=1 ep=4 tip=70 digest=8
send rb_post seat=1 ep=4 tip=70 digest=9
wait 1
call queued baseline 1
call queued post 1
call take_baseline 4 50 2
call take_post 4 70 9
call resync
call epoch 1
send rb_post seat=1 epoch=0 ep=5 tip=80 digest=1
wait 1
call queued post 0
send rb_post seat=1 epoch=1 ep=5 tip=80 digest=1
wait 1
call queued post 1
)"},
    {"PeerSlotFiltersSyncBaselineAndPost", 0, kHostHandshake + R"(
call peer_slot 0
send rb_sync seat=1 ep=1 sync=1
send rb_baseline seat=1 ep=1 load=2
send rb_post seat=1 ep=1 tip=3
send rb_resolved seat=1 tick=4
send rb_seal_rows seat=1 ep=1 rows=1
wait 1
call queued sync 0
call queued baseline 0
call queued post 0
call queued resolved 1
call queued seal 1
call peer_slot -1
send rb_sync seat=1 ep=1 sync=1
wait 1
call queued sync 1
)"},
    {"ModSetTextsAndAnswers", 0, kHostHandshake + R"(
send modset seat=1 len=1023
wait 1
call take_modset 1024 1 1023
call take_modset 1024 0
send modset seat=1 len=10
wait 1
call take_modset 10 0
call take_modset 64 0
send modset_ack seat=1 status=3 len=95
wait 1
call take_modset_ack 96 3 95 1
send modset_ack seat=1 status=4 len=20
wait 1
call take_modset_ack 10 4 9 1
)"},
    {"SioRecordsAreSentTwiceAndTheOldestOverwritten", 0,
     kHostHandshake + R"(
call send_sio 77
expect sio_multi_xfer seat=0 within=1
expect sio_multi_xfer seat=0 within=1
)" + script_repeat(33, "send sio_multi_xfer seat=1 b={i}", 1) +
         R"(
wait 2
call queued sio 32
call poll_sio 2
call resync
call queued sio 31
)"},
    {"ControlMessagesGoOutTaggedWithTheEpoch", 0, kHostHandshake + R"(
call send_resolved 41
expect rb_resolved seat=0 tick=41 epoch=0 within=1
call resync
call send_resolved 42
expect rb_resolved seat=0 tick=42 epoch=1 within=1
)"},
};
INSTANTIATE_TEST_SUITE_P(Queues, ScriptedSessionTable, ::testing::ValuesIn(kQueueCases), script_case_name);

// Before any datagram a peer counts as gone only after the grace: more than
// 90 s after creation, or more than 60 time-outs when that is at least
// 90004 ms (so 120 s for a 2 s time-out, 300 s for 5 s); and only in the
// hello and running states.
TEST(ScriptedSessionLiveness, GraceBeforeTheFirstDatagram) {
  struct Grace {
    bool started;  // hello state; else still idle
    uint64_t timeout_ms;
    int64_t after_ms;
    int disconnected;
  };
  const Grace cases[] = {
      {true, 1500, 90000, 0},   {true, 1500, 90001, 1},  {true, 2000, 90001, 0}, {true, 2000, 120000, 0},
      {true, 2000, 120001, 1},  {true, 5000, 300000, 0}, {true, 5000, 300001, 1}, {true, 0, 400000, 0},
      {false, 2000, 400000, 0},
  };
  for (const Grace &c : cases) {
    TestClock clock;
    LockstepSeat seat;
    ASSERT_TRUE(seat.create(2, 0, 4, 3, kScriptSession, &clock));
    if (c.started) {
      ASSERT_EQ(tnet_session_start_lan(seat.session, "127.0.0.1:0", nullptr), 0);
    }
    clock.advance(c.after_ms);
    EXPECT_EQ(tnet_session_peer_disconnected(seat.session, c.timeout_ms), c.disconnected)
        << "time-out " << c.timeout_ms << " after " << c.after_ms << (c.started ? "" : " idle");
    EXPECT_EQ(tnet_session_peer_slot_disconnected(seat.session, 1, c.timeout_ms), c.disconnected)
        << "seat 1, time-out " << c.timeout_ms << " after " << c.after_ms;
  }
}

// Two seats confirming different rows for tick 100: the session's own
// confirmation carries the hash of the row it holds (checked against the
// row hash computed here), the script confirms another, and from then on
// admission answers code 4 with both hashes on record.
TEST(ScriptedSessionDesync, DifferentConfirmationAtTick100GivesCode4) {
  ScriptedSession ss(2, 0, 4);
  ASSERT_TRUE(ss.ok());
  tnet_input_frame row[2] = {};
  rb_script::lockstep_frame(0, 100, &row[0]);
  row[1].length = 2;
  rb_script::default_row_bytes(1, 100, row[1].payload);
  const uint32_t hash = script_row_hash(100, row, 2);
  const uint32_t other = hash ^ 0x00010000u;
  char tail[1024];
  std::snprintf(tail, sizeof tail, R"(
call sim 100
send input seat=1 from=96 to=104
wait 1
call admit 100 7
expect input_confirm seat=0 tick=100 hash=%u within=3
send input_confirm seat=1 tick=100 hash=%u
wait 1
call admit 100 4
call desync 100 %u %u
wait 2
call admit 100 4
)",
                hash, other, hash, other);
  EXPECT_TRUE(ss.run(kHostHandshake + tail));
}

// The same tick confirmed with the same hash is admitted and published.
TEST(ScriptedSessionDesync, MatchingConfirmationAdmitsTheTick) {
  ScriptedSession ss(2, 0, 4);
  ASSERT_TRUE(ss.ok());
  tnet_input_frame row[2] = {};
  rb_script::lockstep_frame(0, 100, &row[0]);
  row[1].length = 2;
  rb_script::default_row_bytes(1, 100, row[1].payload);
  const uint32_t hash = script_row_hash(100, row, 2);
  char tail[512];
  std::snprintf(tail, sizeof tail, R"(
call sim 100
send input seat=1 from=96 to=104
send input_confirm seat=1 tick=100 hash=%u
wait 1
call admit 100 0
)",
                hash);
  EXPECT_TRUE(ss.run(kHostHandshake + tail));
}

// ---- The program ------------------------------------------------------------

// Runs the rb_script program on `script_file` against a listening host
// session pumped here, until the program ends; its exit status and standard
// error.
struct ProgramRun {
  int status = -1;
  std::string err;
};

ProgramRun run_script_program(const std::string &script_file) {
  ProgramRun out;
  TestClock clock;
  LockstepSeat host;
  if (!host.create(2, 0, 4, 3, kScriptSession, &clock)) return out;
  if (tnet_session_start_lan(host.session, "127.0.0.1:0", nullptr) != 0) return out;
  const std::string err_path = kelvantor::test::temp_path("rb_script_program_" + std::to_string(::getpid()) + ".err");
  kelvantor::test::SpawnPlan plan;
  plan.argv = {"rb_script", "--peer", rb_script::loopback_endpoint(host.session), "--poll-ms", "20",
               std::string(RB_SCRIPT_DIR) + "/" + script_file};
  plan.program = RB_SCRIPT_PROGRAM;
  plan.env = kelvantor::test::test_environment();
  plan.err.path = err_path;
  const pid_t pid = kelvantor::test::spawn_child(plan);
  if (pid <= 0) return out;
  // Pumped until the program ends; the bound is generous, each step waits on
  // the session's socket for at most 5 ms.
  for (int i = 0; i < 40000; ++i) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      out.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    tnet_session_pump(host.session);
    tnet_session_wait_recv(host.session, 5);
    clock.advance(kPollStepMs);
    if (tnet_session_is_running(host.session)) {
      const uint32_t sim = tnet_session_sim_tick(host.session);
      if (sim < 8) tnet_session_prepare_local_tip(host.session, sim);
    }
  }
  if (out.status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::ifstream f(err_path);
  std::stringstream text;
  text << f.rdbuf();
  out.err = text.str();
  std::remove(err_path.c_str());
  return out;
}

TEST(ScriptProgram, CompletesAHandshakeFromAScriptFile) {
  const ProgramRun r = run_script_program("host_handshake.rbs");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rb_script: bound 127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("rb_script: done, sent "), std::string::npos) << r.err;
}

TEST(ScriptProgram, StopsWithALineOnTheFirstUnmetExpectation) {
  const ProgramRun r = run_script_program("unanswered.rbs");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("rb_script: line 7: expect bye seat=0: not seen within 15 polls (read: "), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("rb_script: done"), std::string::npos) << r.err;
}

// A script that does not parse sends nothing and says which line is wrong.
TEST(ScriptRunner, RefusesABadLineBeforeSendingAnything) {
  struct BadLine {
    const char *script;
    const char *error;
  };
  const BadLine cases[] = {
      {"send hello seat=1\nsend hullo seat=1\n", "rb_script: line 2: send needs a kind"},
      {"expect start tick=zero\n", "rb_script: line 1: not a number: tick=zero"},
      {"send ready tick=3\n", "rb_script: line 1: send ready has no field tick=3"},
      {"wait\n", "rb_script: line 1: wait needs a poll count"},
      {"# fine\n\njump 3\n", "rb_script: line 3: unknown command jump"},
      {"send input seat=1 data=abc\n", ""},  // parses; refused when sent
  };
  for (const BadLine &c : cases) {
    rb_script::Runner r;
    ASSERT_TRUE(r.ok());
    if (*c.error) {
      EXPECT_FALSE(r.load(c.script)) << c.script;
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    } else {
      EXPECT_TRUE(r.load(c.script)) << r.error();
    }
    EXPECT_EQ(r.sent(), 0u);
  }
}

}  // namespace
