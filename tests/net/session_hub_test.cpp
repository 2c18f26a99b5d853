// The LAN hub at the session level: the host relays between its guests.
// First a whole match of three seats and an observer on loopback; then
// scripted guests (tests/net/rb_script) that speak to the hub directly, for
// what the hub must relay and what it must refuse to learn or relay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/session.h"
#include "net/session_internal.h"
#include "rb_script.h"
#include "session_harness.h"

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

constexpr uint32_t kHubSession = 0x4B0B;
constexpr uint32_t kHubTicks = 300;

TEST(SessionHub, ThreeSeatsAndAnObserverPublishTheSameRows) {
  TestClock clock;
  LockstepSeat seats[4];
  // The observer (seat 3 of three) writes its relay slot, 3, into its
  // datagrams.
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(seats[i].create(3, i, 4, 3, kHubSession, &clock, 0, i == 3 ? 3 : 0));
  ASSERT_EQ(tnet_session_start_lan_hub(seats[0].session, "127.0.0.1:0"), 0);
  const std::string hub = rb_script::loopback_endpoint(seats[0].session);
  for (uint32_t i = 1; i < 4; ++i) ASSERT_EQ(tnet_session_start_lan(seats[i].session, "127.0.0.1:0", hub.c_str()), 0);
  for (int round = 0; round < 100000; ++round) {
    bool all = true;
    for (LockstepSeat &s : seats) {
      while (s.step(kHubTicks)) {
      }
      all = all && s.published >= kHubTicks;
    }
    if (all) break;
    clock.advance(1);
  }
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seats[i].published, kHubTicks) << "seat " << i;
    EXPECT_EQ(seats[i].mismatches, 0u) << "seat " << i << " first bad " << seats[i].first_bad;
    EXPECT_EQ(seats[i].row_digest, seats[0].row_digest) << "seat " << i;
    EXPECT_EQ(tnet_session_input_desync(seats[i].session, nullptr, nullptr, nullptr), 0);
  }
  tnet_session_stats st;
  tnet_session_get_stats(seats[3].session, &st);
  EXPECT_EQ(st.input_sent, 0u);
  EXPECT_EQ(tnet_session_is_observer(seats[3].session), 1);
  // Nobody ever received an INPUT naming the observer's slot.
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t tip = 0;
    EXPECT_EQ(tnet_session_remote_tip(seats[i].session, 3, &tip), 0) << "seat " << i;
  }
}

// The hub host, pumped on every receive poll of whichever script runs.
class HubHost : public rb_script::Host {
 public:
  HubHost() {
    ok_ = seat_.create(3, 0, 4, 3, kHubSession, &clock_) &&
          tnet_session_start_lan_hub(seat_.session, "127.0.0.1:0") == 0;
    if (ok_) endpoint_ = rb_script::loopback_endpoint(seat_.session);
  }
  bool ok() const { return ok_; }
  const std::string &endpoint() const { return endpoint_; }
  tnet_session *session() { return seat_.session; }

  // Runs `script` on `runner`, whose peer is the hub (the script's lines
  // count from 3).
  ::testing::AssertionResult run(rb_script::Runner &runner, const std::string &script) {
    if (!runner.load("session " + std::to_string(kHubSession) + "\npeer " + endpoint_ + "\n" + script)) return ::testing::AssertionFailure() << runner.error();
    if (!runner.run(*this)) return ::testing::AssertionFailure() << runner.error();
    return ::testing::AssertionSuccess();
  }

  void poll(int) override {
    tnet_session_pump(seat_.session);
    clock_.advance(5);
  }
  bool call(const std::vector<std::string> &w, std::string *why) override {
    const tnet_transport &t = seat_.session->transport;
    auto number = [&](size_t i) { return static_cast<uint32_t>(std::stoul(w.at(i), nullptr, 0)); };
    if (w[0] == "known_seats") {
      uint32_t mask = 0;
      for (uint32_t k = 0; k < TNET_TRANSPORT_SEATS; ++k) mask |= t.seat_known[k] ? 1u << k : 0;
      if (mask == number(1)) return true;
      *why = "the hub knows seats " + std::to_string(mask);
      return false;
    }
    if (w[0] == "running") {
      if (uint32_t(tnet_session_is_running(seat_.session)) == number(1)) return true;
      *why = "running is " + std::to_string(tnet_session_is_running(seat_.session));
      return false;
    }
    if (w[0] == "has") {
      tnet_input_frame f{};
      const int held = tnet_session_peek_input(seat_.session, number(1), number(2), &f);
      if (uint32_t(held) == number(3)) return true;
      *why = "holding the frame is " + std::to_string(held);
      return false;
    }
    *why = "unknown call";
    return false;
  }

 private:
  TestClock clock_;
  LockstepSeat seat_;
  bool ok_ = false;
  std::string endpoint_;
};

TEST(SessionHub, RelaysBetweenGuestsAndLearnsOnlyWhatItMust) {
  HubHost hub;
  ASSERT_TRUE(hub.ok());
  rb_script::Runner guest1, guest2, stranger;
  ASSERT_TRUE(guest1.ok() && guest2.ok() && stranger.ok());

  // START and DELAY_SYNC first, from an address the hub does not know: their
  // byte 10 (tick 5, delay 6) must not become a seat.
  EXPECT_TRUE(hub.run(stranger, R"(
send start tick=5
send delay_sync delay=6 tick=2
wait 3
call known_seats 0
call running 0
)"));
  // The two guests say HELLO: both are learned.
  EXPECT_TRUE(hub.run(guest1, "send hello seat=1 count=3 delay=4\nwait 2\ncall known_seats 2\n"));
  EXPECT_TRUE(hub.run(guest2, "send hello seat=2 count=3 delay=4\nwait 2\ncall known_seats 6\n"));
  // Guest 2's HELLO, sent when guest 1 was known, reaches guest 1 and never
  // guest 2 itself.
  EXPECT_TRUE(hub.run(guest1, "expect hello seat=2 count=3 within=5\n"));
  EXPECT_TRUE(hub.run(guest2, "expect_none hello seat=2 polls=5\n"));

  // A guest's INPUT goes to the other guest and never back to its sender.
  EXPECT_TRUE(hub.run(guest1, "send input seat=1 from=1 to=3\nwait 1\ncall has 1 2 1\n"));
  EXPECT_TRUE(hub.run(guest2, "expect input seat=1 first=1 last=3 within=5\n"));
  EXPECT_TRUE(hub.run(guest1, "expect_none input seat=1 polls=10\n"));

  // A START from a guest is dropped: the host does not start.
  EXPECT_TRUE(hub.run(guest1, "send start tick=0\nwait 2\ncall running 0\n"));
  EXPECT_TRUE(hub.run(guest2, "expect_none start polls=5\n"));

  // A guest's datagram naming the other guest's seat is dropped: neither
  // kept by the host nor relayed.
  EXPECT_TRUE(hub.run(guest1, "send input seat=2 from=7 to=7\nwait 2\ncall has 2 7 0\n"));
  EXPECT_TRUE(hub.run(guest2, "expect_none input seat=2 polls=5\n"));
  // Nor can a stranger speak for a known seat.
  EXPECT_TRUE(hub.run(stranger, "send input seat=2 from=8 to=8\nwait 2\ncall has 2 8 0\n"));
  EXPECT_TRUE(hub.run(guest1, "expect_none input seat=2 polls=5\n"));

  // A stranger's datagram with another session id is neither learned nor
  // relayed.
  EXPECT_TRUE(hub.run(stranger, "send hello seat=4 count=3 delay=4 session=0x9999\nwait 2\ncall known_seats 6\n"));
  EXPECT_TRUE(hub.run(guest1, "expect_none hello seat=4 session=0x9999 polls=5\n"));
  EXPECT_TRUE(hub.run(guest2, "expect_none hello seat=4 session=0x9999 polls=5\n"));
  // The stranger was never learned, so nothing was ever relayed to it.
  EXPECT_TRUE(hub.run(stranger, "expect_none input polls=5\nexpect_none hello polls=1\n"));
  EXPECT_EQ(stranger.received(), 0u);
}

}  // namespace
