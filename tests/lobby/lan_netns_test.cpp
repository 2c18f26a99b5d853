// LAN rooms between machines: a switch namespace holding a bridge, and host,
// guest, browser and rogue namespaces each with a veth on it
// (192.168.77.0/24, default route through that veth), so a broadcast to
// 255.255.255.255 reaches the bridge and nothing else. One LAN driver runs in
// each namespace. Also here: a second process reading the state file while
// the host rewrites it, and per-process player ids.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lobby/psx_lobby_client.h"
#include "support/netns.h"
#include "tests/lobby/lobby_driver_client.h"
#include "tests/support/temp_path.h"

namespace {

using json = nlohmann::json;
using kelvantor::test::NetnsLab;
using lobby_test::Driver;

constexpr const char *kHostEndpoint = "192.168.77.2:7777";
// Match settings as the lobby client writes them, with a session BIOS.
std::string lan_caps_text() {
  // The lobby's unset record carries the default picture shape.
  PsxLobbyMatchCaps c = *psx_lobby_match_caps();
  c.valid = 1;
  c.input_delay = 5;
  c.input_prediction = 9;
  c.rollback = 1;
  c.guest_memcard = 1;
  std::snprintf(c.session_bios, sizeof c.session_bios, "scph1001");
  c.session_bios_crc = 0xabcdef01u;
  char buf[4096] = "";
  psx_lobby_encode_match_caps(buf, sizeof buf, &c);
  return buf;
}

class LanNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab_.ok()) << lab_.error();
    std::string tmpl = kelvantor::test::temp_path("lannsXXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    sw_ = lab_.add_namespace("sw");
    ASSERT_FALSE(sw_.empty()) << lab_.error();
    ASSERT_TRUE(lab_.run({"ip", "-n", sw_, "link", "add", "br0", "type", "bridge"})) << lab_.error();
    ASSERT_TRUE(lab_.run({"ip", "-n", sw_, "link", "set", "br0", "up"})) << lab_.error();
    const std::pair<const char *, int> hosts[] = {{"h", 2}, {"g1", 3}, {"g2", 4}, {"br", 5}, {"rg", 6}};
    for (const auto &[name, n] : hosts) {
      const std::string ns = lab_.add_namespace(name);
      ASSERT_FALSE(ns.empty()) << lab_.error();
      const std::string port = std::string("p") + name;
      ASSERT_TRUE(lab_.add_veth(sw_, port, ns, "eth0")) << lab_.error();
      ASSERT_TRUE(lab_.run({"ip", "-n", sw_, "link", "set", port, "master", "br0"})) << lab_.error();
      ASSERT_TRUE(lab_.add_address(ns, "eth0", "192.168.77." + std::to_string(n) + "/24")) << lab_.error();
      ASSERT_TRUE(lab_.add_route(ns, "default", "", "eth0")) << lab_.error();
      ns_[name] = ns;
    }
  }
  void TearDown() override {
    drivers_.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Driver &driver(const std::string &ns_key, const std::string &name,
                 const std::map<std::string, std::string> &env = {}) {
    const std::string folder = name + std::to_string(drivers_.size());
    drivers_.push_back(
        std::make_unique<Driver>(dir_, folder, NetnsLab::exec_argv(ns_[ns_key], {}), env, KELVANTOR_LAN_DRIVER));
    Driver &d = *drivers_.back();
    EXPECT_TRUE(d.started());
    EXPECT_EQ(d.run({{"cmd", "name"}, {"name", name}}), 0);
    return d;
  }
  // Joins the room and waits until the guest holds seat `seat`.
  // The room event that shows it (null when it did not come).
  json join(Driver &d, int seat, const std::string &password = "pw") {
    if (d.run({{"cmd", "join"}, {"endpoint", kHostEndpoint}, {"password", password}}) != 0) return nullptr;
    return d.wait_ev("room", [seat](const json &e) { return e["my_slot"] == seat; });
  }
  static json room_where(Driver &d, const std::function<bool(const json &)> &match) {
    return d.wait_ev("room", match);
  }
  // The events up to the first that `last` accepts (inclusive); empty when
  // it did not come.
  static std::vector<json> events_until(Driver &d, const std::function<bool(const json &)> &last) {
    std::vector<json> seen;
    const json end = d.wait([&](const json &e) {
      seen.push_back(e);
      return last(e);
    });
    if (end.is_null()) seen.clear();
    return seen;
  }
  static int count_chat(const std::vector<json> &events, const std::string &text) {
    int n = 0;
    for (const json &e : events) n += e.value("ev", "") == "chat" && e.value("text", "") == text ? 1 : 0;
    return n;
  }
  Driver &host_room(int seats, const std::map<std::string, std::string> &env = {}) {
    Driver &h = driver("h", "Hostess", env);
    EXPECT_EQ(h.run({{"cmd", "host"}, {"room", "LanRoom"}, {"password", "pw"}, {"seats", seats}, {"port", 7777}}), 0);
    return h;
  }

  NetnsLab lab_;
  std::string sw_, dir_;
  std::map<std::string, std::string> ns_;
  std::vector<std::unique_ptr<Driver>> drivers_;
};

TEST_F(LanNetns, RoomLife) {
  Driver &h = host_room(4);
  Driver &browser = driver("br", "Browser");
  ASSERT_EQ(browser.run({{"cmd", "browse"}, {"ms", 60000}}), 0);
  const json listed = browser.wait_ev("rooms", [](const json &e) { return !e["rooms"].empty(); });
  ASSERT_FALSE(listed.is_null()) << browser.err();
  const json &r = listed["rooms"][0];
  EXPECT_EQ(r["endpoint"], kHostEndpoint);
  EXPECT_EQ(r["name"], "LanRoom");
  EXPECT_EQ(r["players"], 1);
  EXPECT_EQ(r["seats"], 4);
  EXPECT_EQ(r["password"], 1);
  EXPECT_GE(r["rtt_ms"].get<int>(), 0);

  Driver &g1 = driver("g1", "Name");
  Driver &g2 = driver("g2", "Name");
  ASSERT_FALSE(join(g1, 1).is_null()) << g1.err();
  const json second = join(g2, 2);
  ASSERT_FALSE(second.is_null()) << g2.err();
  EXPECT_EQ(second["names"][2], "Name (2)");

  // Several keep-alives later each guest still has one join notice.
  std::vector<json> host_events =
      events_until(h, [](const json &e) { return e.value("ev", "") == "joins" && e["count"] >= 8; });
  ASSERT_FALSE(host_events.empty());
  ASSERT_EQ(g1.run({{"cmd", "chat"}, {"text", "well bollocks"}}), 0);
  const auto is_masked = [](const json &e) { return e.value("ev", "") == "chat" && e["system"] == 0; };
  const std::vector<json> later = events_until(h, is_masked);
  ASSERT_FALSE(later.empty());
  host_events.insert(host_events.end(), later.begin(), later.end());
  EXPECT_EQ(count_chat(host_events, "Name has joined."), 1);
  EXPECT_EQ(count_chat(host_events, "Name (2) has joined."), 1);
  EXPECT_EQ(host_events.back()["text"], "well ********");
  for (Driver *d : {&g1, &g2}) {
    const json heard = d->wait_ev("chat", [](const json &e) { return e["system"] == 0; });
    ASSERT_FALSE(heard.is_null()) << d->err();
    EXPECT_EQ(heard["text"], "well ********");
    EXPECT_EQ(heard["name"], "Name");
  }

  // To a free seat, then to a taken seat (asked and accepted), then to the
  // host's seat (the host's prompt).
  ASSERT_EQ(g1.run({{"cmd", "seat_move"}, {"to", 3}}), 0);
  ASSERT_FALSE(room_where(g1, [](const json &e) { return e["my_slot"] == 3; }).is_null());
  ASSERT_EQ(g1.run({{"cmd", "seat_move"}, {"to", 2}}), 0);
  const json ask = g2.wait_ev("swap", [](const json &e) { return e["incoming"] == true; });
  ASSERT_FALSE(ask.is_null());
  EXPECT_EQ(ask["asker_name"], "Name");
  EXPECT_EQ(ask["asker_seat"], 3);
  ASSERT_EQ(g2.run({{"cmd", "swap_answer"}, {"accept", 1}}), 0);
  // The host sends the new room, then the answer.
  EXPECT_FALSE(room_where(g1, [](const json &e) { return e["my_slot"] == 2; }).is_null());
  EXPECT_FALSE(g1.wait_ev("swap", [](const json &e) { return e["outgoing"] == 2; }).is_null());
  EXPECT_FALSE(room_where(g2, [](const json &e) { return e["my_slot"] == 3; }).is_null());

  ASSERT_EQ(g2.run({{"cmd", "seat_move"}, {"to", 0}}), 0);
  const json host_ask = h.wait_ev("swap", [](const json &e) { return e["incoming"] == true; });
  ASSERT_FALSE(host_ask.is_null());
  EXPECT_EQ(host_ask["asker_name"], "Name (2)");
  ASSERT_EQ(h.run({{"cmd", "swap_answer"}, {"accept", 1}}), 0);
  EXPECT_FALSE(room_where(h, [](const json &e) { return e["host_seat"] == 3; }).is_null());
  EXPECT_FALSE(room_where(g2, [](const json &e) { return e["my_slot"] == 0; }).is_null());

  // Leaving.
  ASSERT_EQ(g1.run({{"cmd", "leave"}}), 0);
  EXPECT_FALSE(h.wait_ev("chat", [](const json &e) { return e["text"] == "Name has left."; }).is_null());
  EXPECT_FALSE(room_where(g2, [](const json &e) { return e["names"][2] == ""; }).is_null());
}

TEST_F(LanNetns, StartInBothFormsReachesEveryGuest) {
  struct Form {
    const char *name;
    bool negotiation;
    json start;
    int delay, prediction, rollback;
    const char *bios;
    unsigned crc;
  };
  const Form forms[] = {
      {"YARV6 with match settings", true, {{"cmd", "start"}, {"caps", lan_caps_text()}, {"delay", 5}, {"prediction", 9}}, 5,
       9, 1, "scph1001", 0xabcdef01u},
      {"YARV1", false,
       {{"cmd", "start"}, {"bios", "scph1001"}, {"crc", "12345678"}, {"delay", 4}, {"prediction", 12},
        {"rollback", 0}},
       4, 12, 0, "scph1001", 0x12345678u},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    drivers_.clear();
    Driver &h = host_room(3);
    Driver &g1 = driver("g1", "Ann");
    Driver &g2 = driver("g2", "Bob");
    for (Driver *d : {&h, &g1, &g2}) ASSERT_EQ(d->run({{"cmd", "negotiation"}, {"on", f.negotiation}}), 0);
    ASSERT_FALSE(join(g1, 1).is_null());
    ASSERT_FALSE(join(g2, 2).is_null());
    const json hosted = room_where(h, [](const json &e) { return e["names"][2] == "Bob"; });
    ASSERT_FALSE(hosted.is_null());
    ASSERT_EQ(h.run(f.start), 0);
    for (Driver *d : {&g1, &g2}) {
      const json st = d->wait_ev("start");
      ASSERT_FALSE(st.is_null()) << d->err();
      EXPECT_EQ(st["session"], hosted["session"]);
      EXPECT_GE(st["session"].get<unsigned>(), 2u);
      EXPECT_EQ(st["delay"], f.delay);
      EXPECT_EQ(st["prediction"], f.prediction);
      EXPECT_EQ(st["rollback"], f.rollback);
      EXPECT_EQ(st["bios"], f.bios);
      EXPECT_EQ(st["crc"], f.crc);
      EXPECT_EQ(st["caps"] != "", f.negotiation);
    }
  }
}

TEST_F(LanNetns, RefusalsKicksAndErrorsEndTheGuestsJoin) {
  Driver &h = host_room(3, {{"PSX_NET_LOBBY_TRACE", "1"}});
  struct Case {
    const char *name;
    std::string password;
    json identity;  // null: this build's
    const char *host_line;
  };
  const Case cases[] = {
      {"wrong password", "nope", nullptr, "LAN trace: send YARV1 ERR to c0a84d03"},
      {"another build", "pw", {{"cmd", "identity"}, {"game", "PSX"}, {"version", "9.9.9"}},
       "netplay: LAN join refused: guest build \"9.9.9\""},
      {"another game", "pw", {{"cmd", "identity"}, {"game", "Other"}, {"version", ""}},
       "netplay: LAN join refused: guest game \"Other\", this game \"PSX\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Driver &g = driver("g1", "Guest");
    if (!c.identity.is_null()) {
      ASSERT_EQ(g.run(c.identity), 0);
    }
    ASSERT_EQ(g.run({{"cmd", "join"}, {"endpoint", kHostEndpoint}, {"password", c.password}}), 0);
    EXPECT_FALSE(room_where(g, [](const json &e) { return e["joined"] == false && e["socket_open"] == false; })
                     .is_null());
    EXPECT_TRUE(h.wait_err(c.host_line)) << h.err();
  }
  // A full room; then the seated guest is kicked.
  Driver &a = driver("g1", "Ann");
  Driver &b = driver("g2", "Bob");
  Driver &c = driver("br", "Cid");
  ASSERT_FALSE(join(a, 1).is_null());
  ASSERT_FALSE(join(b, 2).is_null());
  ASSERT_EQ(c.run({{"cmd", "join"}, {"endpoint", kHostEndpoint}, {"password", "pw"}}), 0);
  EXPECT_FALSE(room_where(c, [](const json &e) { return e["joined"] == false; }).is_null());
  EXPECT_TRUE(h.wait_err("LAN trace: send YARV1 ERR to c0a84d05"));
  ASSERT_EQ(h.run({{"cmd", "kick"}, {"seat", 1}}), 0);
  EXPECT_FALSE(room_where(a, [](const json &e) { return e["joined"] == false && e["socket_open"] == false; })
                   .is_null());
}

TEST_F(LanNetns, ARogueHostKnowingEveryIdChangesNothing) {
  Driver &h = host_room(4);
  Driver &g1 = driver("g1", "Ann");
  Driver &g2 = driver("g2", "Bob");
  Driver &rogue = driver("rg", "Rogue");
  const json seated = join(g1, 1);
  ASSERT_FALSE(seated.is_null());
  ASSERT_FALSE(join(g2, 2).is_null());
  g1.send({{"cmd", "id"}});
  const std::string ann = g1.wait_ev("id").value("id", "");
  ASSERT_EQ(ann.size(), 36u);
  const json before = room_where(h, [](const json &e) { return e["names"][2] == "Bob"; });
  ASSERT_FALSE(before.is_null());

  for (const std::string &text :
       {"YARV3 LEAVE\n" + ann + "\n", std::string("YARV1 LEAVE\n\n"), std::string("YARV1 LEAVE\nAnn\n"),
        "YARV5 SEATMOVE\n" + ann + "\n3\n", "YARV5 CHATREQ\n" + ann + "\nfrom the rogue\n",
        "YARV5 MEMCARD\n" + ann + "\n1\n1\n", "YARV5 SWAPANS\n" + ann + "\nx\n1\n"})
    ASSERT_EQ(rogue.run({{"cmd", "raw"}, {"to", kHostEndpoint}, {"text", text}}), 0);
  // The rogue's own JOIN, sent last from the same machine, marks the end.
  rogue.run({{"cmd", "join"}, {"endpoint", kHostEndpoint}, {"password", "pw"}});
  const std::vector<json> events =
      events_until(h, [](const json &e) { return e.value("ev", "") == "chat" && e["text"] == "Rogue has joined."; });
  ASSERT_FALSE(events.empty());
  for (const json &e : events) {
    EXPECT_NE(e.value("text", ""), "from the rogue");
    EXPECT_NE(e.value("text", ""), "Ann has left.");
    if (e.value("ev", "") == "room") {
      EXPECT_EQ(e["ids"][1], ann);
      EXPECT_EQ(e["names"][1], "Ann");
      EXPECT_EQ(e["names"][2], "Bob");
    }
  }

  // Host messages from the rogue to a guest change nothing, with content
  // negotiation on and off; the host's own message after them is taken.
  const std::string to = "192.168.77.3:" + std::to_string(seated["port"].get<int>());
  for (bool negotiation : {false, true}) {
    ASSERT_EQ(g1.run({{"cmd", "negotiation"}, {"on", negotiation}}), 0);
    for (const std::string &text :
         {std::string("YARV5 UPDATE\n2\n0\n0\n5\n0\nx\nX\n0\n0\n0\n0\n0\n0\n0\ny\nY\n0\n0\n0\n0\n0\n0\n0\n"),
          std::string("YARV1 START\n5\n6\n10\n1\nopenbios\n0\n\n"),
          std::string("YARV6 START\n5\n6\n10\n1\nopenbios\n0\n") + lan_caps_text(), std::string("YARV1 KICK\n"),
          std::string("YARV1 ERR\nfull\n"), std::string("YARV5 CHAT\nx\nX\nrogue chat\n"),
          std::string("YARV5 SWAPASK\nx\nX\n1\n"), std::string("YARV5 SWAPRES\n1\n"),
          std::string("YARV6 MODS\n5\n") + lan_caps_text()})
      ASSERT_EQ(rogue.run({{"cmd", "raw"}, {"to", to}, {"text", text}}), 0);
    const std::string marker = negotiation ? "marker on" : "marker off";
    ASSERT_EQ(g2.run({{"cmd", "chat"}, {"text", marker}}), 0);
    const std::vector<json> seen =
        events_until(g1, [&](const json &e) { return e.value("ev", "") == "chat" && e["text"] == marker; });
    ASSERT_FALSE(seen.empty()) << g1.err();
    for (const json &e : seen) {
      EXPECT_NE(e.value("ev", ""), "start");
      EXPECT_NE(e.value("ev", ""), "swap");
      EXPECT_NE(e.value("text", ""), "rogue chat");
      if (e.value("ev", "") == "room") {
        EXPECT_EQ(e["joined"], true);
        EXPECT_EQ(e["names"][0], "Hostess");
        EXPECT_EQ(e["caps"], "");
      }
    }
  }
}

// A second copy of the program started from the host's folder, on the host's
// machine: it lists the room of the state file and joins it through that
// file; the guests on other machines then see it seated.
TEST_F(LanNetns, ASecondCopyInTheHostsFolderJoinsThroughTheFile) {
  const std::string shared = dir_ + "/shared";
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  Driver &h = driver("h", "Hostess");
  ASSERT_EQ(h.run({{"cmd", "folder"}, {"dir", shared}}), 0);
  ASSERT_EQ(h.run({{"cmd", "host"}, {"room", "LanRoom"}, {"password", "pw"}, {"seats", 4}, {"port", 7777}}), 0);
  Driver &copy = driver("h", "Second");
  ASSERT_EQ(copy.run({{"cmd", "folder"}, {"dir", shared}}), 0);

  copy.send({{"cmd", "file_room"}});
  const json seen = copy.wait_ev("file_room");
  ASSERT_FALSE(seen.is_null()) << copy.err();
  EXPECT_EQ(seen["visible"], true);
  EXPECT_EQ(seen["record"], json::parse(R"({"room_id":"lan:192.168.77.2:7777","name":"LAN - LanRoom","game":"PSX",)"
                                        R"("players":1,"max_slots":4,"password":1,"rtt_ms":-1})"));
  ASSERT_EQ(copy.run({{"cmd", "promote"}}), 0);
  const json listed = copy.wait_ev("rooms", [](const json &e) { return !e["rooms"].empty(); });
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["rooms"][0]["endpoint"], kHostEndpoint);
  EXPECT_EQ(listed["rooms"][0]["rtt_ms"], -1);

  EXPECT_EQ(copy.run({{"cmd", "join_file"}, {"endpoint", kHostEndpoint}, {"password", "nope"}}), -2);
  ASSERT_EQ(copy.run({{"cmd", "join_file"}, {"endpoint", kHostEndpoint}, {"password", "pw"}}), 0);
  const json mine = room_where(copy, [](const json &e) { return e["joined"] == true && e["my_slot"] == 1; });
  ASSERT_FALSE(mine.is_null());
  EXPECT_EQ(mine["names"][1], "Second");
  EXPECT_FALSE(room_where(h, [](const json &e) { return e["names"][1] == "Second"; }).is_null());

  // A guest on another machine is seated next to it and sees it.
  Driver &g = driver("g1", "Ann");
  const json guest_view = join(g, 2);
  ASSERT_FALSE(guest_view.is_null()) << g.err();
  EXPECT_EQ(guest_view["names"][1], "Second");
  EXPECT_FALSE(room_where(copy, [](const json &e) { return e["names"][2] == "Ann"; }).is_null());
}

TEST_F(LanNetns, AddressesListEveryVethAndNotLoopback) {
  const std::string two = ns_["br"];
  ASSERT_TRUE(lab_.add_veth(sw_, "pbr2", two, "eth1"));
  ASSERT_TRUE(lab_.add_address(two, "eth1", "192.168.78.5/24"));
  Driver &d = driver("br", "Lister");
  d.send({{"cmd", "addresses"}});
  const json list = d.wait_ev("addresses");
  ASSERT_FALSE(list.is_null());
  EXPECT_EQ(list["list"], json::parse(R"([{"address":"192.168.77.5","interface":"eth0"},)"
                                      R"({"address":"192.168.78.5","interface":"eth1"}])"));

  const std::string lonely = lab_.add_namespace("lo");
  ASSERT_FALSE(lonely.empty());
  Driver &only_lo = *drivers_.emplace_back(
      std::make_unique<Driver>(dir_, "lonely", NetnsLab::exec_argv(lonely, {}), std::map<std::string, std::string>{},
                               KELVANTOR_LAN_DRIVER));
  only_lo.send({{"cmd", "addresses"}});
  const json none = only_lo.wait_ev("addresses");
  ASSERT_FALSE(none.is_null());
  EXPECT_TRUE(none["list"].empty());
}

// Not between namespaces: two processes sharing one folder.
class LanProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = kelvantor::test::temp_path("lanprocXXXXXX");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    drivers_.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Driver &driver(const std::string &name) {
    drivers_.push_back(std::make_unique<Driver>(dir_, name, std::vector<std::string>{},
                                                std::map<std::string, std::string>{}, KELVANTOR_LAN_DRIVER));
    Driver &d = *drivers_.back();
    EXPECT_EQ(d.run({{"cmd", "folder"}, {"dir", dir_}}), 0);
    return d;
  }
  std::string dir_;
  std::vector<std::unique_ptr<Driver>> drivers_;
};

TEST_F(LanProcesses, AReaderNeverSeesATornRoomWhileTheHostRewritesIt) {
  Driver &writer = driver("writer");
  Driver &reader = driver("reader");
  ASSERT_EQ(writer.run({{"cmd", "rewrite"}, {"count", 1}}), 0);
  reader.send({{"cmd", "poll_file"}, {"until", 999}, {"max", 50000000}});
  ASSERT_FALSE(reader.wait_ev("polling").is_null());
  writer.send({{"cmd", "rewrite"}, {"count", 1000}});
  const json polled = reader.wait_ev("poll", nullptr, 120000);
  ASSERT_FALSE(polled.is_null());
  EXPECT_EQ(polled["torn"], 0);
  EXPECT_GT(polled["rounds"].get<int>(), 1) << "the reader read while the rooms changed";
  EXPECT_FALSE(writer.wait_ev("rc", [](const json &e) { return e["cmd"] == "rewrite" && e["rc"] == 0; }, 120000)
                   .is_null());
}

TEST_F(LanProcesses, PlayerIdsDifferBetweenProcesses) {
  std::set<std::string> ids;
  for (const char *name : {"one", "two"}) {
    Driver &d = driver(name);
    for (int i = 0; i < 2; ++i) {
      d.send({{"cmd", "id"}});
      const std::string id = d.wait_ev("id").value("id", "");
      ASSERT_EQ(id.size(), 36u);
      ids.insert(id);
    }
  }
  EXPECT_EQ(ids.size(), 2u) << "one id per process, and two processes never share one";
}

}  // namespace
