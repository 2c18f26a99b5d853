// The lockstep pair: a host that listens on loopback and a guest that dials
// it, delay 4 and redundancy 3, each sampling the pad table f(seat, tick) of
// rb_script/lockstep_rows.h, 5,000 ticks pumped in this thread. Both must
// publish exactly the table's rows with no desync; again through the link
// simulator on both sides (40 ms, 20 ms jitter, 10 % loss, seed 7) with the
// library clock driven by hand; again between two network namespaces joined
// by a veth with nftables dropping 10 % of the match's UDP at random, the
// guest being a program started inside the other namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "net/link_sim.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"
#include "session_harness.h"
#include "support/child_process.h"
#include "support/netns.h"
#include "support/temp_path.h"

namespace {

using rb_script::LockstepSeat;
using rb_script::TestClock;

constexpr uint32_t kPairTicks = 5000;
constexpr uint32_t kPairSession = 0x10C4;

// A host and a guest on loopback, on the hand-driven clock.
struct LoopbackPair {
  TestClock clock;
  LockstepSeat host, guest;
  uint32_t trace = 0x811C9DC5u;  // when each side received what: the delivery order

  bool start(uint32_t delay = 4, uint32_t redundancy = 3) {
    return rb_script::loopback_pair(host, guest, delay, redundancy, kPairSession, &clock);
  }
  void note(const LockstepSeat &seat) {
    const tnet_session *s = seat.session;
    const uint32_t v[3] = {static_cast<uint32_t>(clock.now()), s->rx_count, tnet_session_sim_tick(s)};
    trace = (trace ^ tnet_proto_checksum(v, sizeof v)) * 0x01000193u;
  }
  // Pumps both sides, 1 ms of the clock per round, until both published
  // `ticks` rows or `rounds` ran out.
  void run(uint32_t ticks, uint32_t rounds) {
    for (uint32_t i = 0; i < rounds && (host.published < ticks || guest.published < ticks); ++i) {
      while (host.step(ticks)) {
      }
      note(host);
      while (guest.step(ticks)) {
      }
      note(guest);
      clock.advance(1);
    }
  }
};

// `exact`: no row beyond the 5,000 (a side that plays on for its peer has
// more).
void expect_table_rows(const LockstepSeat &seat, const char *who, uint32_t ticks = kPairTicks, bool exact = true) {
  if (exact) EXPECT_EQ(seat.published, ticks) << who;
  else EXPECT_GE(seat.published, ticks) << who;
  EXPECT_EQ(seat.mismatches, 0u) << who << " first bad row " << seat.first_bad;
  tnet_session_stats st;
  tnet_session_get_stats(seat.session, &st);
  EXPECT_EQ(st.admitted, seat.published) << who;
  EXPECT_EQ(st.desync, 0u) << who;
  EXPECT_EQ(tnet_session_input_desync(seat.session, nullptr, nullptr, nullptr), 0) << who;
}

TEST(SessionLockstep, LoopbackPairPublishesTheTableFor5000Ticks) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.start());
  pair.run(kPairTicks, 200000);
  expect_table_rows(pair.host, "host");
  expect_table_rows(pair.guest, "guest");
  EXPECT_EQ(pair.host.row_digest, pair.guest.row_digest);
}

// The simulator on both sides. Returns the pair's delivery trace; `banner`
// gets what the run printed.
struct SimulatedRun {
  uint32_t trace = 0;
  uint32_t host_digest = 0;
  uint32_t stall_episodes[2] = {0, 0};
  std::string printed;
  bool ok = false;
};

SimulatedRun run_simulated(uint32_t seed, uint32_t ticks) {
  SimulatedRun out;
  LoopbackPair pair;
  if (!pair.start()) return out;
  ::testing::internal::CaptureStderr();
  tnet_transport_attach_sim(&pair.host.session->transport, tnet_link_sim_create(40, 20, 10, seed));
  tnet_transport_attach_sim(&pair.guest.session->transport, tnet_link_sim_create(40, 20, 10, seed));
  pair.run(ticks, 2000000);
  expect_table_rows(pair.host, "host", ticks);
  expect_table_rows(pair.guest, "guest", ticks);
  EXPECT_EQ(pair.host.row_digest, pair.guest.row_digest);
  for (int i = 0; i < 2; ++i) {
    tnet_session_stats st;
    tnet_session_get_stats(i ? pair.guest.session : pair.host.session, &st);
    out.stall_episodes[i] = st.stall_episodes;
  }
  tnet_session_destroy(pair.host.session);
  pair.host.session = nullptr;
  tnet_session_destroy(pair.guest.session);
  pair.guest.session = nullptr;
  out.printed = ::testing::internal::GetCapturedStderr();
  out.trace = pair.trace;
  out.host_digest = pair.host.row_digest;
  out.ok = true;
  return out;
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SessionLockstep, ThroughTheLinkSimulatorOnBothSides) {
  const SimulatedRun a = run_simulated(7, kPairTicks);
  ASSERT_TRUE(a.ok);
  // The loss and the delay cost stalls, and they are counted.
  EXPECT_GT(a.stall_episodes[0], 0u);
  EXPECT_GT(a.stall_episodes[1], 0u);
  // The banner when each side's simulator engaged, then its reports.
  EXPECT_EQ(count_of(a.printed,
                     "tnet: *** LINK SIMULATOR ENGAGED *** +40ms recv delay, +/-20ms jitter, 10% loss (this side only; "
                     "peer adds its own). held=0 dropped=0 overflow=0 queue=0/256\n"),
            2)
      << a.printed;
  EXPECT_GE(count_of(a.printed, "tnet: *** LINK SIMULATOR ENGAGED ***"), 4) << a.printed;
  EXPECT_EQ(count_of(a.printed, "tnet: link simulator released \xE2\x80\x94 held="), 2) << a.printed;
}

// The same seeds give the same delivery order; another seed another one,
// with the same rows.
TEST(SessionLockstep, TheSameSeedsGiveTheSameDeliveryOrder) {
  const uint32_t ticks = 1000;
  const SimulatedRun a = run_simulated(7, ticks);
  const SimulatedRun b = run_simulated(7, ticks);
  const SimulatedRun c = run_simulated(8, ticks);
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_EQ(a.stall_episodes[0], b.stall_episodes[0]);
  EXPECT_EQ(a.stall_episodes[1], b.stall_episodes[1]);
  EXPECT_EQ(a.printed, b.printed);
  EXPECT_NE(a.trace, c.trace);
  EXPECT_EQ(a.host_digest, c.host_digest);
}

// A desync at tick 100: the guest's frame for tick 100 is changed in the
// host's ring right after it arrived (as a corrupted link would), so the two
// rows of tick 100 differ. The pair plays in step on loopback to tick 50,
// then gets 40 ms of delay each way, so both sides confirm tick 100 before
// the other's confirmation arrives; then both stop there with code 4 and
// report tick 100 with the two hashes crossed over. (A side that holds the
// other's differing confirmation before it confirms records the desync
// without sending its own, so only one side could tell.)
TEST(SessionLockstep, DifferentRowsAtTick100GiveCode4OnBothSides) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.start());
  ::testing::internal::CaptureStderr();
  bool changed = false;
  bool delayed = false;
  int after = 0;  // rounds since both reached tick 100: long enough for every confirmation to cross
  for (int i = 0; i < 20000 && after < 300; ++i) {
    for (LockstepSeat *seat : {&pair.host, &pair.guest}) {
      tnet_session_pump(seat->session);
      tnet_input_frame *f = &pair.host.session->seat_rings[1].slot[100 & 127];
      if (!changed && f->valid && f->tick == 100) {
        f->payload[0] ^= 0xFF;
        changed = true;
      }
      const uint32_t sim = tnet_session_sim_tick(seat->session);
      if (tnet_session_try_admit(seat->session, sim)) tnet_session_advance(seat->session);
    }
    if (pair.host.published >= 100 && pair.guest.published >= 100) ++after;
    if (!delayed && pair.host.published >= 50 && pair.guest.published >= 50) {
      tnet_transport_attach_sim(&pair.host.session->transport, tnet_link_sim_create(40, 0, 0, 1));
      tnet_transport_attach_sim(&pair.guest.session->transport, tnet_link_sim_create(40, 0, 0, 1));
      delayed = true;
    }
    pair.clock.advance(1);
  }
  ASSERT_TRUE(changed);
  EXPECT_EQ(pair.host.published, 100u);
  EXPECT_EQ(pair.guest.published, 100u);
  EXPECT_EQ(pair.host.mismatches + pair.guest.mismatches, 0u);
  uint32_t tick[2], local[2], remote[2];
  for (int i = 0; i < 2; ++i) {
    tnet_session *s = i ? pair.guest.session : pair.host.session;
    EXPECT_EQ(tnet_session_try_admit(s, 100), 0);
    tnet_session_stats st;
    tnet_session_get_stats(s, &st);
    EXPECT_EQ(st.admit_code, 4u) << i;
    EXPECT_STREQ(tnet_admit_stall_name(st.admit_code), "desync");
    ASSERT_EQ(tnet_session_input_desync(s, &tick[i], &local[i], &remote[i]), 1) << i;
    EXPECT_EQ(tick[i], 100u) << i;
  }
  EXPECT_NE(local[0], local[1]);
  EXPECT_EQ(local[0], remote[1]);
  EXPECT_EQ(local[1], remote[0]);
  EXPECT_EQ(pair.host.published, 100u);
  EXPECT_EQ(pair.guest.published, 100u);
  ::testing::internal::GetCapturedStderr();
}

// ---- Two network namespaces -------------------------------------------------

std::string lockstep_read(const std::string &path) {
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

TEST(SessionLockstep, BetweenTwoNamespacesWithTenPercentDropped) {
  kelvantor::test::NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string a = lab.add_namespace("ls-a");
  const std::string b = lab.add_namespace("ls-b");
  ASSERT_TRUE(lab.add_veth(a, "v0", b, "v0")) << lab.error();
  ASSERT_TRUE(lab.add_address(a, "v0", "10.77.5.1/24")) << lab.error();
  ASSERT_TRUE(lab.add_address(b, "v0", "10.77.5.2/24")) << lab.error();

  // The host's socket is made inside namespace a; it keeps working from this
  // thread afterwards. The library's real clock runs here: the peer program
  // has its own.
  LockstepSeat host;
  host.digest_limit = kPairTicks;
  ASSERT_TRUE(host.create(2, 0, 4, 3, kPairSession, nullptr));
  int started = -1;
  ASSERT_TRUE(lab.run_inside(a, [&] { started = tnet_session_start_lan(host.session, "10.77.5.1:0", nullptr); }));
  ASSERT_EQ(started, 0);
  const uint16_t port = rb_script::bound_port(host.session->transport.socket);
  ASSERT_NE(port, 0);
  // Each rule drops what arrives in its namespace: one in each drops both ways.
  ASSERT_TRUE(lab.drop_udp_random(a, port, 10)) << lab.error();
  ASSERT_TRUE(lab.drop_udp_random(b, port, 10)) << lab.error();

  const std::string out_path = kelvantor::test::temp_path("lockstep_peer_" + std::to_string(::getpid()) + ".txt");
  const std::string err_path = out_path + ".err";
  kelvantor::test::SpawnPlan plan;
  plan.argv = kelvantor::test::NetnsLab::exec_argv(
      b, {RB_LOCKSTEP_PEER_PROGRAM, "--bind", "10.77.5.2:0", "--peer", "10.77.5.1:" + std::to_string(port), "--seat",
          "1", "--delay", "4", "--redundancy", "3", "--session", std::to_string(kPairSession), "--ticks",
          std::to_string(kPairTicks), "--out", out_path, "--max-pumps", "3000000"});
  plan.env = kelvantor::test::test_environment();
  plan.err.path = err_path;
  const pid_t pid = kelvantor::test::spawn_child(plan);
  ASSERT_GT(pid, 0);

  // Pumped until the peer has ended; each round waits on the socket for at
  // most 5 ms. After its own 5,000 ticks the host plays on, so that the
  // peer gets what it still lacks, and says BYE now and then; the peer ends
  // once it has its 5,000 and heard BYE.
  int status = -1;
  for (int round = 0; round < 400000 && status < 0; ++round) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (host.step(0xFFFFFFFFu)) continue;
    if (host.published >= kPairTicks && round % 50 == 0) tnet_session_send_bye(host.session);
    tnet_session_wait_recv(host.session, 5);
  }
  if (status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  const std::string peer_line = lockstep_read(out_path);
  const std::string peer_err = lockstep_read(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  EXPECT_EQ(status, 0) << peer_err;
  expect_table_rows(host, "host", kPairTicks, false);
  unsigned rows = 0, mismatches = 1, first_bad = 0, digest = 0, desync = 1;
  ASSERT_EQ(std::sscanf(peer_line.c_str(), "rows %u mismatches %u first_bad %u digest %x desync %u", &rows,
                        &mismatches, &first_bad, &digest, &desync),
            5)
      << peer_line << peer_err;
  EXPECT_GE(rows, kPairTicks);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(desync, 0u);
  EXPECT_EQ(digest, host.row_digest) << "the first 5,000 rows differ";
}

}  // namespace
