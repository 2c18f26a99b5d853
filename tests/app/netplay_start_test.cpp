// A match started from the launcher's hand-off record or the command line:
// the netplay start settings taken from the record (seat count rule
// included), the gates' input-player and seat-device rules, and the texts of
// a start that failed. This build has no netplay session, so every start
// that passes the gates is refused with the sentence that says so.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/launcher_handoff.h"
#include "app/session_netplay.h"
#include "app/start_status.h"
#include "app_fixture.h"
#include "netplay/netplay.h"
#include "netplay/netplay_start_text.h"

namespace {

TarvicLauncherCNetplayLaunch launch_record() {
  TarvicLauncherCNetplayLaunch l{};
  l.valid = 1;
  l.local_slot = 1;
  l.input_player = -1;
  std::strcpy(l.bind, "0.0.0.0:7777");
  std::strcpy(l.peer, "192.168.1.20:7777");
  l.session_id = 4242;
  l.input_delay = 3;
  l.input_prediction = 6;
  l.seat_mask = 0x3;
  l.rollback = 1;
  for (int &s : l.seat_map) s = 7;
  return l;
}

TEST(LaunchRecordNetplay, EveryFieldTheRecordCarries) {
  TarvicLauncherCNetplayLaunch l = launch_record();
  PsxNetplayConfig c = launcher_netplay_config(l, 2, false);
  EXPECT_EQ(c.enabled, 1);
  EXPECT_EQ(c.local_slot, 1);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer, "192.168.1.20:7777");
  EXPECT_EQ(c.session_id, 4242u);
  EXPECT_EQ(c.delay, 3);
  EXPECT_EQ(c.prediction, 6);
  EXPECT_EQ(c.rollback, 1);
  EXPECT_EQ(c.occupied_mask, 0x3u);
  EXPECT_EQ(c.port_map_valid, 0) << "no connectivity override";
  for (int s : c.port_of_slot) EXPECT_EQ(s, -1);
  l.map_override = 1;
  c = launcher_netplay_config(l, 2, true);
  EXPECT_EQ(c.port_map_valid, 1);
  EXPECT_EQ(c.port_of_slot[8], 7);
  EXPECT_EQ(c.relay_via_ice, 1);
  EXPECT_EQ(psx_netplay_config_refused_addresses(), 0);
  // Texts that fill their field are never read past and are refused (the
  // start refuses them); their first 63 characters stay for the messages.
  std::memset(l.bind, 'a', sizeof l.bind);
  std::memset(l.peer, 'b', sizeof l.peer);
  c = launcher_netplay_config(l, 2, false);
  EXPECT_EQ(std::strlen(c.bind), 63u);
  EXPECT_EQ(std::strlen(c.peer), 63u);
  EXPECT_EQ(psx_netplay_config_refused_addresses(), PSX_NETPLAY_ADDR_BIND | PSX_NETPLAY_ADDR_PEER);
}

TEST(LaunchRecordNetplay, SeatCountRule) {
  struct Row {
    int seat_count, planned, players, local_slot, seat_override;
    int seats, player_count;
  };
  const Row rows[] = {
      {2, 0, 2, 0, 0, 2, 2},  // the record's count
      {0, 3, 2, 0, 1, 3, 3},  // the planned seats when the count is missing
      {0, 0, 4, 0, 1, 3, 3},  // a 4-player title: 4, capped at 3
      {0, 0, 4, 0, 0, 2, 2},  // capped at 2 without a watching seat
      {0, 0, 1, 0, 0, 2, 2},  // at least 2
      {1, 0, 1, 2, 1, 3, 1},  // raised to local slot + 1
      {5, 0, 2, 0, 1, 3, 2},  // a record count of 5, capped
  };
  for (const Row &r : rows) {
    TarvicLauncherCNetplayLaunch l = launch_record();
    l.seat_count = r.seat_count;
    l.planned_seats = r.planned;
    l.local_slot = r.local_slot;
    l.seat_override = r.seat_override;
    const PsxNetplayConfig c = launcher_netplay_config(l, r.players, false);
    EXPECT_EQ(c.seat_count, r.seats) << r.seat_count << "/" << r.planned << "/" << r.players << "/" << r.local_slot;
    EXPECT_EQ(c.player_count, r.player_count) << r.seat_count << "/" << r.planned << "/" << r.players;
  }
}

TEST(LaunchRecordNetplay, OnlyAStartCarriesTheMatch) {
  KelvantorV4::UserSettings snap;
  HandoffContext ctx;
  ctx.players = 2;
  TarvicLauncherCSettings rec;
  launcher_settings_fill(snap, ctx, rec);
  HandoffOutcome o = launcher_handoff_apply(0, rec, "", snap, ctx, nullptr, nullptr);
  EXPECT_FALSE(o.netplay) << "no launch record";
  EXPECT_FALSE(o.netplay_from_lobby);
  rec.netplay_launch = launch_record();
  o = launcher_handoff_apply(0, rec, "", snap, ctx, nullptr, nullptr);
  ASSERT_TRUE(o.netplay);
  EXPECT_TRUE(o.netplay_from_lobby) << "no outside front end took the hand-off";
  EXPECT_EQ(o.netplay_config.session_id, 4242u);
  EXPECT_EQ(o.netplay_config.seat_count, 2);
  o = launcher_handoff_apply(1, rec, "", snap, ctx, nullptr, nullptr);
  EXPECT_FALSE(o.netplay) << "closing the launcher starts no match";
  // The start prints the hand-off line.
  o = launcher_handoff_apply(0, rec, "", snap, ctx, nullptr, nullptr);
  testing::internal::CaptureStdout();
  const std::string dir = ::testing::TempDir() + "kv_netplay_handoff_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  (void)launcher_handoff_finish(o, (dir + "/kelvantor").c_str(), std::filesystem::path(dir) / "settings.toml", "");
  const std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::remove_all(dir);
  EXPECT_NE(out.find("kelvantor: launcher netplay slot=1 slots=2 mask=0x3 bind=0.0.0.0:7777 peer=192.168.1.20:7777 "
                     "session=4242\n"),
            std::string::npos)
      << out;
}

TEST(NetplayGates, InputPlayerAndSeatDevice) {
  struct Row {
    int configured, local_slot;
    bool p1, p2;
    int want;
  };
  const Row rows[] = {
      {1, 0, true, true, 1},   {0, 1, false, true, 0},  {-1, 1, true, true, 0}, {-1, 1, false, true, 1},
      {-1, 5, false, true, 1}, {-1, 0, false, false, 0}, {7, 0, false, true, 1},
  };
  for (const Row &r : rows) {
    const bool dev[2] = {r.p1, r.p2};
    EXPECT_EQ(netplay_settle_input_player(r.configured, r.local_slot, dev), r.want)
        << r.configured << " slot " << r.local_slot << " " << r.p1 << r.p2;
  }
  struct Seat {
    const char *device;
    int mode, kind, refused;
    const char *text;
  };
  const Seat seats[] = {
      {"keyboard", 1, 0, 0, ""},
      {"gamepad", 2, 0, 0, ""},
      {"mouse", 1, 1, 1, "Netplay needs a pad or the keyboard: port 1 is set to a PS1 Mouse. Change the controller "
                         "for that port and start again."},
      {"gamepad", 3, 2, 1, "Netplay needs a pad or the keyboard: port 1 is set to a neGcon. Change the controller "
                           "for that port and start again."},
      {"guncon", 1, 3, 1, "Netplay needs a pad or the keyboard: port 1 is set to a GunCon. Change the controller "
                          "for that port and start again."},
  };
  for (const Seat &s : seats) {
    EXPECT_EQ(netplay_seat_kind(s.device, s.mode), s.kind) << s.device;
    char text[160] = "x";
    EXPECT_EQ(netplay_seat_refusal(s.kind, 1, text, sizeof text), s.refused) << s.device;
    EXPECT_STREQ(text, s.text);
  }
  char text[160];
  EXPECT_EQ(netplay_seat_refusal(9, 2, text, sizeof text), 1);
  EXPECT_NE(std::string(text).find("port 2 is set to a device that is not a pad"), std::string::npos);
}

TEST(NetplayStartText, FailureSentencesAndTheirReports) {
  struct Row {
    int code, has_netplay, stage, error;
    const char *bind, *peer, *error_text;
    const char *shown, *report;
  };
  const Row rows[] = {
      {-1, 0, -1, 0, "0.0.0.0:7777", "10.0.0.2:7777", "",
       "This build has no netplay: it was built without the netplay library.",
       "This build has no netplay: it was built without the netplay library."},
      {-3, 1, 1, 98, "192.168.1.5:7777", "", "Address in use",
       "Netplay could not open UDP port 7777 on 192.168.1.5 (system error 98). Another program or the operating "
       "system holds that port. Choose another port and start again.",
       "Netplay could not open UDP port 7777 on (address) (system error 98). Another program or the operating "
       "system holds that port. Choose another port and start again."},
      {-3, 1, 1, 13, ":7777", "", "",
       "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 13). The operating system does not allow this "
       "port. Choose another port and start again.",
       "Netplay could not open UDP port 7777 on (address) (system error 13). The operating system does not allow "
       "this port. Choose another port and start again."},
      {-3, 1, 1, 5, "1.2.3.4:99", "", "I/O\terror", "Netplay could not open UDP port 99 on 1.2.3.4 (system error 5).",
       "Netplay could not open UDP port 99 on (address) (system error 5)."},
      {-3, 1, 4, 0, "1.2.3.4:99", "peer:x", "",
       "Netplay could not start: the other player's address \"peer:x\" could not be used.",
       "Netplay could not start: the other player's address \"(address)\" could not be used."},
      {-3, 1, 2, 0, "1.2.3.4:1234567", "", "",
       "Netplay could not start: \"1.2.3.4:1234567\" is not an address and a port to listen on.",
       "Netplay could not start: \"(address)\" is not an address and a port to listen on."},
      {-4, 1, -1, 0, "1.2.3.4:99", "", "", "Netplay could not start the online connection.",
       "Netplay could not start the online connection."},
      {-5, 1, -1, 0, "1.2.3.4:99", "", "", "Netplay could not start (code -5).", "Netplay could not start (code -5)."},
  };
  for (const Row &r : rows) {
    char shown[192], report[192];
    netplay_start_failure_text(r.code, r.has_netplay, r.bind, r.peer, r.stage, r.error, r.error_text, shown,
                               sizeof shown);
    netplay_start_failure_report_text(r.code, r.has_netplay, r.bind, r.peer, r.stage, r.error, r.error_text, report,
                                      sizeof report);
    EXPECT_STREQ(shown, r.shown) << r.code << " stage " << r.stage;
    EXPECT_STREQ(report, r.report) << r.code << " stage " << r.stage;
  }
  // This build carries the session: a start without a record, or with
  // netplay not asked for, is refused and leaves nothing running.
  EXPECT_EQ(psx_netplay_built(), 1);
  EXPECT_EQ(psx_netplay_start(nullptr), -1);
  PsxNetplayConfig cfg{};
  cfg.enabled = 0;
  EXPECT_EQ(psx_netplay_start(&cfg), -1);
  EXPECT_EQ(psx_netplay_active(), 0);
}

// The gates in their order on the test disc: no disc, no listen address, a
// seat that holds no pad, then the start itself, refused here because
// another socket holds the listen port.
TEST(NetplayGates, EachGateRefusesWithItsCodeAndMessage) {
  struct Row {
    const char *what;
    bool disc;
    const char *bind;
    const char *device;
    const char *code;
    const char *line;  // on standard error
  };
  const Row rows[] = {
      {"no disc", false, "0.0.0.0:7777", "keyboard", "netplay_disc",
       "kelvantor: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n"},
      {"no listen address", true, "", "keyboard", "netplay_address",
       "kelvantor: netplay refused — empty bind (bind='' peer='10.0.0.2:7777' session=9)\n"},
      {"a mouse on the seat", true, "0.0.0.0:7777", "mouse", "netplay_seat",
       "kelvantor: netplay refused — Netplay needs a pad or the keyboard: port 1 is set to a PS1 Mouse. Change the "
       "controller for that port and start again.\n"},
      {"the start", true, nullptr, "keyboard", "netplay_start",
       "Another program or the operating system holds that port."},
  };
  // A UDP socket of the test holds a loopback port for the start row.
  const int held = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr *>(&addr), &len), 0);
  const std::string held_bind = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    start_status_reset_for_tests();
    PsxNetplayConfig cfg{};
    cfg.enabled = 1;
    cfg.input_player = -1;
    cfg.session_id = 9;
    std::strcpy(cfg.bind, r.bind ? r.bind : held_bind.c_str());
    std::strcpy(cfg.peer, "10.0.0.2:7777");
    NetplayGateInputs in;
    if (r.disc) in.disc = kelvantor::apptest::slus_disc().string();
    in.players = 2;
    in.device[0] = r.device;
    in.device[1] = "none";
    testing::internal::CaptureStderr();
    const int status = session_netplay_gates(cfg, in);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(psx_start_refusal_kind(), r.code);
    EXPECT_NE(err.find(r.line), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("kelvantor: start refused (") + r.code + ")\n"), std::string::npos) << err;
  }
  char json[512];
  psx_start_refusal_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"title\": \"Match could not start\""), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("holds that port"), std::string::npos) << json;
  EXPECT_EQ(psx_netplay_active(), 0) << "a refused start leaves no session";
  ::close(held);
  start_status_reset_for_tests();
}

}  // namespace
