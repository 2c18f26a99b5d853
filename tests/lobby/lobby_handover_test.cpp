// The ICE hand-over record in this process: captures for a host and a
// guest against a stand-in hub that hands out real (unconnected) agents,
// every capture refusal, the takes with their errors, and the record's
// expiry on the pump under a replaceable library clock. The host relay and
// ICE hub settings the pump derives from the room are checked through the
// hub's status record.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lobby/psx_lobby_wire.h"
#include "net/host_ice.h"
#include "net/host_relay.h"
#include "net/os.h"
#include "tests/lobby/lobby_record_support.h"
#include "tests/net/reach_support.h"

namespace {

using lobby_record_test::LobbyRecordTest;

// The hub's completed agents by player id; a take removes the entry.
std::map<std::string, tnet_ice_agent *> g_ho_completed;
std::vector<std::string> g_ho_asked;

tnet_ice_agent *ho_take(const char *player_id) {
  g_ho_asked.emplace_back(player_id);
  auto it = g_ho_completed.find(player_id);
  if (it == g_ho_completed.end()) return nullptr;
  tnet_ice_agent *a = it->second;
  g_ho_completed.erase(it);
  return a;
}


tnet_ice_agent *ho_agent() {
  TNetIceConfig cfg{};
  cfg.bind_address = "127.0.0.1";
  return tnet_ice_agent_create(&cfg, nullptr, nullptr);
}

struct HoMember {
  const char *id;
  const char *name;
  int slot;
  bool watcher;
  bool completed;  // the stand-in hub has a completed agent for it
};

class LobbyHandover : public LobbyRecordTest {
 protected:
  kelvantor::test::ReachClock clock_{5000};  // the library clock, moved by hand
  void SetUp() override {
    LobbyRecordTest::SetUp();
    lobby_ice_set_take_for_test(ho_take);
    psx_lobby_ice_discard();
    lobby_ice_handover_discard(1);
  }
  void TearDown() override {
    lobby_ice_handover_discard(1);
    lobby_ice_set_take_for_test(nullptr);
    lobby_ice_hub_destroy();
    for (auto &entry : g_ho_completed) tnet_ice_agent_destroy(entry.second);
    g_ho_completed.clear();
    g_ho_asked.clear();
    LobbyRecordTest::TearDown();
  }

  // A room as the local player ("p-local", slot 0 as host, else slot 1 with
  // the host "p-h" at slot 0) followed by `others`.
  void room(bool host, const std::vector<HoMember> &others) {
    g_lc.in_lobby = 1;
    g_lc.is_host = host ? 1 : 0;
    lobby_copy(g_lc.host_player_id, host ? "p-local" : "p-h");
    g_lc.member_count = 0;
    auto add = [](const HoMember &m) {
      PsxLobbyMember &r = g_lc.members[g_lc.member_count++];
      r = PsxLobbyMember{};
      lobby_copy(r.player_id, m.id);
      lobby_copy(r.display_name, m.name);
      r.slot = m.slot;
      r.is_spectator = m.watcher ? 1 : 0;
      if (m.completed) g_ho_completed[m.id] = ho_agent();
    };
    if (!host) add({"p-h", "Hal", 0, false, false});
    add({"p-local", "Alice", host ? 0 : 1, false, false});
    for (const HoMember &m : others) add(m);
  }
};

TEST_F(LobbyHandover, CapturesHandOverEveryAgentOrNameWhyNot) {
  struct Case {
    const char *name;
    bool host;
    std::vector<HoMember> others;
    bool host_agent;  // the guest's agent toward the host is completed
    const char *error;
    std::vector<int> slots;  // host side: the seats captured, in order
    std::vector<std::string> asked;
  };
  std::vector<HoMember> nine;
  for (int i = 1; i <= 9; ++i) {
    static const char *ids[] = {"", "g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8", "g9"};
    nine.push_back({ids[i], "", i, false, true});
  }
  const std::vector<Case> cases = {
      {"two connected guests", true, {{"p-b", "Bob", 1, false, true}, {"p-c", "Cid", 2, false, true}}, false, "",
       {1, 2}, {"p-b", "p-c"}},
      {"the second guest is not connected", true,
       {{"p-b", "Bob", 1, false, true}, {"p-c", "Cid", 2, false, false}}, false,
       "\"Cid\" (seat 2) is not connected over ICE", {}, {"p-b", "p-c"}},
      {"a nameless guest is named by its id", true, {{"p-b", "", 3, false, false}}, false,
       "\"p-b\" (seat 3) is not connected over ICE", {}, {"p-b"}},
      {"a watcher stops the capture", true, {{"p-b", "Bob", 1, false, true}, {"p-w", "Wes", 64, true, true}},
       false, "\"Wes\" is watching; watchers are not on the ICE host-relay path", {}, {"p-b"}},
      {"no guest is seated", true, {}, false, "no guest is seated", {}, {}},
      {"members without an id are passed over", true, {{"", "Ghost", 1, false, false}, {"p-b", "Bob", 2, false, true}},
       false, "", {2}, {"p-b"}},
      {"nine guests", true, nine, false, "too many guests for the ICE hub", {},
       {"g1", "g2", "g3", "g4", "g5", "g6", "g7", "g8"}},
      {"a connected guest", false, {}, true, "", {}, {"p-h"}},
      {"a guest without an agent", false, {}, false, "this client is not connected to the host over ICE", {},
       {"p-h"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    room(k.host, k.others);
    if (k.host_agent) g_ho_completed["p-h"] = ho_agent();
    std::set<tnet_ice_agent *> offered;
    for (auto &entry : g_ho_completed) offered.insert(entry.second);
    g_ho_asked.clear();
    char error[200] = "stale";
    const int rc = lobby_ice_handover_capture(error, sizeof error);
    EXPECT_EQ(rc, k.error[0] ? -1 : 0);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), k.error);
    if (k.error[0]) {
      EXPECT_STREQ(error, k.error);
    }
    EXPECT_EQ(g_ho_asked, k.asked);

    if (k.host) {
      PsxLobbyIceSeat seats[8] = {};
      const int n = psx_lobby_ice_take_hub(seats, 8);
      EXPECT_EQ(n, k.error[0] ? -1 : static_cast<int>(k.slots.size()));
      for (int i = 0; i < n && i < static_cast<int>(k.slots.size()); ++i) {
        EXPECT_EQ(seats[i].slot, k.slots[static_cast<size_t>(i)]);
        EXPECT_EQ(member_slot_for_player(seats[i].player_id), seats[i].slot);
        EXPECT_EQ(offered.count(seats[i].agent), 1u);
        psx_lobby_ice_destroy_agent(seats[i].agent);
      }
      // A failed take keeps the capture's reason; a second one finds nothing.
      EXPECT_STREQ(psx_lobby_ice_launch_error(), k.error);
      EXPECT_EQ(psx_lobby_ice_take_hub(seats, 8), -1);
      EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    } else {
      tnet_ice_agent *a = psx_lobby_ice_take_guest_agent();
      EXPECT_EQ(a != nullptr, !k.error[0]);
      if (a) {
        EXPECT_EQ(offered.count(a), 1u);
      }
      psx_lobby_ice_destroy_agent(a);
      EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    }
    EXPECT_STREQ(psx_lobby_ice_launch_error(),
                 k.error[0] ? k.error : k.host ? "no ICE hub handover is pending" : "no ICE guest handover is pending");
    // Agents taken before a refusal were destroyed by the capture (the
    // sanitizer build sees a leak or a second destroy); those never asked
    // for stay with the hub.
    for (auto &entry : g_ho_completed) tnet_ice_agent_destroy(entry.second);
    g_ho_completed.clear();
    lobby_ice_handover_discard(1);
  }
}

TEST_F(LobbyHandover, ATakeThatCannotHoldEverySeatKeepsTheRecord) {
  room(true, {{"p-b", "Bob", 1, false, true}, {"p-c", "Cid", 2, false, true}});
  ASSERT_EQ(lobby_ice_handover_capture(nullptr, 0), 0);
  PsxLobbyIceSeat seats[2] = {};
  EXPECT_EQ(psx_lobby_ice_take_hub(nullptr, 2), -1);
  EXPECT_EQ(psx_lobby_ice_take_hub(seats, 0), -1);
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "");
  EXPECT_EQ(psx_lobby_ice_take_hub(seats, 1), -1);
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 2 seats");
  EXPECT_EQ(seats[0].agent, nullptr);
  // A host-side record is not the guest's.
  EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
  ASSERT_EQ(psx_lobby_ice_take_hub(seats, 2), 2);
  EXPECT_STREQ(seats[0].player_id, "p-b");
  EXPECT_STREQ(seats[1].player_id, "p-c");
  EXPECT_NE(seats[0].agent, seats[1].agent);
  for (PsxLobbyIceSeat &s : seats) psx_lobby_ice_destroy_agent(s.agent);
  psx_lobby_ice_destroy_agent(nullptr);
}

TEST_F(LobbyHandover, ARecordNotTakenWithinAMinuteIsDestroyedByThePump) {
  struct Case {
    int64_t after_ms;
    bool kept;
  };
  const Case cases[] = {{0, true}, {60000, true}, {60001, false}, {3600000, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.after_ms);
    room(true, {{"p-b", "Bob", 1, false, true}});
    clock_.set(5000);
    ASSERT_EQ(lobby_ice_handover_capture(nullptr, 0), 0);
    clock_.set(5000 + k.after_ms);
    lobby_ice_hub_pump();
    PsxLobbyIceSeat seat{};
    EXPECT_EQ(psx_lobby_ice_take_hub(&seat, 1), k.kept ? 1 : -1);
    psx_lobby_ice_destroy_agent(seat.agent);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), k.kept ? "" : "no ICE hub handover is pending");
    lobby_ice_handover_discard(1);
  }
}

TEST_F(LobbyHandover, DiscardDestroysTheAgentsAndKeepsTheReasonOnlyWhenAsked) {
  room(false, {});
  g_ho_completed["p-h"] = ho_agent();
  ASSERT_EQ(lobby_ice_handover_capture(nullptr, 0), 0);
  psx_lobby_ice_discard();
  EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "no ICE guest handover is pending");
  psx_lobby_ice_discard();
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "no ICE guest handover is pending");
  lobby_ice_handover_discard(1);
  EXPECT_STREQ(psx_lobby_ice_launch_error(), "");
  // Without a hub (nor its stand-in) nothing can be captured.
  lobby_ice_set_take_for_test(nullptr);
  lobby_ice_hub_destroy();
  EXPECT_EQ(lobby_ice_handover_capture(nullptr, 0), -1);
  EXPECT_STREQ(psx_lobby_ice_launch_error(),
               "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
}

TEST_F(LobbyHandover, TheHubServesOnlySeatedPlayersOfARoomThatRelaysOverIce) {
  const lobby_record_test::QueuedConnection conn;
  ASSERT_TRUE(conn.ok());
  struct Case {
    const char *name;
    bool host;
    bool relay_via_ice;
    bool local_watcher;
    bool launch_pending;
    int32_t role;
    std::vector<std::string> peers;
  };
  const Case cases[] = {
      {"host of a relaying room", true, true, false, false, TNET_HOST_ICE_HOST, {"p-b", "p-c"}},
      {"guest of a relaying room", false, true, false, false, TNET_HOST_ICE_JOINER, {"p-h"}},
      {"host relaying without ICE", true, false, false, false, TNET_HOST_ICE_NONE, {}},
      {"a watching guest", false, true, true, false, TNET_HOST_ICE_NONE, {}},
      {"a launch is pending", true, true, false, true, TNET_HOST_ICE_NONE, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    conn.attach();
    room(k.host, {{"p-b", "Bob", 2, false, false}, {"p-w", "Wes", 64, true, false}, {"p-c", "Cid", 3, false, false}});
    g_lc.members[k.host ? 0 : 1].is_spectator = k.local_watcher ? 1 : 0;
    g_lc.caps.valid = 1;
    g_lc.caps.relay_host = 1;
    g_lc.caps.relay_via_ice = k.relay_via_ice ? 1 : 0;
    g_lc.launch_pending = k.launch_pending ? 1 : 0;
    lobby_ice_hub_pump();
    tnet_host_ice_status_record st{};
    EXPECT_EQ(psx_lobby_host_ice_status(&st), k.role != TNET_HOST_ICE_NONE ? 1 : 0);
    EXPECT_EQ(st.role, k.role);
    std::vector<std::string> peers;
    for (uint32_t i = 0; i < st.peer_count && i < TNET_HOST_ICE_SLOTS; ++i) peers.emplace_back(st.peers[i].peer_id);
    EXPECT_EQ(peers, k.peers);
    // Leaving the room ends the hub's hosting.
    g_lc.in_lobby = 0;
    lobby_ice_hub_pump();
    EXPECT_EQ(psx_lobby_host_ice_status(&st), 0);
    g_lc.out_count = 0;
  }
  EXPECT_EQ(psx_lobby_host_ice_status(nullptr), 0);
  g_lc.fd = -1;
  g_lc.connected = 0;
}

// A guest of a room whose host relays (not over ICE) probes the host's
// endpoint and reports the path it found to the lobby server.
TEST_F(LobbyHandover, AGuestOfAHostRelayedRoomReportsItsPathToTheHost) {
  const lobby_record_test::QueuedConnection conn;
  ASSERT_TRUE(conn.ok());
  const int host = kelvantor::test::reach_udp();
  ASSERT_GE(host, 0);
  const std::string endpoint = "127.0.0.1:" + std::to_string(kelvantor::test::reach_port_of(host));
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the host answers" : "the host is silent");
    lobby_host_relay_leave();
    conn.attach();
    g_lc.out_count = 0;
    room(false, {});
    lobby_copy(g_lc.join.host_endpoint, endpoint.c_str());
    g_lc.caps.valid = 1;
    g_lc.caps.relay_host = 1;
    g_lc.caps.relay_via_ice = 0;
    const std::string want = std::string("{\"op\":\"path_report\",\"path\":\"") + (answers ? "direct" : "fail") + "\"}";
    bool reported = false;
    int probes = 0;
    for (int i = 0; i < 400 && !reported; ++i) {
      lobby_host_relay_pump();
      std::string probe;
      sockaddr_in from{};
      if (kelvantor::test::reach_recv(host, &probe, answers && probes == 0 ? 1000 : 0, &from)) {
        ASSERT_EQ(probe.compare(0, 17, "DOVRA_HOSTPROBE1 "), 0) << probe;
        ++probes;
        if (answers) kelvantor::test::reach_send(host, "DOVRA_HOSTPROBE1_ACK " + probe.substr(17), from);
      }
      for (int q = 0; q < g_lc.out_count; ++q) reported = reported || want == g_lc.out_queue[q];
      clock_.advance(50);
    }
    EXPECT_TRUE(reported) << "queued " << g_lc.out_count;
    EXPECT_EQ(probes, answers ? 1 : 6);
    tnet_host_relay_status_rec st{};
    EXPECT_EQ(psx_lobby_host_relay_status(&st), 1);
    EXPECT_EQ(st.mode, 2);
    EXPECT_STREQ(st.last_path, answers ? "direct" : "fail");
    // Out of the room the relay goes idle.
    g_lc.in_lobby = 0;
    lobby_host_relay_pump();
    EXPECT_EQ(psx_lobby_host_relay_status(&st), 0);
  }
  lobby_host_relay_leave();
  g_lc.fd = -1;
  g_lc.connected = 0;
  ::close(host);
}

}  // namespace
