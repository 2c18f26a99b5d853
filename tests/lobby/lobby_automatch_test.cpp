// Automatch in this process, through the server-message handler with the
// library clock driven by hand: the queue request and its refusals, the
// offer's countdown, cancellations and cooldowns, the claimed-error table,
// and the round-trip probe datagram against a loopback echo.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lobby/psx_lobby_wire.h"
#include "net/os.h"
#include "tests/lobby/lobby_record_support.h"
#include "tests/net/reach_support.h"

namespace {

using lobby_record_test::LobbyRecordTest;


const std::string kAmFp(64, 'c');

class LobbyAutomatch : public LobbyRecordTest {
 protected:
  kelvantor::test::ReachClock clock_{50000};  // the library clock, moved by hand
  void SetUp() override {
    LobbyRecordTest::SetUp();
    ASSERT_TRUE(conn_.ok());
    conn_.attach();
    lobby_copy(g_lc.game_name, "TESTGAME");
    lobby_copy(g_lc.game_version, "1.0");
    psx_lobby_set_disc_fp(kAmFp.c_str());
    automatch_reset_disconnect();
    g_am.error[0] = '\0';
    g_am.probe_host[0] = '\0';
    g_am.probe_port = 0;
  }
  void TearDown() override {
    automatch_reset_disconnect();
    g_am.probe_host[0] = '\0';
    g_am.probe_port = 0;
    g_am.error[0] = '\0';
    psx_lobby_set_disc_fp(nullptr);
    LobbyRecordTest::TearDown();
  }
  std::vector<std::string> queued() const {
    std::vector<std::string> out;
    for (int i = 0; i < g_lc.out_count; ++i) out.emplace_back(g_lc.out_queue[i]);
    return out;
  }
  static void server(const std::string &json) { handle_server_json(json.c_str()); }
  static void rulesets() {
    server(R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"","label":"dropped"},)"
           R"({"id":"duel","label":"Duel","caps_summary":"delay 4","game_version":"1.0"},)"
           R"({"id":"casual","label":"Casual","max_slots":4}]})");
  }

  lobby_record_test::QueuedConnection conn_;
};

TEST_F(LobbyAutomatch, TheQueueRequestCarriesTheTitleAndIsRefusedWithoutAFingerprint) {
  EXPECT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  EXPECT_EQ(psx_lobby_automatch_request_rulesets(), 0);
  EXPECT_EQ(queued(), (std::vector<std::string>{R"({"op":"automatch_rulesets","game_name":"TESTGAME"})"}))
      << "one ruleset request per connection";
  EXPECT_EQ(psx_lobby_automatch_available(), 0);
  rulesets();
  EXPECT_EQ(psx_lobby_automatch_available(), 1);
  ASSERT_EQ(psx_lobby_automatch_ruleset_count(), 2);
  PsxLobbyAutomatchRuleset r{};
  ASSERT_EQ(psx_lobby_automatch_ruleset_get(1, &r), 1);
  EXPECT_STREQ(r.id, "casual");
  EXPECT_EQ(r.max_slots, 4);
  ASSERT_EQ(psx_lobby_automatch_ruleset_get(0, &r), 1);
  EXPECT_STREQ(r.id, "duel");
  EXPECT_EQ(r.max_slots, 2);
  EXPECT_EQ(psx_lobby_automatch_ruleset_get(2, &r), 0);

  // A 63-character fingerprint fails the queue and sends nothing.
  g_lc.out_count = 0;
  psx_lobby_set_disc_fp(std::string(63, 'c').c_str());
  EXPECT_EQ(psx_lobby_automatch_queue("", 0, ""), -1);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(psx_lobby_automatch_state(), 4);
  EXPECT_STREQ(psx_lobby_automatch_error(), "this build cannot fingerprint its disc, so it cannot queue");

  // An empty ruleset id queues for the first ruleset; exemptions are split
  // at ";" and line feeds, empty items dropped.
  psx_lobby_set_disc_fp(kAmFp.c_str());
  ASSERT_EQ(psx_lobby_automatch_queue("", 1, "kv.look;;kv.\"hud\"\nlast"), 0);
  EXPECT_EQ(queued(), (std::vector<std::string>{
                          R"({"op":"automatch_queue","titles":[{"game_name":"TESTGAME","game_version":"1.0","disc_fp":")" +
                          kAmFp +
                          R"(","ruleset_id":"duel","max_slots":2}],"mods_enabled":true,"mod_exempt":["kv.look","kv.\"hud\"","last"]})"}));
  EXPECT_STREQ(psx_lobby_automatch_error(), "");
  // A pending request refuses another; so does a lost connection.
  EXPECT_EQ(psx_lobby_automatch_queue("casual", 0, ""), -1);
  automatch_reset_idle();
  g_lc.connected = 0;
  EXPECT_EQ(psx_lobby_automatch_queue("casual", 0, ""), -1);
  EXPECT_EQ(psx_lobby_automatch_request_rulesets(), -1);
  g_lc.connected = 1;
  // Exemptions that pass the message's limit fail the queue.
  std::string many;
  for (int i = 0; i < 8; ++i) many += std::string(150, static_cast<char>('a' + i)) + ";";
  g_lc.out_count = 0;
  EXPECT_EQ(psx_lobby_automatch_queue("casual", 0, many.c_str()), -1);
  EXPECT_STREQ(psx_lobby_automatch_error(), "too many mod exemptions to declare");
  EXPECT_TRUE(queued().empty());
}

TEST_F(LobbyAutomatch, AnOfferCountsDownAndItsAnswersAndCancellationsMoveTheState) {
  server(R"({"op":"automatch_queued","ticket_id":"t-1","titles":[{"pool":7}]})");
  EXPECT_EQ(psx_lobby_automatch_state(), 1);
  EXPECT_EQ(psx_lobby_automatch_pool(), 7);
  server(R"({"op":"automatch_status","queued_secs":9,"titles":[{"pool":3}]})");
  EXPECT_EQ(psx_lobby_automatch_queued_secs(), 9);
  EXPECT_EQ(psx_lobby_automatch_pool(), 3);
  server(R"({"op":"automatch_found","match_id":"m-1","opponent":{"handle":"Zed","country":"NZL"},"ruleset_label":"Duel"})");
  ASSERT_EQ(psx_lobby_automatch_state(), 2);
  struct Tick {
    int64_t advance_ms;
    int left;
  };
  for (const Tick &t : {Tick{0, 15}, Tick{1, 15}, Tick{999, 14}, Tick{13999, 1}, Tick{1, 0}, Tick{5000, 0}}) {
    clock_.advance(t.advance_ms);
    PsxLobbyAutomatchFound f{};
    ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
    EXPECT_EQ(f.accept_secs, t.left) << "after " << t.advance_ms;
    EXPECT_STREQ(f.handle, "Zed");
    EXPECT_STREQ(f.country, "NZL");
    EXPECT_EQ(f.est_rtt_ms, -1);
  }
  server(R"({"op":"automatch_found","match_id":"m-2","accept_secs":-4})");
  PsxLobbyAutomatchFound f{};
  ASSERT_EQ(psx_lobby_automatch_found_get(&f), 1);
  EXPECT_EQ(f.accept_secs, 0);

  g_lc.out_count = 0;
  ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
  EXPECT_EQ(queued(), (std::vector<std::string>{R"({"op":"automatch_accept","match_id":"m-2","accept":true})"}));
  EXPECT_EQ(psx_lobby_automatch_state(), 3);
  EXPECT_EQ(psx_lobby_automatch_accept(1), -1) << "only an open offer is answered";
  server(R"({"op":"automatch_requeue"})");
  EXPECT_EQ(psx_lobby_automatch_state(), 1);
  EXPECT_EQ(psx_lobby_automatch_found_get(&f), 0);
  server(R"({"op":"automatch_requeue","queued":false})");
  EXPECT_STREQ(psx_lobby_automatch_error(), "The server is out of rooms -- try again shortly");

  struct Cancel {
    const char *json;
    int state;
    const char *error;
  };
  const Cancel cancels[] = {
      {R"({"op":"automatch_cancelled","reason":"declined","cooldown_secs":30})", 4, "30 Second Cooldown For Declining"},
      {R"({"op":"automatch_cancelled","reason":"timeout","cooldown_secs":12})", 4, "12 Second Cooldown For Declining"},
      {R"({"op":"automatch_cancelled","reason":"timeout"})", 4, "The offer lapsed before you answered"},
      {R"({"op":"automatch_cancelled","reason":"declined"})", 0, ""},
      {R"({"op":"automatch_cancelled","reason":"user"})", 0, ""},
  };
  for (const Cancel &c : cancels) {
    SCOPED_TRACE(c.json);
    g_am.error[0] = '\0';
    server(R"({"op":"automatch_found","match_id":"m-3"})");
    server(c.json);
    EXPECT_EQ(psx_lobby_automatch_state(), c.state);
    EXPECT_STREQ(psx_lobby_automatch_error(), c.error);
  }

  // An offer answered and then a room joined marks the room as automatch's.
  server(R"({"op":"automatch_found","match_id":"m-4"})");
  ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
  server(R"({"op":"joined","lobby_id":"L9","host_player_id":"p-h"})");
  EXPECT_EQ(psx_lobby_automatch_room(), 1);
  EXPECT_EQ(psx_lobby_automatch_state(), 0);
  server(R"({"op":"left","lobby_id":"L9"})");
  EXPECT_EQ(psx_lobby_automatch_room(), 0);
}

TEST_F(LobbyAutomatch, ErrorsAreClaimedOnlyWhileAQueueRequestOrEntryIsOpen) {
  struct Case {
    const char *code;
    const char *extra;
    const char *text;  // null: not claimed
  };
  const Case cases[] = {
      {"need_account", "", "Sign in to use automatch"},
      {"automatch_off", "", "This server has no automatch queues"},
      {"already_queued", "", "This account is already in a queue"},
      {"already_in_lobby", "", "Leave the room first"},
      {"unknown_ruleset", "", "That queue type is gone -- refresh"},
      {"need_disc_fp", "", "The server needs a disc fingerprint this build did not send"},
      {"version_not_pooled", "", "This release is not the one this queue pools"},
      {"mods_not_pooled", "", "Turn off sim-affecting mods to queue"},
      {"mod_not_approved", "", "A mod exemption is not on this queue's approved list"},
      {"slots_not_pooled", "", "Automatch is two-player only"},
      {"queue_full", "", "The queue is full -- try again shortly"},
      {"cooldown", R"(,"retry_secs":45)", "45 Second Cooldown For Declining"},
      {"cooldown", R"(,"retry_secs":-1)", "Cooldown For Declining"},
      {"bad_password", "", nullptr},
  };
  for (const Case &k : cases) {
    for (const int open : {0, 1}) {
      SCOPED_TRACE(std::string(k.code) + (open ? " while queued" : " while idle"));
      automatch_reset_idle();
      g_am.error[0] = '\0';
      if (open) g_am.queue_pending = 1;
      server(std::string(R"({"op":"error","code":")") + k.code + "\"" + k.extra + "}");
      const bool claimed = open && k.text;
      EXPECT_EQ(psx_lobby_automatch_state(), claimed ? 4 : 0);
      EXPECT_STREQ(psx_lobby_automatch_error(), claimed ? k.text : "");
      EXPECT_EQ(g_am.queue_pending, claimed ? 0 : open);
    }
  }
}

TEST_F(LobbyAutomatch, TheProbeSendsItsNonceAndTakesOnlyTheMatchingReply) {
  const int echo = kelvantor::test::reach_udp();
  ASSERT_GE(echo, 0);
  const std::string port = std::to_string(kelvantor::test::reach_port_of(echo));
  auto receive = [&](uint8_t (&d)[64], sockaddr_in &from) {
    std::string got;
    if (!kelvantor::test::reach_recv(echo, &got, 10000, &from) || got.size() > sizeof d) return -1;
    std::memcpy(d, got.data(), got.size());
    return static_cast<int>(got.size());
  };

  // The rulesets name the probe: its datagram goes out at once.
  server(R"({"op":"automatch_rulesets_ok","probe":{"endpoint":"127.0.0.1:)" + port +
         R"(","magic":305419896},"rulesets":[{"id":"duel"}]})");
  uint8_t d[64];
  sockaddr_in from{};
  ASSERT_EQ(receive(d, from), 14);
  EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24, 305419896u);
  EXPECT_EQ(d[4] | d[5] << 8, 200);
  EXPECT_EQ(d[6] | d[7] << 8 | d[8] << 16 | static_cast<uint32_t>(d[9]) << 24, g_am.probe_nonce);
  EXPECT_EQ(d[10] | d[11] | d[12] | d[13], 0);

  // Queued meanwhile: the measured round trip follows as automatch_rtt.
  server(R"({"op":"automatch_queued","ticket_id":"t-1"})");
  EXPECT_EQ(g_am.probe_fd >= 0, true) << "one probe in flight, not a second";
  g_lc.out_count = 0;
  uint8_t reply[14];
  std::memcpy(reply, d, sizeof reply);
  // A wrong nonce and a short datagram, each read by a pump of its own, are
  // passed over.
  uint8_t wrong[14];
  std::memcpy(wrong, d, sizeof wrong);
  wrong[6] ^= 0xFF;
  const uint8_t short_reply[9] = {};
  for (const auto &[bytes, size] : {std::pair<const uint8_t *, size_t>{wrong, sizeof wrong},
                                    std::pair<const uint8_t *, size_t>{short_reply, sizeof short_reply}}) {
    ::sendto(echo, bytes, size, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
    pollfd p{g_am.probe_fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    clock_.advance(5);
    lobby_automatch_probe_pump();
    EXPECT_EQ(g_am.rtt_ms, -1);
    EXPECT_GE(g_am.probe_fd, 0);
  }
  clock_.advance(27);
  ::sendto(echo, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
  for (int i = 0; i < 2000 && g_am.rtt_ms < 0; ++i) {
    lobby_automatch_probe_pump();
    ::poll(nullptr, 0, 1);
  }
  EXPECT_EQ(g_am.rtt_ms, 37);
  EXPECT_EQ(g_am.probe_fd, -1);
  EXPECT_EQ(queued(), (std::vector<std::string>{R"({"op":"automatch_rtt","rtt_ms":37})"}));

  // Without a reply the probe is dropped after 2000 ms and no latency goes out.
  automatch_reset_disconnect();
  g_lc.out_count = 0;
  automatch_probe_send();
  ASSERT_EQ(receive(d, from), 14);
  clock_.advance(1999);
  lobby_automatch_probe_pump();
  EXPECT_GE(g_am.probe_fd, 0);
  clock_.advance(1);
  lobby_automatch_probe_pump();
  EXPECT_EQ(g_am.probe_fd, -1);
  EXPECT_EQ(g_am.rtt_ms, -1);
  EXPECT_TRUE(queued().empty());

  // A probe endpoint that is not unicast gets no datagram.
  for (const char *host : {"224.0.0.1", "255.255.255.255", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    lobby_copy(g_am.probe_host, host);
    automatch_probe_send();
    EXPECT_EQ(g_am.probe_fd, -1);
  }
  ::close(echo);
}

}  // namespace
