// Two machines playing one match over loopback (tests/netplay/np_pair/
// np_pair_fixture.h runs them): lockstep equality and the seed, a delayed
// and lossy link, a corrupted pad and a peer killed mid-match.
#include <signal.h>

#include <regex>

#include "netplay/netplay_policy.h"
#include "tests/netplay/np_pair/np_pair_fixture.h"

namespace {

using kelvantor::test::ChildProcess;
using kelvantor::test::np_probe_compare;
using kelvantor::test::NpCompareResult;
using kelvantor::test::np_pair::count_of;
using kelvantor::test::np_pair::expect_clean_end;
using kelvantor::test::np_pair::kLimit;
using kelvantor::test::np_pair::marks;
using kelvantor::test::np_pair::Seat;
using kelvantor::test::np_pair::seat;

class NpPair : public kelvantor::test::np_pair::NpPairFixture {};

TEST_F(NpPair, LockstepKeepsBothMachinesEqualAndTheSeedSteersThem) {
  const auto a = play({seat(11), seat(22)}, 3000);
  NP_PAIR_NEEDS_SESSION(a);
  for (int s = 0; s < 2; ++s) expect_clean_end(a[s], s);
  ASSERT_TRUE(a[0].records_ok && a[1].records_ok);
  const NpCompareResult same = np_probe_compare(a[0].records, a[1].records, 3000);
  EXPECT_TRUE(same.equal) << same.message;
  EXPECT_GE(same.compared, 3000u - 64u);
  const auto mark_a = marks(a[0].log);
  // A line every 30 of the guest's frames (a frame with a disc read can
  // take two blanks).
  EXPECT_GE(mark_a.size(), 60u) << a[0].log;
  EXPECT_EQ(mark_a, marks(a[1].log));
  for (int s = 0; s < 2; ++s)
    EXPECT_NE(a[s].log.find("kelvantor: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=" +
                            std::to_string(s == 0 ? 11 : 22) + ", from sim tick "),
              std::string::npos)
        << a[s].log;

  // Another seed on seat 1: still equal between the seats, but another
  // match, from the first ticks the scripted pads press anything.
  const auto b = play({seat(11), seat(23)}, 600);
  for (int s = 0; s < 2; ++s) expect_clean_end(b[s], s);
  ASSERT_TRUE(b[0].records_ok && b[1].records_ok);
  const NpCompareResult pair = np_probe_compare(b[0].records, b[1].records, 600);
  EXPECT_TRUE(pair.equal) << pair.message;
  const NpCompareResult across = np_probe_compare(a[0].records, b[0].records, 600, "seed 22", "seed 23");
  EXPECT_FALSE(across.equal) << "another seed on seat 1 left every digest as it was";
  // Pads are released for the first 64 ticks, so the runs agree that long.
  EXPECT_GE(across.tick, 64u) << across.message;
  const auto mark_b = marks(b[0].log);
  ASSERT_LE(mark_b.size(), mark_a.size()) << b[0].log;
  EXPECT_NE(mark_b, std::vector<std::string>(mark_a.begin(), mark_a.begin() + long(mark_b.size())));
}

// Under 80 +- 30 ms and 5 % loss a seat's confirmation of the stop tick can
// wait for one of the other's lost digests to age out: the seat that stopped
// first plays on until the other must have stopped too.
TEST_F(NpPair, DelayedLossyLinkStillPlaysEqual) {
  std::array<Seat, 2> seats{seat(31), seat(32)};
  for (int s = 0; s < 2; ++s) {
    seats[s].args = {"--net-delay", "6"};
    seats[s].env = {{"TNET_SIM_LATENCY_MS", "80"},
                    {"TNET_SIM_JITTER_MS", "30"},
                    {"TNET_SIM_LOSS_PCT", "5"},
                    {"TNET_SIM_SEED", std::to_string(1000 + s)}};
  }
  const auto r = play(seats, 600);
  NP_PAIR_NEEDS_SESSION(r);
  for (int s = 0; s < 2; ++s) {
    expect_clean_end(r[s], s);
    // The simulator really sat on each side's receive path.
    EXPECT_NE(r[s].log.find("tnet: *** LINK SIMULATOR ENGAGED *** +80ms recv delay, +/-30ms jitter, 5% loss"),
              std::string::npos)
        << r[s].log;
  }
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult c = np_probe_compare(r[0].records, r[1].records, 600);
  EXPECT_TRUE(c.equal) << c.message;
  EXPECT_EQ(marks(r[0].log), marks(r[1].log));
}

TEST_F(NpPair, ACorruptedPadOnOneMachineEndsTheMatchAsADesyncAtThatTick) {
  std::array<Seat, 2> seats{seat(41), seat(42)};
  seats[1].env = {{"PSX_NET_TEST_CORRUPT", "300:0:16"}};
  const auto r = play(seats, 0);
  NP_PAIR_NEEDS_SESSION(r);
  std::string diverge_sim[2];
  static const std::regex sim_re("FIRST CORE DIVERGE sim=([0-9]+)");
  const char *desync = netplay_exit_reason_text("netplay_desync");
  ASSERT_NE(desync, nullptr);
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(r[s].status, 0) << "seat " << s << ":\n" << r[s].log;
    EXPECT_EQ(count_of(r[s].log, "FIRST CORE DIVERGE"), 1u) << "seat " << s << ":\n" << r[s].log;
    // Each machine ends the match as a desync, whichever saw it first.
    EXPECT_NE(r[s].log.find(desync), std::string::npos) << "seat " << s << ":\n" << r[s].log;
    EXPECT_EQ(r[s].log.find(netplay_exit_reason_text("netplay_peer_disconnect")), std::string::npos)
        << "seat " << s << ":\n" << r[s].log;
    std::smatch m;
    if (std::regex_search(r[s].log, m, sim_re)) diverge_sim[s] = m[1].str();
    EXPECT_TRUE(r[s].records_ok) << "seat " << s << ": " << r[s].records_error;
  }
  EXPECT_NE(r[1].log.find("PSX_NET_TEST_CORRUPT"), std::string::npos) << "the seam announces itself\n" << r[1].log;
  EXPECT_EQ(diverge_sim[0], "300") << "the corrupted tick is the first whose digests differ";
  EXPECT_EQ(diverge_sim[0], diverge_sim[1]);
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const NpCompareResult c = np_probe_compare(r[0].records, r[1].records, 0);
  EXPECT_FALSE(c.equal);
  EXPECT_GE(c.tick, 300u) << c.message;
  EXPECT_LE(c.tick, 302u) << c.message;
  EXPECT_EQ(c.message.rfind("tick " + std::to_string(c.tick) + ": digests differ", 0), 0u) << c.message;
}

TEST_F(NpPair, ThePeerKilledMidMatchEndsTheMatchForTheOther) {
  std::array<Seat, 2> seats{seat(51), seat(52)};
  seats[1].env = {{"KV_NP_PROBE_MARK", "1000"}};
  bool killed = false;
  const auto r = play(seats, 0, [&](ChildProcess &seat1) {
    if (seat1.wait_for_line("np_probe: tick 1000\n", kLimit)) killed = seat1.stop(SIGKILL, kLimit) == 128 + SIGKILL;
  });
  NP_PAIR_NEEDS_SESSION(r);
  EXPECT_TRUE(killed) << r[1].log;
  EXPECT_EQ(r[0].status, 0) << r[0].log;
  const char *sentence = netplay_exit_reason_text("netplay_peer_disconnect");
  ASSERT_NE(sentence, nullptr);
  EXPECT_NE(r[0].log.find(sentence), std::string::npos) << r[0].log;
  EXPECT_NE(r[0].log.find("netplay lockstep armed"), std::string::npos) << r[0].log;
  EXPECT_EQ(r[0].log.find("FIRST CORE DIVERGE"), std::string::npos) << r[0].log;
  // Seat 0 played past the kill's tick and wrote its records on its way out.
  ASSERT_TRUE(r[0].records_ok) << r[0].records_error;
  EXPECT_GE(r[0].records.digest.rbegin()->first, 1000u);
}

}  // namespace
