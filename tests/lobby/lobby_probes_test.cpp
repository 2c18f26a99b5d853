// The round-trip probes in this process, on loopback with the library clock
// driven by hand: the guest's direct probe to the host (the largest round
// trip kept, each one reported to the room as a type-102 signal) and the
// list probe (the first answer counts, silence ends the measurement after
// 1500 ms, and only unicast IPv4 endpoints are pinged), and the order in
// which a listed room's endpoints are pinged, between network namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lobby/psx_lobby_wire.h"
#include "net/os.h"
#include "support/netns.h"
#include "tests/lobby/lobby_record_support.h"
#include "tests/net/reach_support.h"

namespace {

using lobby_record_test::LobbyRecordTest;


// A UDP socket on loopback standing in for a host's endpoint.
struct PtHost {
  int fd = kelvantor::test::reach_udp();
  std::string endpoint = "127.0.0.1:" + std::to_string(kelvantor::test::reach_port_of(fd));
  ~PtHost() {
    if (fd >= 0) ::close(fd);
  }
  // Waits (bounded) for one PING and answers it with its PONG unless
  // `silent`; the PING's stamp text, empty when none came.
  std::string answer(bool silent = false) {
    std::string text;
    sockaddr_in from{};
    if (!kelvantor::test::reach_recv(fd, &text, 10000, &from)) return "";
    const std::string head = "TNETDJ1\nPING\n";
    if (text.compare(0, head.size(), head) != 0) return "";
    const std::string stamp = text.substr(head.size(), text.find('\n', head.size()) - head.size());
    if (!silent) kelvantor::test::reach_send(fd, "TNETDJ1\nPONG\n" + stamp + "\n", from);
    return stamp;
  }
  // Whether any datagram is waiting (nothing is consumed).
  bool has_datagram() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

class LobbyProbes : public LobbyRecordTest {
 protected:
  kelvantor::test::ReachClock clock_{100000};  // the library clock, moved by hand
  void SetUp() override {
    LobbyRecordTest::SetUp();
    ASSERT_TRUE(conn_.ok());
    conn_.attach();
    g_lc.turn.requested = 1;  // the ICE probe waits for credentials and stays out of these rows
  }
  void TearDown() override {
    lobby_room_probes_close(0);
    lobby_list_rtt_close();
    lobby_lan_beacon_close_all();
    LobbyRecordTest::TearDown();
  }
  // The local player as the guest at slot 1 of a two-seat room hosted at
  // slot 0 by "p-h" whose endpoint is `host_endpoint`.
  void guest_room(const std::string &host_endpoint) {
    g_lc.in_lobby = 1;
    g_lc.is_host = 0;
    lobby_copy(g_lc.join.lobby_id, "r-1");
    lobby_copy(g_lc.host_player_id, "p-h");
    g_lc.join.max_slots = 2;
    g_lc.join.player_count = 2;
    lobby_copy(g_lc.join.host_endpoint, host_endpoint.c_str());
    lobby_copy(g_lc.join.peer, host_endpoint.c_str());
    g_lc.member_count = 2;
    g_lc.members[0] = PsxLobbyMember{};
    g_lc.members[0].slot = 0;
    lobby_copy(g_lc.members[0].player_id, "p-h");
    g_lc.members[1] = PsxLobbyMember{};
    g_lc.members[1].slot = 1;
    lobby_copy(g_lc.members[1].player_id, "p-local");
  }
  std::vector<std::string> rtt_signals() const {
    std::vector<std::string> out;
    for (int i = 0; i < g_lc.out_count; ++i) {
      const std::string t = g_lc.out_queue[i];
      const size_t at = t.find("\"type\":102,\"flag\":0,\"text\":\"");
      if (at != std::string::npos) out.push_back(t.substr(at + 28, t.find('"', at + 28) - at - 28));
    }
    return out;
  }
  // Pumps the side steps until `done` holds (bounded passes, each waiting
  // briefly for datagrams).
  static bool pump_until(const std::function<bool()> &done) {
    for (int i = 0; i < 2000; ++i) {
      lobby_side_pump();
      if (done()) return true;
      ::poll(nullptr, 0, 1);
    }
    return false;
  }

  lobby_record_test::QueuedConnection conn_;
};

TEST_F(LobbyProbes, TheGuestKeepsTheLargestRoundTripToTheHostAndReportsEachOne) {
  PtHost host;
  ASSERT_FALSE(host.endpoint.empty());
  guest_room(host.endpoint);
  const int measured[] = {40, 30, 55};
  const int kept[] = {40, 40, 55};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(measured[i]);
    clock_.advance(2500);  // the next ping is due
    lobby_side_pump();
    ASSERT_EQ(host.answer(), std::to_string(clock_.now()));
    clock_.advance(measured[i]);
    ASSERT_TRUE(pump_until([&] { return static_cast<int>(rtt_signals().size()) == i + 1; }));
    EXPECT_EQ(psx_lobby_member_latency_ms(0), kept[i]);
    EXPECT_EQ(rtt_signals().back(), std::to_string(measured[i]));
  }
  EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "the local seat measures nothing of its own";
  // No ping goes out before 2500 ms have passed since the last one.
  clock_.advance(2000);
  lobby_side_pump();
  EXPECT_FALSE(host.has_datagram());
  // A launch closes the probe: nothing more is pinged.
  g_lc.launch_pending = 1;
  clock_.advance(5000);
  lobby_side_pump();
  EXPECT_FALSE(host.has_datagram());
}

TEST_F(LobbyProbes, AListMeasurementTakesTheFirstAnswerOrEndsAfter1500Ms) {
  struct Case {
    const char *name;
    bool answers;
    int64_t wait_ms;  // clock advance before the answer is read
    int rtt;          // the room's round trip after the measurement
  };
  const Case cases[] = {{"answered after 12 ms", true, 12, 12}, {"silent", false, 1500, -1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    PtHost room_host;
    g_lc.lobby_count = 1;
    g_lc.lobbies[0] = PsxLobbyListEntry{};
    lobby_copy(g_lc.lobbies[0].lobby_id, "r-9");
    lobby_copy(g_lc.lobbies[0].host_endpoint, room_host.endpoint.c_str());
    g_lc.lobbies[0].rtt_ms = 77;
    lobby_list_rtt_start(1);  // every room afresh
    EXPECT_EQ(g_lc.lobbies[0].rtt_ms, -1);
    ASSERT_EQ(lobby_list_rtt_running(), 1);
    ASSERT_FALSE(room_host.answer(!k.answers).empty());
    clock_.advance(k.wait_ms);
    if (k.answers) {
      ASSERT_TRUE(pump_until([] { return lobby_list_rtt_running() == 0; }));
    } else {
      clock_.advance(-(1));
      lobby_side_pump();
      EXPECT_EQ(lobby_list_rtt_running(), 1) << "still within its 1500 ms";
      clock_.advance(1);
      lobby_side_pump();
      EXPECT_EQ(lobby_list_rtt_running(), 0);
    }
    EXPECT_EQ(g_lc.lobbies[0].rtt_ms, k.rtt);
    // A measurement of the rooms without a round trip passes over one that has it.
    if (k.answers) {
      lobby_list_rtt_start(0);
      EXPECT_EQ(lobby_list_rtt_running(), 0);
      EXPECT_FALSE(room_host.has_datagram());
    }
  }
}

TEST_F(LobbyProbes, OnlyUnicastIpv4EndpointsOfAListingArePinged) {
  PtHost room_host;
  const std::string port = room_host.endpoint.substr(room_host.endpoint.rfind(':'));
  const char *const refused[] = {"224.0.0.251", "239.255.255.250", "255.255.255.255", "0.0.0.0", "0.1.2.3",
                                 "localhost",   "127.0.0.1.5"};
  g_lc.lobby_count = 0;
  for (const char *host : refused) {
    PsxLobbyListEntry &room = g_lc.lobbies[g_lc.lobby_count++];
    room = PsxLobbyListEntry{};
    room.rtt_ms = -1;
    lobby_copy(room.host_endpoint, (std::string(host) + port).c_str());
  }
  lobby_list_rtt_start(1);
  EXPECT_EQ(lobby_list_rtt_running(), 0) << "nothing was pinged";
  // The same listing with one unicast room pings that room alone.
  PsxLobbyListEntry &ok = g_lc.lobbies[g_lc.lobby_count++];
  ok = PsxLobbyListEntry{};
  ok.rtt_ms = -1;
  lobby_copy(ok.host_endpoint, room_host.endpoint.c_str());
  lobby_list_rtt_start(1);
  EXPECT_EQ(lobby_list_rtt_running(), 1);
  EXPECT_FALSE(room_host.answer(true).empty());
  EXPECT_FALSE(room_host.has_datagram()) << "one ping only";
}

// A listed room seen from "cli" (192.168.1.30/24): its LAN endpoints
// 10.0.0.9 and 192.168.1.9 (listed in that order) and its public endpoint
// 203.0.113.9, each a namespace of its own; "lan" (192.168.1.9) routes to
// the other two. The room in the machine's own /24 network is pinged first,
// then the other LAN endpoint, then the public one: the order the pings
// leave cli's interface, as a packet socket there sees them, and each host
// receives its ping.
TEST_F(LobbyProbes, AListedRoomIsPingedOnItsOwnNetworkFirstThenTheOtherLanThenPublic) {
  kelvantor::test::NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string cli = lab.add_namespace("pcli"), lan = lab.add_namespace("plan"),
                    far = lab.add_namespace("pfar"), pub = lab.add_namespace("ppub");
  ASSERT_TRUE(lab.add_veth(cli, "v0", lan, "v0") && lab.add_address(cli, "v0", "192.168.1.30/24") &&
              lab.add_address(lan, "v0", "192.168.1.9/24") && lab.add_route(cli, "default", "192.168.1.9", "v0") &&
              lab.add_veth(lan, "v1", far, "v0") && lab.add_address(lan, "v1", "10.0.0.1/24") &&
              lab.add_address(far, "v0", "10.0.0.9/24") && lab.add_route(far, "default", "10.0.0.1", "v0") &&
              lab.add_veth(lan, "v2", pub, "v0") && lab.add_address(lan, "v2", "203.0.113.1/24") &&
              lab.add_address(pub, "v0", "203.0.113.9/24") && lab.add_route(pub, "default", "203.0.113.1", "v0") &&
              lab.enable_forwarding(lan))
      << lab.error();
  struct Host {
    std::string ns, addr;
    int fd = -1;
  };
  Host hosts[] = {{lan, "192.168.1.9"}, {far, "10.0.0.9"}, {pub, "203.0.113.9"}};
  for (Host &h : hosts) ASSERT_TRUE(lab.run_inside(h.ns, [&] { h.fd = kelvantor::test::reach_udp(h.addr.c_str(), 7777); }));
  int tap = -1;
  ASSERT_TRUE(lab.run_inside(cli, [&] {
    // Only a tap of every protocol sees what the machine sends.
    tap = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(if_nametoindex("v0"));
    if (tap >= 0 && ::bind(tap, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
      ::close(tap);
      tap = -1;
    }
  }));
  ASSERT_GE(tap, 0);
  for (const Host &h : hosts) ASSERT_GE(h.fd, 0) << h.addr;

  g_lc.lobby_count = 1;
  PsxLobbyListEntry &room = g_lc.lobbies[0];
  room = PsxLobbyListEntry{};
  lobby_copy(room.lobby_id, "r-far");
  lobby_copy(room.host_endpoint, "203.0.113.9:7777");
  lobby_copy(room.lan_endpoints[0], "10.0.0.9:7777");
  lobby_copy(room.lan_endpoints[1], "192.168.1.9:7777");
  room.lan_endpoint_count = 2;
  // The measurement starts where the client runs: it reads cli's addresses
  // and opens its socket there.
  ASSERT_TRUE(lab.run_inside(cli, [] { lobby_list_rtt_start(1); }));
  ASSERT_EQ(lobby_list_rtt_running(), 1);

  // The UDP datagrams to port 7777 leaving cli, in order.
  std::vector<std::string> sent;
  for (int i = 0; i < 64 && sent.size() < 3; ++i) {
    pollfd p{tap, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) break;
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    uint8_t pkt[2048];
    const ssize_t n = ::recvfrom(tap, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 28 || from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) ||
        pkt[9] != IPPROTO_UDP)
      continue;
    const size_t ihl = static_cast<size_t>(pkt[0] & 15) * 4;
    if (static_cast<size_t>(n) < ihl + 8 || (pkt[ihl + 2] << 8 | pkt[ihl + 3]) != 7777) continue;
    char addr[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, pkt + 16, addr, sizeof addr);
    sent.emplace_back(addr);
  }
  ::close(tap);
  EXPECT_EQ(sent, (std::vector<std::string>{"192.168.1.9", "10.0.0.9", "203.0.113.9"}));
  for (Host &h : hosts) {
    std::string text;
    EXPECT_TRUE(kelvantor::test::reach_recv(h.fd, &text, 10000)) << h.addr;
    EXPECT_EQ(text.rfind("TNETDJ1\nPING\n", 0), 0u) << h.addr;
    ::close(h.fd);
  }
}

}  // namespace
