// The LAN lobby's datagram texts: exact encodings, the beacon and UPDATE
// readers with their defaults and refusals, the JOIN identity tail readers,
// the room list and the wire-seat plan.
#include <string>

#include "tests/lobby/lan_support.h"

namespace KelvantorV4 {
namespace {

using namespace lan_test;

class LanWireTest : public LanTest {};

sockaddr_in source(const char *ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

AeLanLobbyState three_seat_room() {
  AeLanLobbyState s = make_room("Den", "pw", 3, "Ann", "ia");
  s.endpoint = "10.0.0.1:7777";
  s.seat_names[2] = "Bob";
  s.seat_ids[2] = "ib";
  s.session_no = 9;
  return s;
}

TEST_F(LanWireTest, GoldenTextsOfTheHostsMessages) {
  AeLanLobbyState s = three_seat_room();
  char beacon[768];
  ASSERT_EQ(ae_np_lan_format_beacon(beacon, sizeof beacon, s), 50);
  EXPECT_STREQ(beacon, "YARV1 BEACON\nDen\nPSX\n10.0.0.1:7777\n2\n3\n1\n9\n6\n10\n1\n");
  EXPECT_EQ(ae_np_lan_format_beacon(nullptr, 10, s), -1);

  g_lnch_lan_slot_bios[2] = AeLanSlotBios{1, 0, 1, 1, 0x1234};
  g_lnch_lan_slot_memcard[2] = AeLanSlotMemcard{1, 1, 0};
  g_lnch_guest_memcard = 0;
  const auto u = ae_np_lan_update_texts(s);
  EXPECT_EQ(u[0], "YARV3 UPDATE\n3\n0\n0\n9\nia\nAnn\n\n\nib\nBob\n");
  EXPECT_EQ(u[1], "YARV4 UPDATE\n3\n0\n0\n9\nia\nAnn\n0\n1\n1\n0\n\n\n0\n1\n1\n0\nib\nBob\n1\n0\n1\n1\n");
  EXPECT_EQ(u[2],
            "YARV5 UPDATE\n3\n0\n0\n9\n0\nia\nAnn\n0\n1\n1\n0\n0\n0\n0\n\n\n0\n1\n1\n0\n0\n0\n0\nib\nBob\n1\n0\n1\n1\n"
            "1\n1\n0\n");

  EXPECT_EQ(ae_np_lan_format_start(9, 4, 8, 1, "scph1001", 1, 0xdeadbeef),
            "YARV1 START\n9\n4\n8\n1\nscph1001\n1\ndeadbeef\n");
  EXPECT_EQ(ae_np_lan_format_start(9, 4, 8, 0, "openbios", 0, 0), "YARV1 START\n9\n4\n8\n0\nopenbios\n0\n\n");
  EXPECT_EQ(ae_np_lan_format_start_caps(9, 4, 8, 1, "openbios", 0, "{\"a\":1}"),
            "YARV6 START\n9\n4\n8\n1\nopenbios\n0\n{\"a\":1}");
}

TEST_F(LanWireTest, BeaconDefaultsAndClampsOnBothEnds) {
  AeLanLobbyState s;
  s.endpoint = "e";
  s.seat_count = 4;
  s.seat_names[0] = "a";
  s.seat_names[1] = "b";
  s.seat_names[3] = "c";
  s.session_no = 0;
  g_lnch_lobby_input_delay = 1;
  g_lnch_lobby_input_prediction = 40;
  g_lnch_rollback = 7;
  char beacon[768];
  ae_np_lan_format_beacon(beacon, sizeof beacon, s);
  EXPECT_STREQ(beacon, "YARV1 BEACON\nLAN Lobby\nPSX\ne\n3\n4\n0\n1\n2\n16\n1\n");
  g_lnch_lobby_input_delay = 30;
  ae_np_lan_format_beacon(beacon, sizeof beacon, s);
  EXPECT_NE(std::string(beacon).find("\n20\n16\n"), std::string::npos);

  struct Case {
    const char *name;
    const char *text;
    bool ok;
    const char *endpoint;
    int seats, delay, prediction, rollback;
    uint32_t session;
  };
  const Case cases[] = {
      {"full", "YARV1 BEACON\nR\nG\nx:7790\n1\n4\n1\n7\n3\n5\n0\n", true, "192.168.77.2:7790", 4, 3, 5, 0, 7},
      {"last three lines missing", "YARV1 BEACON\nR\nG\nx:7790\n1\n4\n1\n7", true, "192.168.77.2:7790", 4, 6, 10, 1,
       7},
      {"clamped", "YARV1 BEACON\nR\nG\nx\n1\n12\n1\n0\n99\n1\n5\n", true, "192.168.77.2:7777", 8, 20, 2, 1, 1},
      {"port 0 is 7777", "YARV1 BEACON\nR\nG\nx:0\n1\n1\n1\n1\n", true, "192.168.77.2:7777", 2, 6, 10, 1, 1},
      {"port 70000 is 7777", "YARV1 BEACON\nR\nG\nx:70000\n1\n2\n1\n3\n", true, "192.168.77.2:7777", 2, 6, 10, 1, 3},
      {"password line not ended", "YARV1 BEACON\nR\nG\nx:1\n1\n2\n1", false, "", 0, 0, 0, 0, 0},
      {"no session line", "YARV1 BEACON\nR\nG\nx:1\n1\n2\n1\n", false, "", 0, 0, 0, 0, 0},
      {"other tag", "YARV1 BEACONS\nR\nG\nx:1\n1\n2\n1\n3\n", false, "", 0, 0, 0, 0, 0},
  };
  const sockaddr_in from = source("192.168.77.2", 5555);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AeLanRoomSeen e{};
    e.players = -5;
    ASSERT_EQ(ae_np_lan_parse_beacon(c.text, &from, 1000, &e), c.ok);
    if (!c.ok) {
      EXPECT_EQ(e.players, -5) << "a refused beacon leaves the entry alone";
      continue;
    }
    EXPECT_STREQ(e.endpoint, c.endpoint);
    EXPECT_EQ(e.max_seats, c.seats);
    EXPECT_EQ(e.input_delay, c.delay);
    EXPECT_EQ(e.input_prediction, c.prediction);
    EXPECT_EQ(e.rollback, c.rollback);
    EXPECT_EQ(e.session_no, c.session);
    EXPECT_EQ(e.last_seen_ms, 1000u);
  }
}

TEST_F(LanWireTest, EndpointsGiveRoomPortAndHostAddress) {
  struct Case {
    const char *endpoint;
    int port;
    bool host;
  };
  const Case cases[] = {
      {"10.0.0.1:7790", 7790, true}, {"10.0.0.1", 7777, false},     {"10.0.0.1:0", 7777, true},
      {"10.0.0.1:70000", 7777, true}, {"10.0.0.1:12x", 7777, true}, {":7790", 7790, false},
      {"host.lan:7790", 7790, false}, {"", 7777, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ae_np_lan_room_port(c.endpoint), c.port) << c.endpoint;
    EXPECT_EQ(ae_np_lan_host_address(c.endpoint, nullptr), c.host) << c.endpoint;
  }
  EXPECT_FALSE(ae_np_lan_host_address(std::string(64, '1') + ":7777", nullptr));
}

TEST_F(LanWireTest, UpdatesRoundTripAndClampTheirHeader) {
  AeLanLobbyState s = three_seat_room();
  g_lnch_lan_slot_bios[2] = AeLanSlotBios{1, 0, 0, 0, 0};  // no can flag: reads as can OpenBIOS
  g_lnch_lan_slot_memcard[2] = AeLanSlotMemcard{1, 1, 1};
  g_lnch_guest_memcard = 0;
  const auto u = ae_np_lan_update_texts(s);
  using Parser = int (*)(char *, AeLanLobbyState *);
  struct Case {
    int version;
    Parser parse;
    bool ids;
  };
  const Case cases[] = {{3, ae_np_lan_parse_yarv3_update, true},
                        {4, ae_np_lan_parse_yarv4_update, true},
                        {5, ae_np_lan_parse_yarv5_update, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    for (int i = 0; i < kLanSeats; ++i) ae_np_lan_reset_seat_side(i);
    std::string body = u[static_cast<size_t>(c.version - 3)].substr(13);
    AeLanLobbyState got;
    got.password = "kept";
    ASSERT_EQ(c.parse(body.data(), &got), 0);
    EXPECT_EQ(got.seat_count, 3);
    EXPECT_EQ(got.session_no, 9u);
    EXPECT_EQ(got.seat_names[2], "Bob");
    EXPECT_EQ(got.seat_ids[2], "ib");
    EXPECT_EQ(got.password, "kept");
    if (c.version >= 4) {
      EXPECT_EQ(g_lnch_lan_slot_bios[2].known, 1);
      EXPECT_EQ(g_lnch_lan_slot_bios[2].can_openbios, 1);
    }
    if (c.version == 5) {
      EXPECT_EQ(g_lnch_lan_slot_memcard[2].share, 1);
      EXPECT_EQ(g_lnch_lan_guest_memcard_allow, 0);
    }
  }

  std::string v2 = "9\n3\n1\n0\nA\nB\nC\nD\nE\nF\nG\nH";
  AeLanLobbyState got;
  ASSERT_EQ(ae_np_lan_parse_yarv2_update(v2.data(), &got), 0);
  EXPECT_EQ(got.seat_count, 8) << "9 seats read as 8";
  EXPECT_EQ(got.host_seat, 3);
  EXPECT_TRUE(got.started);
  EXPECT_EQ(got.session_no, 1u);
  EXPECT_EQ(got.seat_names[7], "H");
  std::string v3 = "2\n3\n0\n5\nia\nA\nib\nB";
  ASSERT_EQ(ae_np_lan_parse_yarv3_update(v3.data(), &got), 0);
  EXPECT_EQ(got.host_seat, 0) << "host seat 3 of two seats";
  EXPECT_EQ(got.seat_count, 2);
  EXPECT_EQ(got.seat_names[7], "") << "every seat is emptied first";
}

TEST_F(LanWireTest, MalformedUpdatesChangeNeitherTheRoomNorTheSideRecords) {
  AeLanLobbyState s = three_seat_room();
  const auto u = ae_np_lan_update_texts(s);
  std::string v5 = u[2].substr(13);
  v5.pop_back();  // the last seat's final line end
  std::string v4 = u[1].substr(13);
  v4.resize(v4.size() - 6);
  const struct {
    int version;
    std::string body;
  } cases[] = {{5, v5}, {4, v4}, {5, "3\n0\n"}, {4, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    g_lnch_lan_slot_bios[1] = AeLanSlotBios{1, 0, 0, 1, 77};
    g_lnch_lan_slot_memcard[1] = AeLanSlotMemcard{1, 1, 1};
    g_lnch_lan_guest_memcard_allow = 1;
    AeLanLobbyState before = make_room("Old", "x", 2, "Z", "iz");
    AeLanLobbyState got = before;
    std::string body = c.body;
    const int rc = c.version == 5 ? ae_np_lan_parse_yarv5_update(body.data(), &got)
                                  : ae_np_lan_parse_yarv4_update(body.data(), &got);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(got.seat_names[0], "Z");
    EXPECT_EQ(got.seat_count, 2);
    EXPECT_EQ(g_lnch_lan_slot_bios[1].retail_crc, 77u);
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].share, 1);
  }
}

TEST_F(LanWireTest, JoinTailReaders) {
  struct Case {
    const char *name;
    const char *tail;
    AeLanSlotMemcard card;
    uint32_t crc;
    int bios_rc, prefers, can_open, can_retail;
  };
  const Case cases[] = {
      {"full tail", "scph1001\n0\n1\n1\n0\ndeadbeef\n1.0\nPSX\n", {1, 1, 0}, 0xdeadbeef, 0, 0, 0, 1},
      {"openbios, card ends the text", "openbios\n1\n0\n0\n1", {1, 0, 1}, 0, 0, 1, 1, 0},
      {"unknown token", "retail\n1\n1\n1\n1\n\n", {1, 1, 1}, 0, -1, 9, 9, 9},
      {"empty flag line", "openbios\n\n1\n1\n1\n", {1, 1, 1}, 0, -1, 9, 9, 9},
      {"card not a number", "openbios\n1\n0\nyes\n1\n", {0, 0, 0}, 0, 0, 1, 1, 0},
      {"crc too long", "openbios\n1\n0\n0\n0\n0123456789abcdef0\n", {1, 0, 0}, 0, 0, 1, 1, 0},
      {"bad crc", "openbios\n1\n0\n0\n0\nzz\n", {1, 0, 0}, 0, 0, 1, 1, 0},
      {"empty", "", {0, 0, 0}, 0, -1, 9, 9, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AeLanSlotMemcard card{};
    ae_np_parse_lan_memcard_tail(c.tail, &card);
    EXPECT_EQ(card.known, c.card.known);
    EXPECT_EQ(card.has_card, c.card.has_card);
    EXPECT_EQ(card.share, c.card.share);
    EXPECT_EQ(ae_np_parse_lan_bios_crc_tail(c.tail), c.crc);
    std::string copy = c.tail;
    int p = 9, o = 9, r = 9;
    EXPECT_EQ(ae_np_parse_lan_bios_tail(copy.data(), &p, &o, &r), c.bios_rc);
    EXPECT_EQ(p, c.prefers);
    EXPECT_EQ(o, c.can_open);
    EXPECT_EQ(r, c.can_retail);
  }
}

TEST_F(LanWireTest, OwnJoinTailCarriesOfferVersionAndGame) {
  PsxLobbyMemcardOffer card{1, 1, 0};
  psx_lobby_set_memcard_offer(&card);
  g_lnch_netplay_game_name = "My Game";
  const std::string tail = own_tail();
  EXPECT_EQ(tail, std::string("openbios\n1\n0\n1\n0\n\n") + psx_lobby_game_version() + "\nMy Game\n");
  // The append stops at the buffer's end.
  char small[12] = "YARV3 ";
  int n = 6;
  ae_np_append_lan_bios_join(small, sizeof small, &n);
  EXPECT_EQ(n, 11);
  EXPECT_STREQ(small, "YARV3 openb");
}

TEST_F(LanWireTest, RoomListKeepsOneEntryPerRoomAndReplacesTheOldest) {
  AeLanRoomSeen e{};
  for (int i = 0; i < kLanRoomsSeen; ++i) {
    std::snprintf(e.endpoint, sizeof e.endpoint, "10.0.0.%d:7777", i);
    e.last_seen_ms = 100u + static_cast<uint32_t>(i == 5 ? 0 : 50 + i);
    ae_np_lan_list_add(e);
  }
  ASSERT_EQ(g_lnch_lan_discovered_n, 16);
  // The same room heard again keeps one entry with the later values.
  std::snprintf(e.endpoint, sizeof e.endpoint, "10.0.0.3:7777");
  e.last_seen_ms = 900;
  e.rtt_ms = 42;
  ae_np_lan_list_add(e);
  EXPECT_EQ(g_lnch_lan_discovered_n, 16);
  EXPECT_EQ(g_lnch_lan_discovered[3].last_seen_ms, 900u);
  EXPECT_EQ(g_lnch_lan_discovered[3].rtt_ms, 42);
  // The 17th room replaces the one heard longest ago.
  std::snprintf(e.endpoint, sizeof e.endpoint, "10.0.0.99:7777");
  e.last_seen_ms = 901;
  ae_np_lan_list_add(e);
  EXPECT_EQ(g_lnch_lan_discovered_n, 16);
  EXPECT_STREQ(g_lnch_lan_discovered[5].endpoint, "10.0.0.99:7777");
}

// A second copy of the program in the host's folder lists the room of the
// state file without a round trip, once its browse is over.
TEST_F(LanWireTest, TheFilesRoomJoinsTheListWithoutARoundTrip) {
  struct Case {
    const char *name;
    bool started, hosting, joined, listed_before;
    std::string game;
    bool added;
  };
  const Case cases[] = {
      {"a room of this game", false, false, false, false, "PSX", true},
      {"its match has started", true, false, false, false, "PSX", false},
      {"already heard by the browse", false, false, false, true, "PSX", false},
      {"this copy hosts", false, true, false, false, "PSX", false},
      {"this copy joined a room", false, false, true, false, "PSX", false},
      {"another game's room", false, false, false, false, "Other", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_lan();
    AeLanLobbyState room = make_room("", "pw", 4, "Ann", "ia");
    room.endpoint = "192.168.77.2:7790";
    room.seat_names[3] = "Bob";
    room.started = c.started;
    room.game_name = c.game;
    ASSERT_TRUE(ae_np_write_lan_state(room));
    AeLanRoomSeen heard{};
    std::snprintf(heard.endpoint, sizeof heard.endpoint, "%s", room.endpoint.c_str());
    heard.rtt_ms = 3;
    if (c.listed_before) ae_np_lan_list_add(heard);
    g_lnch_hosting_lan = c.hosting;
    g_lnch_joined_lan = c.joined;
    g_lnch_lan_latency_ms = true;
    g_lnch_lobby_input_delay = 4;
    g_lnch_lobby_input_prediction = 12;
    g_lnch_rollback = 0;
    g_lan_browse_file_pending = true;
    ASSERT_FALSE(ae_np_lan_browsing());
    ae_np_lan_browse_pump();
    EXPECT_FALSE(g_lan_browse_file_pending);
    const int before = c.listed_before ? 1 : 0;
    ASSERT_EQ(g_lnch_lan_discovered_n, before + (c.added ? 1 : 0));
    EXPECT_EQ(g_lnch_lan_latency_ms, c.hosting || c.joined) << "a promotion clears the own-room flag";
    if (c.listed_before) {
      EXPECT_EQ(g_lnch_lan_discovered[0].rtt_ms, 3);
    }
    if (!c.added) continue;
    const AeLanRoomSeen &e = g_lnch_lan_discovered[0];
    EXPECT_STREQ(e.endpoint, "192.168.77.2:7790");
    EXPECT_STREQ(e.name, "LAN Lobby");
    EXPECT_STREQ(e.game_name, "PSX");
    EXPECT_EQ(e.players, 2);
    EXPECT_EQ(e.max_seats, 4);
    EXPECT_EQ(e.has_password, 1);
    EXPECT_EQ(e.rtt_ms, -1);
    EXPECT_EQ(e.input_delay, 4);
    EXPECT_EQ(e.input_prediction, 12);
    EXPECT_EQ(e.rollback, 0);
    EXPECT_EQ(e.session_no, 41u);
  }
}

TEST_F(LanWireTest, WireSeatPlan) {
  struct Case {
    std::vector<int> seats;
    int host, local;
    bool is_host;
    int count;
    unsigned mask;
    int local_index;
    std::vector<int> wire;
  };
  const Case cases[] = {
      {{3, 1, 1, -1, 0}, 0, 3, false, 3, 7, 2, {0, 1, 3}},
      {{}, 0, 0, true, 2, 3, 0, {0}},
      {{2}, 2, 2, true, 2, 3, 0, {2}},
      {{7, 5, 6, 1, 2, 3, 4, 0}, 4, 6, false, 8, 0xff, 6, {4, 0, 1, 2, 3, 5, 6, 7}},
      {{1}, 0, 5, false, 2, 3, -1, {0, 1}},
  };
  for (const Case &c : cases) {
    AeSlotPlan p;
    ae_np_plan_session_slots(c.seats.data(), static_cast<int>(c.seats.size()), c.host, c.local, c.is_host, &p);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.seat_mask, c.mask);
    EXPECT_EQ(p.local_index, c.local_index);
    for (size_t i = 0; i < 9; ++i)
      EXPECT_EQ(p.seats[i], i < c.wire.size() ? c.wire[i] : -1) << i;
  }
}

}  // namespace
}  // namespace KelvantorV4
