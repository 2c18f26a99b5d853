// What the host of a LAN room and a remote guest do with each datagram:
// seating by keep-alive JOINs, refusals, seat moves and swaps, chat, leaving,
// the senders each side listens to, UPDATE and START on the guest. The other
// machines are loopback sockets of the test; datagrams reach the code under
// test through the receive pass's dispatch.
#include <string>

#include "net/chat_filter.h"
#include "tests/lobby/lan_support.h"

namespace KelvantorV4 {
namespace {

using namespace lan_test;

constexpr const char *kWord = "bollocks";
constexpr const char *kMasked = "********";

class LanRoomTest : public LanTest {
 protected:
  // A four-seat room "LanRoom" with password "pw", the host in seat 0, and
  // two guests seated by their JOINs from peers a_ and b_.
  void host_with_two_guests() {
    host(make_room("LanRoom", "pw", 4));
    deliver(join_text("ga", "Name", "pw"), a_.addr());
    deliver(join_text("gb", "Name", "pw"), b_.addr());
    ASSERT_EQ(room().seat_ids[1], "ga");
    ASSERT_EQ(room().seat_ids[2], "gb");
    a_.take();
    b_.take();
  }
  std::string msg(const std::string &tag, const std::vector<std::string> &fields) {
    std::string t = tag;
    for (const std::string &f : fields) t += f + "\n";
    return t;
  }

  UdpPeer a_, b_, rogue_;
};

TEST_F(LanRoomTest, KeepAliveJoinsSeatGuestsOnceWithUniqueNames) {
  host(make_room("LanRoom", "pw", 4));
  for (int i = 0; i < 4; ++i) deliver(join_text("ga", "Name", "pw"), a_.addr());
  deliver(join_text("gb", "Name", "pw"), b_.addr());
  AeLanLobbyState s = room();
  EXPECT_EQ(s.seat_names[1], "Name");
  EXPECT_EQ(s.seat_names[2], "Name (2)");
  EXPECT_EQ(s.seat_ids[2], "gb");
  EXPECT_FALSE(s.started);
  EXPECT_EQ(chat_texts(), (std::vector<std::string>{"Name has joined.", "Name (2) has joined."}));
  EXPECT_EQ(g_lnch_lan_peer_ok[1], 1);
  EXPECT_EQ(g_lnch_lan_peers[2].sin_port, b_.addr().sin_port);

  // Every JOIN answers the room in the three layouts; notices go to every
  // known peer with empty id and name.
  const std::vector<std::string> got = a_.take();
  EXPECT_EQ(with_prefix(got, "YARV3 UPDATE\n").size(), 5u);
  EXPECT_EQ(with_prefix(got, "YARV5 UPDATE\n").size(), 5u);
  EXPECT_EQ(with_prefix(got, "YARV5 CHAT\n"),
            (std::vector<std::string>{"YARV5 CHAT\n\n\nName has joined.\n", "YARV5 CHAT\n\n\nName (2) has joined.\n"}));
  EXPECT_EQ(with_prefix(got, "YARV6 MODS\n").size(), 0u) << "no match settings, no MODS";
  // The guest's offers from its tail: OpenBIOS, card known.
  EXPECT_EQ(g_lnch_lan_slot_bios[1].known, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].known, 1);
}

TEST_F(LanRoomTest, JoinRefusalsAnswerTheirCodeAndLeaveTheRoomAlone) {
  struct Case {
    const char *name;
    int seats;
    std::string join;
    const char *reply;
    const char *error;  // the host's lobby error text, "" none
  };
  const std::string version = psx_lobby_game_version();
  const std::string other_build = "YARV3 JOIN\ngz\nZed\npw\nopenbios\n1\n0\n0\n0\n\n" + version + "-other\nPSX\n";
  const std::string other_game = "YARV3 JOIN\ngz\nZed\npw\nopenbios\n1\n0\n0\n0\n\n" + version + "\nOther Game\n";
  const Case cases[] = {
      {"wrong password", 4, join_text("gz", "Zed", "nope"), "YARV1 ERR\nbad_password\n", ""},
      {"another build", 4, other_build, "YARV1 ERR\nversion_mismatch\n",
       "A player with another build of the game tried to join. Both players need the same release."},
      {"another game", 4, other_game, "YARV1 ERR\ngame_mismatch\n",
       "A player with a different game, or an older build, tried to join. Both players need the same game and "
       "release."},
      {"older JOIN without identity", 4, "YARV1 JOIN\nZed\npw\n", "YARV1 ERR\nversion_mismatch\n", nullptr},
      {"full room", 2, join_text("gz", "Zed", "pw"), "YARV1 ERR\nfull\n", ""},
      {"the host's own id", 4, join_text("host-id", "Zed", "pw"), "YARV1 ERR\nfull\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_lan();
    host(make_room("LanRoom", "pw", c.seats));
    if (c.seats == 2) deliver(join_text("ga", "Ann", "pw"), a_.addr());
    const std::string before = file_text();
    rogue_.take();
    deliver(c.join, rogue_.addr());
    EXPECT_EQ(rogue_.take(), std::vector<std::string>{c.reply});
    EXPECT_EQ(file_text(), before);
    if (c.error) {
      EXPECT_STREQ(psx_lobby_join_info()->last_error, c.error);
    }
  }
}

TEST_F(LanRoomTest, SeatMovesToFreeTakenAndHostSeats) {
  host_with_two_guests();
  g_lnch_lan_slot_memcard[1] = AeLanSlotMemcard{1, 1, 1};
  // To a free seat: the mover's records and address follow.
  deliver(msg("YARV5 SEATMOVE\n", {"ga", "3"}), a_.addr());
  AeLanLobbyState s = room();
  EXPECT_EQ(s.seat_ids[3], "ga");
  EXPECT_EQ(s.seat_names[1], "");
  EXPECT_EQ(g_lnch_lan_slot_memcard[3].share, 1);
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].known, 0);
  EXPECT_EQ(g_lnch_lan_peer_ok[3], 1);
  EXPECT_EQ(g_lnch_lan_peers[3].sin_port, a_.addr().sin_port);
  EXPECT_EQ(g_lnch_lan_peer_ok[1], 0);

  // To a taken seat: its holder is asked; a refusal tells the asker 0.
  a_.take();
  deliver(msg("YARV5 SEATMOVE\n", {"ga", "2"}), a_.addr());
  EXPECT_EQ(with_prefix(b_.take(), "YARV5 SWAP"), std::vector<std::string>{"YARV5 SWAPASK\nga\nName\n3\n"});
  deliver(msg("YARV5 SWAPANS\n", {"gb", "ga", "0"}), b_.addr());
  EXPECT_EQ(with_prefix(a_.take(), "YARV5 SWAPRES\n"), std::vector<std::string>{"YARV5 SWAPRES\n0\n"});
  EXPECT_EQ(room().seat_ids[3], "ga");
  deliver(msg("YARV5 SWAPANS\n", {"gb", "ga", "1"}), b_.addr());
  EXPECT_EQ(with_prefix(a_.take(), "YARV5 SWAPRES\n"), std::vector<std::string>{"YARV5 SWAPRES\n1\n"});
  s = room();
  EXPECT_EQ(s.seat_ids[2], "ga");
  EXPECT_EQ(s.seat_ids[3], "gb");

  // To the host's seat: the host's own prompt; accepting moves the host.
  deliver(msg("YARV5 SEATMOVE\n", {"ga", "0"}), a_.addr());
  EXPECT_TRUE(g_lnch_lan_swap.incoming);
  EXPECT_STREQ(g_lnch_lan_swap.asker_id, "ga");
  EXPECT_STREQ(g_lnch_lan_swap.asker_name, "Name");
  EXPECT_EQ(g_lnch_lan_swap.asker_seat, 2);
  a_.take();
  ae_np_lan_host_seat_answer("host-id", "ga", 1);
  s = room();
  EXPECT_EQ(s.host_seat, 2);
  EXPECT_EQ(s.seat_ids[0], "ga");
  EXPECT_EQ(g_lnch_lan_peers[0].sin_port, a_.addr().sin_port);
  EXPECT_EQ(with_prefix(a_.take(), "YARV5 SWAPRES\n"), std::vector<std::string>{"YARV5 SWAPRES\n1\n"});

  // Ignored: the same seat, out of range, unknown id.
  const std::string before = file_text();
  for (const auto &m : {msg("YARV5 SEATMOVE\n", {"ga", "0"}), msg("YARV5 SEATMOVE\n", {"ga", "4"}),
                        msg("YARV5 SEATMOVE\n", {"ga", "-1"}), msg("YARV5 SEATMOVE\n", {"nobody", "1"})})
    deliver(m, a_.addr());
  EXPECT_EQ(file_text(), before);
}

// The host asked a guest for its seat (the asker is the local player): the
// answer sets the host's own request state and no SWAPRES goes out.
TEST_F(LanRoomTest, TheAskedGuestAnswersTheHostsOwnRequest) {
  const struct {
    const char *accept;
    int outgoing, host_seat;
  } cases[] = {{"1", 2, 2}, {"0", -1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.accept);
    reset_lan();
    const std::string me = ae_np_lan_local_player_id();
    host(make_room("LanRoom", "pw", 4, "Host", me));
    deliver(join_text("ga", "Ann", "pw"), a_.addr());
    deliver(join_text("gb", "Bob", "pw"), b_.addr());
    a_.take();
    b_.take();
    g_lnch_lan_swap.outgoing = 1;
    deliver(msg("YARV5 SWAPANS\n", {"gb", me, c.accept}), b_.addr());
    EXPECT_EQ(g_lnch_lan_swap.outgoing, c.outgoing);
    const AeLanLobbyState s = room();
    EXPECT_EQ(s.host_seat, c.host_seat);
    EXPECT_EQ(s.seat_ids[c.host_seat], me);
    EXPECT_EQ(s.seat_ids[2 - c.host_seat], "gb");
    EXPECT_TRUE(with_prefix(a_.take(), "YARV5 SWAPRES").empty());
    EXPECT_TRUE(with_prefix(b_.take(), "YARV5 SWAPRES").empty());
  }
}

// A room with match settings sends them ahead of every UPDATE round.
TEST_F(LanRoomTest, MatchSettingsTravelAheadOfTheUpdates) {
  AeLanLobbyState s = make_room("LanRoom", "pw", 3);
  s.caps_json = R"({"match_caps":{"v":1}})";
  host(s);
  deliver(join_text("ga", "Ann", "pw"), a_.addr());
  const std::vector<std::string> got = a_.take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "YARV6 MODS\n41\n" + s.caps_json);
  EXPECT_TRUE(starts_with(got[1], "YARV3 UPDATE\n3\n0\n0\n41\n"));
  EXPECT_TRUE(starts_with(got[2], "YARV4 UPDATE\n"));
  EXPECT_TRUE(starts_with(got[3], "YARV5 UPDATE\n"));
  EXPECT_EQ(got[4], "YARV5 CHAT\n\n\nAnn has joined.\n");
}

TEST_F(LanRoomTest, ChatIsCleanedMaskedAndRelayedToEveryone) {
  ASSERT_TRUE(tnet_chat_filter_enabled()) << "chat_words.txt must lie beside the test program";
  host_with_two_guests();
  deliver(msg("YARV5 CHATREQ\n", {"ga", std::string("well ") + kWord + "\rhi"}), a_.addr());
  // The cleaned line goes to every peer, each of which masks it as it shows
  // it; the host's own ring shows it masked.
  const std::string relayed = std::string("YARV5 CHAT\nga\nName\nwell ") + kWord + " hi\n";
  EXPECT_EQ(with_prefix(a_.take(), "YARV5 CHAT\n"), std::vector<std::string>{relayed});
  EXPECT_EQ(with_prefix(b_.take(), "YARV5 CHAT\n"), std::vector<std::string>{relayed});
  EXPECT_EQ(chat_texts().back(), std::string("well ") + kMasked + " hi");
  const size_t lines = chat_texts().size();
  deliver(msg("YARV5 CHATREQ\n", {"ga", "\x01\x02\t"}), a_.addr());
  EXPECT_EQ(chat_texts().size(), lines) << "a text of control characters is dropped";
  deliver(msg("YARV5 CHATREQ\n", {"ga", std::string(300, 'x')}), a_.addr());
  EXPECT_EQ(chat_texts().back(), std::string(255, 'x'));
}

TEST_F(LanRoomTest, ChatRingOverwritesTheOldestLine) {
  for (int i = 1; i <= 65; ++i) ae_np_lan_chat_push("", "", std::to_string(i).c_str(), 1);
  ae_np_lan_chat_push("", "", "", 1);  // ignored
  EXPECT_EQ(g_lnch_lan_chat_count, 64);
  EXPECT_EQ(g_lnch_lan_chat_seq, 65u);
  EXPECT_EQ(g_lnch_lan_chat_seq_base, 1u);
  EXPECT_EQ(chat_texts().front(), "2");
  EXPECT_EQ(chat_texts().back(), "65");
}

TEST_F(LanRoomTest, LeavingFreesOnlyTheSendersSeat) {
  host_with_two_guests();
  g_lnch_lan_slot_memcard[1] = AeLanSlotMemcard{1, 1, 1};
  deliver(msg("YARV3 LEAVE\n", {"ga"}), a_.addr());
  AeLanLobbyState s = room();
  EXPECT_EQ(s.seat_names[1], "");
  EXPECT_EQ(s.seat_ids[1], "");
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].known, 0);
  EXPECT_EQ(g_lnch_lan_peer_ok[1], 0);
  EXPECT_EQ(chat_texts().back(), "Name has left.");
  EXPECT_EQ(with_prefix(b_.take(), "YARV5 CHAT\n"), std::vector<std::string>{"YARV5 CHAT\n\n\nName has left.\n"});

  // An empty-name LEAVE of the older layout frees the sender's own seat.
  deliver(join_text("ga", "Name", "pw"), a_.addr());
  ASSERT_EQ(room().seat_ids[1], "ga");
  deliver("YARV1 LEAVE\n\n", b_.addr());
  s = room();
  EXPECT_EQ(s.seat_ids[1], "ga");
  EXPECT_EQ(s.seat_ids[2], "");
  EXPECT_EQ(chat_texts().back(), "Name (2) has left.");
}

TEST_F(LanRoomTest, RequestsCarryingAGuestsIdFromAnotherAddressChangeNothing) {
  host_with_two_guests();
  g_lnch_lan_slot_memcard[1] = AeLanSlotMemcard{1, 0, 0};
  const std::string file_before = file_text();
  const size_t chat_before = chat_texts().size();
  const std::string rogue_texts[] = {
      msg("YARV3 LEAVE\n", {"ga"}),          msg("YARV3 LEAVE\n", {""}),
      "YARV1 LEAVE\n\n",                     msg("YARV1 LEAVE\n", {"Name"}),
      msg("YARV5 SEATMOVE\n", {"ga", "3"}),  msg("YARV5 SWAPANS\n", {"gb", "ga", "1"}),
      msg("YARV5 CHATREQ\n", {"ga", "hi"}),  msg("YARV5 MEMCARD\n", {"ga", "1", "1"}),
  };
  for (const std::string &t : rogue_texts) {
    SCOPED_TRACE(t);
    deliver(t, rogue_.addr());
    EXPECT_EQ(file_text(), file_before);
    EXPECT_EQ(chat_texts().size(), chat_before);
    EXPECT_EQ(g_lnch_lan_slot_memcard[1].has_card, 0);
    EXPECT_EQ(g_lnch_lan_peers[1].sin_port, a_.addr().sin_port);
    EXPECT_TRUE(a_.take().empty());
    EXPECT_TRUE(b_.take().empty());
    EXPECT_TRUE(rogue_.take().empty());
  }
  // The same MEMCARD from the seat's own address is taken.
  deliver(msg("YARV5 MEMCARD\n", {"ga", "1", "1"}), a_.addr());
  EXPECT_EQ(g_lnch_lan_slot_memcard[1].has_card, 1);
  EXPECT_EQ(with_prefix(b_.take(), "YARV5 UPDATE\n").size(), 1u);
}

TEST_F(LanRoomTest, HostAnswersPingAndBrowseAndRefusesUnwritableRooms) {
  host(make_room("LanRoom", "pw", 4));
  deliver("YARV1 PING", rogue_.addr());
  deliver("YARV1 BROWSE\n", rogue_.addr());
  const std::vector<std::string> got = rogue_.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "YARV1 PONG\n");
  EXPECT_EQ(got[1], "YARV1 BEACON\nLanRoom\nPSX\n127.0.0.1:" + std::to_string(host_port_) + "\n1\n4\n1\n41\n6\n10\n1\n");

  // A room file that cannot be replaced: the JOIN seats nobody and no
  // update is sent.
  const std::string temp = ae_np_lan_file() + "." + std::to_string(getpid()) + ".tmp";
  std::filesystem::create_directory(temp);
  ASSERT_TRUE(file_replace(temp + "/keep", "x"));
  deliver(join_text("ga", "Name", "pw"), a_.addr());
  EXPECT_TRUE(a_.take().empty());
  EXPECT_EQ(room().seat_ids[1], "");
  EXPECT_EQ(g_lnch_lan_peer_ok[1], 0);
}

// ---- the remote guest -----------------------------------------------------

class LanGuestTest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    join_as_guest();
  }
  void join_as_guest() {
    g_lnch_joined_lan = g_lnch_remote_lan = true;
    g_lnch_lan_endpoint = "127.0.0.1:" + std::to_string(host_.port());
    g_lnch_remote_lan_state.password = "pw";
    ASSERT_TRUE(ae_np_lan_udp_ensure(false, 0));
    me_ = ae_np_lan_local_player_id();
    ASSERT_FALSE(me_.empty());
  }
  // A room with the local player in seat 2.
  AeLanLobbyState hosts_room() {
    AeLanLobbyState s = make_room("LanRoom", "pw", 3);
    s.seat_names[2] = "Me";
    s.seat_ids[2] = me_;
    return s;
  }
  void from_host(const std::string &text) { deliver(text, host_.addr()); }

  UdpPeer host_, other_;
  std::string me_;
};

TEST_F(LanGuestTest, KeepAliveJoinGoesToTheHost) {
  psx_lobby_set_display_name("Me");
  ae_np_lan_udp_pump();
  EXPECT_EQ(host_.wait_for("YARV3 JOIN\n"), join_text(me_, "Me", "pw"));
}

bool g_no_random(void *, size_t) { return false; }

// The keep-alive JOIN, its trace line (the tag only), and the guests that
// send none: an endpoint without a port, no player id.
TEST_F(LanGuestTest, KeepAliveJoinNeedsAPortAndAnId) {
  struct Case {
    const char *name;
    bool with_port, with_id;
  };
  const Case cases[] = {{"sent", true, true}, {"endpoint without a port", false, true}, {"no id", true, false}};
  setenv("PSX_NET_LOBBY_TRACE", "1", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_lan();
    join_as_guest();
    psx_lobby_set_display_name("Me");
    if (!c.with_port) g_lnch_lan_endpoint = "127.0.0.1";
    if (!c.with_id) {
      ae_np_lan_forget_player_id();
      ae_np_lan_set_random_source(g_no_random);
    }
    testing::internal::CaptureStderr();
    ae_np_lan_udp_pump();
    ae_np_lan_send_memcard_offer_to_host();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> got = host_.take();
    if (c.with_port && c.with_id) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0], "YARV3 JOIN\n" + me_ + "\nMe\npw\nopenbios\n1\n0\n0\n0\n\n" +
                            psx_lobby_game_version() + "\nPSX\n");
      EXPECT_EQ(got[1], "YARV5 MEMCARD\n" + me_ + "\n0\n0\n");
      const std::string to = "to 7f000001:" + std::to_string(host_.port()) + "\n";
      EXPECT_NE(err.find("LAN trace: send YARV3 JOIN " + to), std::string::npos) << err;
      EXPECT_NE(err.find("LAN trace: send YARV5 MEMCARD " + to), std::string::npos) << err;
      EXPECT_EQ(err.find(me_), std::string::npos) << "a trace line shows the tag only";
    } else {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(err.find("YARV3 JOIN"), std::string::npos) << err;
    }
  }
  unsetenv("PSX_NET_LOBBY_TRACE");
}

// After each YARV5 UPDATE the guest tells the host its card offer again when
// the host's record of the guest's seat does not match it.
TEST_F(LanGuestTest, TheCardOfferGoesBackWhenTheHostHeardItWrong) {
  struct Case {
    const char *name;
    PsxLobbyMemcardOffer mine;
    AeLanSlotMemcard heard;
    int version;
    bool sent;
  };
  const Case cases[] = {
      {"host has not heard it", {1, 1, 0}, {0, 0, 0}, 5, true},
      {"host heard it", {1, 1, 0}, {1, 1, 0}, 5, false},
      {"host heard another share", {1, 1, 1}, {1, 1, 0}, 5, true},
      {"host heard another card", {1, 0, 0}, {1, 1, 0}, 5, true},
      {"no offer of our own", {0, 1, 1}, {0, 0, 0}, 5, false},
      {"an older layout carries no cards", {1, 1, 0}, {0, 0, 0}, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_lan();
    join_as_guest();
    psx_lobby_set_memcard_offer(&c.mine);
    g_lnch_lan_slot_memcard[2] = c.heard;
    const auto u = ae_np_lan_update_texts(hosts_room());
    ae_np_lan_reset_seat_side(2);
    from_host(u[static_cast<size_t>(c.version - 3)]);
    ASSERT_EQ(g_lnch_lan_my_slot, 2);
    const std::vector<std::string> offers = with_prefix(host_.take(), "YARV5 MEMCARD\n");
    if (c.sent) {
      EXPECT_EQ(offers, std::vector<std::string>{"YARV5 MEMCARD\n" + me_ + "\n" + std::to_string(c.mine.has_card) +
                                                 "\n" + std::to_string(c.mine.share) + "\n"});
    } else {
      EXPECT_TRUE(offers.empty());
    }
    // The own seat shows the local offer whatever the host heard.
    if (c.mine.present && c.version == 5) {
      EXPECT_EQ(g_lnch_lan_slot_memcard[2].known, 1);
      EXPECT_EQ(g_lnch_lan_slot_memcard[2].has_card, c.mine.has_card);
      EXPECT_EQ(g_lnch_lan_slot_memcard[2].share, c.mine.share);
    }
  }
}

TEST_F(LanGuestTest, UpdatesReplaceTheRoomCopyAndFindTheOwnSeat) {
  const auto u = ae_np_lan_update_texts(hosts_room());
  from_host(u[2]);
  EXPECT_EQ(g_lnch_lan_my_slot, 2);
  EXPECT_EQ(g_lnch_remote_lan_state.seat_names[0], "Host");
  EXPECT_EQ(g_lnch_remote_lan_state.endpoint, g_lnch_lan_endpoint);
  EXPECT_EQ(g_lnch_remote_lan_state.password, "pw") << "the copy keeps what updates do not carry";

  // A malformed YARV5 leaves copy and side records as they were.
  g_lnch_lan_slot_bios[0] = AeLanSlotBios{1, 0, 1, 1, 5};
  std::string bad = u[2];
  bad.pop_back();
  from_host(bad);
  EXPECT_EQ(g_lnch_remote_lan_state.seat_names[2], "Me");
  EXPECT_EQ(g_lnch_lan_slot_bios[0].retail_crc, 5u);

  // A room without the local player: the guest drops out.
  AeLanLobbyState gone = hosts_room();
  gone.seat_ids[2] = "someone-else";
  from_host(ae_np_lan_update_texts(gone)[0]);
  EXPECT_FALSE(g_lnch_joined_lan);
  EXPECT_FALSE(g_lnch_remote_lan);
  EXPECT_EQ(g_lnch_lan_my_slot, -1);
  EXPECT_EQ(g_lnch_lan_udp, -1);
}

PsxLobbyMatchCaps test_caps() {
  // The lobby's unset record carries the default picture shape.
  PsxLobbyMatchCaps c = *psx_lobby_match_caps();
  c.valid = 1;
  c.input_delay = 5;
  c.input_prediction = 9;
  c.rollback = 1;
  c.guest_memcard = 1;
  std::snprintf(c.session_bios, sizeof c.session_bios, "scph1001");
  c.session_bios_crc = 0xabcdef01u;
  return c;
}

std::string caps_json(const PsxLobbyMatchCaps &c) {
  char buf[4096];
  EXPECT_EQ(psx_lobby_encode_match_caps(buf, sizeof buf, &c), 1);
  return buf;
}

TEST_F(LanGuestTest, StartInBothFormsLeavesTheCopyStartedWithTheMatchSettings) {
  struct Case {
    const char *name;
    bool negotiation;
    bool caps_form;
    std::string text;
    uint32_t session;
    int delay, prediction, rollback, card_active;
    const char *bios;
    uint32_t crc;
  };
  const std::string json = caps_json(test_caps());
  const Case cases[] = {
      {"YARV1 full", false, false, ae_np_lan_format_start(77, 1, 40, 0, "scph1001", 1, 0x1234abcd), 77, 2, 16, 0, 1,
       "scph1001", 0x1234abcd},
      {"YARV1 session only", false, false, "YARV1 START\n78\n", 78, 6, 10, 1, 0, "openbios", 0},
      {"YARV1 stops at an empty line", false, false, "YARV1 START\n79\n8\n\n0\nscph1001\n", 79, 8, 10, 1, 0,
       "openbios", 0},
      {"YARV6 with settings", true, true, ae_np_lan_format_start_caps(80, 5, 9, 1, "openbios", 0, json.c_str()), 80,
       5, 9, 1, 0, "scph1001", 0xabcdef01u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_lan();
    join_as_guest();
    g_netplay_content_negotiation = c.negotiation;
    from_host(ae_np_lan_update_texts(hosts_room())[2]);
    from_host(c.text);
    EXPECT_TRUE(g_lnch_remote_lan_state.started);
    EXPECT_EQ(g_lnch_remote_lan_state.session_no, c.session);
    EXPECT_EQ(g_lnch_lobby_input_delay, c.delay);
    EXPECT_EQ(g_lnch_lobby_input_prediction, c.prediction);
    EXPECT_EQ(g_lnch_rollback, c.rollback);
    EXPECT_EQ(g_lnch_lan_guest_memcard_active, c.card_active);
    EXPECT_STREQ(g_lnch_session_bios, c.bios);
    EXPECT_EQ(g_lnch_session_bios_crc, c.crc);
    if (c.caps_form) {
      EXPECT_EQ(g_lnch_remote_lan_state.caps_json, json);
      EXPECT_EQ(psx_lobby_match_caps()->input_delay, 5);
    }
  }
}

TEST_F(LanGuestTest, KickAndErrorsEndTheJoinedState) {
  struct Case {
    std::string text;
    const char *error;
  };
  const Case cases[] = {
      {"YARV1 KICK\n", ""},
      {"YARV1 ERR\nfull\n", ""},
      {"YARV1 ERR\nbad_password\n", ""},
      {"YARV1 ERR\nversion_mismatch\n",
       "That room runs another build of the game. Both players need the same release."},
      {"YARV1 ERR\ngame_mismatch\n",
       "That room is for a different game, or the host runs a newer build. Both players need the same game and "
       "release."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    reset_lan();
    join_as_guest();
    from_host(ae_np_lan_update_texts(hosts_room())[2]);
    from_host(c.text);
    EXPECT_FALSE(g_lnch_joined_lan);
    EXPECT_FALSE(g_lnch_remote_lan);
    EXPECT_EQ(g_lnch_lan_endpoint, "");
    EXPECT_EQ(g_lnch_lan_udp, -1);
    EXPECT_EQ(g_lnch_remote_lan_state.room_name, "");
    EXPECT_STREQ(psx_lobby_join_info()->last_error, c.error);
  }
}

TEST_F(LanGuestTest, HostMessagesCountOnlyFromTheHostsAddressAndRoomPort) {
  const std::string json = caps_json(test_caps());
  AeLanLobbyState other_room = hosts_room();
  other_room.seat_names[0] = "Impostor";
  struct Case {
    const char *name;
    std::string text;
  };
  const Case cases[] = {
      {"UPDATE", ae_np_lan_update_texts(other_room)[2]},
      {"START", "YARV1 START\n99\n3\n3\n0\nscph1001\n1\n\n"},
      {"YARV6 START", ae_np_lan_format_start_caps(99, 3, 3, 0, "openbios", 1, json.c_str())},
      {"KICK", "YARV1 KICK\n"},
      {"ERR", "YARV1 ERR\nfull\n"},
      {"CHAT", "YARV5 CHAT\nx\nX\nhello\n"},
      {"SWAPASK", "YARV5 SWAPASK\nx\nX\n1\n"},
      {"SWAPRES", "YARV5 SWAPRES\n1\n"},
      {"MODS", "YARV6 MODS\n99\n" + json},
  };
  sockaddr_in other_ip = host_.addr();
  inet_pton(AF_INET, "127.0.0.2", &other_ip.sin_addr);
  for (bool negotiation : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (negotiation ? " with negotiation" : " without negotiation"));
      reset_lan();
      join_as_guest();
      g_netplay_content_negotiation = negotiation;
      from_host(ae_np_lan_update_texts(hosts_room())[2]);
      const AeLanLobbyState before = g_lnch_remote_lan_state;
      for (const sockaddr_in &from : {other_.addr(), other_ip}) {
        deliver(c.text, from);
        EXPECT_TRUE(g_lnch_joined_lan);
        EXPECT_EQ(g_lnch_remote_lan_state.seat_names[0], "Host");
        EXPECT_FALSE(g_lnch_remote_lan_state.started);
        EXPECT_EQ(g_lnch_remote_lan_state.caps_json, before.caps_json);
        EXPECT_EQ(g_lnch_lan_chat_count, 0);
        EXPECT_FALSE(g_lnch_lan_swap.incoming);
        EXPECT_EQ(g_lnch_lan_swap.outgoing, 0);
      }
      // From the host the same message is taken.
      from_host(c.text);
      const bool took = g_lnch_remote_lan_state.seat_names[0] == "Impostor" || g_lnch_remote_lan_state.started ||
                        !g_lnch_joined_lan || g_lnch_lan_chat_count == 1 || g_lnch_lan_swap.incoming ||
                        g_lnch_lan_swap.outgoing == 2 || !g_lnch_remote_lan_state.caps_json.empty();
      const bool needs_negotiation = std::string(c.name) == "MODS" || std::string(c.name) == "YARV6 START";
      EXPECT_EQ(took, negotiation || !needs_negotiation);
    }
  }
}

TEST_F(LanGuestTest, SwapPromptsAndChatFromTheHost) {
  from_host(ae_np_lan_update_texts(hosts_room())[2]);
  from_host("YARV5 SWAPASK\nid-x\nXena\n1\n");
  EXPECT_TRUE(g_lnch_lan_swap.incoming);
  EXPECT_STREQ(g_lnch_lan_swap.asker_name, "Xena");
  EXPECT_EQ(g_lnch_lan_swap.asker_seat, 1);
  from_host("YARV5 SWAPRES\n0\n");
  EXPECT_EQ(g_lnch_lan_swap.outgoing, -1);
  from_host("YARV5 CHAT\n\n\nXena has joined.\n");
  from_host(std::string("YARV5 CHAT\nid-x\nXena\nhi ") + kWord + "\n");
  ASSERT_EQ(g_lnch_lan_chat_count, 2);
  EXPECT_EQ(chat_texts().back(), std::string("hi ") + kMasked) << "a player's line is masked as it is shown";
  EXPECT_EQ(g_lnch_lan_chat[0].system, 1);
  EXPECT_EQ(g_lnch_lan_chat[1].system, 0);
  EXPECT_STREQ(g_lnch_lan_chat[1].sender_name, "Xena");
}

TEST_F(LanGuestTest, OlderUpdateLayoutsFindTheSeatByName) {
  psx_lobby_set_display_name("Me");
  struct Case {
    const char *name;
    std::string text;
    bool stays;
    int seat;
  };
  const Case cases[] = {
      {"YARV2 names the guest", "YARV2 UPDATE\n3\n0\n0\n5\nHost\n\nMe", true, 2},
      {"YARV2 without the guest", "YARV2 UPDATE\n2\n0\n0\n5\nHost\nOther", false, -1},
      {"YARV1 host second", "YARV1 UPDATE\nHost\nMe\n1\n0\n", true, 0},
      {"YARV1 another guest", "YARV1 UPDATE\nHost\nOther\n0\n0\n", false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    reset_lan();
    join_as_guest();
    psx_lobby_set_display_name("Me");
    from_host(c.text);
    EXPECT_EQ(g_lnch_joined_lan, c.stays);
    EXPECT_EQ(g_lnch_lan_my_slot, c.seat);
    if (c.stays) {
      EXPECT_EQ(g_lnch_remote_lan_state.seat_names[c.seat], "Me");
    }
  }
}

}  // namespace
}  // namespace KelvantorV4
