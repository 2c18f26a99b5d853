// The lobby client's operations, byte for byte: each op's text as the
// scripted server receives it against a template the test builds with
// nlohmann-json (compact, members in order), the string escaping and its
// cuts, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lobby/psx_lobby_wire.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_netplay_profile.h"
#include "net/account.h"
#include "net/account_internal.h"
#include "netplay/netplay_policy.h"
#include "support/lobby_standin_run.h"
#include "support/temp_path.h"
#include "tests/lobby/lobby_ws_peer.h"

namespace {

using lobby_test::WsPeer;
using ojson = nlohmann::ordered_json;

const char kOpsFp[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

void ops_ignore_text(const char *) {}

class LobbyOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_lobby_disconnect();
    lobby_set_text_sink_for_test(ops_ignore_text);
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("TESTGAME", "1.0");
    psx_lobby_set_disc_fp(kOpsFp);
    psx_lobby_set_max_slots(2);
    psx_lobby_set_allow_spectators(0);
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
    ASSERT_EQ(psx_lobby_connect(peer_.url().c_str()), 0);
    ASSERT_TRUE(peer_.open_client());
  }
  void TearDown() override {
    psx_lobby_disconnect();
    lobby_set_text_sink_for_test(nullptr);
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
    psx_lobby_set_disc_fp(nullptr);
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
  }
  // Puts the client in room "L1" (host or guest) without a server round.
  void enter_room(bool host) {
    g_lc.in_lobby = 1;
    g_lc.is_host = host ? 1 : 0;
    lobby_copy(g_lc.join.lobby_id, "L1");
    g_lc.join.spectator_slot_base = 64;
    lobby_copy(g_lc.player_id, host ? "p-host" : "p-guest");
    // As if the welcome's TURN request were still out: the round-trip
    // probes then ask for none, and each test sees only its own ops.
    g_lc.turn.requested = 1;
  }
  // The next text the server received; fails the test when none came.
  std::string sent() {
    bool ok = false;
    std::string text = peer_.read_text(&ok, 2000);
    EXPECT_TRUE(ok) << "the server received no text";
    return text;
  }
  bool nothing_sent() { return !peer_.client_sent_something(); }

  WsPeer peer_;
};

PsxLobbyMatchCaps ops_valid_caps() {
  PsxLobbyMatchCaps c;
  lobby_caps_defaults(&c);
  c.valid = 1;
  c.rollback = 1;
  lobby_copy(c.language, "en");
  return c;
}

std::string ops_caps_member(const PsxLobbyMatchCaps &c) {
  static char buf[PSX_LOBBY_CAPS_JSON];
  return append_match_caps_json(buf, sizeof buf, &c) ? std::string(buf) : std::string("(caps not written)");
}

TEST(LobbyEscape, EscapesAndCutsToTheFieldSize) {
  struct Row {
    std::string in;
    size_t n;
    std::string out;
  };
  const std::string e = "\xC3\xA9";  // é
  std::string e67, e66;
  for (int i = 0; i < 67; ++i) e67 += e;
  for (int i = 0; i < 66; ++i) e66 += e;
  const Row rows[] = {
      {"a\"b\\c\td\x01" "e\nf\rg\x1f", 136, "a\\\"b\\\\c\\td" "e\\nf\\rg"},
      {std::string(200, 'x'), 136, std::string(134, 'x')},
      {std::string(133, 'x') + "y", 136, std::string(134, 'x').substr(0, 133) + "y"},
      {std::string(133, 'x') + "\"", 136, std::string(133, 'x')},
      {std::string(132, 'x') + "\"", 136, std::string(132, 'x') + "\\\""},
      {std::string(132, 'x') + "\x02\x03" "zz", 136, std::string(132, 'x') + "zz"},
      {e67 + e, 136, e67},
      {"x" + e67, 136, "x" + e66},  // a cut never splits a character
      {"ab", 3, "a"},
      {"", 136, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in.substr(0, 24));
    char out[600];
    std::memset(out, '#', sizeof out);
    const size_t len = lobby_json_escape(out, r.n, r.in.c_str());
    EXPECT_EQ(std::string(out), r.out);
    EXPECT_EQ(len, r.out.size());
    EXPECT_LE(len, r.n - 2);
  }
  char out[8] = "zz";
  EXPECT_EQ(lobby_json_escape(out, sizeof out, nullptr), 0u);
  EXPECT_STREQ(out, "");
}

// Every op's text against its template.
TEST_F(LobbyOpsTest, GoldenTextOfEveryOp) {
  struct Row {
    const char *name;
    int room;  // 0 outside, 1 guest, 2 host of room "L1"
    std::function<int()> op;
    ojson expected;
  };
  PsxLobbyModOffer offer{};
  offer.enabled = 1;
  offer.count = 1;
  lobby_copy(offer.pkgs[0].id, "hud.pack");
  lobby_copy(offer.pkgs[0].ver, "1.2");
  lobby_copy(offer.pkgs[0].name, "HUD \"big\"");
  lobby_copy(offer.pkgs[0].feats, "scale~2+theme~dark");
  offer.pkgs[0].size = 4096;
  PsxLobbyBiosOffer bios{1, 1, 1, 0, 0x1234abcdu};
  PsxLobbyMemcardOffer card{1, 1, 0};
  const std::string chat600(600, 'c');
  const std::string id40(40, 'i');
  const std::string id39(39, 'j');

  const Row rows[] = {
      {"list", 0,
       [] { return psx_lobby_request_list(); },
       ojson{{"op", "list"}, {"game_name", "TESTGAME"}, {"game_version", "1.0"}}},
      {"list with a dev version", 0,
       [] {
         psx_lobby_set_game_identity("TESTGAME", "dev");
         return psx_lobby_request_list();
       },
       ojson{{"op", "list"}, {"game_name", "TESTGAME"}}},
      {"list without game or version", 0,
       [] {
         psx_lobby_set_game_identity(nullptr, "dev");
         return psx_lobby_request_list();
       },
       ojson{{"op", "list"}}},
      {"hello after a name change", 0,
       [] {
         psx_lobby_set_display_name("Q\"uo\\te\t\x01X");
         return 0;
       },
       ojson{{"op", "hello"}, {"display_name", "Q\"uo\\te\tX"}, {"game_name", "TESTGAME"}}},
      {"create with every default", 0,
       [] {
         g_lc.display_name[0] = '\0';  // (the setter would send a hello)
         psx_lobby_set_game_identity(nullptr, nullptr);
         psx_lobby_set_disc_fp(nullptr);
         return psx_lobby_create(nullptr, nullptr, nullptr, nullptr, "", nullptr);
       },
       ojson{{"op", "create"},     {"name", "Lobby"},         {"game_name", "Game"},   {"game_version", "0.1.0"},
             {"password", ""},     {"max_slots", 2},          {"allow_spectators", false},
             {"host_bind", "0.0.0.0:7777"}, {"display_name", "Host"}, {"disc_fp", ""}}},
      {"create with arguments", 0,
       [] {
         psx_lobby_set_max_slots(4);
         psx_lobby_set_allow_spectators(1);
         return psx_lobby_create("Room1", "OTHER", "2.0", "pa\"ss", "0.0.0.0:9000", nullptr);
       },
       ojson{{"op", "create"},      {"name", "Room1"},   {"game_name", "OTHER"}, {"game_version", "2.0"},
             {"password", "pa\"ss"}, {"max_slots", 4},   {"allow_spectators", true},
             {"host_bind", "0.0.0.0:9000"}, {"display_name", "Ann"}, {"disc_fp", kOpsFp}}},
      {"join with defaults", 0,
       [] {
         g_lc.display_name[0] = '\0';
         return psx_lobby_join("L7", nullptr, nullptr);
       },
       ojson{{"op", "join"},          {"lobby_id", "L7"},     {"password", ""},
             {"guest_bind", "0.0.0.0:7778"}, {"display_name", "Guest"}, {"game_name", "TESTGAME"},
             {"game_version", "1.0"}, {"disc_fp", kOpsFp}}},
      {"join with a mod offer", 0,
       [&] {
         psx_lobby_set_mod_offer(&offer);
         return psx_lobby_join("L7", "pw", "0.0.0.0:9001");
       },
       ojson{{"op", "join"},
             {"lobby_id", "L7"},
             {"password", "pw"},
             {"guest_bind", "0.0.0.0:9001"},
             {"display_name", "Ann"},
             {"game_name", "TESTGAME"},
             {"game_version", "1.0"},
             {"disc_fp", kOpsFp},
             {"mod_offer",
              {{"pkgs",
                ojson::array({{{"id", "hud.pack"},
                               {"ver", "1.2"},
                               {"name", "HUD \"big\""},
                               {"feats", "scale~2+theme~dark"},
                               {"builtin", false},
                               {"size", 4096}}})}}}}},
      {"kick", 2,
       [] { return psx_lobby_kick(3); },
       ojson{{"op", "kick"}, {"slot", 3}}},
      {"move", 2,
       [] { return psx_lobby_move_member(1, 66); },
       ojson{{"op", "move"}, {"from_slot", 1}, {"to_slot", 66}}},
      {"seat_move", 1,
       [] { return psx_lobby_seat_move_self(65); },
       ojson{{"op", "seat_move"}, {"to_slot", 65}}},
      {"seat_swap_request", 1,
       [] { return psx_lobby_seat_swap_request(0); },
       ojson{{"op", "seat_swap_request"}, {"target_slot", 0}}},
      {"seat_swap_answer", 2,
       [] {
         g_lc.swap_ask_pending = 1;
         lobby_copy(g_lc.swap_asker_id, "p-2");
         return psx_lobby_seat_swap_respond(1);
       },
       ojson{{"op", "seat_swap_answer"}, {"accept", true}, {"asker_player_id", "p-2"}}},
      {"chat of 600 characters", 1,
       [&] { return psx_lobby_send_chat(chat600.c_str()); },
       ojson{{"op", "chat"}, {"text", std::string(518, 'c')}}},
      {"server_chat", 0,
       [] { return psx_lobby_send_server_chat("hello\nall"); },
       ojson{{"op", "server_chat"}, {"game_name", "TESTGAME"}, {"text", "hello\nall"}}},
      {"set_ready without offers", 1,
       [] { return psx_lobby_set_ready(1); },
       ojson{{"op", "set_ready"}, {"ready", true}}},
      {"set_ready with both offers", 1,
       [&] {
         psx_lobby_set_bios_offer(&bios);
         psx_lobby_set_memcard_offer(&card);
         return psx_lobby_set_ready(0);
       },
       ojson{{"op", "set_ready"},
             {"ready", false},
             {"bios_offer",
              {{"v", 1},
               {"prefer", "scph1001"},
               {"can_openbios", true},
               {"can_scph1001", true},
               {"retail_crc", "1234abcd"}}},
             {"memcard_offer", {{"v", 1}, {"has_card", true}, {"share", false}}}}},
      {"set_ready with an OpenBIOS-only offer", 1,
       [] {
         PsxLobbyBiosOffer ob{1, 1, 0, 1, 0x55u};
         psx_lobby_set_bios_offer(&ob);
         return psx_lobby_set_ready(1);
       },
       ojson{{"op", "set_ready"},
             {"ready", true},
             {"bios_offer",
              {{"v", 1}, {"prefer", "openbios"}, {"can_openbios", true}, {"can_scph1001", false}, {"retail_crc", ""}}}}},
      {"set_blocks a;;bb;", 0,
       [] { return psx_lobby_set_blocks("a;;bb;"); },
       ojson{{"op", "set_blocks"}, {"accounts", ojson::array({"a", "bb"})}}},
      {"set_blocks leaves out a 40-character id", 0,
       [&] { return psx_lobby_set_blocks((id40 + ";" + id39 + ";q\"").c_str()); },
       ojson{{"op", "set_blocks"}, {"accounts", ojson::array({id39, "q\""})}}},
      {"set_blocks empty", 0,
       [] { return psx_lobby_set_blocks(nullptr); },
       ojson{{"op", "set_blocks"}, {"accounts", ojson::array()}}},
      {"signal", 1,
       [] { return psx_lobby_send_signal(3, 1, "cand\t1"); },
       ojson{{"op", "signal"}, {"lobby_id", "L1"}, {"to_player_id", ""}, {"type", 3}, {"flag", 1}, {"text", "cand\t1"}}},
      {"start without caps", 2,
       [] { return psx_lobby_request_start(nullptr); },
       ojson{{"op", "start"}}},
      {"set_host_endpoint", 0,
       [] { return lobby_send_host_endpoint("203.0.113.9:7777"); },
       ojson{{"op", "set_host_endpoint"}, {"host_endpoint", "203.0.113.9:7777"}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.room) enter_room(r.room == 2);
    ASSERT_EQ(r.op(), 0);
    const std::string text = sent();
    EXPECT_EQ(text, r.expected.dump());
    EXPECT_TRUE(nlohmann::json::accept(text));
    EXPECT_TRUE(nothing_sent()) << "one op, one text";
    // Back to the fixture's identity and outside any room.
    g_lc.in_lobby = g_lc.is_host = 0;
    g_lc.swap_outgoing = 0;
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("TESTGAME", "1.0");
    psx_lobby_set_disc_fp(kOpsFp);
    psx_lobby_set_max_slots(2);
    psx_lobby_set_allow_spectators(0);
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
    psx_lobby_set_mod_offer(nullptr);
    while (!nothing_sent()) sent();  // a hello the identity reset caused
  }
}

TEST_F(LobbyOpsTest, CreateStoresItsIdentityBindAndCaps) {
  lobby_copy(g_lc.join.last_error, "full");
  g_lc.need_mods_count = 3;
  const PsxLobbyMatchCaps caps = ops_valid_caps();
  ASSERT_EQ(psx_lobby_create("Room1", "OTHER", "2.0", "secret-pw", "0.0.0.0:9000", &caps), 0);
  const std::string text = sent();
  const ojson head{{"op", "create"},     {"name", "Room1"},       {"game_name", "OTHER"},
                   {"game_version", "2.0"}, {"password", "secret-pw"}, {"max_slots", 2},
                   {"allow_spectators", false}, {"host_bind", "0.0.0.0:9000"}, {"display_name", "Ann"},
                   {"disc_fp", kOpsFp}};
  std::string expected = head.dump();
  expected.pop_back();
  EXPECT_EQ(text, expected + ops_caps_member(caps) + "}");
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["match_caps"]["rollback"], true);
  EXPECT_STREQ(g_lc.game_name, "OTHER");
  EXPECT_STREQ(g_lc.game_version, "2.0");
  EXPECT_STREQ(g_lc.local_bind, "0.0.0.0:9000");
  EXPECT_STREQ(g_lc.join.last_error, "");
  EXPECT_EQ(g_lc.need_mods_count, 0);
  EXPECT_EQ(psx_lobby_match_caps()->valid, 1);
  EXPECT_EQ(psx_lobby_match_caps()->rollback, 1);
}

TEST_F(LobbyOpsTest, ATitleNetplayProfileNamesTheVersionOfListCreateAndJoin) {
  PSXModNetplayProfile profile{};
  profile.simulation_plugin = "kv.sim";
  profile.version = "7.7.7";
  KelvantorV4::mod_netplay_profile_reset_for_tests();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  EXPECT_STREQ(psx_lobby_game_version(), "7.7.7");
  const int list = psx_lobby_request_list();
  const std::string list_text = sent();
  const int create = psx_lobby_create("R", "G", "2.0", "", "", nullptr);
  const std::string create_text = sent();
  const int join = psx_lobby_join("L1", "", "");
  const std::string join_text = sent();
  KelvantorV4::mod_netplay_profile_reset_for_tests();
  EXPECT_EQ(list, 0);
  EXPECT_EQ(create, 0);
  EXPECT_EQ(join, 0);
  EXPECT_EQ(nlohmann::json::parse(list_text)["game_version"], "7.7.7");
  EXPECT_EQ(nlohmann::json::parse(create_text)["game_version"], "7.7.7") << "even with a version argument";
  EXPECT_EQ(nlohmann::json::parse(join_text)["game_version"], "7.7.7");
  EXPECT_STREQ(g_lc.game_version, "7.7.7") << "create stores the version it resolved";
  EXPECT_STREQ(psx_lobby_game_version(), "7.7.7");
}

TEST_F(LobbyOpsTest, StartSettlesTheSessionBiosFromTheOffers) {
  enter_room(true);
  auto seat = [](int i, const char *id, int openbios, int retail, uint32_t crc) {
    PsxLobbyMember &m = g_lc.members[i];
    m = PsxLobbyMember{};
    m.slot = i;
    lobby_copy(m.player_id, id);
    m.bios_offer_present = 1;
    m.can_openbios = openbios;
    m.can_scph1001 = retail;
    m.retail_crc = crc;
  };
  struct Row {
    const char *name;
    int host_openbios, guest_openbios;
    uint32_t host_crc, guest_crc;
    const char *bios;  // null: refused
  };
  const Row rows[] = {
      {"both can run OpenBIOS", 1, 1, 0, 0, "openbios"},
      {"one common retail dump", 0, 0, 0xCAFEF00Du, 0xCAFEF00Du, "scph1001"},
      {"no common BIOS", 0, 0, 0x11111111u, 0x22222222u, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    seat(0, "p-host", r.host_openbios, r.host_crc != 0, r.host_crc);
    seat(1, "p-guest", r.guest_openbios, r.guest_crc != 0, r.guest_crc);
    g_lc.member_count = 2;
    psx_lobby_set_last_error(nullptr);
    const PsxLobbyMatchCaps caps = ops_valid_caps();
    if (!r.bios) {
      EXPECT_EQ(psx_lobby_request_start(&caps), -1);
      EXPECT_TRUE(nothing_sent());
      EXPECT_STRNE(g_lc.join.last_error, "");
      char token[16], reason[192];
      uint32_t crc = 0;
      EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, reason, sizeof reason), 1);
      EXPECT_STREQ(g_lc.join.last_error, reason);
      continue;
    }
    ASSERT_EQ(psx_lobby_request_start(&caps), 0);
    PsxLobbyMatchCaps settled = caps;
    lobby_copy(settled.session_bios, r.bios);
    settled.session_bios_crc = std::string(r.bios) == "scph1001" ? r.host_crc : 0;
    const std::string text = sent();
    EXPECT_EQ(text, "{\"op\":\"start\"" + ops_caps_member(settled) + "}");
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["match_caps"]["session_bios"], r.bios);
    EXPECT_STREQ(psx_lobby_match_caps()->session_bios, r.bios);
    // The hand-off builder writes the same text without sending it.
    char built[PSX_LOBBY_MAX_MESSAGE + 1];
    ASSERT_EQ(psx_lobby_start_message(&caps, built, sizeof built), 0);
    EXPECT_EQ(std::string(built), text);
    EXPECT_TRUE(nothing_sent());
  }
}

TEST_F(LobbyOpsTest, SetMatchCapsAndReadyBuilder) {
  enter_room(true);
  PsxLobbyMatchCaps caps = ops_valid_caps();
  caps.input_delay = 3;
  ASSERT_EQ(psx_lobby_set_match_caps(&caps), 0);
  EXPECT_EQ(sent(), "{\"op\":\"set_match_caps\"" + ops_caps_member(caps) + "}");
  EXPECT_EQ(psx_lobby_match_caps()->input_delay, 3);
  char ready[512];
  ASSERT_EQ(psx_lobby_ready_message(1, ready, sizeof ready), 0);
  EXPECT_STREQ(ready, "{\"op\":\"set_ready\",\"ready\":true}");
  EXPECT_EQ(psx_lobby_ready_message(1, ready, 10), -1);
  EXPECT_TRUE(nothing_sent());
}

// Preconditions: each refusal answers -1 and sends nothing.
TEST_F(LobbyOpsTest, RefusalsSendNothing) {
  const PsxLobbyMatchCaps caps = ops_valid_caps();
  PsxLobbyMatchCaps unset = caps;
  unset.valid = 0;
  PsxLobbyModOffer bad{};
  bad.enabled = 1;
  bad.count = 1;
  lobby_copy(bad.pkgs[0].id, "has space");
  struct Row {
    const char *name;
    int room;  // 0 outside, 1 guest, 2 host
    std::function<int()> op;
  };
  const Row rows[] = {
      {"kick by a guest", 1, [] { return psx_lobby_kick(1); }},
      {"kick outside a room", 0, [] { return psx_lobby_kick(1); }},
      {"kick of slot 8", 2, [] { return psx_lobby_kick(8); }},
      {"kick of a negative slot", 2, [] { return psx_lobby_kick(-1); }},
      {"move by a guest", 1, [] { return psx_lobby_move_member(1, 2); }},
      {"move onto its own slot", 2, [] { return psx_lobby_move_member(2, 2); }},
      {"move to spectator slot 68", 2, [] { return psx_lobby_move_member(1, 68); }},
      {"seat move outside a room", 0, [] { return psx_lobby_seat_move_self(1); }},
      {"start by a guest", 1, [] { return psx_lobby_request_start(nullptr); }},
      {"set_match_caps by a guest", 1, [&] { return psx_lobby_set_match_caps(&caps); }},
      {"set_match_caps with unset caps", 2, [&] { return psx_lobby_set_match_caps(&unset); }},
      {"set_match_caps without caps", 2, [] { return psx_lobby_set_match_caps(nullptr); }},
      {"empty chat", 1, [] { return psx_lobby_send_chat(""); }},
      {"null chat", 1, [] { return psx_lobby_send_chat(nullptr); }},
      {"chat outside a room", 0, [] { return psx_lobby_send_chat("hi"); }},
      {"empty server chat", 0, [] { return psx_lobby_send_server_chat(""); }},
      {"set_ready outside a room", 0, [] { return psx_lobby_set_ready(1); }},
      {"signal outside a room", 0, [] { return psx_lobby_send_signal(1, 0, "x"); }},
      {"swap answer without an ask", 1, [] { return psx_lobby_seat_swap_respond(1); }},
      {"join without a room id", 0, [] { return psx_lobby_join(nullptr, "", ""); }},
      {"join with a package id holding a space", 0,
       [&] {
         psx_lobby_set_mod_offer(&bad);
         return psx_lobby_join("L1", "", "");
       }},
      {"create with caps whose package id holds a space", 0,
       [&] {
         PsxLobbyMatchCaps c = caps;
         c.mod_count = 1;
         lobby_copy(c.mods[0].id, "has space");
         return psx_lobby_create("R", "G", "1", "", "", &c);
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    g_lc.in_lobby = g_lc.is_host = 0;
    if (r.room) enter_room(r.room == 2);
    EXPECT_EQ(r.op(), -1);
    EXPECT_TRUE(nothing_sent());
    psx_lobby_set_mod_offer(nullptr);
  }
}

TEST_F(LobbyOpsTest, SpectatorSlotBaseDecidesWhichSeatsAreValid) {
  enter_room(false);
  g_lc.join.spectator_slot_base = 10;
  for (int slot : {10, 11, 12, 13, 0, 7}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(psx_lobby_seat_move_self(slot), 0);
    EXPECT_EQ(sent(), ojson({{"op", "seat_move"}, {"to_slot", slot}}).dump());
  }
  for (int slot : {8, 9, 14, 64, -1}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(psx_lobby_seat_move_self(slot), -1);
  }
  EXPECT_TRUE(nothing_sent());
}

TEST_F(LobbyOpsTest, SeatSwapStates) {
  enter_room(false);
  ASSERT_EQ(psx_lobby_seat_swap_request(1), 0);
  sent();
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 1);
  EXPECT_EQ(psx_lobby_seat_swap_request(0), -1) << "a second request while one is pending";
  EXPECT_TRUE(nothing_sent());
  // An answer attempted while disconnected still consumes the ask.
  g_lc.swap_ask_pending = 1;
  lobby_copy(g_lc.swap_asker_id, "p-3");
  psx_lobby_disconnect();
  g_lc.swap_ask_pending = 1;
  EXPECT_EQ(psx_lobby_seat_swap_respond(0), -1);
  EXPECT_EQ(g_lc.swap_ask_pending, 0);
}

TEST_F(LobbyOpsTest, TurnRequestWaitsForThePumpAndCachedCredentialsSendNothing) {
  g_lc.turn = PsxLobbyTurnCredentials{};
  g_lc.turn.valid = 1;
  g_lc.turn.ttl_secs = 3600;
  g_lc.turn.received_at = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
  EXPECT_EQ(g_lc.out_count, 0);
  EXPECT_TRUE(nothing_sent());
  g_lc.turn.ttl_secs = 30;  // expires within the minute: asked again
  EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
  EXPECT_EQ(g_lc.turn.requested, 1);
  EXPECT_EQ(g_lc.out_count, 1) << "queued, not yet written";
  psx_lobby_pump();
  EXPECT_EQ(g_lc.out_count, 0) << "the pump wrote it";
  EXPECT_EQ(sent(), "{\"op\":\"get_turn_credentials\"}");
  psx_lobby_disconnect();
  EXPECT_EQ(psx_lobby_request_turn_credentials(), -1);
}

TEST_F(LobbyOpsTest, ChatReportCarriesTheRoomContext) {
  enter_room(false);
  const char *ids[] = {"m-1", "m-2"};
  ASSERT_EQ(psx_lobby_report_chat(ids, 2, "abuse", "note"), 0);
  const auto report = nlohmann::json::parse(sent());
  EXPECT_EQ(report["op"], "chat_report");
  EXPECT_EQ(report["game"], "TESTGAME");
  EXPECT_EQ(report["game_version"], "1.0");
  EXPECT_EQ(report["platform"], "psx");
  EXPECT_EQ(report["server"], "127.0.0.1");
  EXPECT_EQ(report["lobby"], "L1");
  EXPECT_EQ(report["scope"], "lobby");
  EXPECT_EQ(report["mids"], nlohmann::json::array({"m-1", "m-2"}));
  EXPECT_EQ(psx_lobby_report_chat(ids, 0, "abuse", "note"), -1);
  EXPECT_TRUE(nothing_sent());
}

}  // namespace

namespace {

// A signed-in player's hello carries the account session; neither the
// session nor a room password reaches standard error. The stand-in lobby
// server answers the resume of a saved sign-in.
TEST(LobbyOpsAccount, SignedInHelloCarriesTheSessionAndStandardErrorNeverDoes) {
  namespace fs = std::filesystem;
  std::string tmpl = kelvantor::test::temp_path("lobby_hello_XXXXXX");
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const nlohmann::json config = {{"accounts",
                                  {{{"player_id", "p77"},
                                    {"secret", "seeded-secret-0123456789"},
                                    {"handle", "Seeded"},
                                    {"username", "seeded_user"}}}}};
  kelvantor::test::LobbyStandin server(KELVANTOR_LOBBY_STANDIN, dir, config);
  ASSERT_TRUE(server.started());
  tnet_account_reset();
  const fs::path secret = dir / "netplay_secret";
  {
    std::ofstream(secret, std::ios::binary) << "p77 seeded-secret-0123456789\n";
  }
  ::chmod(secret.c_str(), 0600);
  ASSERT_EQ(tnet_account_set_secret_path(secret.c_str()), 0);
  tnet_account_init(server.url().c_str());
  tnet_account_pump();
  for (int i = 0; i < 500 && tnet_account_busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(tnet_account_state(), TNET_ACCOUNT_SIGNED_IN);
  const std::string session = tnet_account_session();
  ASSERT_GE(session.size(), 8u);

  std::fflush(stderr);
  const int saved_err = ::dup(2);
  const fs::path err_file = dir / "stderr.txt";
  const int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 2);
  ::close(fd);

  lobby_set_text_sink_for_test(ops_ignore_text);
  psx_lobby_set_game_identity("TESTGAME", "1.0");
  psx_lobby_set_display_name("Ann");
  WsPeer peer;
  bool ok = false;
  std::string hello, create;
  if (psx_lobby_connect(peer.url().c_str()) == 0 && peer.open_client()) {
    psx_lobby_set_display_name("Bea");
    hello = peer.read_text(&ok, 2000);
    psx_lobby_create("Room1", nullptr, nullptr, "Pw-Distinct-7781", nullptr, nullptr);
    create = peer.read_text(nullptr, 2000);
  }
  psx_lobby_disconnect();
  psx_lobby_set_display_name("");
  psx_lobby_set_game_identity(nullptr, nullptr);
  lobby_set_text_sink_for_test(nullptr);
  std::fflush(stderr);
  ::dup2(saved_err, 2);
  ::close(saved_err);
  tnet_account_reset();

  ASSERT_TRUE(ok);
  EXPECT_EQ(hello, ojson({{"op", "hello"}, {"display_name", "Bea"}, {"game_name", "TESTGAME"}, {"session", session}})
                       .dump());
  EXPECT_NE(create.find("\"password\":\"Pw-Distinct-7781\""), std::string::npos);
  std::ifstream in(err_file, std::ios::binary);
  const std::string err((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(err.find(session), std::string::npos);
  EXPECT_EQ(err.find("Pw-Distinct-7781"), std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
