// The namespace harness itself (support/netns.h): what it makes is removed
// again, dead runs are swept, the resolver files answer known names and
// refuse unknown ones, and the random drop rule drops what it names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "net/os.h"
#include "support/netns.h"

namespace {

using kelvantor::test::NetnsLab;
namespace fs = std::filesystem;

bool netns_exists(const std::string &ns) { return fs::exists(fs::path("/run/netns") / ns); }

TEST(NetnsHarness, RemovesWhatItMade) {
  std::string ns;
  {
    NetnsLab lab;
    ASSERT_TRUE(lab.ok()) << lab.error();
    EXPECT_EQ(lab.prefix(), "kv" + std::to_string(getpid()) + "-");
    ns = lab.add_namespace("gone");
    ASSERT_EQ(ns, lab.prefix() + "gone") << lab.error();
    ASSERT_TRUE(lab.write_resolver(ns, {})) << lab.error();
    EXPECT_TRUE(netns_exists(ns));
    EXPECT_TRUE(fs::exists(fs::path("/etc/netns") / ns / "resolv.conf"));
    // A failed call is reported with the command and its message.
    EXPECT_FALSE(lab.add_address(ns, "nosuchif0", "10.77.0.1/24"));
    EXPECT_NE(lab.error().find("ip -n " + ns + " addr add 10.77.0.1/24 dev nosuchif0"), std::string::npos)
        << lab.error();
  }
  EXPECT_FALSE(netns_exists(ns));
  EXPECT_FALSE(fs::exists(fs::path("/etc/netns") / ns));
}

TEST(NetnsHarness, SweepsDeadRunsOnly) {
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string live = lab.add_namespace("live");
  ASSERT_FALSE(live.empty()) << lab.error();
  // A pid that has ended: a child that exits at once, reaped.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = "kv" + std::to_string(child) + "-left";
  ASSERT_TRUE(lab.run({"ip", "netns", "add", dead})) << lab.error();
  std::error_code ec;
  fs::create_directories(fs::path("/etc/netns") / dead, ec);
  ASSERT_FALSE(ec);
  // Another lab of a parallel test may sweep the dead run first, so what
  // counts is that it is gone and the live one stays, not who removed it.
  kelvantor::test::netns_sweep_dead_runs();
  EXPECT_FALSE(netns_exists(dead));
  EXPECT_FALSE(fs::exists(fs::path("/etc/netns") / dead));
  EXPECT_TRUE(netns_exists(live));
  lab.run({"ip", "netns", "del", dead});  // in case the sweep missed it
}

TEST(NetnsHarness, ResolverAnswersKnownNamesAndRefusesOthers) {
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string ns = lab.add_namespace("dns");
  ASSERT_FALSE(ns.empty()) << lab.error();
  ASSERT_TRUE(lab.write_resolver(ns, {"10.77.0.2 peer.test"})) << lab.error();
  std::string out;
  ASSERT_TRUE(lab.run(NetnsLab::exec_argv(ns, {"getent", "hosts", "peer.test"}), &out)) << lab.error();
  EXPECT_EQ(out.rfind("10.77.0.2", 0), 0u) << out;
  // getent's status 2: the name is not known (1 would be a usage error).
  EXPECT_EQ(NetnsLab::run_status(NetnsLab::exec_argv(ns, {"getent", "hosts", "unknown.invalid"})), 2);
  EXPECT_TRUE(lab.ok()) << "run_status leaves the lab's error alone";
}

// Two namespaces on a veth; the receiving one drops a share of the UDP for
// one port. Each batch ends with a marker datagram to a port the rule does
// not name: the veth keeps order, so once the marker is there every datagram
// of the batch has been delivered or dropped.
struct NetnsDropPair {
  tnet_socket send = -1, recv_port = -1, recv_marker = -1;
  sockaddr_in to_port{}, to_marker{};
  ~NetnsDropPair() {
    tnet_os_socket_destroy(&send);
    tnet_os_socket_destroy(&recv_port);
    tnet_os_socket_destroy(&recv_marker);
  }
  // Sends `count` datagrams from `from` to `to`, then the marker; the number
  // `rx` received, or -1 when the marker did not come.
  int batch_via(tnet_socket from, const sockaddr_in &to, tnet_socket rx, int count) {
    for (int i = 0; i < count; ++i)
      if (tnet_os_sendto(from, "dgram", 5, &to) != 5) return -1;
    if (tnet_os_sendto(send, "mark", 4, &to_marker) != 4) return -1;
    if (tnet_os_poll_recv(recv_marker, 10000) != 1) return -1;
    char buf[16];
    if (tnet_os_recvfrom(recv_marker, buf, sizeof buf, nullptr, nullptr) != 4) return -1;
    int got = 0, wb = 0;
    while (tnet_os_recvfrom(rx, buf, sizeof buf, nullptr, &wb) == 5) ++got;
    return wb == 1 ? got : -1;
  }
  int batch(int count) { return batch_via(send, to_port, recv_port, count); }
};

tnet_socket netns_bound_socket(const char *addr, uint16_t port) {
  tnet_socket s = tnet_os_socket_create_dgram();
  sockaddr_in a{};
  if (s < 0 || tnet_os_resolve_sockaddr(addr, port, &a) != 0 || tnet_os_bind(s, &a) != 0 ||
      tnet_os_set_nonblocking(s) != 0)
    tnet_os_socket_destroy(&s);
  return s;
}

// Namespaces "dropa" (10.77.0.1) and "dropb" (10.77.0.2) on a veth, and the
// pair's sockets on their sides: the sender in a, the port 7777 and the
// marker 7778 in b.
class NetnsDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    a_ = lab_.add_namespace("dropa");
    b_ = lab_.add_namespace("dropb");
    ASSERT_TRUE(lab_.add_veth(a_, "v0", b_, "v0") && lab_.add_address(a_, "v0", "10.77.0.1/24") &&
                lab_.add_address(b_, "v0", "10.77.0.2/24"))
        << lab_.error();
    ASSERT_TRUE(lab_.run_inside(a_, [&] { pair_.send = netns_bound_socket("10.77.0.1", 0); }));
    ASSERT_TRUE(lab_.run_inside(b_, [&] {
      pair_.recv_port = netns_bound_socket("10.77.0.2", 7777);
      pair_.recv_marker = netns_bound_socket("10.77.0.2", 7778);
    }));
    ASSERT_TRUE(pair_.send >= 0 && pair_.recv_port >= 0 && pair_.recv_marker >= 0);
    ASSERT_EQ(tnet_os_setsockopt_recvbuf(pair_.recv_port, 1 << 20), 0);
    ASSERT_EQ(tnet_os_resolve_sockaddr("10.77.0.2", 7777, &pair_.to_port), 0);
    ASSERT_EQ(tnet_os_resolve_sockaddr("10.77.0.2", 7778, &pair_.to_marker), 0);
  }
  NetnsLab lab_;
  std::string a_, b_;
  NetnsDropPair pair_;
};

TEST_F(NetnsDrop, RuleNamesDatagramsToAndFromItsPort) {
  EXPECT_EQ(pair_.batch(50), 50) << "no rule yet";
  ASSERT_TRUE(lab_.drop_udp_random(b_, 7777, 100)) << lab_.error();
  EXPECT_EQ(pair_.batch(50), 0) << "everything to the port dropped, the marker passes";
  tnet_socket from_port = -1, other = -1;
  ASSERT_TRUE(lab_.run_inside(a_, [&] { from_port = netns_bound_socket("10.77.0.1", 7777); }));
  ASSERT_TRUE(lab_.run_inside(b_, [&] { other = netns_bound_socket("10.77.0.2", 7779); }));
  sockaddr_in to_other{};
  ASSERT_EQ(tnet_os_resolve_sockaddr("10.77.0.2", 7779, &to_other), 0);
  EXPECT_EQ(pair_.batch_via(pair_.send, to_other, other, 20), 20) << "another port, another source: passes";
  EXPECT_EQ(pair_.batch_via(from_port, to_other, other, 20), 0) << "from the port: dropped";
  tnet_os_socket_destroy(&from_port);
  tnet_os_socket_destroy(&other);
}

TEST_F(NetnsDrop, RandomRuleDropsItsShare) {
  ASSERT_TRUE(lab_.drop_udp_random(b_, 7777, 10)) << lab_.error();
  int got = 0;
  for (int i = 0; i < 20; ++i) {
    const int n = pair_.batch(100);
    ASSERT_GE(n, 0);
    got += n;
  }
  // 2000 draws at 10 %: the mean is 1800 and one standard deviation 13.4;
  // the bounds are more than eight of them away.
  EXPECT_GT(got, 1690);
  EXPECT_LT(got, 1910);
}

}  // namespace
