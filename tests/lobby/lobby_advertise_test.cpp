// The host's advertisement in this process: which endpoint goes out in
// set_host_endpoint (a loopback one as it is, without STUN; another kept
// when STUN finds nothing), when nothing is advertised, the public-endpoint
// rule, and the LAN beacon a host with a private bind publishes, heard in
// another network namespace.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "lobby/psx_lobby_wire.h"
#include "net/lan_beacon.h"
#include "net/stun.h"
#include "support/netns.h"
#include "tests/lobby/lobby_record_support.h"

namespace {

using kelvantor::test::NetnsLab;
using lobby_record_test::LobbyRecordTest;

class LobbyAdvertise : public LobbyRecordTest {
 protected:
  void SetUp() override {
    LobbyRecordTest::SetUp();
    ASSERT_TRUE(conn_.ok());
    tnet_stun_set_default_server(nullptr);  // no STUN server: every search fails at once
  }
  void TearDown() override {
    lobby_host_adv_stop();
    lobby_lan_beacon_close_publisher();
    LobbyRecordTest::TearDown();
  }
  // A connected client hosting room "r-1" (or a guest of it).
  void host_room(bool host, const char *local_bind, const char *host_endpoint) {
    conn_.attach();
    g_lc.in_lobby = 1;
    g_lc.is_host = host ? 1 : 0;
    g_lc.out_count = 0;
    lobby_copy(g_lc.join.lobby_id, "r-1");
    lobby_copy(g_lc.local_bind, local_bind);
    lobby_copy(g_lc.join.host_endpoint, host_endpoint);
  }
  std::vector<std::string> queued() const {
    std::vector<std::string> out;
    for (int i = 0; i < g_lc.out_count; ++i) out.emplace_back(g_lc.out_queue[i]);
    return out;
  }

  lobby_record_test::QueuedConnection conn_;
};

TEST_F(LobbyAdvertise, TheHostAdvertisesOnceWithStunOnlyWhenTheEndpointIsNotLoopback) {
  struct Case {
    const char *name;
    bool host;
    const char *bind;
    const char *endpoint;
    const char *guest_endpoint;
    bool launch_pending;
    int state;           // after one pump
    const char *sent;    // the advertised endpoint, "" for none
    const char *log;     // a line the pump writes, "" when it must write no STUN line
  };
  const Case cases[] = {
      {"loopback", true, "0.0.0.0:47011", "127.0.0.1:47011", "", false, 2, "127.0.0.1:47011", ""},
      {"localhost with a port", true, "0.0.0.0:47011", "localhost:7000", "", false, 2, "localhost:7000", ""},
      {"IPv6 loopback", true, "0.0.0.0:47011", "::1", "", false, 2, "::1", ""},
      {"public endpoint kept", true, "0.0.0.0:47011", "203.0.113.5:7000", "", false, 2, "203.0.113.5:7000",
       "psx_lobby: STUN advertise failed (-2) \xe2\x80\x94 keeping 203.0.113.5:7000\n"},
      {"private endpoint kept", true, "0.0.0.0:47011", "192.168.1.5:7000", "", false, 2, "192.168.1.5:7000",
       "psx_lobby: STUN advertise failed (-2) \xe2\x80\x94 keeping 192.168.1.5:7000 (use LAN beacon for local list "
       "RTT)\n"},
      {"no endpoint at all", true, "0.0.0.0:47011", "", "", false, 2, "",
       "psx_lobby: STUN advertise failed (-2) \xe2\x80\x94 keeping (none) (use LAN beacon"},
      {"no bind", true, "", "203.0.113.5:7000", "", false, 2, "", ""},
      {"the server relays the room's input", true, "0.0.0.0:47011", "198.51.100.7:9000", "198.51.100.7:9000", false,
       2, "", ""},
      {"a guest", false, "0.0.0.0:47012", "127.0.0.1:47011", "", false, 0, "", ""},
      {"a launch is pending", true, "0.0.0.0:47011", "127.0.0.1:47011", "", true, 0, "", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    host_room(k.host, k.bind, k.endpoint);
    lobby_copy(g_lc.join.guest_endpoint, k.guest_endpoint);
    g_lc.launch_pending = k.launch_pending ? 1 : 0;
    // A valid TURN record ends the wait at once (without one the pump waits
    // 500 ms on the clock).
    g_lc.turn = PsxLobbyTurnCredentials{};
    g_lc.turn.valid = 1;
    lobby_host_adv_start();
    ASSERT_EQ(lobby_host_adv_state(), 1);
    testing::internal::CaptureStderr();
    lobby_host_adv_pump();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lobby_host_adv_state(), k.state);
    std::vector<std::string> expect;
    if (k.sent[0]) expect.push_back(std::string("{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"") + k.sent + "\"}");
    EXPECT_EQ(queued(), expect);
    if (k.log[0]) {
      EXPECT_NE(err.find(k.log), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("STUN"), std::string::npos) << err;
    }
    if (k.sent[0]) {
      EXPECT_NE(err.find(std::string("advertised host_endpoint=") + k.sent), std::string::npos) << err;
    }
    // Once done, later pumps send nothing more.
    g_lc.out_count = 0;
    lobby_host_adv_pump();
    EXPECT_TRUE(queued().empty());
  }
}

TEST_F(LobbyAdvertise, OnlyAPublicIpv4EndpointCountsAsPublic) {
  struct Case {
    const char *text;
    bool is_public;
  };
  const Case cases[] = {
      {"203.0.113.5:7000", true},  {"1.0.0.1:1", true},          {"223.255.255.255:65535", true},
      {"224.0.0.1:7000", false},   {"0.1.2.3:7000", false},      {"127.0.0.1:7000", false},
      {"10.1.2.3:5000", false},    {"172.16.0.1:7000", false},   {"172.31.255.1:7000", false},
      {"172.32.0.1:7000", true},   {"192.168.1.1:7000", false},  {"192.169.1.1:7000", true},
      {"169.254.1.1:7000", false}, {"203.0.113.5:0", false},     {"203.0.113.5:65536", false},
      {"203.0.113.5", false},      {"203.0.113.5:70a", false},   {"256.0.0.1:7000", false},
      {"1.2.3:7000", false},       {"1.2.3.4.5:7000", false},    {"", false},
      {"0203.0.113.5:7000", false}, {"example.org:7000", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(endpoint_is_public_ipv4(k.text), k.is_public);
  }
  EXPECT_FALSE(endpoint_is_public_ipv4(nullptr));
}

TEST_F(LobbyAdvertise, APrivateBindIsAnnouncedOnTheLanAndAWildcardOneIsNot) {
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string a = lab.add_namespace("ada"), b = lab.add_namespace("adb");
  ASSERT_TRUE(lab.add_veth(a, "v0", b, "v0") && lab.add_address(a, "v0", "192.168.77.2/24") &&
              lab.add_address(b, "v0", "192.168.77.3/24") && lab.add_route(a, "255.255.255.255/32", "", "v0"))
      << lab.error();
  tnet_lan_beacon *listener = nullptr;
  ASSERT_TRUE(lab.run_inside(b, [&] { EXPECT_EQ(tnet_lan_beacon_listen_open(&listener, 0), 0); }));
  ASSERT_NE(listener, nullptr);

  // The wildcard bind first: were it announced, its datagram would reach the
  // listener before the private one's.
  struct Row {
    const char *room;
    const char *bind;
  };
  for (const Row &row : {Row{"r-wild", "0.0.0.0:7777"}, Row{"r-lan", "192.168.77.2:7777"}}) {
    host_room(true, row.bind, "");
    lobby_copy(g_lc.join.lobby_id, row.room);
    // The publisher's socket is made in the host's namespace; ticks use it.
    ASSERT_TRUE(lab.run_inside(a, [] { lobby_lan_beacon_publish(); }));
    lobby_lan_beacon_pump();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tnet_lan_beacon_count(listener) == 0 && std::chrono::steady_clock::now() < deadline) {
    tnet_lan_beacon_listen_pump(listener);
    lobby_lan_beacon_pump();
    ::poll(nullptr, 0, 5);
  }
  tnet_lan_beacon_listen_pump(listener);
  ASSERT_EQ(tnet_lan_beacon_count(listener), 1);
  tnet_lan_room room{};
  ASSERT_EQ(tnet_lan_beacon_get(listener, 0, &room), 1);
  EXPECT_STREQ(room.room_id, "r-lan");
  EXPECT_STREQ(room.host_endpoint, "192.168.77.2:7777");
  char ep[64];
  EXPECT_FALSE(tnet_lan_beacon_lookup(listener, "r-wild", ep, sizeof ep));
  tnet_lan_beacon_close(&listener);
}

}  // namespace
