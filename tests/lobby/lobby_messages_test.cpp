// The lobby server's messages as the client reads them. Every member is read
// from its own object the way nlohmann-json reads it (the oracle of these
// tests): a name another player chose cannot move members between rooms or
// seats, whatever quotes, braces, escapes or keys it holds, and whatever the
// order of the members. A malformed message changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lobby/psx_lobby_client_internal.h"
#include "tests/lobby/lobby_record_support.h"

namespace {

using lobby_record_test::field_cut;
using lobby_record_test::LobbyRecordTest;
using lobby_record_test::RecordSnapshot;
using nlohmann::json;

class LobbyMessagesTest : public LobbyRecordTest {
 protected:
  void SetUp() override {
    LobbyRecordTest::SetUp();
    lobby_copy(g_lc.game_version, "dev");  // every room version is listed
  }
};

std::string msg_str_or(const json &o, const char *key, const std::string &def = "") {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : def;
}

int msg_int_or(const json &o, const char *key, int def) {
  return o.contains(key) && o[key].is_number() ? o[key].get<int>() : def;
}

// Rooms whose texts try to move members, and plain ones around them.
const char *const kAdversarialRooms[] = {
    R"({"lobby_id":"r1","name":"x\",\"host_endpoint\":\"6.6.6.6:1","game_name":"G","player_count":1})",
    R"({"name":"x\",\"host_endpoint\":\"6.6.6.6:1\",\"lobby_id\":\"evil","lobby_id":"r2","host_endpoint":"1.2.3.4:5"})",
    R"({"lobby_id":"r3","name":"}{{]\"[","max_slots":4,"host_endpoint":"5.6.7.8:9"})",
    R"({"lobby_id":"r4","name":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","has_password":true})",
    R"({"meta":{"lobby_id":"evil","host_endpoint":"6.6.6.6:1","name":"evil"},"lobby_id":"r5","name":"n5"})",
    R"({"name":"host_endpoint","game_name":"\"lobby_id\":\"evil\"","lobby_id":"r6","lan_endpoints":["10.0.0.2:7000","","10.0.0.3:7000"]})",
    "{ \"lobby_id\" : \"r7\" ,\n\t\"name\" : \"spaced\" , \"player_count\" : 2 , \"max_slots\" : 3 }",
    R"({"lobby_\u0069d":"r8","name":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})",
    R"({"lobby_id":"r9","host_endpoint":"9.9.9.9:9","name":"n9","extra":[{"host_endpoint":"6.6.6.6:1"},"]}"]})",
};

TEST_F(LobbyMessagesTest, ListedRoomsAreReadAsTheJsonOracleReadsThem) {
  std::string rooms;
  for (const char *r : kAdversarialRooms) rooms += std::string(rooms.empty() ? "" : ",") + r;
  // The op member last, and the players array before it, as a server may send.
  const std::string text = "{\"lobbies\":[" + rooms + "],\"players\":[],\"op\":\"lobby_list\"}";
  const json oracle = json::parse(text);
  handle_server_json(text.c_str());
  ASSERT_EQ(psx_lobby_list_count(), static_cast<int>(oracle["lobbies"].size()));
  for (int i = 0; i < psx_lobby_list_count(); ++i) {
    SCOPED_TRACE(kAdversarialRooms[i]);
    const json &o = oracle["lobbies"][static_cast<size_t>(i)];
    PsxLobbyListEntry e;
    ASSERT_EQ(psx_lobby_list_get(i, &e), 1);
    EXPECT_EQ(e.lobby_id, field_cut(msg_str_or(o, "lobby_id"), sizeof e.lobby_id));
    EXPECT_EQ(e.name, field_cut(msg_str_or(o, "name"), sizeof e.name));
    EXPECT_EQ(e.game_name, field_cut(msg_str_or(o, "game_name"), sizeof e.game_name));
    EXPECT_EQ(e.host_endpoint, field_cut(msg_str_or(o, "host_endpoint"), sizeof e.host_endpoint));
    EXPECT_EQ(e.game_version, std::string("dev"));
    EXPECT_EQ(e.player_count, msg_int_or(o, "player_count", 0));
    EXPECT_EQ(e.max_slots, msg_int_or(o, "max_slots", 2));
    EXPECT_EQ(e.has_password, o.value("has_password", false) ? 1 : 0);
    EXPECT_EQ(e.rtt_ms, -1);
    std::vector<std::string> lan;
    if (o.contains("lan_endpoints"))
      for (const json &s : o["lan_endpoints"])
        if (!s.get<std::string>().empty()) lan.push_back(s.get<std::string>());
    ASSERT_EQ(e.lan_endpoint_count, static_cast<int>(lan.size()));
    for (size_t k = 0; k < lan.size(); ++k) EXPECT_EQ(e.lan_endpoints[k], lan[k]);
  }
}

TEST_F(LobbyMessagesTest, RoomMessagesReadTheirOwnMembersWhateverTheirOrder) {
  // "match_caps" and a seat that imitate the top-level members come first.
  const std::string text = R"({"match_caps":{"v":1,"input_delay":3,"lobby_id":"evil","host_endpoint":"6.6.6.6:1",)"
                            R"("session_id":99},"slots":[{"slot":0,"player_id":"p-host","display_name":)"
                            R"("\"},{\"slot\":5,\"player_id\":\"p-local\",\"ready\":true","ready":false},)"
                            R"({"player_id":"p-local","slot":1,"display_name":"Al\u00e9","ready":true,)"
                            R"("bios_offer":{"prefer":"openbios","retail_crc":"0badf00d","can_scph1001":true}}],)"
                            R"("host_endpoint":"1.1.1.1:7000","guest_endpoint":"2.2.2.2:7001","lobby_id":"L1",)"
                            R"("session_id":7,"op":"joined","host_player_id":"p-host","player_count":2})";
  const json oracle = json::parse(text);
  handle_server_json(text.c_str());
  const PsxLobbyJoinInfo *j = psx_lobby_join_info();
  EXPECT_EQ(j->valid, 1);
  EXPECT_EQ(j->lobby_id, oracle["lobby_id"].get<std::string>());
  EXPECT_EQ(j->session_id, oracle["session_id"].get<int>());
  EXPECT_EQ(j->host_endpoint, oracle["host_endpoint"].get<std::string>());
  EXPECT_EQ(j->guest_endpoint, oracle["guest_endpoint"].get<std::string>());
  EXPECT_EQ(psx_lobby_host_player_id(), oracle["host_player_id"].get<std::string>());
  EXPECT_EQ(psx_lobby_match_caps()->valid, 1);
  EXPECT_EQ(psx_lobby_match_caps()->input_delay, oracle["match_caps"]["input_delay"].get<int>());
  ASSERT_EQ(psx_lobby_member_count(), static_cast<int>(oracle["slots"].size()));
  for (int i = 0; i < psx_lobby_member_count(); ++i) {
    const json &s = oracle["slots"][static_cast<size_t>(i)];
    PsxLobbyMember m;
    ASSERT_EQ(psx_lobby_member_get(i, &m), 1);
    EXPECT_EQ(m.slot, s["slot"].get<int>());
    EXPECT_EQ(m.player_id, s["player_id"].get<std::string>());
    EXPECT_EQ(m.display_name, field_cut(s["display_name"].get<std::string>(), sizeof m.display_name));
    EXPECT_EQ(m.ready, s["ready"].get<bool>() ? 1 : 0);
  }
  PsxLobbyMember local;
  ASSERT_EQ(psx_lobby_member_get(1, &local), 1);
  EXPECT_EQ(local.bios_offer_present, 1);
  EXPECT_EQ(local.prefers_openbios, 1);
  EXPECT_EQ(local.can_openbios, 1);
  EXPECT_EQ(local.can_scph1001, 1);
  EXPECT_EQ(local.retail_crc, 0x0badf00du);
  EXPECT_EQ(j->local_slot, 1);
  EXPECT_EQ(psx_lobby_local_ready(), 1);
}

TEST_F(LobbyMessagesTest, AMalformedMessageChangesNothing) {
  handle_server_json(R"({"op":"created","lobby_id":"L1","host_endpoint":"1.1.1.1:7000"})");
  handle_server_json(R"({"op":"lobby_list","lobbies":[{"lobby_id":"a"}]})");
  ASSERT_EQ(psx_lobby_in_lobby(), 1);
  const std::string deep = std::string("{\"op\":\"lobby_update\",\"x\":") + std::string(100, '[') +
                           std::string(100, ']') + "}";
  const char *const cases[] = {
      R"({"op":"lobby_update","host_endpoint":"6.6.6.6:1")",                   // cut
      R"({"op":"lobby_update","host_endpoint":"6.6.6.6:1"}})",                 // trailing brace
      R"({"op":"lobby_update","host_endpoint":"6.6.6.6:1",})",                 // trailing comma
      R"({"op":"lobby_update","host_endpoint":"6.6\x6.6:1"})",                 // bad escape
      R"({"op":"lobby_update","host_endpoint":"\ud83d"})",                     // lone surrogate
      "{\"op\":\"lobby_update\",\"host_endpoint\":\"a\tb\"}",                  // raw control character
      "{\"op\":\"lobby_update\",\"host_endpoint\":\"\xff\"}",                  // not UTF-8
      R"({op:"lobby_update"})",                                                // unquoted key
      R"({"op":"lobby_list","lobbies":[{"lobby_id":"b"},]})",                  // trailing comma in array
      R"({"op":"lobby_list","lobbies":[{"lobby_id":"b"}] x)",                  // garbage after
      R"({"op":"kicked","n":01})",                                             // leading zero
      R"(["op","kicked"])",                                                    // not an object
      R"({"op":"kicked","n":tru})",                                            // bad literal
      deep.c_str(),                                                            // too deep
      "",
  };
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    const RecordSnapshot before;
    handle_server_json(text);
    EXPECT_TRUE(before.same_as_now());
    if (std::string(text) != deep) {
      const json oracle = json::parse(text, nullptr, false);
      EXPECT_TRUE(oracle.is_discarded() || !oracle.is_object()) << "the oracle reads it";
    }
  }
  handle_server_json(nullptr);
  EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "1.1.1.1:7000");
  EXPECT_EQ(psx_lobby_list_count(), 1);
}

TEST_F(LobbyMessagesTest, TheListKeepsItsGameVersionAndRoundTripRules) {
  lobby_copy(g_lc.game_name, "X");
  lobby_copy(g_lc.game_version, "1.0");
  const char *list = R"({"op":"lobby_list","players":[{"display_name":"p1","game_name":"Y"},)"
                     R"({"display_name":"p2"},{"display_name":"p3","game_name":"X","hosting":true},{"game_name":"X"}],)"
                     R"("lobbies":[{"lobby_id":"a","game_name":"X","host_endpoint":"1.1.1.1:1"},)"
                     R"({"lobby_id":"b","game_name":"Y"},{"lobby_id":"c","game_name":"X","game_version":"1.0"},)"
                     R"({"lobby_id":"d","game_name":"X","game_version":"2.0"}]})";
  handle_server_json(list);
  ASSERT_EQ(psx_lobby_list_count(), 2);
  PsxLobbyListEntry e;
  psx_lobby_list_get(0, &e);
  EXPECT_STREQ(e.lobby_id, "a");
  EXPECT_STREQ(e.game_version, "dev");
  psx_lobby_list_get(1, &e);
  EXPECT_STREQ(e.lobby_id, "c");
  ASSERT_EQ(psx_lobby_online_count(), 2);
  PsxLobbyOnlinePlayer p;
  psx_lobby_online_get(0, &p);
  EXPECT_STREQ(p.display_name, "p2");
  psx_lobby_online_get(1, &p);
  EXPECT_STREQ(p.display_name, "p3");
  EXPECT_EQ(p.hosting, 1);
  EXPECT_EQ(psx_lobby_online_get(2, &p), 0);

  // Measured round trips survive an identical list and not a moved room.
  g_lc.lobbies[0].rtt_ms = 40;
  g_lc.lobbies[1].rtt_ms = 50;
  handle_server_json(list);
  EXPECT_EQ(g_lc.lobbies[0].rtt_ms, 40);
  EXPECT_EQ(g_lc.lobbies[1].rtt_ms, 50);
  std::string moved = list;
  moved.replace(moved.find("1.1.1.1:1"), 9, "1.1.1.1:2");
  handle_server_json(moved.c_str());
  EXPECT_EQ(g_lc.lobbies[0].rtt_ms, -1);
  EXPECT_EQ(g_lc.lobbies[1].rtt_ms, 50);
}

TEST_F(LobbyMessagesTest, AListKeepsAtMost32RoomsAndOnlineKeeps64Players) {
  std::string text = "{\"op\":\"lobby_list\",\"lobbies\":[";
  for (int i = 0; i < 40; ++i) text += std::string(i ? "," : "") + "{\"lobby_id\":\"r" + std::to_string(i) + "\"}";
  text += "],\"players\":[";
  for (int i = 0; i < 70; ++i) text += std::string(i ? "," : "") + "{\"display_name\":\"p" + std::to_string(i) + "\"}";
  text += "]}";
  handle_server_json(text.c_str());
  EXPECT_EQ(psx_lobby_list_count(), 32);
  EXPECT_EQ(psx_lobby_online_count(), 64);
  PsxLobbyListEntry e;
  ASSERT_EQ(psx_lobby_list_get(31, &e), 1);
  EXPECT_STREQ(e.lobby_id, "r31");
  EXPECT_EQ(psx_lobby_list_get(32, &e), 0);
  EXPECT_EQ(psx_lobby_list_get(-1, &e), 0);
  EXPECT_EQ(psx_lobby_list_get(0, nullptr), 0);
}

TEST_F(LobbyMessagesTest, RoomUpdatesErrorsAndTheRoomEnd) {
  handle_server_json(R"({"op":"joined","lobby_id":"L1","host_endpoint":"1.1.1.1:7000","host_player_id":"p-h"})");
  EXPECT_EQ(psx_lobby_join_info()->local_slot, 1);
  EXPECT_EQ(psx_lobby_join_info()->player_count, 2);
  EXPECT_EQ(psx_lobby_is_host(), 0);
  // An update without a host endpoint empties it; naming the local player as
  // host makes it the host.
  handle_server_json(R"({"op":"lobby_update","host_player_id":"p-local","all_ready":true,"player_count":3})");
  EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "");
  EXPECT_EQ(psx_lobby_is_host(), 1);
  EXPECT_EQ(psx_lobby_all_ready(), 1);
  EXPECT_EQ(psx_lobby_join_info()->player_count, 3);

  struct Case {
    bool in_room;
    const char *code;
    int valid_after;
  };
  const Case cases[] = {{true, "oops", 1}, {true, "full", 0}, {false, "oops", 0}, {false, "full", 0},
                        {true, "disc_mismatch", 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.code);
    g_lc.in_lobby = k.in_room;
    g_lc.join.valid = 1;
    handle_server_json(("{\"op\":\"error\",\"code\":\"" + std::string(k.code) + "\"}").c_str());
    EXPECT_EQ(g_lc.join.valid, k.valid_after);
    EXPECT_STREQ(g_lc.join.last_error, k.code);
    EXPECT_EQ(g_lc.in_lobby, k.in_room ? 1 : 0);  // an error never leaves the room
  }
  handle_server_json(R"({"op":"error","code":"need_mods","can_transfer":true,"need_mods":[{"id":"kv.a","ver":"1"}]})");
  EXPECT_EQ(psx_lobby_need_mods_count(), 1);
  handle_server_json(R"({"op":"error","code":"need_mods","need_mods":[{"builtin":false,"feats":"hud","id":"tarvic.hud",)"
                     R"("name":"HUD","size":10,"ver":"1.2"}],"can_transfer":false})");
  ASSERT_EQ(psx_lobby_need_mods_count(), 1);
  PsxLobbyModPkg need;
  ASSERT_EQ(psx_lobby_need_mods_get(0, &need), 1);
  EXPECT_STREQ(need.id, "tarvic.hud");
  EXPECT_EQ(need.size, 10u);
  handle_server_json(R"({"op":"error","code":"need_mods","need_mods":[{"id":"kv a"}]})");
  EXPECT_EQ(psx_lobby_need_mods_count(), 0);

  g_lc.in_lobby = 1;
  handle_server_json(R"({"op":"chat","text":"hi","from_player_id":"p-h"})");
  for (const char *end : {"lobby_closed", "left", "kicked"}) {
    SCOPED_TRACE(end);
    g_lc.in_lobby = 1;
    g_lc.member_count = 2;
    g_lc.swap_ask_pending = 1;
    handle_server_json(("{\"op\":\"" + std::string(end) + "\"}").c_str());
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_EQ(psx_lobby_member_count(), 0);
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "");
    EXPECT_EQ(psx_lobby_chat_count(), 0);
    EXPECT_EQ(psx_lobby_seat_swap_incoming(nullptr, 0, nullptr), 0);
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 6);
  }
}

TEST_F(LobbyMessagesTest, SeatListsKeepTwelveMembersAndReportedRoundTrips) {
  std::string text = "{\"op\":\"lobby_update\",\"spectator_slot_base\":0,\"slots\":[";
  for (int i = 0; i < 10; ++i)
    text += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(i) + ",\"player_id\":\"p" + std::to_string(i) + "\"}";
  text += "],\"spectators\":[";
  for (int i = 0; i < 4; ++i)
    text += std::string(i ? "," : "") + "{\"slot\":" + std::to_string(64 + i) + ",\"player_id\":\"s" + std::to_string(i) + "\"}";
  text += "]}";
  handle_server_json(text.c_str());
  ASSERT_EQ(psx_lobby_member_count(), 12);
  PsxLobbyMember m;
  psx_lobby_member_get(11, &m);
  EXPECT_STREQ(m.player_id, "s1");
  EXPECT_EQ(m.is_spectator, 1);
  EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);

  struct Case {
    const char *from;
    const char *text;
    int index;
    int expect;
  };
  const Case cases[] = {
      {"p3", "55", 3, 55}, {"p3", "40", 3, 55}, {"p3", "70000", 3, 55}, {"p3", "60000", 3, 60000},
      {"s1", "12", 9, 12}, {"nobody", "5", -1, 0}, {"p4", "-1", 4, -1},  {"p5", "x", 5, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.from) + " " + k.text);
    handle_server_json(("{\"op\":\"signal\",\"type\":102,\"from_player_id\":\"" + std::string(k.from) +
                        "\",\"text\":\"" + k.text + "\"}")
                           .c_str());
    if (k.index >= 0) EXPECT_EQ(g_lc.latency_ms[k.index], k.expect);
  }
  for (int v : g_lc.latency_ms) EXPECT_LE(v, 60000);
}

TEST_F(LobbyMessagesTest, TurnCredentialsAndSwapAnswers) {
  handle_server_json(R"({"op":"turn_credentials","ok":true,"turn_host":"t.example","username":"u","password":"pw",)"
                     R"("turn_port":5349})");
  const PsxLobbyTurnCredentials &t = g_lc.turn;
  EXPECT_EQ(t.valid, 1);
  EXPECT_EQ(t.turn_port, 5349);
  EXPECT_EQ(t.stun_port, 3478);
  EXPECT_EQ(t.ttl_secs, 86400u);
  EXPECT_GT(t.received_at, 0);
  // The log names the user's server, never the password; credentials
  // without one are incomplete and say so.
  testing::internal::CaptureStderr();
  handle_server_json(R"({"op":"turn_credentials","ok":true,"turn_host":"t.example","username":"u"})");
  EXPECT_EQ(t.valid, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "psx_lobby: turn_credentials ok but incomplete fields\n");
  g_lc.turn.requested = 1;
  handle_server_json(R"({"op":"turn_credentials","ok":false,"error":"nope"})");
  EXPECT_EQ(t.requested, 0);

  handle_server_json(R"({"op":"seat_swap_ask","asker_player_id":"p2","asker_name":"Bob","from_slot":3})");
  char name[8];
  int slot = 0;
  ASSERT_EQ(psx_lobby_seat_swap_incoming(name, sizeof name, &slot), 1);
  EXPECT_STREQ(name, "Bob");
  EXPECT_EQ(slot, 3);
  for (const char *answer : {"true", "false"}) {
    handle_server_json(("{\"op\":\"seat_swap_result\",\"accept\":" + std::string(answer) + "}").c_str());
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), answer[0] == 't' ? 2 : -1);
  }
  const RecordSnapshot before;
  handle_server_json(R"({"op":"no_such_op","lobby_id":"x"})");
  handle_server_json(R"({"op":"host_endpoint_ok"})");
  handle_server_json(R"({"lobby_id":"x"})");
  EXPECT_TRUE(before.same_as_now());
}

TEST_F(LobbyMessagesTest, WelcomeAndCreatedFillTheLocalPlayer) {
  lobby_copy(g_lc.player_id, "");
  lobby_copy(g_lc.game_name, "TESTGAME");
  handle_server_json(R"({"op":"welcome","player_id":"p-new"})");
  EXPECT_STREQ(psx_lobby_player_id(), "p-new");
  // Not connected: hello and list wait in the queue, no credential request.
  ASSERT_EQ(g_lc.out_count, 2);
  EXPECT_EQ(json::parse(g_lc.out_queue[0])["op"], "hello");
  EXPECT_EQ(json::parse(g_lc.out_queue[1])["op"], "list");
  EXPECT_EQ(g_lc.turn.requested, 0);

  psx_lobby_set_max_slots(4);
  handle_server_json(R"({"op":"created","lobby_id":"L1"})");
  EXPECT_EQ(psx_lobby_is_host(), 1);
  EXPECT_STREQ(psx_lobby_host_player_id(), "p-new");
  EXPECT_EQ(psx_lobby_join_info()->max_slots, 4);
  EXPECT_EQ(psx_lobby_join_info()->player_count, 1);
  ASSERT_EQ(psx_lobby_member_count(), 1);
  PsxLobbyMember m;
  psx_lobby_member_get(0, &m);
  EXPECT_EQ(m.slot, 0);
  EXPECT_STREQ(m.player_id, "p-new");
  EXPECT_STREQ(m.display_name, "Alice");
  EXPECT_EQ(m.ready, 0);
}

TEST_F(LobbyMessagesTest, TheStringReaderForOtherModules) {
  char first[8];
  // Of two equal keys the first counts.
  EXPECT_EQ(psx_lobby_json_str(R"({"k":"one","k":"two"})", "k", first, sizeof first), 1);
  EXPECT_STREQ(first, "one");
  char out[8] = "junk";
  EXPECT_EQ(psx_lobby_json_str(R"({"a":{"k":"inner"},"k":"caf\u00e9 long"})", "k", out, sizeof out), 1);
  EXPECT_STREQ(out, "caf\xc3\xa9 l");
  EXPECT_EQ(psx_lobby_json_str(R"({"a":"\"k\":\"x\""})", "k", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_lobby_json_str(nullptr, "k", out, sizeof out), 0);
  EXPECT_EQ(psx_lobby_json_str(R"({"k":5})", "k", out, sizeof out), 0);
  // A cut never splits a character.
  char small[5];
  EXPECT_EQ(psx_lobby_json_str(R"({"k":"ab\u00e9\u00e9"})", "k", small, sizeof small), 1);
  EXPECT_STREQ(small, "ab\xc3\xa9");
}

}  // namespace
