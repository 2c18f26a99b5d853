// The lobby client end to end: lobby driver processes (tests/lobby/
// lobby_driver.cpp, one client each) against the stand-in lobby server
// (tests/support/lobby_standin) on loopback. The server's transcript holds
// every op text a client sent; the tests compare it with templates of their
// own, byte for byte. Waits end on driver output lines, with time limits.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/live_process.h"
#include "support/netns.h"
#include "support/lobby_standin_run.h"
#include "support/temp_path.h"
#include "tests/lobby/lobby_driver_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using lobby_test::Driver;
using kelvantor::test::LobbyStandin;
using kelvantor::test::LobbyStandinPlace;
using kelvantor::test::NetnsLab;

// A player's ops without those the clock decides: the guests' round-trip
// reports (type-102 signals), as many as the direct probe measured, and the
// host's advertisement, due 500 ms after the room was created.
std::vector<std::string> ops_without_rtt(std::vector<std::string> ops) {
  ops.erase(std::remove_if(ops.begin(), ops.end(),
                           [](const std::string &t) {
                             return (t.find(R"({"op":"signal",)") == 0 &&
                                     t.find(R"("type":102,)") != std::string::npos) ||
                                    t.find(R"({"op":"set_host_endpoint",)") == 0;
                           }),
            ops.end());
  return ops;
}

// A room password and a disc fingerprint no log line has any reason to show.
const char *const kPassword = "Quokka-Lantern-5521";
const std::string kDiscFp(64, 'a');

class LobbyFlow : public lobby_test::StandinTest {
 protected:
  Driver &driver(const std::string &display_name, const std::vector<std::string> &wrap = {},
                 const std::map<std::string, std::string> &env = {}) {
    drivers_.push_back(std::make_unique<Driver>(dir_, display_name, wrap, env));
    Driver &d = *drivers_.back();
    EXPECT_TRUE(d.started());
    d.send({{"cmd", "name"}, {"name", display_name}});
    return d;
  }
  // A hosts "Room1" of `seats` seats; the room's id.
  std::string host_room(Driver &a, int seats = 2, int port = 47001) {
    a.send({{"cmd", "disc_fp"}, {"fp", kDiscFp}});
    EXPECT_FALSE(a.connect(server_->url()).empty());
    a.send({{"cmd", "max_slots"}, {"n", seats}});
    EXPECT_EQ(a.run({{"cmd", "create"},
                     {"name", "Room1"},
                     {"game", "TESTGAME"},
                     {"version", "1.0"},
                     {"password", kPassword},
                     {"bind", "0.0.0.0:" + std::to_string(port)}}),
              0);
    const json room = a.wait_ev("room", [](const json &e) { return e["in_lobby"] == 1 && e["is_host"] == 1; });
    EXPECT_FALSE(room.is_null()) << a.err();
    return room.is_null() ? std::string() : room.value("lobby_id", "");
  }
  // B connects as a player of TESTGAME 1.0 with the same disc, finds the room
  // in its list and joins it.
  void join_room(Driver &b, const std::string &lobby_id, int port) {
    b.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
    b.send({{"cmd", "disc_fp"}, {"fp", kDiscFp}});
    ASSERT_FALSE(b.connect(server_->url()).empty());
    ASSERT_EQ(b.run({{"cmd", "join"},
                     {"lobby_id", lobby_id},
                     {"password", kPassword},
                     {"bind", "0.0.0.0:" + std::to_string(port)}}),
              0);
  }
  // The control port's answer, which must be ok.
  json control(const json &command) {
    const json answer = server_->control(command);
    EXPECT_TRUE(answer.is_object() && answer.value("ok", false)) << command.dump() << " -> " << answer.dump();
    return answer;
  }

};

// ---- the main flow and the ops it sends ----

TEST_F(LobbyFlow, TwoPlayersCreateListJoinChatAndStartWithExactOps) {
  start_server();
  Driver &a = driver("Alice");
  Driver &b = driver("Bob");
  const std::string lobby_id = host_room(a);
  ASSERT_FALSE(lobby_id.empty());

  b.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
  b.send({{"cmd", "disc_fp"}, {"fp", kDiscFp}});
  ASSERT_FALSE(b.connect(server_->url()).empty());
  ASSERT_EQ(b.run({{"cmd", "list"}}), 0);
  const json list = b.wait_ev("list", [](const json &e) { return !e["rooms"].empty(); });
  ASSERT_FALSE(list.is_null()) << b.err();
  ASSERT_EQ(list["rooms"].size(), 1u);
  EXPECT_EQ(list["rooms"][0]["lobby_id"], lobby_id);
  EXPECT_EQ(list["rooms"][0]["name"], "Room1");
  EXPECT_EQ(list["rooms"][0]["game_version"], "1.0");
  EXPECT_EQ(list["rooms"][0]["has_password"], 1);
  EXPECT_EQ(list["rooms"][0]["host_endpoint"], "127.0.0.1:47001");

  ASSERT_EQ(b.run({{"cmd", "join"}, {"lobby_id", lobby_id}, {"password", kPassword}, {"bind", "0.0.0.0:47002"}}), 0);
  for (Driver *d : {&a, &b}) {
    // The server sends the join's system line before the room's update, and
    // a driver reports each in the pass that read it: either may come first.
    json room, joined;
    d->wait([&](const json &e) {
      const std::string ev = e.value("ev", "");
      if (room.is_null() && ev == "room" && e["in_lobby"] == 1 && e["members"].size() == 2) room = e;
      if (joined.is_null() && ev == "chat" && e["system"] == 1) joined = e;
      return !room.is_null() && !joined.is_null();
    });
    ASSERT_FALSE(room.is_null()) << d->name() << ": " << d->err();
    EXPECT_EQ(room["lobby_id"], lobby_id);
    EXPECT_EQ(room["host_player_id"], a.player_id());
    EXPECT_EQ(room["local_slot"], d == &a ? 0 : 1);
    EXPECT_EQ(room["members"][0]["display_name"], "Alice");
    EXPECT_EQ(room["members"][1]["display_name"], "Bob");
    ASSERT_FALSE(joined.is_null()) << d->name();
    EXPECT_EQ(joined["text"], "Bob has joined.");
    EXPECT_EQ(joined["mid"], "");
  }

  // The listed word is masked on its way; the line keeps its message id.
  ASSERT_EQ(a.run({{"cmd", "chat"}, {"text", "well bollocks, hi Bob"}}), 0);
  const json heard = b.wait_ev("chat", [](const json &e) { return e["system"] == 0; });
  ASSERT_FALSE(heard.is_null()) << b.err();
  EXPECT_EQ(heard["text"], "well ********, hi Bob");
  EXPECT_EQ(heard["from"], "Alice");
  EXPECT_EQ(heard["from_player_id"], a.player_id());
  EXPECT_EQ(heard["self"], 0);
  const std::string mid = heard.value("mid", "");
  EXPECT_FALSE(mid.empty());
  const json own = a.wait_ev("chat", [](const json &e) { return e["system"] == 0; });
  ASSERT_FALSE(own.is_null());
  EXPECT_EQ(own["self"], 1);
  EXPECT_EQ(own["mid"], mid);

  ASSERT_EQ(a.run({{"cmd", "start"}}), 0);
  const json la = a.wait_ev("launch"), lb = b.wait_ev("launch");
  ASSERT_FALSE(la.is_null()) << a.err();
  ASSERT_FALSE(lb.is_null()) << b.err();
  EXPECT_EQ(la["bind"], "0.0.0.0:47001");
  EXPECT_EQ(la["peer"], "127.0.0.1:47002");
  EXPECT_EQ(lb["bind"], "0.0.0.0:47002");
  EXPECT_EQ(lb["peer"], "127.0.0.1:47001");
  const json rooms = control({{"cmd", "rooms"}});
  ASSERT_EQ(rooms["rooms"].size(), 1u);
  EXPECT_EQ(la["session_id"], rooms["rooms"][0]["session_id"]);
  EXPECT_EQ(lb["session_id"], rooms["rooms"][0]["session_id"]);

  // Every op each client sent, in order, as the server received it.
  const std::string fp = kDiscFp;
  const std::vector<std::string> want_a = {
      R"({"op":"hello","display_name":"Alice","game_name":""})",
      R"({"op":"list","game_name":"","game_version":"0.1.0"})",
      R"({"op":"get_turn_credentials"})",
      std::string(R"({"op":"create","name":"Room1","game_name":"TESTGAME","game_version":"1.0","password":")") +
          kPassword +
          R"(","max_slots":2,"allow_spectators":false,"host_bind":"0.0.0.0:47001","display_name":"Alice","disc_fp":")" +
          fp + R"("})",
      R"({"op":"chat","text":"well bollocks, hi Bob"})",
      R"({"op":"start"})"};
  const std::vector<std::string> want_b = {
      R"({"op":"hello","display_name":"Bob","game_name":"TESTGAME"})",
      R"({"op":"list","game_name":"TESTGAME","game_version":"1.0"})",
      R"({"op":"get_turn_credentials"})",
      R"({"op":"list","game_name":"TESTGAME","game_version":"1.0"})",
      R"({"op":"join","lobby_id":")" + lobby_id + R"(","password":")" + kPassword +
          R"(","guest_bind":"0.0.0.0:47002","display_name":"Bob","game_name":"TESTGAME","game_version":"1.0","disc_fp":")" +
          fp + R"("})"};
  EXPECT_EQ(ops_without_rtt(server_->lobby_texts(a.player_id())), want_a);
  EXPECT_EQ(ops_without_rtt(server_->lobby_texts(b.player_id())), want_b);

  // Neither the room password nor the fingerprint's owner data leak to the logs.
  for (Driver *d : {&a, &b}) EXPECT_EQ(d->err().find(kPassword), std::string::npos) << d->name() << ":\n" << d->err();
}

// ---- the ops of one session as the server receives them ----

TEST_F(LobbyFlow, OpsWithDefaultsOffersEscapesAndSettledBiosArriveExactly) {
  start_server();
  Driver &a = driver("Al");
  // A quote, a backslash and a tab are escaped; the control byte goes.
  a.send({{"cmd", "name"}, {"name", "Al \"the\" \\ Tab\t\x01"}});
  a.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "dev"}});
  ASSERT_FALSE(a.connect(server_->url()).empty());
  // Every member left out: the op's defaults.
  ASSERT_EQ(a.run({{"cmd", "create"}}), 0);
  ASSERT_FALSE(a.wait_ev("room", [](const json &e) { return e["in_lobby"] == 1; }).is_null()) << a.err();
  a.send({{"cmd", "bios_offer"}, {"can_openbios", 1}, {"can_scph1001", 1}, {"prefers_openbios", 0},
          {"retail_crc", "1A2B3C4D"}});
  a.send({{"cmd", "memcard_offer"}, {"has_card", 1}, {"share", 0}});
  ASSERT_EQ(a.run({{"cmd", "ready"}, {"ready", 1}}), 0);
  ASSERT_EQ(a.run({{"cmd", "chat"}, {"text", std::string(600, 'x')}}), 0);
  ASSERT_EQ(a.run({{"cmd", "set_blocks"}, {"accounts", "a;;bb;" + std::string(40, 'c')}}), 0);

  Driver &b = driver("Bob");
  b.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "dev"}});
  ASSERT_FALSE(b.connect(server_->url()).empty());
  const std::string lobby_id = control({{"cmd", "rooms"}})["rooms"][0].value("lobby_id", "");
  b.send({{"cmd", "mod_offer"},
          {"pkgs", {{{"id", "tarvic.hud"}, {"ver", "1.2"}, {"name", "HUD \"big\""}, {"feats", "hud+fps"},
                     {"builtin", 0}, {"size", 4096}}}}});
  b.send({{"cmd", "bios_offer"}, {"can_openbios", 1}, {"can_scph1001", 0}, {"prefers_openbios", 1}});
  ASSERT_EQ(b.run({{"cmd", "join"}, {"lobby_id", lobby_id}}), 0);
  ASSERT_FALSE(b.wait_members(2).is_null()) << b.err();
  ASSERT_EQ(b.run({{"cmd", "ready"}, {"ready", 1}}), 0);
  ASSERT_FALSE(a.wait_ev("room", [](const json &e) { return e["all_ready"] == 1; }).is_null()) << a.err();
  // Host-only ops from the guest stop in the client.
  EXPECT_EQ(b.run({{"cmd", "kick"}, {"slot", 0}}), -1);
  EXPECT_EQ(b.run({{"cmd", "move"}, {"from", 0}, {"to", 1}}), -1);
  EXPECT_EQ(b.run({{"cmd", "start"}}), -1);
  // The host starts with settings that name no session BIOS: the only BIOS
  // both members allow is settled into them.
  ASSERT_EQ(a.run({{"cmd", "start"}, {"caps", R"({"match_caps":{"v":1}})"}}), 0);
  ASSERT_FALSE(b.wait_ev("launch").is_null()) << b.err();

  const std::string name = R"(Al \"the\" \\ Tab\t)";
  const std::vector<std::string> want_a = {
      R"({"op":"hello","display_name":")" + name + R"(","game_name":"TESTGAME"})",
      R"({"op":"list","game_name":"TESTGAME"})",
      R"({"op":"get_turn_credentials"})",
      R"({"op":"create","name":"Lobby","game_name":"TESTGAME","game_version":"dev","password":"","max_slots":2,)"
      R"("allow_spectators":false,"host_bind":"0.0.0.0:7777","display_name":")" +
          name + R"(","disc_fp":""})",
      R"({"op":"set_ready","ready":true,"bios_offer":{"v":1,"prefer":"scph1001","can_openbios":true,)"
      R"("can_scph1001":true,"retail_crc":"1a2b3c4d"},"memcard_offer":{"v":1,"has_card":true,"share":false}})",
      R"({"op":"chat","text":")" + std::string(518, 'x') + R"("})",
      R"({"op":"set_blocks","accounts":["a","bb"]})",
      R"({"op":"start","match_caps":{"v":1,"aspect_num":4,"aspect_den":3,"turbo_loads":false,"bios_hle":true,)"
      R"("fast_boot":false,"auto_skip_fmv":false,"input_delay":6,"input_prediction":10,"force_input_relay":false,)"
      R"("force_turn":false,"rollback":false,"multitap_analog":false,"guest_memcard":true,)"
      R"("guest_memcard_active":false,"language":"en","session_bios":"openbios","session_bios_crc":""}})"};
  const std::vector<std::string> want_b = {
      R"({"op":"hello","display_name":"Bob","game_name":"TESTGAME"})",
      R"({"op":"list","game_name":"TESTGAME"})",
      R"({"op":"get_turn_credentials"})",
      R"({"op":"join","lobby_id":")" + lobby_id +
          R"(","password":"","guest_bind":"0.0.0.0:7778","display_name":"Bob","game_name":"TESTGAME",)"
          R"("game_version":"dev","disc_fp":"","mod_offer":{"pkgs":[{"id":"tarvic.hud","ver":"1.2",)"
          R"("name":"HUD \"big\"","feats":"hud+fps","builtin":false,"size":4096}]}})",
      R"({"op":"set_ready","ready":true,"bios_offer":{"v":1,"prefer":"openbios","can_openbios":true,)"
      R"("can_scph1001":false,"retail_crc":""}})"};
  EXPECT_EQ(ops_without_rtt(server_->lobby_texts(a.player_id())), want_a);
  EXPECT_EQ(ops_without_rtt(server_->lobby_texts(b.player_id())), want_b);
  // What the server made of them: every text was one valid JSON object.
  for (const std::string &text : server_->lobby_texts()) EXPECT_TRUE(json::accept(text)) << text;
}

TEST_F(LobbyFlow, EightOpsQueuedBeforeTheUpgradeGoOutInOrderAndANinthIsDropped) {
  start_server();
  // The server holds its upgrade answer while the client queues.
  control({{"cmd", "next_upgrade"}, {"delay_ms", 1500}});
  Driver &a = driver("Alice");
  ASSERT_EQ(a.run({{"cmd", "connect"}, {"url", server_->url()}}), 0);
  ASSERT_FALSE(a.wait_ev("tcp").is_null()) << a.err();
  for (int i = 1; i <= 9; ++i)
    ASSERT_EQ(a.run({{"cmd", "set_blocks"}, {"accounts", "q" + std::to_string(i)}}), 0) << i;
  const json welcome = a.wait_ev("welcome");
  ASSERT_FALSE(welcome.is_null()) << a.err();
  // A room's answer means everything the client sent before it arrived.
  ASSERT_EQ(a.run({{"cmd", "create"}}), 0);
  ASSERT_FALSE(a.wait_ev("room", [](const json &e) { return e["in_lobby"] == 1; }).is_null()) << a.err();
  std::vector<std::string> want;
  for (int i = 1; i <= 8; ++i) want.push_back(R"({"op":"set_blocks","accounts":["q)" + std::to_string(i) + R"("]})");
  want.push_back(R"({"op":"hello","display_name":"Alice","game_name":""})");
  want.push_back(R"({"op":"list","game_name":"","game_version":"0.1.0"})");
  const std::vector<std::string> got = server_->lobby_texts(welcome.value("player_id", ""));
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
}

TEST_F(LobbyFlow, ModsTheRoomNeedsRefuseAGuestWithoutThemAndAdmitOneWithThem) {
  start_server();
  Driver &a = driver("Alice");
  a.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
  ASSERT_FALSE(a.connect(server_->url()).empty());
  const std::string caps = R"({"match_caps":{"v":1,"mod_plan_fp":")" + std::string(64, 'd') +
                           R"(","mods":[{"id":"tarvic.hud","ver":"1.2","name":"HUD","feats":"hud","builtin":false,"size":10}]}})";
  ASSERT_EQ(a.run({{"cmd", "create"}, {"name", "Modded"}, {"caps", caps}}), 0);
  ASSERT_FALSE(a.wait_ev("room", [](const json &e) { return e["in_lobby"] == 1; }).is_null()) << a.err();
  const std::string lobby_id = control({{"cmd", "rooms"}})["rooms"][0].value("lobby_id", "");
  // The create carried the settings with the package list.
  EXPECT_NE(server_->lobby_texts(a.player_id()).back().find(R"("mods":[{"id":"tarvic.hud","ver":"1.2")"),
            std::string::npos);

  Driver &b = driver("Bob");
  b.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
  ASSERT_FALSE(b.connect(server_->url()).empty());
  ASSERT_EQ(b.run({{"cmd", "join"}, {"lobby_id", lobby_id}}), 0);
  const json refused = b.wait_error("need_mods");
  ASSERT_FALSE(refused.is_null()) << b.err();
  EXPECT_EQ(refused["need_mods"], 1);
  b.send({{"cmd", "mod_offer"},
          {"pkgs", {{{"id", "tarvic.hud"}, {"ver", "1.2"}, {"name", "HUD"}, {"feats", "hud"}, {"size", 10}}}}});
  ASSERT_EQ(b.run({{"cmd", "join"}, {"lobby_id", lobby_id}}), 0);
  EXPECT_FALSE(b.wait_members(2).is_null()) << b.err();
}

// ---- joining: every refusal, in the order the server checks them ----

TEST_F(LobbyFlow, JoinRefusalsArriveAsErrorCodesAndLeaveTheJoinerOutside) {
  start_server();
  Driver &a = driver("Alice");
  const std::string lobby_id = host_room(a);
  ASSERT_FALSE(lobby_id.empty());
  Driver &c = driver("Carol");
  ASSERT_FALSE(c.connect(server_->url()).empty());

  struct Row {
    const char *what;
    std::string lobby_id, password, game, version, disc_fp, code;
  };
  const std::string other_fp(64, 'b');
  const std::vector<Row> rows = {
      {"no such room", "Lnothere", kPassword, "TESTGAME", "1.0", kDiscFp, "gone"},
      {"wrong password before the wrong game", lobby_id, "wrong", "OTHER", "1.0", kDiscFp, "bad_password"},
      {"another game", lobby_id, kPassword, "OTHER", "2.0", kDiscFp, "game_mismatch"},
      {"another version", lobby_id, kPassword, "TESTGAME", "2.0", other_fp, "version_mismatch"},
      {"another disc", lobby_id, kPassword, "TESTGAME", "1.0", other_fp, "disc_mismatch"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    c.send({{"cmd", "identity"}, {"game", row.game}, {"version", row.version}});
    c.send({{"cmd", "disc_fp"}, {"fp", row.disc_fp}});
    ASSERT_EQ(c.run({{"cmd", "join"}, {"lobby_id", row.lobby_id}, {"password", row.password}}), 0);
    ASSERT_FALSE(c.wait_error(row.code).is_null()) << c.err();
    c.send({{"cmd", "state"}});
    const json room = c.wait_ev("room");
    EXPECT_EQ(room["in_lobby"], 0);
    EXPECT_EQ(room["valid"], 0);
  }

  // A full room: B takes the second seat, Carol is refused.
  Driver &b = driver("Bob");
  join_room(b, lobby_id, 47002);
  ASSERT_FALSE(a.wait_members(2).is_null());
  ASSERT_FALSE(b.wait_members(2).is_null());
  c.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
  c.send({{"cmd", "disc_fp"}, {"fp", kDiscFp}});
  ASSERT_EQ(c.run({{"cmd", "join"}, {"lobby_id", lobby_id}, {"password", kPassword}}), 0);
  EXPECT_FALSE(c.wait_error("full").is_null()) << c.err();
  // An error the control port injects arrives the same way.
  control({{"cmd", "inject_error"}, {"op", "chat"}, {"code", "rate_limited"}});
  ASSERT_EQ(b.run({{"cmd", "chat"}, {"text", "hi"}}), 0);
  EXPECT_FALSE(b.wait_error("rate_limited").is_null()) << b.err();
  // The refused chat never reached the room.
  EXPECT_TRUE(a.wait_ev("chat", [](const json &e) { return e["text"] == "hi"; }, 300).is_null());
}

// ---- launches: each mode of the server and what the clients make of it ----

TEST_F(LobbyFlow, LaunchModesGiveBindPeerOrRefusal) {
  start_server();
  Driver &a = driver("Alice");
  Driver &b = driver("Bob");
  const std::string lobby_id = host_room(a);
  ASSERT_FALSE(lobby_id.empty());
  join_room(b, lobby_id, 47002);
  ASSERT_FALSE(a.wait_members(2).is_null());
  ASSERT_FALSE(b.wait_members(2).is_null());

  struct Row {
    const char *what;
    json command;
    // Per driver (A then B): the refusal code, or bind and peer ("RELAY" is
    // the room's forwarder as the client must reach it).
    std::string error;
    std::string bind_a, peer_a, bind_b, peer_b;
  };
  const std::vector<Row> rows = {
      {"server relay on a public address",
       {{"cmd", "launch_mode"}, {"mode", "relay"}, {"relay_host", "203.0.113.9"}},
       "",
       "0.0.0.0:0",
       "RELAY",
       "0.0.0.0:0",
       "RELAY"},
      {"direct without a host endpoint",
       {{"cmd", "launch_mode"}, {"mode", "direct"}, {"fields", {{"host_endpoint", ""}}}},
       "missing_endpoints"},
      {"peer-to-peer ICE without a relay server", {{"cmd", "launch_mode"}, {"mode", "ice_p2p"}}, "sfu_required"},
      {"host relay over ICE without agents", {{"cmd", "launch_mode"}, {"mode", "host_ice"}}, "ice_not_connected"},
      {"direct", {{"cmd", "launch_mode"}, {"mode", "direct"}}, "", "0.0.0.0:47001", "127.0.0.1:47002",
       "0.0.0.0:47002", "127.0.0.1:47001"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    for (Driver *d : {&a, &b}) d->run({{"cmd", "clear_launch"}});
    control(row.command);
    ASSERT_EQ(a.run({{"cmd", "start"}}), 0);
    if (!row.error.empty()) {
      for (Driver *d : {&a, &b})
        EXPECT_FALSE(d->wait_error(row.error).is_null()) << d->name() << ":\n" << d->err();
      continue;
    }
    const json launches[2] = {a.wait_ev("launch"), b.wait_ev("launch")};
    int relay_port = 0;
    if (row.peer_a == "RELAY") {
      // The launch went out, so the room's forwarder exists.
      const json rooms = control({{"cmd", "rooms"}});
      relay_port = rooms["rooms"][0].value("relay_port", 0);
      ASSERT_GT(relay_port, 0);
    }
    auto expand = [&](const std::string &s) {
      return s == "RELAY" ? "127.0.0.1:" + std::to_string(relay_port) : s;
    };
    for (Driver *d : {&a, &b}) {
      const json &l = launches[d == &a ? 0 : 1];
      ASSERT_FALSE(l.is_null()) << d->name() << ":\n" << d->err();
      EXPECT_EQ(l["bind"], expand(d == &a ? row.bind_a : row.bind_b)) << d->name();
      EXPECT_EQ(l["peer"], expand(d == &a ? row.peer_a : row.peer_b)) << d->name();
    }
    if (relay_port > 0) {
      // The relay endpoint named a public host; both clients reach the
      // forwarder through the address of their lobby connection.
      EXPECT_NE(a.err().find("203.0.113.9:" + std::to_string(relay_port)), std::string::npos) << a.err();
    }
  }
}

TEST_F(LobbyFlow, ServerRelayForwardsBetweenItsSources) {
  start_server();
  Driver &a = driver("Alice");
  Driver &b = driver("Bob");
  const std::string lobby_id = host_room(a);
  join_room(b, lobby_id, 47002);
  ASSERT_FALSE(a.wait_members(2).is_null());
  control({{"cmd", "launch_mode"}, {"mode", "relay"}});
  ASSERT_EQ(a.run({{"cmd", "start"}}), 0);
  const json l = b.wait_ev("launch");
  ASSERT_FALSE(l.is_null()) << b.err();
  const std::string peer = l.value("peer", "");
  ASSERT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(static_cast<uint16_t>(std::stoi(peer.substr(10))));
  ::inet_pton(AF_INET, "127.0.0.1", &relay.sin_addr);

  // Two players' sockets: what one sends, the other receives.
  int s[2];
  for (int &fd : s) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
  }
  auto receive = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char buf[64] = {0};
    if (::poll(&p, 1, 5000) != 1) return std::string();
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  ::sendto(s[0], "one", 3, 0, reinterpret_cast<sockaddr *>(&relay), sizeof relay);
  ::sendto(s[1], "two", 3, 0, reinterpret_cast<sockaddr *>(&relay), sizeof relay);
  EXPECT_EQ(receive(s[0]), "two");
  ::sendto(s[0], "three", 5, 0, reinterpret_cast<sockaddr *>(&relay), sizeof relay);
  EXPECT_EQ(receive(s[1]), "three");
  for (int fd : s) ::close(fd);
}

TEST_F(LobbyFlow, FourSeatRoomGuestsBindAnyAddressAndSendToTheHost) {
  start_server();
  Driver &a = driver("Alice");
  const std::string lobby_id = host_room(a, 4);
  ASSERT_FALSE(lobby_id.empty());
  Driver &b = driver("Bob");
  Driver &c = driver("Carol");
  join_room(b, lobby_id, 47002);
  ASSERT_FALSE(a.wait_members(2).is_null());
  join_room(c, lobby_id, 47003);
  for (Driver *d : {&a, &b, &c}) ASSERT_FALSE(d->wait_members(3).is_null()) << d->name();
  ASSERT_EQ(a.run({{"cmd", "start"}}), 0);
  const json la = a.wait_ev("launch");
  ASSERT_FALSE(la.is_null()) << a.err();
  EXPECT_EQ(la["bind"], "0.0.0.0:47001");
  EXPECT_EQ(la["peer"], "");
  for (Driver *d : {&b, &c}) {
    const json l = d->wait_ev("launch");
    ASSERT_FALSE(l.is_null()) << d->name() << ":\n" << d->err();
    EXPECT_EQ(l["bind"], "0.0.0.0:0") << d->name();
    EXPECT_EQ(l["peer"], "127.0.0.1:47001") << d->name();
  }
}

// ---- seats: moves, swaps and kicks go through the server ----

TEST_F(LobbyFlow, SeatMovesSwapsAndKickReachEveryMember) {
  start_server();
  Driver &a = driver("Alice");
  const std::string lobby_id = host_room(a, 4);
  Driver &b = driver("Bob");
  join_room(b, lobby_id, 47002);
  ASSERT_FALSE(a.wait_members(2).is_null());
  ASSERT_FALSE(b.wait_members(2).is_null());
  auto slot_of = [](const json &room, const std::string &name) {
    for (const auto &m : room["members"])
      if (m["display_name"] == name) return m.value("slot", -1);
    return -1;
  };
  auto wait_slots = [&](Driver &d, int alice, int bob) {
    return d.wait_ev("room", [&](const json &e) {
      return e["members"].size() == 2 && slot_of(e, "Alice") == alice && slot_of(e, "Bob") == bob;
    });
  };

  ASSERT_EQ(b.run({{"cmd", "seat_move"}, {"to", 3}}), 0);
  EXPECT_FALSE(wait_slots(a, 0, 3).is_null()) << a.err();
  ASSERT_EQ(a.run({{"cmd", "move"}, {"from", 3}, {"to", 2}}), 0);
  const json moved = wait_slots(b, 0, 2);
  ASSERT_FALSE(moved.is_null()) << b.err();
  EXPECT_EQ(moved["local_slot"], 2);
  // A guest may not move others.
  EXPECT_EQ(b.run({{"cmd", "move"}, {"from", 0}, {"to", 1}}), -1);

  ASSERT_EQ(b.run({{"cmd", "swap_request"}, {"slot", 0}}), 0);
  const json ask = a.wait_ev("swap_ask");
  ASSERT_FALSE(ask.is_null()) << a.err();
  EXPECT_EQ(ask["name"], "Bob");
  EXPECT_EQ(ask["slot"], 2);
  ASSERT_EQ(a.run({{"cmd", "swap_respond"}, {"accept", 1}}), 0);
  // The swapped room and the swap's result may be reported in either order.
  bool swapped = false, accepted = false;
  b.wait([&](const json &e) {
    const std::string ev = e.value("ev", "");
    swapped = swapped || (ev == "room" && e["members"].size() == 2 && slot_of(e, "Alice") == 2 && slot_of(e, "Bob") == 0);
    accepted = accepted || (ev == "swap_result" && e["state"] == 2);
    return swapped && accepted;
  });
  EXPECT_TRUE(accepted) << b.err();
  EXPECT_TRUE(swapped) << b.err();

  ASSERT_EQ(a.run({{"cmd", "kick"}, {"slot", 0}}), 0);
  EXPECT_FALSE(b.wait_ev("room", [](const json &e) { return e["in_lobby"] == 0; }).is_null()) << b.err();
  // The driver reports the room before the chat lines of the same pump.
  EXPECT_FALSE(a.wait_members(1).is_null());
  const json removed = a.wait_ev("chat", [](const json &e) { return e["system"] == 1 && e["text"] == "Bob was removed."; });
  EXPECT_FALSE(removed.is_null()) << a.err();

  const std::vector<std::string> b_ops = ops_without_rtt(server_->lobby_texts(b.player_id()));
  const std::vector<std::string> tail(b_ops.end() - std::min<size_t>(2, b_ops.size()), b_ops.end());
  EXPECT_EQ(tail, (std::vector<std::string>{R"({"op":"seat_move","to_slot":3})",
                                            R"({"op":"seat_swap_request","target_slot":0})"}));
  const std::vector<std::string> a_ops = ops_without_rtt(server_->lobby_texts(a.player_id()));
  ASSERT_GE(a_ops.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(a_ops.end() - 3, a_ops.end()),
            (std::vector<std::string>{R"({"op":"move","from_slot":3,"to_slot":2})",
                                      R"({"op":"seat_swap_answer","accept":true,"asker_player_id":")" + b.player_id() +
                                          R"("})",
                                      R"({"op":"kick","slot":0})"}));
}

// ---- server chat, blocks and signed-in players ----

TEST_F(LobbyFlow, SignedInHelloCarriesTheSessionAndBlocksHideChat) {
  const std::string secret(64, '7');
  start_server({{"accounts", {{{"player_id", "acct-carol"}, {"secret", secret}}}}});
  Driver &c = driver("Carol");
  const fs::path secret_file = dir_ / "Carol" / "netplay_secret";
  {
    std::ofstream(secret_file) << "acct-carol " << secret << "\n";
  }
  ::chmod(secret_file.c_str(), 0600);
  c.send({{"cmd", "account"}, {"secret_path", secret_file.string()}, {"url", server_->url()}});
  ASSERT_FALSE(c.wait_ev("account", [](const json &e) { return e["state"] == 2; }).is_null()) << c.err();
  c.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
  ASSERT_FALSE(c.connect(server_->url()).empty());
  // The room's answer means the server took the hello before it.
  ASSERT_EQ(c.run({{"cmd", "create"}, {"name", "Carols"}}), 0);
  ASSERT_FALSE(c.wait_ev("room", [](const json &e) { return e["in_lobby"] == 1; }).is_null()) << c.err();

  // The session the account API handed out is the one the hello carries.
  std::string session;
  for (const auto &line : server_->transcript())
    if (line.contains("sent") && line["sent"].value("path", "") == "/auth/session") {
      const json body = json::parse(line["sent"].value("body", ""), nullptr, false);
      if (body.is_object()) session = body.value("session", "");
    }
  ASSERT_EQ(session.size(), 48u);
  const std::vector<std::string> ops = server_->lobby_texts(c.player_id());
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0], R"({"op":"hello","display_name":"Carol","game_name":"TESTGAME","session":")" + session + R"("})");

  // Server chat reaches players of the same game, unless they blocked the
  // sender's account.
  Driver &d = driver("Dave");
  d.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
  ASSERT_FALSE(d.connect(server_->url()).empty());
  // The list the welcome asks for comes after the hello that names the game.
  ASSERT_FALSE(d.wait_ev("list", [](const json &e) { return e["rooms"].size() == 1; }).is_null()) << d.err();
  ASSERT_EQ(c.run({{"cmd", "server_chat"}, {"text", "anyone for a match?"}}), 0);
  const json heard = d.wait_ev("server_chat");
  ASSERT_FALSE(heard.is_null()) << d.err();
  EXPECT_EQ(heard["text"], "anyone for a match?");
  EXPECT_EQ(heard["from"], "Carol");
  EXPECT_EQ(heard["from_account"], "acct-carol");
  ASSERT_EQ(d.run({{"cmd", "set_blocks"}, {"accounts", "x;;acct-carol;"}}), 0);
  // Dave's own line comes back once the server took what he sent before it.
  ASSERT_EQ(d.run({{"cmd", "server_chat"}, {"text", "blocking"}}), 0);
  ASSERT_FALSE(d.wait_ev("server_chat", [](const json &e) { return e["text"] == "blocking"; }).is_null());
  ASSERT_EQ(c.run({{"cmd", "server_chat"}, {"text", "second call"}}), 0);
  // Carol's own copy shows the line went out; Dave's view stays without it.
  ASSERT_FALSE(c.wait_ev("server_chat", [](const json &e) { return e["text"] == "second call"; }).is_null());
  EXPECT_TRUE(d.wait_ev("server_chat", [](const json &e) { return e["text"] == "second call"; }, 500).is_null());
  const std::vector<std::string> d_ops = server_->lobby_texts(d.player_id());
  ASSERT_GE(d_ops.size(), 2u);
  EXPECT_EQ(d_ops[d_ops.size() - 2], R"({"op":"set_blocks","accounts":["x","acct-carol"]})");

  for (Driver *p : {&c, &d}) {
    EXPECT_EQ(p->err().find(session), std::string::npos) << p->name() << ":\n" << p->err();
    EXPECT_EQ(p->err().find(secret), std::string::npos) << p->name();
  }
}

// ---- the control port: scripted messages, member order, dropped links ----

TEST_F(LobbyFlow, ControlPortScriptsMessagesReordersMembersAndDrops) {
  start_server();
  Driver &a = driver("Alice");
  const std::string lobby_id = host_room(a);
  Driver &b = driver("Bob");
  control({{"cmd", "member_order"}, {"order", "reverse"}});
  join_room(b, lobby_id, 47002);
  // The seats come host last; each client still finds its own slot.
  const json room_b = b.wait_members(2);
  ASSERT_FALSE(room_b.is_null()) << b.err();
  EXPECT_EQ(room_b["local_slot"], 1);
  const json room_a = a.wait_members(2);
  ASSERT_FALSE(room_a.is_null());
  EXPECT_EQ(room_a["local_slot"], 0);
  EXPECT_EQ(room_a["is_host"], 1);
  const std::vector<std::string> sent = server_->lobby_sent(b.player_id());
  ASSERT_FALSE(sent.empty());
  bool reversed = false;
  for (const std::string &text : sent) {
    const json m = json::parse(text);
    if (m["op"] == "joined") reversed = m["slots"][0]["slot"] == 1 && m["slots"][1]["slot"] == 0;
  }
  EXPECT_TRUE(reversed);

  control({{"cmd", "send"},
           {"player_id", b.player_id()},
           {"text", R"({"op":"chat","from_player_id":"px","from":"Script","text":"scripted line","mid":"m1"})"}});
  const json line = b.wait_ev("chat", [](const json &e) { return e["from"] == "Script"; });
  ASSERT_FALSE(line.is_null()) << b.err();
  EXPECT_EQ(line["text"], "scripted line");
  EXPECT_EQ(line["mid"], "m1");

  control({{"cmd", "drop"}, {"player_id", b.player_id()}});
  EXPECT_FALSE(b.wait_ev("closed").is_null()) << b.err();
  // The host sees the dropped player leave.
  EXPECT_FALSE(a.wait_members(1).is_null()) << a.err();
  EXPECT_FALSE(a.wait_ev("chat", [](const json &e) { return e["text"] == "Bob has left."; }).is_null());
}

// ---- two hosts: the lobby URL's path and the relay's address ----

TEST_F(LobbyFlow, InNamespacesTheUrlPathArrivesAndAPublicRelayIsReachedThroughTheServer) {
  NetnsLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  const std::string srv = lab.add_namespace("lsrv"), cli = lab.add_namespace("lcli");
  ASSERT_TRUE(lab.add_veth(srv, "v0", cli, "v0") && lab.add_address(srv, "v0", "10.0.0.5/24") &&
              lab.add_address(srv, "v0", "192.168.77.1/24") && lab.add_address(cli, "v0", "10.0.0.6/24") &&
              lab.add_address(cli, "v0", "192.168.77.2/24"))
      << lab.error();

  // The client takes the server from PSX_NET_LOBBY_URL and asks for its path.
  fs::create_directories(dir_ / "s1");
  LobbyStandin named(KELVANTOR_LOBBY_STANDIN, dir_ / "s1", json(),
                     LobbyStandinPlace{"10.0.0.5", 9000, NetnsLab::exec_argv(srv, {}), {}});
  ASSERT_TRUE(named.started());
  Driver &a = driver("Alice", NetnsLab::exec_argv(cli, {}), {{"PSX_NET_LOBBY_URL", "ws://10.0.0.5:9000/lobby"}});
  ASSERT_EQ(a.run({{"cmd", "connect"}}), 0);
  ASSERT_FALSE(a.wait_ev("welcome").is_null()) << a.err();
  const std::vector<json> upgrades = named.received("/lobby");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].value("host", ""), "10.0.0.5:9000");
  EXPECT_EQ(upgrades[0].value("upgrade", false), true);

  // A server at 192.168.77.1 whose relay names a public address: the client
  // sends to the relay's port at the server's own address.
  fs::create_directories(dir_ / "s2");
  LobbyStandin relaying(KELVANTOR_LOBBY_STANDIN, dir_ / "s2", {{"launch_mode", "relay"}, {"relay_host", "198.51.100.20"}},
                        LobbyStandinPlace{"192.168.77.1", 0, NetnsLab::exec_argv(srv, {}), {}});
  ASSERT_TRUE(relaying.started());
  Driver &b = driver("Bob", NetnsLab::exec_argv(cli, {}));
  ASSERT_FALSE(b.connect(relaying.url()).empty()) << b.err();
  ASSERT_EQ(b.run({{"cmd", "create"}}), 0);
  ASSERT_FALSE(b.wait_ev("room", [](const json &e) { return e["in_lobby"] == 1; }).is_null()) << b.err();
  ASSERT_EQ(b.run({{"cmd", "start"}}), 0);
  const json launch = b.wait_ev("launch");
  ASSERT_FALSE(launch.is_null()) << b.err();
  json rooms;
  ASSERT_TRUE(lab.run_inside(srv, [&] { rooms = relaying.control({{"cmd", "rooms"}}); }));
  ASSERT_TRUE(rooms.is_object()) << "the control port did not answer";
  const int relay_port = rooms["rooms"][0].value("relay_port", 0);
  ASSERT_GT(relay_port, 0);
  EXPECT_EQ(launch["bind"], "0.0.0.0:0");
  EXPECT_EQ(launch["peer"], "192.168.77.1:" + std::to_string(relay_port));
  drivers_.clear();  // before the servers and the namespaces go
}

}  // namespace
