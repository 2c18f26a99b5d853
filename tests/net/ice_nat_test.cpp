// Game sessions over ICE between two homes behind masquerading routers, in
// network namespaces:
//
//   home-a 10.0.1.2 -- router-a (10.0.1.1 | 198.51.100.2) --+
//                                                           pub 198.51.100.1, 203.0.113.1 (coturn)
//   home-b 10.0.2.2 -- router-b (10.0.2.1 | 203.0.113.2) --+
//
// Each home runs rb_lockstep_peer over ICE (seat 0 controlling in home-a,
// seat 1 in home-b); the test carries their ICE signals between them as the
// lobby would, one line each over their standard output and input, and
// ends both once each has admitted 1,000 lockstep ticks. Rows: STUN alone
// (a path through the NATs), forced relay on both sides, and STUN with TURN
// while pub drops every UDP datagram between the routers (coturn's own
// traffic is not forwarded and passes), where the stall fallback moves both
// sides onto the relay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/coturn_server.h"
#include "support/ice_relay.h"
#include "support/ice_signal_line.h"
#include "support/netns.h"
#include "support/trace_text.h"

namespace {

using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using kelvantor::test::NetnsLab;

constexpr const char kPubA[] = "198.51.100.1";
constexpr const char kRouterA[] = "198.51.100.2";
constexpr const char kPubB[] = "203.0.113.1";
constexpr const char kRouterB[] = "203.0.113.2";
constexpr int kNatTicks = 1000;

const char kStallLine[] = "tnet_ice: TURN fallback after host/STUN stall (2000ms)";
const char kAutoRestartLine[] = "tnet_ice: auto TURN fallback \xE2\x80\x94 restarting ICE with force_relay";
const char kPeerRestartLine[] = "tnet_ice: peer ICE restart \xE2\x80\x94 adopting force_relay";

struct NatRow {
  const char *name;
  bool stun;
  bool turn;
  bool force_relay;
  bool drop_between_routers;  // with TNET_ICE_RELAY_FALLBACK_MS=2000
  std::vector<std::string> paths;  // what each side may end on
};

// What one run gave: per side, the exit status, standard error and the
// signals it sent (as the peer received them).
struct NatRun {
  int status[2] = {-1, -1};
  bool done[2] = {false, false};
  std::string err[2];
  std::vector<tnet_ice_signal> sent[2];
  int bad_lines = 0;
};

// The path named in "rb_lockstep_peer: done rows <n> path <path>".
std::string nat_done_path(const std::string &err) {
  const std::string key = "rb_lockstep_peer: done rows ";
  const size_t at = err.find(key);
  if (at == std::string::npos) return "";
  const size_t p = err.find(" path ", at);
  const size_t end = err.find('\n', p);
  return p == std::string::npos ? "" : err.substr(p + 6, end == std::string::npos ? end : end - p - 6);
}

// The final line's fields after "rows ".
std::string nat_final_line(const std::string &err) {
  const size_t at = err.rfind("\nrows ");
  if (at == std::string::npos) return "";
  return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

// The word after " <key> " in `line`.
std::string nat_field(const std::string &line, const std::string &key) {
  const size_t at = line.find(" " + key + " ");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

void PrintTo(const NatRow &row, std::ostream *os) { *os << row.name; }

class IceNatTest : public ::testing::TestWithParam<NatRow> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    pub_ = lab_.add_namespace("pub");
    router_[0] = lab_.add_namespace("ra");
    router_[1] = lab_.add_namespace("rb");
    home_[0] = lab_.add_namespace("ha");
    home_[1] = lab_.add_namespace("hb");
    const char *router_out[2] = {kRouterA, kRouterB};
    const char *pub_side[2] = {kPubA, kPubB};
    const char *pub_if[2] = {"va", "vb"};
    for (int i = 0; i < 2; ++i) {
      const std::string net = "10.0." + std::to_string(i + 1) + ".";
      ASSERT_TRUE(lab_.add_veth(pub_, pub_if[i], router_[i], "wan") &&
                  lab_.add_address(pub_, pub_if[i], std::string(pub_side[i]) + "/24") &&
                  lab_.add_address(router_[i], "wan", std::string(router_out[i]) + "/24") &&
                  lab_.add_route(router_[i], "default", pub_side[i], "wan") &&
                  lab_.add_veth(router_[i], "lan", home_[i], "v0") &&
                  lab_.add_address(router_[i], "lan", net + "1/24") && lab_.add_address(home_[i], "v0", net + "2/24") &&
                  lab_.add_route(home_[i], "default", net + "1", "v0") && lab_.masquerade(router_[i], "wan"))
          << lab_.error();
    }
    ASSERT_TRUE(lab_.enable_forwarding(pub_)) << lab_.error();
    kelvantor::test::CoturnOptions turn;
    turn.listen_ip = kPubA;
    turn.allow_loopback_peers = false;
    turn.wrap = NetnsLab::exec_argv(pub_, {});
    turn_ = std::make_unique<kelvantor::test::CoturnServer>(turn);
    ASSERT_TRUE(turn_->ok()) << turn_->error();
  }

  // Drops (and counts) forwarded UDP between the two routers in pub.
  bool drop_between_routers() {
    auto nft = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "nft");
      return lab_.run(NetnsLab::exec_argv(pub_, args));
    };
    if (!nft({"add", "table", "inet", "kvcut"}) ||
        !nft({"add", "chain", "inet", "kvcut", "forward", "{", "type", "filter", "hook", "forward", "priority", "0",
              ";", "policy", "accept", ";", "}"}))
      return false;
    for (const auto &[from, to] : {std::pair{kRouterA, kRouterB}, std::pair{kRouterB, kRouterA}}) {
      if (!nft({"add", "rule", "inet", "kvcut", "forward", "ip", "saddr", from, "ip", "daddr", to, "meta", "l4proto",
                "udp", "counter", "drop"}))
        return false;
    }
    return true;
  }

  // Packets dropped by the rules above.
  long dropped_between_routers() {
    std::string out;
    if (NetnsLab::run_status(NetnsLab::exec_argv(pub_, {"nft", "list", "chain", "inet", "kvcut", "forward"}), &out) !=
        0)
      return -1;
    long total = 0;
    for (size_t at = out.find("counter packets "); at != std::string::npos;
         at = out.find("counter packets ", at + 1))
      total += std::stol(out.substr(at + 16));
    return total;
  }

  // Runs the two peers of `row` until both admitted their ticks (or 60 s
  // passed, or one ended), then ends them.
  NatRun run_match(const NatRow &row) {
    NatRun run;
    const std::string turn_at = std::string(kPubA) + ":" + std::to_string(turn_->port());
    std::unique_ptr<ChildProcess> peer[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> argv = {RB_LOCKSTEP_PEER_PROGRAM, "--ice", i == 0 ? "controlling" : "controlled",
                                       "--ice-bind", "10.0." + std::to_string(i + 1) + ".2", "--seat",
                                       std::to_string(i), "--ticks", std::to_string(kNatTicks), "--force-relay",
                                       row.force_relay ? "1" : "0"};
      if (row.stun) argv.insert(argv.end(), {"--stun", turn_at});
      if (row.turn) argv.insert(argv.end(), {"--turn", turn_at, "--turn-user", turn_->user()});
      ChildOptions o;
      o.stdin_pipe = true;
      o.stdout_pipe = true;
      o.drop_env_prefixes = {"TNET_", "KV_TURN_"};
      o.set_env["KV_TURN_PASSWORD"] = turn_->password();
      if (row.drop_between_routers) o.set_env["TNET_ICE_RELAY_FALLBACK_MS"] = "2000";
      peer[i] = std::make_unique<ChildProcess>(NetnsLab::exec_argv(home_[i], argv), o);
      if (!peer[i]->started()) return run;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool open[2] = {true, true};
    while (std::chrono::steady_clock::now() < end && open[0] && open[1] && !(run.done[0] && run.done[1])) {
      for (int i = 0; i < 2; ++i) {
        open[i] = peer[i]->read_ready(5);
        std::vector<tnet_ice_signal> box;
        for (const std::string &line : peer[i]->take_out_lines()) {
          tnet_ice_signal sig;
          if (kelvantor::test::ice_signal_from_line(line, &sig))
            box.push_back(sig);
          else
            ++run.bad_lines;
        }
        kelvantor::test::ice_relay_signals(box, [&](const tnet_ice_signal &sig) {
          run.sent[i].push_back(sig);
          peer[1 - i]->send_line(kelvantor::test::ice_signal_to_line(sig));
        });
        run.done[i] = peer[i]->err().find("rb_lockstep_peer: done rows ") != std::string::npos;
      }
    }
    for (int i = 0; i < 2; ++i) peer[i]->send_line("end");
    for (int i = 0; i < 2; ++i) {
      run.status[i] = peer[i]->wait_exit(std::chrono::seconds(20));
      run.err[i] = peer[i]->err();
    }
    return run;
  }

  NetnsLab lab_;  // first: the programs below end before their namespaces go
  std::string pub_, router_[2], home_[2];
  std::unique_ptr<kelvantor::test::CoturnServer> turn_;
};

TEST_P(IceNatTest, LockstepOverIceBetweenTwoNats) {
  const NatRow &row = GetParam();
  if (row.drop_between_routers) {
    ASSERT_TRUE(drop_between_routers()) << lab_.error();
  }
  const NatRun run = run_match(row);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("seat " + std::to_string(i) + "\n" + run.err[i]);
    ASSERT_TRUE(run.done[i]);
    EXPECT_EQ(run.status[i], 0);
    const std::string path = nat_done_path(run.err[i]);
    bool expected_path = false;
    for (const std::string &p : row.paths) expected_path = expected_path || p == path;
    EXPECT_TRUE(expected_path) << "path " << path;
    unsigned rows = 0, mismatches = 1, first_bad = 0, digest = 0, desync = 1;
    const std::string last = nat_final_line(run.err[i]);
    ASSERT_EQ(std::sscanf(last.c_str(), "rows %u mismatches %u first_bad %u digest %x desync %u", &rows, &mismatches,
                          &first_bad, &digest, &desync),
              5)
        << last;
    EXPECT_GE(rows, static_cast<unsigned>(kNatTicks));
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(desync, 0u);
  }
  EXPECT_EQ(run.bad_lines, 0);
  // The first 1,000 rows agree.
  EXPECT_EQ(nat_field(nat_final_line(run.err[0]), "digest"), nat_field(nat_final_line(run.err[1]), "digest"));

  if (row.force_relay) {
    // No signal of either side names anything but a relay candidate.
    int relay_lines = 0;
    for (const auto &side : run.sent) {
      for (const tnet_ice_signal &sig : side) {
        if (sig.type != TNET_ICE_SIG_REMOTE_DESC && sig.type != TNET_ICE_SIG_REMOTE_CAND) continue;
        const std::string text = sig.text;
        size_t start = 0;
        while (start < text.size()) {
          size_t nl = text.find_first_of("\r\n", start);
          if (nl == std::string::npos) nl = text.size();
          const std::string line = text.substr(start, nl - start);
          start = nl + 1;
          if (line.find("candidate:") == std::string::npos) continue;
          EXPECT_NE(line.find(" typ relay"), std::string::npos) << line;
          ++relay_lines;
        }
      }
    }
    EXPECT_GT(relay_lines, 0) << "each side signals its relay candidate";
  }
  if (row.drop_between_routers) {
    EXPECT_GT(dropped_between_routers(), 0) << "the direct path was tried and cut";
    int stall_lines = 0;
    for (int i = 0; i < 2; ++i) {
      // Each side restarts into forced relay exactly once: on its own stall,
      // or on the peer's new description when the peer's stall came first.
      const size_t own = kelvantor::test::occurrences_of(run.err[i], kAutoRestartLine);
      const size_t adopted = kelvantor::test::occurrences_of(run.err[i], kPeerRestartLine);
      EXPECT_EQ(own + adopted, 1u) << "seat " << i << "\n" << run.err[i];
      EXPECT_EQ(kelvantor::test::occurrences_of(run.err[i], kStallLine), own) << "seat " << i;
      stall_lines += static_cast<int>(own);
    }
    EXPECT_GE(stall_lines, 1);
  }
}

// The line form the test and the peer programs carry signals in: texts with
// line breaks and backslashes come back whole; anything but the exact form
// is refused and leaves the record alone.
TEST(IceSignalLine, RoundTripsAndRefusals) {
  tnet_ice_signal sig{};
  sig.type = TNET_ICE_SIG_LOCAL_DESC;
  sig.flag = 7;
  sig.seat = 255;
  std::snprintf(sig.text, sizeof sig.text, "a=ice-ufrag:x\r\na=candidate:1 1 UDP 1 10.0.1.2 5 typ host\n\\end");
  const std::string line = kelvantor::test::ice_signal_to_line(sig);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  tnet_ice_signal back{};
  ASSERT_TRUE(kelvantor::test::ice_signal_from_line(line, &back));
  EXPECT_EQ(back.type, sig.type);
  EXPECT_EQ(back.flag, 7);
  EXPECT_EQ(back.seat, 255);
  EXPECT_STREQ(back.text, sig.text);

  const std::string full(TNET_SESSION_ICE_TEXT - 1, 'x');
  ASSERT_TRUE(kelvantor::test::ice_signal_from_line("sig 3 0 1 " + full, &back));
  EXPECT_EQ(std::string(back.text), full);
  const std::string refused[] = {
      "sig 3 0 1 " + full + "x",  // one character too many
      "sig 256 0 1 x",            // type out of range
      "sig 3 0 x",                // a field missing
      "sig 3  0 1 x",             // an empty field
      "sig -3 0 1 x",             // not a number
      "sig 3 0 1 a\\qb",        // unknown escape
      "sig 3 0 1 tail\\",       // escape cut off
      "sgn 3 0 1 x",
  };
  for (const std::string &r : refused) {
    tnet_ice_signal keep{};
    keep.type = 99;
    EXPECT_FALSE(kelvantor::test::ice_signal_from_line(r, &keep)) << r;
    EXPECT_EQ(keep.type, 99u) << r;
  }
}

const NatRow kNatRows[] = {
    {"StunOnly", true, false, false, false, {"srflx", "prflx"}},
    {"ForcedRelay", false, true, true, false, {"relay"}},
    {"StallFallsBackToTheRelay", true, true, false, true, {"relay"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, IceNatTest, ::testing::ValuesIn(kNatRows),
                         [](const ::testing::TestParamInfo<NatRow> &info) { return std::string(info.param.name); });

}  // namespace
