// The room as the client mirrors it: each launch turned into the session's
// bind and peer or a refusal code, slots and spectators, chat rings, the
// signal queue with its sender rule, seat swaps, offers, leaving, the
// session BIOS settlement and hand-off records.
#include <gtest/gtest.h>

#include <string>

#include "lobby/psx_lobby_client_internal.h"
#include "net/chat_filter.h"
#include "tests/lobby/lobby_record_support.h"

namespace {

using lobby_record_test::LobbyRecordTest;

class LobbyRoomTest : public LobbyRecordTest {};

const char kRoomSlots2[] = R"("slots":[{"slot":0,"player_id":"p-h"},{"slot":1,"player_id":"p-local"}])";
const char kRoomSlotsHost[] = R"("slots":[{"slot":0,"player_id":"p-local"},{"slot":1,"player_id":"p-g"}])";

TEST_F(LobbyRoomTest, EachLaunchGivesTheSessionsBindAndPeerOrARefusalCode) {
  struct Case {
    const char *name;
    bool host;
    const char *room;  // members of the created/joined message
    const char *server_ip;
    const char *launch;  // members of the launch message
    const char *error;   // "" when accepted
    const char *bind;
    const char *peer;
  };
  const Case cases[] = {
      {"guest direct", false, R"("host_endpoint":"1.1.1.1:7000","guest_endpoint":"2.2.2.2:7001")", "",
       R"("host_endpoint":"1.1.1.1:7000","guest_endpoint":"2.2.2.2:7001")", "", "0.0.0.0:7778", "1.1.1.1:7000"},
      {"host direct", true, R"("host_endpoint":"1.1.1.1:7000")", "",
       R"("host_endpoint":"1.1.1.1:7000","guest_endpoint":"2.2.2.2:7001","player_count":2)", "", "0.0.0.0:7777",
       "2.2.2.2:7001"},
      {"host without guest endpoint", true, "", "", R"("host_endpoint":"1.1.1.1:7000","player_count":2)",
       "missing_endpoints", "0.0.0.0:7777", ""},
      {"server relay", false, "", "", R"("host_endpoint":"1.1.1.1:7000","relay_endpoint":"203.0.113.5:9000")", "",
       "0.0.0.0:0", "203.0.113.5:9000"},
      {"server relay to a private lobby", false, "", "192.168.77.1",
       R"("relay_endpoint":"203.0.113.5:9000","transport":"relay")", "", "0.0.0.0:0", "192.168.77.1:9000"},
      {"server relay, loopback relay", false, "", "203.0.113.9", R"("relay_endpoint":"127.0.0.1:9000")", "",
       "0.0.0.0:0", "lobby.test:9000"},
      {"four-seat guest", false, "", "", R"("host_endpoint":"1.1.1.1:7000","player_count":4,"max_slots":4)", "",
       "0.0.0.0:0", "1.1.1.1:7000"},
      {"ice_p2p", false, "", "", R"("host_endpoint":"1.1.1.1:7000","transport":"ice_p2p")", "sfu_required",
       "0.0.0.0:7778", "1.1.1.1:7000"},
      {"guest with an empty peer", false, "", "", R"("host_endpoint":"","guest_endpoint":"2.2.2.2:1")",
       "missing_endpoints", "0.0.0.0:7778", ""},
      {"guest with a port-0 peer", false, "", "", R"("host_endpoint":"1.1.1.1:0")", "missing_endpoints",
       "0.0.0.0:7778", "1.1.1.1:0"},
      {"hub launch without agents", false, "", "", R"("transport":"host","relay_via":"ice")", "ice_not_connected",
       "0.0.0.0:0", ""},
      {"single ICE", false, "", "", R"("transport":"ice")", "", "0.0.0.0:7778", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    lobby_copy(g_lc.url_host, "lobby.test");
    lobby_copy(g_lc.server_ip, k.server_ip);
    lobby_copy(g_lc.local_bind, k.host ? "0.0.0.0:7777" : "0.0.0.0:7778");
    const std::string room = std::string("{\"op\":\"") + (k.host ? "created" : "joined") + "\"," +
                             (k.host ? kRoomSlotsHost : kRoomSlots2) + (*k.room ? "," : "") + k.room + "}";
    handle_server_json(room.c_str());
    ASSERT_EQ(psx_lobby_is_host(), k.host ? 1 : 0);
    handle_server_json((std::string("{\"op\":\"launch\",") + k.launch + "}").c_str());
    const PsxLobbyJoinInfo *j = psx_lobby_join_info();
    EXPECT_STREQ(j->last_error, k.error);
    EXPECT_EQ(psx_lobby_launch_pending(), k.error[0] ? 0 : 1);
    EXPECT_EQ(g_lc.in_match, k.error[0] ? 0 : 1);
    EXPECT_EQ(g_lc.ice_signal_accept, k.error[0] ? 0 : 1);
    EXPECT_STREQ(j->bind, k.bind);
    EXPECT_STREQ(j->peer, k.peer);
  }
}

TEST_F(LobbyRoomTest, ServerRelayLaunchForcesInputRelayAndADirectOneClearsIt) {
  lobby_copy(g_lc.local_bind, "0.0.0.0:7778");
  handle_server_json(R"({"op":"joined","host_endpoint":"1.1.1.1:7000","match_caps":{"v":1,"force_input_relay":true}})");
  EXPECT_STREQ(psx_lobby_join_info()->bind, "0.0.0.0:0");
  handle_server_json(R"({"op":"launch","host_endpoint":"1.1.1.1:7000","guest_endpoint":"2.2.2.2:1"})");
  EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 0);
  EXPECT_STREQ(psx_lobby_join_info()->bind, "0.0.0.0:7778");
  EXPECT_STREQ(psx_lobby_join_info()->peer, "1.1.1.1:7000");
  handle_server_json(R"({"op":"launch","relay_endpoint":"203.0.113.5:9000","host_endpoint":"1.1.1.1:7000"})");
  EXPECT_EQ(psx_lobby_match_caps()->valid, 1);
  EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 1);
  EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "203.0.113.5:9000");
  EXPECT_STREQ(psx_lobby_join_info()->guest_endpoint, "203.0.113.5:9000");
}

TEST_F(LobbyRoomTest, SlotsSpectatorsAndLatencies) {
  for (const auto &[in, out] : {std::pair{1, 2}, {5, 5}, {12, 8}, {-4, 2}}) {
    psx_lobby_set_max_slots(in);
    EXPECT_EQ(g_lobby_max_slots, out) << in;
  }
  handle_server_json(R"({"op":"joined","host_player_id":"p-h","spectator_slot_base":0,"slots":[{"slot":0,"player_id":"p-h"},)"
                     R"({"slot":1,"player_id":"p-local"}],"spectators":[{"slot":66,"player_id":"s"}]})");
  EXPECT_EQ(psx_lobby_spectator_slot(0), 64);
  EXPECT_EQ(psx_lobby_spectator_slot(3), 67);
  EXPECT_EQ(psx_lobby_spectator_slot(4), -1);
  EXPECT_EQ(lobby_latency_index(66), 10);
  g_lc.latency_ms[10] = 33;
  g_lc.latency_ms[1] = 12;
  g_lc.latency_ms[0] = 20;
  EXPECT_EQ(psx_lobby_member_latency_ms(66), 33);
  EXPECT_EQ(psx_lobby_member_latency_ms(0), 20);
  EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);  // the local player's own slot
  EXPECT_EQ(psx_lobby_member_latency_ms(68), -1);
  EXPECT_EQ(psx_lobby_member_latency_ms(-1), -1);

  g_lc.join.spectator_slot_base = 10;
  for (const auto &[slot, valid] : {std::pair{0, 1}, {7, 1}, {8, 0}, {9, 0}, {10, 1}, {13, 1}, {14, 0}, {-1, 0}})
    EXPECT_EQ(psx_lobby_seat_valid(slot), valid) << slot;
  g_lc.join.local_is_spectator = 1;
  g_lc.join.local_slot = 12;
  g_lc.join.spectator_relay_base = 4;
  EXPECT_EQ(psx_lobby_local_wire_slot(), 6);
  g_lc.join.spectator_relay_base = 0;
  EXPECT_EQ(psx_lobby_local_wire_slot(), -1);

  PsxLobbyMember m;
  ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
  EXPECT_EQ(psx_lobby_member_is_host(&m), 1);
  ASSERT_EQ(psx_lobby_member_get(1, &m), 1);
  EXPECT_EQ(psx_lobby_member_is_host(&m), 0);
  EXPECT_EQ(psx_lobby_member_is_host(nullptr), 0);
  m = PsxLobbyMember{};
  m.slot = 99;
  EXPECT_EQ(psx_lobby_member_get(3, &m), 0);
  EXPECT_EQ(m.slot, 99);  // untouched
}

TEST_F(LobbyRoomTest, ChatRingsKeepSixtyFourLinesAndFilterPlayersOnly) {
  ASSERT_GT(tnet_chat_filter_use_words_for_test("darn\n", 5), 0);
  for (int i = 1; i <= 65; ++i)
    handle_server_json(("{\"op\":\"chat\",\"text\":\"line " + std::to_string(i) +
                        "\",\"from_player_id\":\"p-local\",\"mid\":\"m" + std::to_string(i) + "\"}")
                           .c_str());
  ASSERT_EQ(psx_lobby_chat_count(), 64);
  PsxLobbyChatMessage line;
  ASSERT_EQ(psx_lobby_chat_get(0, &line), 1);
  EXPECT_STREQ(line.text, "line 2");
  EXPECT_STREQ(line.mid, "m2");
  EXPECT_EQ(line.seq, 2);
  EXPECT_EQ(line.is_self, 1);
  ASSERT_EQ(psx_lobby_chat_get(63, &line), 1);
  EXPECT_EQ(line.seq, 65);
  EXPECT_EQ(psx_lobby_chat_get(64, &line), 0);

  psx_lobby_chat_clear();
  handle_server_json(R"({"op":"chat","text":"darn it","mid":"m","from_player_id":"p2","system":true})");
  handle_server_json(R"({"op":"chat","text":"darn it","mid":"m","from_player_id":"p2","from_account":"acc"})");
  handle_server_json(R"({"op":"chat","text":"","from_player_id":"p2"})");
  ASSERT_EQ(psx_lobby_chat_count(), 2);
  psx_lobby_chat_get(0, &line);
  EXPECT_STREQ(line.text, "darn it");
  EXPECT_STREQ(line.mid, "");
  EXPECT_EQ(line.is_system, 1);
  psx_lobby_chat_get(1, &line);
  EXPECT_EQ(std::string(line.text).find("darn"), std::string::npos) << line.text;
  EXPECT_STREQ(line.mid, "m");
  EXPECT_STREQ(line.from_account, "acc");
  EXPECT_EQ(line.is_self, 0);

  handle_server_json(R"({"op":"server_chat","text":"darn","from":"Bob","system":true})");
  ASSERT_EQ(psx_lobby_server_chat_count(), 1);
  psx_lobby_server_chat_get(0, &line);
  EXPECT_EQ(line.is_system, 0);  // server chat has no system lines
  EXPECT_STRNE(line.text, "darn");
  tnet_chat_filter_reload_for_test();
}

TEST_F(LobbyRoomTest, SignalsAreQueuedOnlyFromTheLocalAgentsPartner) {
  auto signal = [](const char *from, int type, const char *text) {
    handle_server_json(("{\"op\":\"signal\",\"type\":" + std::to_string(type) + ",\"flag\":1,\"from_player_id\":\"" +
                        from + "\",\"text\":\"" + text + "\"}")
                           .c_str());
  };
  // A guest talks to the host only.
  handle_server_json((R"({"op":"joined","host_player_id":"p-h",)" + std::string(kRoomSlots2) + "}").c_str());
  signal("p-h", 3, "early");  // acceptance off
  EXPECT_EQ(g_lc.sig_count, 0);
  psx_lobby_set_ice_signal_accept(1);
  signal("p-other", 3, "forged");
  signal("p-h", 100, "ignored");
  for (int i = 0; i < 33; ++i) signal("p-h", 1 + i % 6, ("s" + std::to_string(i)).c_str());
  ASSERT_EQ(g_lc.sig_count, 32);
  int type = 0, flag = 0;
  char text[3];
  ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 1);
  EXPECT_STREQ(text, "s1");  // the oldest was dropped
  EXPECT_EQ(type, 2);
  EXPECT_EQ(flag, 1);
  psx_lobby_clear_signals();
  EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, text, sizeof text), 0);

  // A host talks to the seated guest of the lowest slot, not to spectators.
  SetUp();
  handle_server_json(R"({"op":"created","slots":[{"slot":0,"player_id":"p-local"},{"slot":2,"player_id":"p-g2"},)"
                     R"({"slot":1,"player_id":"p-g1"}],"spectators":[{"slot":64,"player_id":"p-s"}]})");
  psx_lobby_set_ice_signal_accept(1);
  signal("p-s", 1, "spectator");
  signal("p-g2", 1, "second");
  signal("p-local", 1, "self");
  EXPECT_EQ(g_lc.sig_count, 0);
  signal("p-g1", 1, "first");
  EXPECT_EQ(g_lc.sig_count, 1);
}

TEST_F(LobbyRoomTest, SwapsOffersAndLeaving) {
  g_lc.swap_outgoing = 1;
  psx_lobby_seat_swap_clear();
  EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 1);
  for (int state : {2, -1}) {
    g_lc.swap_outgoing = state;
    psx_lobby_seat_swap_clear();
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);
  }

  PsxLobbyBiosOffer bios{1, 0, 0, 0, 0};
  psx_lobby_set_bios_offer(&bios);
  EXPECT_EQ(psx_lobby_bios_offer()->can_openbios, 1);
  psx_lobby_set_bios_offer(nullptr);
  EXPECT_EQ(psx_lobby_bios_offer()->present, 0);
  PsxLobbyMemcardOffer card{1, 1, 0};
  psx_lobby_set_memcard_offer(&card);
  EXPECT_EQ(psx_lobby_memcard_offer()->has_card, 1);

  handle_server_json((R"({"op":"joined","lobby_id":"L9","host_endpoint":"1.1.1.1:7000","all_ready":true,)" +
                      std::string(kRoomSlots2) + "}")
                         .c_str());
  handle_server_json(R"({"op":"launch","host_endpoint":"1.1.1.1:7000"})");
  ASSERT_EQ(psx_lobby_launch_pending(), 1);
  psx_lobby_leave();
  EXPECT_EQ(psx_lobby_in_lobby(), 0);
  EXPECT_EQ(psx_lobby_is_host(), 0);
  EXPECT_EQ(psx_lobby_member_count(), 0);
  EXPECT_EQ(psx_lobby_launch_pending(), 0);
  EXPECT_EQ(g_lc.ice_signal_accept, 0);
  EXPECT_EQ(g_lc.in_match, 0);
  EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "L9");  // the join record stays
  ASSERT_EQ(g_lc.out_count, 1);                          // not open yet: the op waits in the queue
  EXPECT_STREQ(g_lc.out_queue[0], "{\"op\":\"leave\"}");
}

TEST_F(LobbyRoomTest, TheSessionBiosIsSettledFromEveryOffer) {
  char token[16];
  uint32_t crc = 1;
  char reason[200];
  EXPECT_EQ(psx_lobby_settle_session_bios(token, 8, &crc, reason, sizeof reason), -1);
  handle_server_json(R"({"op":"joined","host_player_id":"p-h","slots":[{"slot":0,"player_id":"p-h",)"
                     R"("bios_offer":{"prefer":"scph1001","can_openbios":false,"can_scph1001":true,)"
                     R"("retail_crc":"11111111"}},{"slot":1,"player_id":"p-local"}]})");
  PsxLobbyBiosOffer mine{1, 1, 1, 0, 0x11111111};
  psx_lobby_set_bios_offer(&mine);
  ASSERT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, reason, sizeof reason), 0) << reason;
  EXPECT_STREQ(token, "scph1001");
  EXPECT_EQ(crc, 0x11111111u);
  mine = PsxLobbyBiosOffer{1, 1, 0, 1, 0};
  psx_lobby_set_bios_offer(&mine);
  EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &crc, reason, sizeof reason), 1);
  EXPECT_STREQ(token, "");
  EXPECT_STRNE(reason, "");
}

TEST_F(LobbyRoomTest, HandOffRecordsReplayTheRoomOrGiveTheirReason) {
  const std::string seat = R"("handoff_seat":{"op":"joined","lobby_id":"L1","host_endpoint":"1.1.1.1:7000",)" +
                           std::string(kRoomSlots2) + "}";
  struct Case {
    const char *name;
    std::string record;
    int result;
    const char *reason;
  };
  const Case cases[] = {
      {"no player", "{" + seat + "}", -1, "the launch record names no player"},
      {"no seat", R"({"handoff_player_id":"p-local"})", -1, "the launch record has no seat"},
      {"no launch", R"({"handoff_player_id":"p-local",)" + seat + "}", -1, "the launch record has no launch"},
      {"refused", R"({"handoff_player_id":"p-local",)" + seat + R"(,"handoff_launch":{"op":"launch","transport":"ice_p2p","host_endpoint":"1.1.1.1:7000"}})",
       -1, "the match could not be joined: sfu_required"},
      {"not JSON", "{\"handoff_player_id\":\"p-local\",", -1, "the launch record names no player"},
      {"accepted",
       R"({"handoff_player_id":"p-local","handoff_lobby_url":"ws://10.0.0.5:9000/lobby","handoff_server_ip":"10.0.0.5",)" +
           seat + R"(,"handoff_launch":{"op":"launch","host_endpoint":"1.1.1.1:7000"}})",
       0, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    char reason[128] = "stale";
    EXPECT_EQ(psx_lobby_ingest_record(k.record.c_str(), reason, sizeof reason), k.result);
    EXPECT_STREQ(reason, k.reason);
    EXPECT_EQ(psx_lobby_handoff_active(), k.result == 0 ? 1 : 0);
  }
  EXPECT_STREQ(g_lc.url_host, "10.0.0.5");
  EXPECT_EQ(g_lc.url_port, 9000);
  EXPECT_STREQ(g_lc.server_ip, "10.0.0.5");
  EXPECT_STREQ(psx_lobby_join_info()->peer, "1.1.1.1:7000");
  char reason[8];
  EXPECT_EQ(psx_lobby_replay_room(nullptr, reason, sizeof reason), -1);
}

}  // namespace
