// Automatch end to end: lobby driver processes signed in through the
// stand-in's account API queue at the stand-in lobby server, are offered
// each other and accept, decline or let the offer lapse; every refusal the
// server answers reaches the player as its text. Waits end on driver output
// lines, with time limits; the offer's countdown runs on a held driver clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/lobby_standin_run.h"
#include "support/temp_path.h"
#include "tests/lobby/lobby_driver_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using lobby_test::Driver;
using kelvantor::test::LobbyStandin;
using kelvantor::test::LobbyStandinPlace;

const std::string kAmFlowFp(64, 'b');
const std::string kAmSecretA(64, '3'), kAmSecretB(64, '4');

json am_config() {
  return {{"accounts",
           {{{"player_id", "acct-ann"}, {"secret", kAmSecretA}}, {{"player_id", "acct-bo"}, {"secret", kAmSecretB}}}},
          {"automatch",
           {{"magic", 0x4b56414d},
            {"rulesets",
             {{{"id", "duel"}, {"label", "Duel"}, {"game_version", "1.0"}, {"approved_mods", {"kv.look"}}},
              {{"id", "plain"}, {"label", "Plain"}, {"mods", false}},
              {{"id", "four"}, {"label", "Four"}, {"max_slots", 4}}}}}}};
}

class LobbyAutomatchFlow : public lobby_test::StandinTest {
 protected:
  void start_server(const json &config, const std::vector<std::string> &args = {}) {
    LobbyStandinPlace place;
    place.args = args;
    StandinTest::start_server(config, place);
  }
  // A player of TESTGAME 1.0, signed in with `account` unless it is empty,
  // connected to the stand-in.
  Driver &player(const std::string &name, const std::string &account, const std::string &secret) {
    drivers_.push_back(std::make_unique<Driver>(dir_, name));
    Driver &d = *drivers_.back();
    EXPECT_TRUE(d.started());
    d.send({{"cmd", "name"}, {"name", name}});
    if (!account.empty()) {
      const fs::path file = dir_ / name / "netplay_secret";
      std::ofstream(file) << account << " " << secret << "\n";
      ::chmod(file.c_str(), 0600);
      d.send({{"cmd", "account"}, {"secret_path", file.string()}, {"url", server_->url()}});
      EXPECT_FALSE(d.wait_ev("account", [](const json &e) { return e["state"] == 2; }).is_null()) << d.err();
    }
    d.send({{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}});
    d.send({{"cmd", "disc_fp"}, {"fp", kAmFlowFp}});
    EXPECT_FALSE(d.connect(server_->url()).empty()) << d.err();
    return d;
  }
  static json wait_am(Driver &d, int state, const std::string &error = std::string()) {
    return d.wait_ev("automatch",
                     [&](const json &e) { return e["state"] == state && (error.empty() || e["error"] == error); });
  }
  // Queues `d` for "duel" and waits until the server holds the entry (an
  // offer may follow within the same pump).
  static json queue_duel(Driver &d) {
    if (d.run({{"cmd", "automatch_rulesets"}}) != 0 || d.run({{"cmd", "automatch_queue"}, {"ruleset", "duel"}}) != 0)
      return nullptr;
    return d.wait_ev("automatch", [](const json &e) { return e["state"] == 1 || e["state"] == 2; });
  }
  // Both queue; the offers each was shown.
  static std::pair<json, json> queue_both(Driver &a, Driver &b) {
    json shown[2];
    for (int i = 0; i < 2; ++i) {
      Driver &d = i == 0 ? a : b;
      shown[i] = queue_duel(d);
      if (shown[i].is_null()) return {};
    }
    for (int i = 0; i < 2; ++i)
      if (shown[i]["state"] != 2)
        shown[i] = (i == 0 ? a : b).wait_ev("automatch", [](const json &e) { return e["state"] == 2; });
    return {shown[0], shown[1]};
  }
  std::vector<std::string> sent_ops(const Driver &d, const std::string &op) const {
    std::vector<std::string> out;
    for (const std::string &t : server_->lobby_sent(d.player_id()))
      if (t.find(R"({"op":")" + op + "\"") == 0) out.push_back(t);
    return out;
  }
};

TEST_F(LobbyAutomatchFlow, TwoSignedInPlayersAreOfferedEachOtherAcceptAndMeetInARoom) {
  start_server(am_config());
  Driver &a = player("Ann", "acct-ann", kAmSecretA);
  Driver &b = player("Bo", "acct-bo", kAmSecretB);
  // Ann's offer counts down on a clock the test moves.
  ASSERT_EQ(a.run({{"cmd", "clock"}, {"hold", 1}}), 0);
  const auto [offer_a, offer_b] = queue_both(a, b);
  ASSERT_FALSE(offer_a.is_null()) << a.err();
  ASSERT_FALSE(offer_b.is_null()) << b.err();
  EXPECT_EQ(offer_a["found"]["handle"], "Bo");
  EXPECT_EQ(offer_b["found"]["handle"], "Ann");
  EXPECT_EQ(offer_a["found"]["ruleset_label"], "Duel");
  // The server gave no "accept_secs": 15 seconds, shown in whole seconds
  // rounded up.
  EXPECT_EQ(offer_a["found"]["accept_secs"], 15);
  EXPECT_EQ(offer_b["found"]["accept_secs"], 15);
  for (const std::string &found : sent_ops(a, "automatch_found"))
    EXPECT_EQ(found.find("accept_secs"), std::string::npos) << found;
  struct Step {
    int advance_ms;
    int left;  // the next value shown
  };
  for (const Step &s : {Step{1000, 14}, Step{12999, 2}, Step{1000, 1}}) {
    ASSERT_EQ(a.run({{"cmd", "clock"}, {"advance", s.advance_ms}}), 0);
    const json shown = a.wait_ev("automatch", [](const json &e) { return e.contains("found"); });
    ASSERT_FALSE(shown.is_null()) << a.err();
    EXPECT_EQ(shown["found"]["accept_secs"], s.left) << "after " << s.advance_ms << " ms more";
  }

  ASSERT_EQ(a.run({{"cmd", "automatch_accept"}, {"accept", 1}}), 0);
  ASSERT_FALSE(wait_am(a, 3).is_null()) << a.err();
  ASSERT_EQ(b.run({{"cmd", "automatch_accept"}, {"accept", 1}}), 0);
  // Both enter one room through "joined"; the first queued hosts it.
  for (Driver *d : {&a, &b}) {
    const int host = d == &a ? 1 : 0;
    const json room = d->wait_ev("room", [&](const json &e) {
      return e["in_lobby"] == 1 && e["members"].size() == 2 && e["is_host"] == host;
    });
    ASSERT_FALSE(room.is_null()) << d->name() << ":\n" << d->err();
    EXPECT_EQ(room["local_slot"], 1 - host);
    const json am = d->wait_ev("automatch", [](const json &e) { return e["room"] == 1; });
    ASSERT_FALSE(am.is_null()) << d->name();
    EXPECT_EQ(am["state"], 0);
    EXPECT_EQ(sent_ops(*d, "joined").size(), 1u) << d->name();
  }

  // What each client sent: rulesets, its queue entry with the title, and
  // its accept of the offered match.
  const std::vector<std::string> ops = server_->lobby_texts(b.player_id());
  const std::string match_id = json::parse(sent_ops(b, "automatch_found").at(0)).value("match_id", "");
  ASSERT_FALSE(match_id.empty());
  auto has = [&](const std::string &text) { return std::find(ops.begin(), ops.end(), text) != ops.end(); };
  EXPECT_TRUE(has(R"({"op":"automatch_rulesets","game_name":"TESTGAME"})"));
  EXPECT_TRUE(has(R"({"op":"automatch_accept","match_id":")" + match_id + R"(","accept":true})"));
  const auto queue = std::find_if(ops.begin(), ops.end(),
                                  [](const std::string &t) { return t.find(R"({"op":"automatch_queue",)") == 0; });
  ASSERT_NE(queue, ops.end());
  EXPECT_EQ(queue->rfind(R"({"op":"automatch_queue","titles":[{"game_name":"TESTGAME","game_version":"1.0","disc_fp":")" +
                             kAmFlowFp + R"(","ruleset_id":"duel","max_slots":2}],"mods_enabled":false,"mod_exempt":[])",
                         0),
            0u)
      << *queue;
  // Each client's probe reached the server's echo: 14 bytes, the magic first.
  int probes = 0;
  for (const json &line : server_->transcript())
    if (line.contains("probe_udp")) {
      const std::string hex = line["probe_udp"].value("hex", "");
      EXPECT_EQ(hex.size(), 28u);
      EXPECT_EQ(hex.substr(0, 12), "4d41564bc800");
      ++probes;
    }
  EXPECT_GE(probes, 2);
}

TEST_F(LobbyAutomatchFlow, DeclinesLapsesAndAFullServerEndTheOffer) {
  struct Case {
    const char *name;
    int room_limit;
    std::vector<std::string> args;  // the stand-in's short timers
    int ann_accept, bo_accept;      // -1: no answer
    int ann_state;
    const char *ann_error;
    int bo_state;
    const char *bo_error;
  };
  const Case cases[] = {
      {"Bo declines", 32, {}, 1, 0, 1, "", 4, "30 Second Cooldown For Declining"},
      {"Bo lets it lapse", 32, {"--offer-ms", "400"}, 1, -1, 1, "", 4, "The offer lapsed before you answered"},
      {"no room left", 0, {}, 1, 1, 4, "The server is out of rooms -- try again shortly", 4,
       "The server is out of rooms -- try again shortly"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    drivers_.clear();
    json config = am_config();
    config["room_limit"] = k.room_limit;
    start_server(config, k.args);
    Driver &a = player("Ann", "acct-ann", kAmSecretA);
    Driver &b = player("Bo", "acct-bo", kAmSecretB);
    const auto [offer_a, offer_b] = queue_both(a, b);
    ASSERT_FALSE(offer_a.is_null()) << a.err();
    ASSERT_FALSE(offer_b.is_null()) << b.err();
    for (const auto &[d, answer] : {std::pair<Driver *, int>{&a, k.ann_accept}, std::pair<Driver *, int>{&b, k.bo_accept}})
      if (answer >= 0) ASSERT_EQ(d->run({{"cmd", "automatch_accept"}, {"accept", answer}}), 0);
    ASSERT_FALSE(wait_am(a, k.ann_state, k.ann_error).is_null()) << a.err();
    // Ann, who accepted, goes back to the queue: the server's requeue says so.
    if (k.ann_state == 1) EXPECT_TRUE(a.wait_err("psx_lobby: automatch re-queued (the offer lapsed)"));
    ASSERT_FALSE(wait_am(b, k.bo_state, k.bo_error).is_null()) << b.err();
    EXPECT_EQ(server_->control({{"cmd", "rooms"}})["rooms"].size(), 0u);
    if (k.bo_accept == 0) {
      // The decline's cooldown refuses Bo's next queue request.
      ASSERT_EQ(b.run({{"cmd", "automatch_queue"}, {"ruleset", "duel"}}), 0);
      const json cool = b.wait_ev("automatch", [](const json &e) { return e["state"] == 4 && e["error"] != ""; });
      ASSERT_FALSE(cool.is_null()) << b.err();
      std::smatch m;
      const std::string text = cool.value("error", "");
      ASSERT_TRUE(std::regex_match(text, m, std::regex("([0-9]+) Second Cooldown For Declining"))) << text;
      EXPECT_GE(std::stoi(m[1]), 1);
      EXPECT_LE(std::stoi(m[1]), 30);
      // Ann leaves the queue she was put back in.
      ASSERT_EQ(a.run({{"cmd", "automatch_cancel"}}), 0);
      ASSERT_FALSE(wait_am(a, 0).is_null()) << a.err();
    }
    drivers_.clear();
    server_.reset();
  }
}

TEST_F(LobbyAutomatchFlow, EveryRefusalOfTheServerReachesThePlayerAsItsText) {
  json config = am_config();
  config["automatch"]["queue_limit"] = 1;
  start_server(config);
  Driver &u = player("Una", "", "");
  Driver &a = player("Ann", "acct-ann", kAmSecretA);
  Driver &a2 = player("Ann2", "acct-ann", kAmSecretA);  // the same account elsewhere
  Driver &b = player("Bo", "acct-bo", kAmSecretB);
  struct Case {
    Driver *who;
    std::vector<json> before;  // commands first
    json queue;                // the queue command
    const char *code;          // what the server answers
    const char *text;          // what the player is shown
    std::vector<json> after;   // commands that undo `before`
  };
  const json duel{{"cmd", "automatch_queue"}, {"ruleset", "duel"}};
  const json identity_10{{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "1.0"}};
  const std::vector<Case> cases = {
      {&u, {}, duel, "need_account", "Sign in to use automatch", {}},
      {&a, {}, {{"cmd", "automatch_queue"}, {"ruleset", "gone"}}, "unknown_ruleset", "That queue type is gone -- refresh",
       {}},
      {&a,
       {{{"cmd", "identity"}, {"game", "TESTGAME"}, {"version", "2.0"}}},
       duel,
       "version_not_pooled",
       "This release is not the one this queue pools",
       {identity_10}},
      {&a, {}, {{"cmd", "automatch_queue"}, {"ruleset", "four"}}, "slots_not_pooled", "Automatch is two-player only", {}},
      {&a,
       {},
       {{"cmd", "automatch_queue"}, {"ruleset", "plain"}, {"mods", 1}},
       "mods_not_pooled",
       "Turn off sim-affecting mods to queue",
       {}},
      {&a,
       {},
       {{"cmd", "automatch_queue"}, {"ruleset", "duel"}, {"mods", 1}, {"exempt", "kv.look;kv.other"}},
       "mod_not_approved",
       "A mod exemption is not on this queue's approved list",
       {}},
      // This client always sends a well-formed fingerprint; the server is
      // told to answer as if it had not.
      {&a,
       {{{"cmd", "inject"}, {"op", "automatch_queue"}, {"code", "need_disc_fp"}}},
       duel,
       "need_disc_fp",
       "The server needs a disc fingerprint this build did not send",
       {}},
      {&b,
       {{{"cmd", "create"}, {"name", "Busy"}, {"game", "TESTGAME"}, {"version", "1.0"}}},
       duel,
       "already_in_lobby",
       "Leave the room first",
       {{{"cmd", "leave"}}}},
      {&a2,
       {{{"cmd", "queued"}, {"who", "Ann"}}},
       duel,
       "already_queued",
       "This account is already in a queue",
       {}},
      {&b, {}, duel, "queue_full", "The queue is full -- try again shortly", {}},
      {&b,
       {{{"cmd", "control"}, {"line", {{"cmd", "automatch_off"}, {"on", true}}}}},
       duel,
       "automatch_off",
       "This server has no automatch queues",
       {{{"cmd", "control"}, {"line", {{"cmd", "automatch_off"}, {"on", false}}}}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.code) + " for " + k.who->name());
    // Steps the test itself performs ("inject", "queued", "control") go to
    // the server or queue another player; the rest are driver commands.
    auto step = [&](const json &c) {
      const std::string cmd = c.value("cmd", "");
      if (cmd == "inject") {
        ASSERT_EQ(server_->control({{"cmd", "inject_error"}, {"op", c["op"]}, {"code", c["code"]}})["ok"], true);
      } else if (cmd == "control") {
        ASSERT_EQ(server_->control(c["line"])["ok"], true);
      } else if (cmd == "queued") {
        ASSERT_FALSE(queue_duel(a).is_null()) << a.err();
      } else {
        ASSERT_EQ(k.who->run(c), 0) << c.dump();
        if (cmd == "create")
          ASSERT_FALSE(k.who->wait_ev("room", [](const json &e) { return e["in_lobby"] == 1; }).is_null());
        if (cmd == "leave")
          ASSERT_FALSE(k.who->wait_ev("room", [](const json &e) { return e["in_lobby"] == 0; }).is_null());
      }
    };
    for (const json &c : k.before) step(c);
    ASSERT_EQ(k.who->run(k.queue), 0);
    const json shown = wait_am(*k.who, 4, k.text);
    ASSERT_FALSE(shown.is_null()) << k.who->err();
    const std::vector<std::string> errors = sent_ops(*k.who, "error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(json::parse(errors.back()).value("code", ""), k.code);
    for (const json &c : k.after) step(c);
  }

  // An error the queue could have caused, arriving while automatch is idle,
  // is the ordinary error handling's.
  Driver &c = player("Cy", "", "");
  ASSERT_EQ(server_->control({{"cmd", "send"}, {"player_id", c.player_id()}, {"text", R"({"op":"error","code":"queue_full"})"}})
                .value("ok", false),
            true);
  ASSERT_FALSE(c.wait_error("queue_full").is_null()) << c.err();
  c.send({{"cmd", "state"}});
  const json am = c.wait_ev("automatch");
  ASSERT_FALSE(am.is_null()) << c.err();
  EXPECT_EQ(am["state"], 0);
  EXPECT_EQ(am["error"], "");
  EXPECT_EQ(c.err().find("automatch failed"), std::string::npos) << c.err();
}

}  // namespace
