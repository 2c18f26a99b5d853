// Two machines playing one match across a real link: each seat runs inside
// its own network namespace, the two joined by a veth pair, and nftables in
// each namespace drops a share of the match's datagrams arriving there at
// random, so both directions lose some.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/netns.h"
#include "tests/netplay/np_pair/np_pair_fixture.h"

namespace {

using kelvantor::test::NetnsLab;
namespace np_ns_kit = kelvantor::test::np_pair;

constexpr const char *kNsAddress[2] = {"10.77.61.1", "10.77.61.2"};
constexpr int kNsPort[2] = {47611, 47612};
constexpr int kDropPercent = 5;
// The table each namespace gets: its input chain counts every datagram to
// the seat's port, then drops the share at random and counts those.
constexpr const char *kDropTable = "kvnpdrop";

// Datagrams of the match that reached a namespace's input hook, and those
// the random rule dropped.
struct DropCount {
  long seen = -1;
  long dropped = -1;
};

class NpPairNetns : public np_ns_kit::NpPairFixture {
 protected:
  void SetUp() override {
    NpPairFixture::SetUp();
    if (HasFatalFailure()) return;
    lab_ = std::make_unique<NetnsLab>();
    ASSERT_TRUE(lab_->ok()) << lab_->error();
    for (int s = 0; s < 2; ++s) {
      ns_[s] = lab_->add_namespace(s == 0 ? "np-a" : "np-b");
      ASSERT_FALSE(ns_[s].empty()) << lab_->error();
    }
    ASSERT_TRUE(lab_->add_veth(ns_[0], "v0", ns_[1], "v0")) << lab_->error();
    for (int s = 0; s < 2; ++s)
      ASSERT_TRUE(lab_->add_address(ns_[s], "v0", std::string(kNsAddress[s]) + "/24")) << lab_->error();
  }

  void TearDown() override {
    // The tables go first, then the namespaces (and the veth with them),
    // whatever the row left behind.
    if (lab_) {
      for (const std::string &ns : ns_)
        if (!ns.empty())
          (void)NetnsLab::run_status(NetnsLab::exec_argv(ns, {"nft", "delete", "table", "inet", kDropTable}));
      lab_.reset();
    }
    NpPairFixture::TearDown();
  }

  bool nft(const std::string &ns, std::vector<std::string> args) {
    args.insert(args.begin(), "nft");
    return lab_->run(NetnsLab::exec_argv(ns, args));
  }

  // Counts, then drops `percent` % of, the UDP datagrams arriving in `ns`
  // for `port`.
  bool drop_share(const std::string &ns, int port, int percent) {
    const std::string p = std::to_string(port);
    return nft(ns, {"add", "table", "inet", kDropTable}) &&
           nft(ns, {"add", "chain", "inet", kDropTable, "input", "{", "type", "filter", "hook", "input", "priority",
                    "0", ";", "policy", "accept", ";", "}"}) &&
           nft(ns, {"add", "rule", "inet", kDropTable, "input", "udp", "dport", p, "counter"}) &&
           nft(ns, {"add", "rule", "inet", kDropTable, "input", "udp", "dport", p, "numgen", "random", "mod", "100",
                    "<", std::to_string(percent), "counter", "drop"});
  }

  // The two counters of drop_share's rules, in rule order.
  DropCount counted(const std::string &ns) {
    std::string out;
    DropCount c;
    if (NetnsLab::run_status(NetnsLab::exec_argv(ns, {"nft", "list", "chain", "inet", kDropTable, "input"}), &out) != 0)
      return c;
    std::vector<long> n;
    static const std::string kCounter = "counter packets ";
    for (size_t at = out.find(kCounter); at != std::string::npos; at = out.find(kCounter, at + 1))
      n.push_back(std::strtol(out.c_str() + at + kCounter.size(), nullptr, 10));
    if (n.size() == 2) c = DropCount{n[0], n[1]};
    return c;
  }

  std::unique_ptr<NetnsLab> lab_;
  std::string ns_[2];
};

TEST_F(NpPairNetns, TwoNamespacesDroppingFivePercentStillPlayEqual) {
  std::array<np_ns_kit::Seat, 2> seats{np_ns_kit::seat(61), np_ns_kit::seat(62)};
  for (int s = 0; s < 2; ++s) {
    ASSERT_TRUE(drop_share(ns_[s], kNsPort[s], kDropPercent)) << lab_->error();
    seats[s].args = {"--net-delay", "6"};
    seats[s].host = kNsAddress[s];
    seats[s].port = kNsPort[s];
    seats[s].prefix = {"ip", "netns", "exec", ns_[s]};
  }
  const auto r = play(seats, 600);
  NP_PAIR_NEEDS_SESSION(r);
  for (int s = 0; s < 2; ++s) {
    np_ns_kit::expect_clean_end(r[s], s);
    // Each seat bound its namespace's address (which exists nowhere else).
    const std::string bind = "bind=" + std::string(kNsAddress[s]) + ":" + std::to_string(kNsPort[s]);
    EXPECT_NE(r[s].log.find("psx_netplay: started transport=lan slot=" + std::to_string(s)), std::string::npos)
        << r[s].log;
    EXPECT_NE(r[s].log.find(bind), std::string::npos) << r[s].log;
  }
  ASSERT_TRUE(r[0].records_ok && r[1].records_ok);
  const kelvantor::test::NpCompareResult c = kelvantor::test::np_probe_compare(r[0].records, r[1].records, 600);
  EXPECT_TRUE(c.equal) << c.message;
  const auto mark_0 = np_ns_kit::marks(r[0].log);
  EXPECT_FALSE(mark_0.empty()) << r[0].log;
  EXPECT_EQ(mark_0, np_ns_kit::marks(r[1].log));
  // The rules really dropped datagrams of the match on both sides, about
  // their share: thousands cross each way, so 2..9 % is many standard
  // deviations wide around 5 %.
  for (int s = 0; s < 2; ++s) {
    const DropCount d = counted(ns_[s]);
    EXPECT_GT(d.seen, 1000) << ns_[s];
    EXPECT_GT(d.dropped, 0) << ns_[s];
    EXPECT_GE(d.dropped * 100, d.seen * 2) << ns_[s] << ": " << d.dropped << " of " << d.seen;
    EXPECT_LE(d.dropped * 100, d.seen * 9) << ns_[s] << ": " << d.dropped << " of " << d.seen;
  }
}

}  // namespace
