// The diagnostics of a match: the NAT class and path names, the number
// reader and the record interval, the summary and status lines (every one
// valid JSON, texts escaped and cut), the link text, and the
// "saves/netplay/net_diag.jsonl" file of a real match at seat 0 against a
// raw session on loopback, driven by the library clock: the rate, the
// summary first, a second match rewriting the file and the switch off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/ice_agent.h"
#include "net/session.h"
#include "netplay/netplay.h"
#include "netplay/netplay_diag.h"
#include "netplay_match_harness.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using diag_json = nlohmann::json;
using np_match::Match;
using np_match::ScopedVar;

// ---- Names, numbers and intervals ----------------------------------------------

struct NatRow {
  const char *path;
  bool single_ice;
  const char *nat;
};

TEST(NetplayDiagNames, NatClassOfEveryPath) {
  const NatRow rows[] = {
      {"relay", false, "lan"},  {"host", false, "lan"},        {nullptr, true, "pending"},
      {"", true, "pending"},    {"pending", true, "pending"},  {"failed", true, "failed"},
      {"relay", true, "turn"},  {"srflx", true, "stun"},       {"prflx", true, "stun"},
      {"host", true, "host"},   {"unknown", true, "unknown"},  {"tcp", true, "unknown"},
  };
  for (const NatRow &r : rows)
    EXPECT_STREQ(np_diag_ice_nat(r.path, r.single_ice), r.nat)
        << (r.path ? r.path : "(null)") << " single_ice=" << r.single_ice;
}

struct PathRow {
  uint32_t state;
  const char *selected;
  bool single_ice;
  const char *path;
};

TEST(NetplayDiagNames, PathNamedByStateAndSelection) {
  const PathRow rows[] = {
      {TNET_ICE_CONNECTED, "srflx", false, "lan"},     {TNET_ICE_FAILED, "relay", true, "failed"},
      {TNET_ICE_CONNECTED, "relay", true, "relay"},    {TNET_ICE_CONNECTING, "host", true, "host"},
      {TNET_ICE_CONNECTED, "", true, "unknown"},       {TNET_ICE_COMPLETED, "unknown", true, "unknown"},
      {TNET_ICE_GATHERING, "pending", true, "pending"}, {TNET_ICE_IDLE, "", true, "pending"},
  };
  for (const PathRow &r : rows)
    EXPECT_STREQ(np_diag_ice_path(r.state, r.selected, r.single_ice), r.path)
        << "state " << r.state << " selected \"" << r.selected << "\"";
}

TEST(NetplayDiagNames, UnsignedNumbersFromTheirLeadingDigits) {
  struct Row {
    const char *text;
    int32_t value;
  };
  const Row rows[] = {{nullptr, 7},  {"", 7},        {"0", 0},  {"12", 12}, {"12x", 12},
                      {"x12", 0},    {" 5", 0},      {"-3", 0}, {"+3", 0},  {"0030", 30},
                      {"2147483647", INT32_MAX}, {"99999999999", INT32_MAX}};
  for (const Row &r : rows) EXPECT_EQ(np_diag_unsigned(r.text, 7), r.value) << (r.text ? r.text : "(null)");
  ScopedVar v("KV_DIAG_TEST_NUMBER", "41st");
  EXPECT_EQ(env_u("KV_DIAG_TEST_NUMBER", 9), 41);
  ScopedVar e("KV_DIAG_TEST_NUMBER", "");
  EXPECT_EQ(env_u("KV_DIAG_TEST_NUMBER", 9), 9);
}

TEST(NetplayDiagNames, IntervalFromTheRate) {
  struct Row {
    const char *hz;
    uint32_t ms;
  };
  const Row rows[] = {{nullptr, 500}, {"", 500},   {"0", 1000},  {"1", 1000}, {"2", 500},  {"10", 100},
                      {"29", 34},     {"30", 33},  {"100", 33},  {"abc", 1000}, {"7x", 142}};
  for (const Row &r : rows) EXPECT_EQ(np_diag_interval_ms(r.hz), r.ms) << (r.hz ? r.hz : "(null)");
}

// ---- Lines ---------------------------------------------------------------------

tnet_session_stats sample_stats() {
  tnet_session_stats st{};
  st.sim_tick = 321;
  st.delay = 3;
  st.running = 1;
  st.bye_seen = 0;
  st.since_rx_ms = 17;
  st.remote_tip = 326;
  st.remote_lead = 5;
  st.admit_code = TNET_ADMIT_WAIT_REMOTE_INPUT;
  st.stall_run = 4;
  st.admitted = 300;
  st.stall_episodes = 6;
  st.stall_ms = 12;
  st.max_stall_ms = 80;
  st.desync = 1;
  st.desync_tick = 310;
  st.ice_state = TNET_ICE_CONNECTED;
  std::snprintf(st.ice_path, sizeof st.ice_path, "relay");
  std::snprintf(st.ice_local, sizeof st.ice_local, "10.0.0.2:5000");
  std::snprintf(st.ice_remote, sizeof st.ice_remote, "198.51.100.7:3478");
  st.xfer_active = 1;
  st.xfer_kind = 2;
  st.rx_count = 900;
  st.input_sent = 450;
  return st;
}

TEST(NetplayDiagLines, SummaryEscapesDropsControlsAndCutsTexts) {
  const std::string endpoint(400, 'e');
  const std::string room(200, 'r');
  NpDiagMatch m;
  m.match_kind = "hosted_lobby";
  m.lobby_endpoint = endpoint.c_str();
  m.room_id = room.c_str();
  m.lobby_host = 1;
  m.slot = 1;
  m.session_id = 4242;
  m.input_delay = 3;
  m.force_input_relay = 1;
  m.single_ice = true;
  m.transport = "ice";
  m.bind = "0.0.0.0:\"7000";
  m.peer = "a\\b\x01\x1f\tc";
  m.turn_configured = 1;
  m.stun_host = "stun.example";
  m.stun_port = 3478;
  m.turn_host = "turn.example";
  m.turn_port = 5349;
  std::string line;
  np_diag_summary_line(m, sample_stats(), 123456, line);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  EXPECT_NE(line.find("\"bind\":\"0.0.0.0:\\\"7000\""), std::string::npos) << line;
  const diag_json j = diag_json::parse(line);
  EXPECT_EQ(j["type"], "summary");
  EXPECT_EQ(j["t_ms"], 123456);
  EXPECT_EQ(j["match"], "hosted_lobby");
  EXPECT_EQ(j["lobby_server"], std::string(279, 'e'));
  EXPECT_EQ(j["lobby_id"], std::string(79, 'r'));
  EXPECT_EQ(j["is_host"], 1);
  EXPECT_EQ(j["slot"], 1);
  EXPECT_EQ(j["session_id"], 4242);
  EXPECT_EQ(j["input_delay"], 3);
  EXPECT_EQ(j["force_input_relay"], 1);
  EXPECT_EQ(j["transport"], "ice");
  EXPECT_EQ(j["bind"], "0.0.0.0:\"7000");
  EXPECT_EQ(j["peer"], "a\\bc") << "control characters are dropped";
  EXPECT_EQ(j["turn_configured"], 1);
  EXPECT_EQ(j["stun_host"], "stun.example");
  EXPECT_EQ(j["stun_port"], 3478);
  EXPECT_EQ(j["turn_host"], "turn.example");
  EXPECT_EQ(j["turn_port"], 5349);
  EXPECT_EQ(j["ice_state"], "connected");
  EXPECT_EQ(j["ice_path"], "relay");
  EXPECT_EQ(j["ice_nat"], "turn");
  EXPECT_EQ(j["ice_local"], "10.0.0.2:5000");
  EXPECT_EQ(j["ice_remote"], "198.51.100.7:3478");
  EXPECT_EQ(j.size(), 23u);

  // A direct match: "lan" throughout, whatever the session's ICE texts say.
  NpDiagMatch lan;
  lan.match_kind = "direct_ip";
  lan.transport = "lan";
  line.clear();
  np_diag_summary_line(lan, sample_stats(), 5, line);
  const diag_json d = diag_json::parse(line);
  EXPECT_EQ(d["transport"], "lan");
  EXPECT_EQ(d["ice_path"], "lan");
  EXPECT_EQ(d["ice_nat"], "lan");
  EXPECT_EQ(d["lobby_server"], "");
}

TEST(NetplayDiagLines, StatusCarriesTheSessionStatistics) {
  NpDiagMatch m;
  m.slot = 1;
  m.transport = "ice";
  m.single_ice = true;
  m.frames_finished = 299;
  tnet_session_stats st = sample_stats();
  // A candidate text that fills its field without an end is cut to 119.
  std::memset(st.ice_remote, 'c', sizeof st.ice_remote);
  std::string line;
  np_diag_status_line(m, st, 777, line);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const diag_json j = diag_json::parse(line);
  const std::vector<std::pair<const char *, diag_json>> want = {
      {"t_ms", 777},          {"slot", 1},           {"transport", "ice"},   {"ice_state", "connected"},
      {"ice_path", "relay"},  {"ice_nat", "turn"},   {"turn", 1},            {"ice_local", "10.0.0.2:5000"},
      {"ice_remote", std::string(sizeof st.ice_remote, 'c')},                {"running", 1},
      {"sim_tick", 321},      {"frames_finished", 299}, {"delay", 3},        {"stall", "wait_remote_input"},
      {"stall_ms", 12},       {"stall_max_ms", 80},  {"stall_streaks", 6},   {"consec_stalls", 4},
      {"admit_ok", 300},      {"remote_lead", 5},    {"remote_wire", 326},   {"peer_rx_age_ms", 17},
      {"peer_gone", 0},       {"desync", 1},         {"desync_tick", 310},   {"state_busy", 1},
      {"state_op", 2},        {"pkts_rx", 900},      {"input_sends", 450}};
  for (const auto &[key, value] : want) EXPECT_EQ(j[key], value) << key;
  EXPECT_EQ(j.size(), want.size());
  EXPECT_FALSE(j.contains("type"));

  // Behind in the lead and on a host path: no TURN.
  st.remote_lead = -2;
  std::snprintf(st.ice_path, sizeof st.ice_path, "host");
  line.clear();
  np_diag_status_line(m, st, 778, line);
  const diag_json h = diag_json::parse(line);
  EXPECT_EQ(h["remote_lead"], -2);
  EXPECT_EQ(h["turn"], 0);
  EXPECT_EQ(h["ice_nat"], "host");
}

TEST(NetplayDiagLines, SingleIceSummaryWaitsForTheLink) {
  struct Row {
    uint32_t state;
    const char *path;
    bool single_ice;
    bool ready;
  };
  const Row rows[] = {
      {TNET_ICE_GATHERING, "", true, false},       {TNET_ICE_CONNECTING, "pending", true, false},
      {TNET_ICE_CONNECTING, "unknown", true, false}, {TNET_ICE_CONNECTING, "srflx", true, true},
      {TNET_ICE_FAILED, "", true, true},            {TNET_ICE_CONNECTED, "", true, true},
      {TNET_ICE_COMPLETED, "", true, true},         {TNET_ICE_IDLE, "", false, true},
  };
  for (const Row &r : rows) {
    tnet_session_stats st{};
    st.ice_state = r.state;
    std::snprintf(st.ice_path, sizeof st.ice_path, "%s", r.path);
    EXPECT_EQ(np_diag_summary_ready(st, r.single_ice), r.ready) << "state " << r.state << " path " << r.path;
  }
}

TEST(NetplayDiagLines, LinkText) {
  char text[256];
  EXPECT_EQ(psx_netplay_link_diag(text, sizeof text), 0);
  EXPECT_STREQ(text, "inactive");
  tnet_session_stats st = sample_stats();
  netplay_link_diag_text(st, text, sizeof text);
  EXPECT_STREQ(text, "ice=connected path=relay local=10.0.0.2:5000 remote=198.51.100.7:3478 rx=900 recv_drops=0 "
                     "rx_age_ms=17");
  st = tnet_session_stats{};
  st.ice_state = 9;
  st.ice_recv_drops = 3;
  netplay_link_diag_text(st, text, sizeof text);
  EXPECT_STREQ(text, "ice=? path=- local=- remote=- rx=0 recv_drops=3 rx_age_ms=0");
  // Cut to the buffer.
  char small[8];
  netplay_link_diag_text(st, small, sizeof small);
  EXPECT_STREQ(small, "ice=? p");
}

// ---- The file of a match -------------------------------------------------------

// A working folder of the test's own, the diagnostics switches, and the
// file's lines.
class NetplayDiagFile : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[512];
    std::snprintf(tmpl, sizeof tmpl, "%s", kelvantor::test::temp_path("kv_np_diag_XXXXXX").c_str());
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    psx_netplay_shutdown();
    np_diag_reread_switches();
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path file() { return fs::path("saves") / "netplay" / "net_diag.jsonl"; }
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::ifstream in(file());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Plays `ms` milliseconds of the library clock, pumping once a
  // millisecond; answers what the match printed meanwhile.
  static std::string play(Match &m, uint32_t ms) {
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < ms; ++i) {
      m.round();
      psx_netplay_pump();
    }
    return testing::internal::GetCapturedStderr();
  }

  fs::path dir_, old_cwd_;
};

struct RateRow {
  const char *hz;  // null: unset
  uint32_t interval_ms;
};

class NetplayDiagRate : public NetplayDiagFile, public testing::WithParamInterface<RateRow> {};

TEST_P(NetplayDiagRate, SummaryFirstThenOneStatusPerInterval) {
  const RateRow &r = GetParam();
  ScopedVar on("PSX_NET_DIAG", "1");
  ScopedVar hz("PSX_NET_DIAG_HZ", r.hz ? r.hz : "");
  if (!r.hz) unsetenv("PSX_NET_DIAG_HZ");
  np_diag_reread_switches();
  Match m;
  ASSERT_TRUE(m.start());
  const std::string err = play(m, r.interval_ms * 6 + r.interval_ms / 2);
  EXPECT_NE(err.find("psx_netplay: diag writing saves/netplay/net_diag.jsonl (PSX_NET_DIAG_HZ interval " +
                     std::to_string(r.interval_ms) + "ms)"),
            std::string::npos)
      << err;
  EXPECT_GT(psx_netplay_sim_tick(), 100u) << "the match ran";
  const std::vector<std::string> all = lines();
  ASSERT_GE(all.size(), 2u);
  std::vector<diag_json> parsed;
  for (const std::string &line : all) {
    diag_json j = diag_json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    parsed.push_back(j);
  }
  EXPECT_EQ(parsed[0]["type"], "summary");
  EXPECT_EQ(parsed[0]["match"], "direct_ip");
  EXPECT_EQ(parsed[0]["session_id"], 77);
  EXPECT_EQ(parsed[0]["transport"], "lan");
  EXPECT_EQ(parsed[0]["bind"], "127.0.0.1:0");
  // One status line right behind the summary, then one an interval apart.
  EXPECT_EQ(parsed[1]["t_ms"], parsed[0]["t_ms"]);
  EXPECT_EQ(all.size(), 2u + 6u) << "a summary and 7 status lines in 6.5 intervals";
  for (size_t i = 1; i < parsed.size(); ++i) {
    EXPECT_FALSE(parsed[i].contains("type")) << all[i];
    EXPECT_EQ(parsed[i]["transport"], "lan");
    if (i >= 2) {
      EXPECT_EQ(parsed[i]["t_ms"].get<uint64_t>() - parsed[i - 1]["t_ms"].get<uint64_t>(), r.interval_ms) << all[i];
      EXPECT_GE(parsed[i]["sim_tick"].get<uint32_t>(), parsed[i - 1]["sim_tick"].get<uint32_t>());
    }
  }
  EXPECT_EQ(parsed.back()["running"], 1);
  EXPECT_GT(parsed.back()["pkts_rx"].get<uint32_t>(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, NetplayDiagRate,
                         testing::Values(RateRow{"0", 1000}, RateRow{"100", 33}, RateRow{"10", 100},
                                         RateRow{nullptr, 500}),
                         [](const testing::TestParamInfo<RateRow> &i) {
                           return std::string("hz_") + (i.param.hz ? i.param.hz : "unset");
                         });

TEST_F(NetplayDiagFile, ASecondMatchRewritesTheFileFromTheStart) {
  ScopedVar on("PSX_NET_DIAG", "1");
  ScopedVar hz("PSX_NET_DIAG_HZ", "30");
  np_diag_reread_switches();
  {
    Match first;
    ASSERT_TRUE(first.start());
    play(first, 400);
    psx_netplay_shutdown();
  }
  const size_t first_lines = lines().size();
  ASSERT_GE(first_lines, 10u);
  // A line the first match never wrote: the second must not keep it.
  std::ofstream(file(), std::ios::app) << "left over\n";
  Match second;
  ASSERT_TRUE(second.start());
  play(second, 100);
  const std::vector<std::string> all = lines();
  ASSERT_GE(all.size(), 2u);
  EXPECT_LT(all.size(), first_lines);
  EXPECT_EQ(diag_json::parse(all[0])["type"], "summary");
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_NE(all[i], "left over");
    EXPECT_FALSE(diag_json::parse(all[i], nullptr, false).is_discarded()) << all[i];
    if (i > 0) {
      EXPECT_FALSE(diag_json::parse(all[i]).contains("type")) << "one summary: " << all[i];
    }
  }
}

TEST_F(NetplayDiagFile, NothingIsWrittenWithTheSwitchOffOrWithoutAMatch) {
  for (const char *off : {"0", "", "0x1"}) {
    ScopedVar v("PSX_NET_DIAG", off);
    np_diag_reread_switches();
    Match m;
    ASSERT_TRUE(m.start());
    play(m, 300);
    EXPECT_GT(psx_netplay_sim_tick(), 100u);
    psx_netplay_shutdown();
    EXPECT_FALSE(fs::exists("saves")) << "PSX_NET_DIAG=\"" << off << "\"";
  }
  ScopedVar on("PSX_NET_DIAG", "1");
  np_diag_reread_switches();
  psx_netplay_diag_tick();
  psx_netplay_pump();
  EXPECT_FALSE(fs::exists("saves")) << "no session, no file";
}

}  // namespace
