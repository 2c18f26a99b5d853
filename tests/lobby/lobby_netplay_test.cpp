// What a match asks of the lobby: the session layer's lobby entries
// (netplay/netplay_upcalls.h) as the lobby fills them, answered by a real
// client in this process that talks to the stand-in lobby server on
// loopback, with a lobby driver process as the other player. Waits pump the
// client until a condition holds, with time limits.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lobby/psx_lobby_netplay.h"
#include "lobby/psx_lobby_client_internal.h"
#include "lobby/psx_lobby_wire.h"
#include "netplay/netplay.h"
#include "net/host_ice.h"
#include "net/ice_rtt.h"
#include "netplay/netplay_upcalls.h"
#include "support/coturn_server.h"
#include "support/ice_relay.h"
#include "support/lobby_standin_run.h"
#include "support/saved_env.h"
#include "tests/net/rb_script/session_harness.h"
#include "support/temp_path.h"
#include "tests/lobby/lobby_driver_client.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::LobbyStandin;
using lobby_test::Driver;
using nlohmann::json;

// Texts no log line has any reason to show.
const char *const kNpRoomPassword = "Brindle-Oxbow-3307";
const char *const kNpTurnUser = "1700000000:quillon";
const char *const kNpTurnPass = "Tarn-Wicket-8841-secret";
const std::string kNpDiscFp(64, 'b');

json turn_config(bool with_password = true) {
  json t{{"stun_host", "127.0.0.3"}, {"stun_port", 3479},       {"turn_host", "127.0.0.2"},
         {"turn_port", 5349},        {"username", kNpTurnUser}, {"ttl_secs", 3600}};
  if (with_password) t["password"] = kNpTurnPass;
  return t;
}

class LobbyNetplay : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = netplay_upcalls;
    netplay_upcalls = NpUpcalls{};
    lobby_fill_netplay_upcalls();
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("TESTGAME", "1.0");
    psx_lobby_set_disc_fp(kNpDiscFp.c_str());
    psx_lobby_set_max_slots(2);
    std::string templ = kelvantor::test::temp_path("kv-lobby-np-XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    psx_lobby_disconnect();
    netplay_upcalls = saved_;
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
    psx_lobby_set_disc_fp(nullptr);
    drivers_.clear();
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void start_server(const json &config) {
    drivers_.clear();
    server_.reset();
    // Each server keeps its configuration and transcript in a folder of its own.
    const fs::path place = dir_ / ("server" + std::to_string(++servers_));
    fs::create_directories(place);
    server_ = std::make_unique<LobbyStandin>(KELVANTOR_LOBBY_STANDIN, place, config);
    ASSERT_TRUE(server_->started()) << "the stand-in lobby server did not start";
  }
  Driver &driver(const std::string &name) {
    drivers_.push_back(std::make_unique<Driver>(dir_, name));
    Driver &d = *drivers_.back();
    EXPECT_TRUE(d.started());
    d.send({{"cmd", "name"}, {"name", name}});
    d.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
    d.send({{"cmd", "disc_fp"}, {"fp", kNpDiscFp}});
    return d;
  }

  // Pumps the client until `done` holds; false after the time limit.
  static bool pump_until(const std::function<bool()> &done, int limit_ms = lobby_test::kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      psx_lobby_pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Until the connect worker delivers its socket there is nothing to
      // wait on but the next pass.
      pollfd p{g_lc.fd, POLLIN, 0};
      ::poll(&p, g_lc.fd >= 0 ? 1 : 0, 10);
    }
  }
  // Connects this process's client and waits for its welcome and the
  // answer to the TURN request the welcome sends.
  void connect_client() {
    ASSERT_EQ(psx_lobby_connect(server_->url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0' && !g_lc.turn.requested; }))
        << "no welcome and TURN answer from the stand-in";
  }
  // This client in a two-player room with the driver `other`: as host
  // (it creates the room) or guest (it joins the driver's room).
  std::string enter_room(Driver &other, bool host) {
    std::string lobby_id;
    if (host) {
      EXPECT_EQ(psx_lobby_create("Room1", "TESTGAME", "1.0", kNpRoomPassword, "0.0.0.0:47011", nullptr), 0);
      EXPECT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
      lobby_id = psx_lobby_join_info()->lobby_id;
      EXPECT_FALSE(other.connect(server_->url()).empty()) << other.err();
      EXPECT_EQ(
          other.run(
              {{"cmd", "join"}, {"lobby_id", lobby_id}, {"password", kNpRoomPassword}, {"bind", "0.0.0.0:47012"}}),
          0);
    } else {
      EXPECT_FALSE(other.connect(server_->url()).empty()) << other.err();
      EXPECT_EQ(other.run({{"cmd", "create"},
                           {"name", "Room1"},
                           {"game", "TESTGAME"},
                           {"version", "1.0"},
                           {"password", kNpRoomPassword},
                           {"bind", "0.0.0.0:47011"}}),
                0);
      const json room = other.wait_ev("room", [](const json &e) { return e["in_lobby"] == 1; });
      EXPECT_FALSE(room.is_null()) << other.err();
      lobby_id = room.is_null() ? std::string() : room.value("lobby_id", "");
      EXPECT_EQ(psx_lobby_join(lobby_id.c_str(), kNpRoomPassword, "0.0.0.0:47012"), 0);
    }
    EXPECT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1 && psx_lobby_member_count() == 2; }))
        << "the room never showed both players";
    EXPECT_FALSE(other.wait_members(2).is_null()) << other.err();
    return lobby_id;
  }
  // Starts the room's match from whichever side hosts it.
  void start_match(Driver &other, bool host) {
    if (host) {
      EXPECT_EQ(psx_lobby_request_start(nullptr), 0);
    } else EXPECT_EQ(other.run({{"cmd", "start"}}), 0);
  }
  // The texts the server received from this client.
  std::vector<std::string> sent_texts() const { return server_->lobby_texts(psx_lobby_player_id()); }
  static size_t count_op(const std::vector<std::string> &texts, const std::string &op) {
    return static_cast<size_t>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string &t) { return t.find("{\"op\":\"" + op + "\"") == 0; }));
  }

  // Every lobby entry answers as the lobby were absent. `request_refused`:
  // the TURN request is refused too (it needs only the socket).
  static void expect_absent(bool request_refused) {
    const NpUpcalls &t = netplay_upcalls;
    EXPECT_EQ(t.lobby_connected(), 0);
    EXPECT_EQ(t.lobby_in_lobby(), 0);
    EXPECT_EQ(t.lobby_is_host(), 0);
    EXPECT_EQ(t.lobby_launch_pending(), 0);
    NpLobbyJoin join;
    std::memset(&join, 0x5a, sizeof join);
    EXPECT_EQ(t.lobby_join(&join), 0);
    EXPECT_EQ(join.valid, 0);
    EXPECT_EQ(join.lobby_id[0], '\0');
    char endpoint[64] = "stale";
    EXPECT_EQ(t.lobby_endpoint(endpoint, sizeof endpoint), 0);
    EXPECT_STREQ(endpoint, "");
    int type = -7, flag = -7;
    char text[32] = "kept";
    EXPECT_EQ(t.lobby_poll_signal(&type, &flag, text, sizeof text), 0);
    EXPECT_EQ(type, -7);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(t.lobby_send_signal(1, 0, "v=0"), -1);
    NpLobbyTurn turn;
    std::memset(&turn, 0x5a, sizeof turn);
    EXPECT_EQ(t.lobby_turn(&turn), 0);
    EXPECT_EQ(turn.valid, 0);
    EXPECT_EQ(turn.password[0], '\0');
    if (request_refused) {
      EXPECT_EQ(t.lobby_request_turn(), -1);
    }
    NpLobbyIceSeat seats[8] = {};
    EXPECT_EQ(t.lobby_ice_take_hub(seats, 8), -1);
    EXPECT_EQ(t.lobby_ice_take_guest_agent(), nullptr);
  }

  NpUpcalls saved_{};
  fs::path dir_;
  int servers_ = 0;
  std::unique_ptr<LobbyStandin> server_;
  std::vector<std::unique_ptr<Driver>> drivers_;
};

TEST_F(LobbyNetplay, WithoutAnOpenLobbyEveryEntryAnswersAbsent) {
  {
    SCOPED_TRACE("never connected");
    expect_absent(true);
  }
  {
    // A socket whose upgrade is not answered yet is not a lobby a match can
    // use: the client counts it connected, the match does not.
    SCOPED_TRACE("upgrade pending");
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(lobby_conn_adopt_for_test(sv[0], "dGhlIHNhbXBsZSBub25jZQ=="), 0);
    ASSERT_EQ(psx_lobby_connected(), 1);
    expect_absent(false);
    psx_lobby_disconnect();
    ::close(sv[1]);
  }
  {
    // After a real room and its credentials, a disconnect leaves nothing.
    SCOPED_TRACE("after a disconnect");
    start_server({{"turn", turn_config()}, {"launch_mode", "ice"}});
    connect_client();
    Driver &bob = driver("Bob");
    enter_room(bob, true);
    ASSERT_EQ(netplay_upcalls.lobby_in_lobby(), 1);
    psx_lobby_disconnect();
    expect_absent(true);
  }
}

TEST_F(LobbyNetplay, RoomLaunchSignalsAndCredentialsComeFromTheClient) {
  for (const bool host : {true, false}) {
    SCOPED_TRACE(host ? "hosting" : "joined");
    psx_lobby_disconnect();
    start_server({{"turn", turn_config()}, {"launch_mode", "ice"}});
    connect_client();
    Driver &bob = driver("Bob");
    const std::string lobby_id = enter_room(bob, host);
    ASSERT_FALSE(lobby_id.empty());
    const NpUpcalls &t = netplay_upcalls;

    // In the room, before the launch.
    EXPECT_EQ(t.lobby_connected(), 1);
    EXPECT_EQ(t.lobby_in_lobby(), 1);
    EXPECT_EQ(t.lobby_is_host(), host ? 1 : 0);
    EXPECT_EQ(t.lobby_launch_pending(), 0);
    NpLobbyJoin join{};
    ASSERT_EQ(t.lobby_join(&join), 1);
    EXPECT_EQ(join.valid, 1);
    EXPECT_STREQ(join.lobby_id, lobby_id.c_str());
    EXPECT_EQ(join.transport_ice, 0);
    EXPECT_EQ(join.relay_via_ice_hub, 0);
    char endpoint[128] = "";
    EXPECT_EQ(t.lobby_endpoint(endpoint, sizeof endpoint), 1);
    EXPECT_EQ(std::string(endpoint), server_->url());
    char small[12] = "";
    t.lobby_endpoint(small, sizeof small);
    EXPECT_EQ(std::string(small), server_->url().substr(0, sizeof small - 1));

    // The credentials the server gave after the welcome.
    NpLobbyTurn turn{};
    ASSERT_EQ(t.lobby_turn(&turn), 1);
    EXPECT_STREQ(turn.stun_host, "127.0.0.3");
    EXPECT_EQ(turn.stun_port, 3479);
    EXPECT_STREQ(turn.turn_host, "127.0.0.2");
    EXPECT_EQ(turn.turn_port, 5349);
    EXPECT_STREQ(turn.username, kNpTurnUser);
    EXPECT_STREQ(turn.password, kNpTurnPass);

    start_match(bob, host);
    ASSERT_TRUE(pump_until([&] { return t.lobby_launch_pending() == 1; })) << psx_lobby_join_info()->last_error;
    ASSERT_FALSE(bob.wait_ev("launch").is_null()) << bob.err();
    ASSERT_EQ(t.lobby_join(&join), 1);
    EXPECT_EQ(join.transport_ice, 1);
    EXPECT_EQ(join.relay_via_ice_hub, 0);
    EXPECT_STREQ(join.lobby_id, lobby_id.c_str());
    EXPECT_EQ(t.lobby_is_host(), host ? 1 : 0);

    // A signal the other player sends arrives through the server and pops
    // once, as it was sent; the match's own goes to the server.
    ASSERT_EQ(bob.run({{"cmd", "signal"}, {"type", 1}, {"flag", 2}, {"text", "v=0 o=- 42 2 IN IP4 127.0.0.1"}}), 0);
    // The room's ICE round-trip probes may still have signals of Bob's in
    // flight, sent before Bob heard the launch; they come first.
    int type = 0, flag = 0;
    char text[64] = "";
    std::vector<int> earlier;
    ASSERT_TRUE(pump_until([&] {
      while (t.lobby_poll_signal(&type, &flag, text, sizeof text) == 1) {
        if (std::strncmp(text, "v=0 ", 4) == 0) return true;
        earlier.push_back(type);
      }
      return false;
    }));
    for (int earlier_type : earlier) EXPECT_TRUE(earlier_type == 1 || earlier_type == 3 || earlier_type == 5);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(flag, 2);
    EXPECT_STREQ(text, "v=0 o=- 42 2 IN IP4 127.0.0.1");
    EXPECT_EQ(t.lobby_poll_signal(&type, &flag, text, sizeof text), 0);

    const char *candidate = "candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host";
    ASSERT_EQ(t.lobby_send_signal(3, 1, candidate), 0);
    // Credentials that stay valid are not asked for again.
    EXPECT_EQ(t.lobby_request_turn(), 0);
    // set_ready goes out after both on the one connection; once the room
    // shows it, the server has read everything before it.
    ASSERT_EQ(psx_lobby_set_ready(1), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_local_ready() == 1; }));
    const std::vector<std::string> texts = sent_texts();
    const std::string want =
        nlohmann::ordered_json{{"op", "signal"}, {"lobby_id", lobby_id}, {"to_player_id", ""}, {"type", 3},
                               {"flag", 1},      {"text", candidate}}
            .dump();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), want), 1) << want;
    EXPECT_EQ(count_op(texts, "get_turn_credentials"), 1u);
  }
}

TEST_F(LobbyNetplay, TurnAnswersOnlyAValidUnexpiredRecord) {
  struct Row {
    const char *name;
    json turn;        // the stand-in's credentials, null for none
    bool expire;      // the record's lifetime is over by the time it is read
    int answer;       // lobby_turn
    size_t requests;  // get_turn_credentials sent after one lobby_request_turn
  };
  const Row rows[] = {
      {"complete", turn_config(), false, 1, 1},
      {"no password", turn_config(false), false, 0, 2},
      {"none configured", json(), false, 0, 2},
      {"expired", turn_config(), true, 0, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    psx_lobby_disconnect();
    json config{{"launch_mode", "ice"}};
    if (!row.turn.is_null()) config["turn"] = row.turn;
    start_server(config);
    ::testing::internal::CaptureStderr();
    connect_client();
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (row.expire) {
      ASSERT_EQ(g_lc.turn.valid, 1);
      g_lc.turn.received_at -= 3600;
    }
    NpLobbyTurn turn;
    std::memset(&turn, 0x5a, sizeof turn);
    EXPECT_EQ(netplay_upcalls.lobby_turn(&turn), row.answer);
    EXPECT_EQ(turn.valid, row.answer);
    if (!row.answer) {
      EXPECT_EQ(turn.username[0], '\0');
    }
    if (row.expire) EXPECT_EQ(g_lc.turn.valid, 0) << "an expired record reads back cleared";
    // The credentials themselves never reach the log.
    EXPECT_EQ(log.find(kNpTurnUser), std::string::npos) << log;
    EXPECT_EQ(log.find(kNpTurnPass), std::string::npos) << log;
    if (row.answer) {
      EXPECT_NE(log.find("psx_lobby: turn_credentials ok stun=127.0.0.3:3479"), std::string::npos);
    }

    EXPECT_EQ(netplay_upcalls.lobby_request_turn(), 0);
    // A request waits in the queue; create flushes it, and the room it
    // answers shows the server has read both.
    ASSERT_EQ(psx_lobby_create("Room1", "TESTGAME", "1.0", "", "0.0.0.0:47011", nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1 && !g_lc.turn.requested; }));
    const std::vector<std::string> texts = sent_texts();
    EXPECT_EQ(count_op(texts, "get_turn_credentials"), row.requests);
  }
}

// The automatch probe reaches the stand-in's UDP echo: one 14-byte datagram
// with the server's magic, type 200 and the nonce at offset 6, whose echo
// gives the round trip.
TEST_F(LobbyNetplay, TheAutomatchProbeReachesTheServersEchoWithItsNonce) {
  start_server({{"automatch", {{"magic", 2864434397u}, {"rulesets", {{{"id", "duel"}, {"label", "Duel"}}}}}}});
  connect_client();
  ASSERT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  ASSERT_TRUE(pump_until([] { return g_am.rtt_ms >= 0; })) << "no echo of the probe";
  EXPECT_EQ(psx_lobby_automatch_available(), 1);
  EXPECT_EQ(psx_lobby_automatch_ruleset_count(), 1);
  std::vector<std::string> probes;
  for (const json &line : server_->transcript())
    if (line.contains("probe_udp")) probes.push_back(line["probe_udp"].value("hex", ""));
  ASSERT_EQ(probes.size(), 1u);
  char nonce[9];
  std::snprintf(nonce, sizeof nonce, "%02x%02x%02x%02x", g_am.probe_nonce & 0xFF, (g_am.probe_nonce >> 8) & 0xFF,
                (g_am.probe_nonce >> 16) & 0xFF, g_am.probe_nonce >> 24);
  EXPECT_EQ(probes[0], std::string("ddccbbaa") + "c800" + nonce + "00000000");
}

// One ICE round-trip probe and the signals its peer has not had yet.
struct NpRttSide {
  tnet_ice_rtt *probe = nullptr;
  std::vector<tnet_ice_signal> outbox;
  ~NpRttSide() { tnet_ice_rtt_close(&probe); }
  static void collect(const tnet_ice_signal *sig, void *user) { static_cast<NpRttSide *>(user)->outbox.push_back(*sig); }
  std::string path() const {
    char buf[TNET_ICE_RTT_PATH_MAX + 1];
    tnet_ice_rtt_selected_path(probe, buf, sizeof buf);
    return buf;
  }
};

TEST_F(LobbyNetplay, RestTurnCredentialsOpenARelayOnCoturnUnlessTurnIsOff) {
  const std::string secret = "Moss-Lantern-5521-shared";
  kelvantor::test::CoturnOptions options;
  options.auth_secret = secret;
  kelvantor::test::CoturnServer turn(options);
  ASSERT_TRUE(turn.ok()) << turn.error();
  const json config{{"turn",
                     {{"secret", secret},
                      {"turn_host", turn.ip()},
                      {"turn_port", turn.port()},
                      {"stun_host", turn.ip()},
                      {"stun_port", turn.port()},
                      {"ttl_secs", 600}}}};
  start_server(config);
  connect_client();
  const PsxLobbyTurnCredentials rec = *psx_lobby_turn_credentials();
  ASSERT_EQ(rec.valid, 1);
  EXPECT_EQ(rec.turn_host, turn.ip());
  EXPECT_EQ(rec.turn_port, turn.port());
  EXPECT_EQ(rec.ttl_secs, 600u);
  // "<expiry>:<player id>", the expiry the lifetime ahead of the wall clock.
  const std::string user = rec.username;
  const size_t colon = user.find(':');
  ASSERT_NE(colon, std::string::npos) << user;
  EXPECT_EQ(user.substr(colon + 1), psx_lobby_player_id());
  const long long expiry = std::stoll(user.substr(0, colon));
  EXPECT_NEAR(static_cast<double>(expiry - rec.received_at), 600.0, 5.0);
  EXPECT_EQ(server_->lobby_sent(psx_lobby_player_id()).back().find(secret), std::string::npos);

  // coturn takes them: two probes that may only use relayed candidates
  // measure a round trip through it.
  NpRttSide pinger, answerer;
  for (NpRttSide *side : {&pinger, &answerer}) {
    TNetIceConfig cfg{};
    cfg.bind_address = "127.0.0.1";
    cfg.controlling = side == &pinger ? 1 : 0;
    cfg.turn_host = rec.turn_host;
    cfg.turn_port = static_cast<uint32_t>(rec.turn_port);
    cfg.turn_user = rec.username;
    cfg.turn_pass = rec.password;
    cfg.force_relay = 1;
    ASSERT_EQ(tnet_ice_rtt_open(&side->probe, &cfg, NpRttSide::collect, side), 0);
  }
  auto relay = [](NpRttSide &from, NpRttSide &to) {
    kelvantor::test::ice_relay_signals(from.outbox,
                                       [&](const tnet_ice_signal &sig) { tnet_ice_rtt_push_signal(to.probe, &sig); });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool measured = false;
  while (!measured && std::chrono::steady_clock::now() < deadline) {
    tnet_ice_rtt_pump(pinger.probe);
    tnet_ice_rtt_pump(answerer.probe);
    relay(pinger, answerer);
    relay(answerer, pinger);
    measured = tnet_ice_rtt_samples(pinger.probe) >= 2 && tnet_ice_rtt_ms(pinger.probe) >= 0;
    ::poll(nullptr, 0, 2);
  }
  ASSERT_TRUE(measured) << "state " << tnet_ice_rtt_state(pinger.probe) << "\n" << turn.log();
  EXPECT_EQ(pinger.path(), "relay");

  // With TURN off the server answers no credentials and the record stays
  // empty.
  psx_lobby_disconnect();
  ASSERT_EQ(server_->control({{"cmd", "no_turn"}, {"on", true}}).value("ok", false), true);
  connect_client();
  EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0);
  EXPECT_EQ(psx_lobby_turn_credentials()->username[0], '\0');
}

// A room whose caps ask for host relaying over ICE: the two hubs connect on
// loopback while the room waits, the launch hands the host its seat and the
// guest its agent, and a lockstep match over them (the host adopting a hub
// seat, the guest its one agent) publishes the same 1,000 rows on both.
TEST_F(LobbyNetplay, HubAgentsPassToTheMatchAndCarryItOnLoopback) {
  kelvantor::test::SavedEnv keep_bind("TNET_HOST_ICE_BIND");
  ::setenv("TNET_HOST_ICE_BIND", "127.0.0.1", 1);
  start_server({{"turn", turn_config()}, {"launch_mode", "host_ice"}});
  connect_client();
  drivers_.push_back(std::make_unique<Driver>(dir_, "Bob", std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"TNET_HOST_ICE_BIND", "127.0.0.1"}}));
  Driver &bob = *drivers_.back();
  ASSERT_TRUE(bob.started());
  bob.send({{"cmd", "name"}, {"name", "Bob"}});
  bob.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
  bob.send({{"cmd", "disc_fp"}, {"fp", kNpDiscFp}});
  // The TURN record names STUN and TURN hosts that do not exist: the hubs
  // must not depend on them on loopback.
  g_lc.turn = PsxLobbyTurnCredentials{};

  PsxLobbyMatchCaps caps{};
  lobby_caps_defaults(&caps);
  caps.valid = 1;
  caps.relay_host = 1;
  ASSERT_EQ(psx_lobby_create("Room1", "TESTGAME", "1.0", kNpRoomPassword, "0.0.0.0:47011", &caps), 0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
  const std::string lobby_id = psx_lobby_join_info()->lobby_id;
  ASSERT_FALSE(bob.connect(server_->url()).empty()) << bob.err();
  ASSERT_EQ(bob.run({{"cmd", "join"}, {"lobby_id", lobby_id}, {"password", kNpRoomPassword}, {"bind", "0.0.0.0:47012"}}),
            0);
  ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
  ASSERT_TRUE(g_lc.caps.relay_host && g_lc.caps.relay_via_ice) << "the room does not relay over ICE";

  // The host's hub shows the guest connected.
  tnet_host_ice_status_record st{};
  ASSERT_TRUE(pump_until(
      [&] { return psx_lobby_host_ice_status(&st) == 1 && st.role == TNET_HOST_ICE_HOST && st.completed == 1; }, 30000))
      << "role " << st.role << " peers " << st.peer_count << " completed " << st.completed << "\n" << bob.err();
  EXPECT_STREQ(st.peers[0].peer_id, bob.player_id().c_str());
  EXPECT_EQ(st.peers[0].seat, 1);

  start_match(bob, true);
  ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; })) << psx_lobby_join_info()->last_error;
  ASSERT_FALSE(bob.wait_ev("launch").is_null()) << bob.err();
  PsxLobbyIceSeat seats[8] = {};
  ASSERT_EQ(psx_lobby_ice_take_hub(seats, 8), 1) << psx_lobby_ice_launch_error();
  EXPECT_EQ(seats[0].slot, 1);
  EXPECT_EQ(seats[0].player_id, bob.player_id());

  constexpr uint32_t kTicks = 1000;
  const uint32_t session_id = static_cast<uint32_t>(psx_lobby_join_info()->session_id);
  rb_script::LockstepSeat host;
  ASSERT_TRUE(host.create(2, 0, 4, 3, session_id, nullptr));
  const tnet_session_ice_seat pair{1, seats[0].agent};
  ASSERT_EQ(tnet_session_start_ice_hub_adopt(host.session, &pair, 1), 0);
  bob.send({{"cmd", "ice_session"}, {"ticks", kTicks}, {"session_id", session_id}});
  nlohmann::json guest;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while ((host.published < kTicks || guest.is_null()) && std::chrono::steady_clock::now() < deadline) {
    while (host.step(kTicks)) {
    }
    tnet_session_wait_recv(host.session, 2);
    if (guest.is_null()) guest = bob.wait_ev("ice_session", nullptr, 0);
  }
  ASSERT_FALSE(guest.is_null()) << "the guest's match never ended\n" << bob.err();
  EXPECT_EQ(guest.value("error", "?"), "");
  EXPECT_EQ(host.published, kTicks);
  EXPECT_EQ(host.mismatches, 0u) << "first bad row " << host.first_bad;
  EXPECT_EQ(guest.value("published", 0u), kTicks);
  EXPECT_EQ(guest.value("mismatches", 1u), 0u);
  EXPECT_EQ(guest.value("digest", 0u), host.row_digest);
  EXPECT_EQ(bob.run({{"cmd", "state"}}), 0);
}

TEST_F(LobbyNetplay, HubLaunchIsRefusedWithTheHandOversReason) {
  start_server({{"turn", turn_config()}, {"launch_mode", "host_ice"}});
  connect_client();
  Driver &bob = driver("Bob");
  ASSERT_FALSE(enter_room(bob, true).empty());
  const NpUpcalls &t = netplay_upcalls;
  start_match(bob, true);
  ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_join_info()->last_error, "ice_not_connected") == 0; }))
      << psx_lobby_join_info()->last_error;
  EXPECT_EQ(t.lobby_launch_pending(), 0);
  NpLobbyJoin join{};
  ASSERT_EQ(t.lobby_join(&join), 1);
  EXPECT_EQ(join.relay_via_ice_hub, 1);

  // The room's caps never asked for relaying over ICE, so the hub never
  // connected the guest: the capture names the seat that is missing.
  const char *const reason = "\"Bob\" (seat 1) is not connected over ICE";
  EXPECT_STREQ(t.lobby_ice_launch_error(), reason);
  NpLobbyIceSeat seats[8] = {};
  seats[0].slot = 77;
  EXPECT_EQ(t.lobby_ice_take_hub(seats, 8), -1);
  EXPECT_EQ(seats[0].slot, 77);
  EXPECT_EQ(seats[0].agent, nullptr);
  EXPECT_EQ(t.lobby_ice_take_guest_agent(), nullptr);
  EXPECT_STREQ(t.lobby_ice_launch_error(), reason) << "a failed take keeps the capture's reason";
  // Without a pending launch the match takes nothing from the lobby.
  EXPECT_EQ(psx_netplay_ice_stash_from_lobby(), 0);
  EXPECT_EQ(psx_netplay_ice_stash_held(), 0);

  // Leaving clears the reason; a take then says nothing is pending, and
  // only a take with room for seats says so.
  psx_lobby_leave();
  EXPECT_STREQ(t.lobby_ice_launch_error(), "");
  EXPECT_EQ(t.lobby_ice_take_hub(nullptr, 8), -1);
  EXPECT_EQ(t.lobby_ice_take_hub(seats, 0), -1);
  EXPECT_STREQ(t.lobby_ice_launch_error(), "");
  EXPECT_EQ(t.lobby_ice_take_hub(seats, 8), -1);
  EXPECT_STREQ(t.lobby_ice_launch_error(), "no ICE hub handover is pending");
  EXPECT_EQ(t.lobby_ice_take_guest_agent(), nullptr);
  EXPECT_STREQ(t.lobby_ice_launch_error(), "no ICE hub handover is pending");
  psx_lobby_disconnect();
  EXPECT_EQ(t.lobby_ice_take_guest_agent(), nullptr);
  EXPECT_STREQ(t.lobby_ice_launch_error(), "no ICE guest handover is pending");
}

}  // namespace
