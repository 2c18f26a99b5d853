// Two machines playing one match with the diagnostics file on: each writes
// "saves/netplay/net_diag.jsonl" in its working folder, the summary first,
// every line valid JSON, and the host's debug server reports the running
// match from the session while it plays.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/debug/debug_client.h"
#include "tests/netplay/np_pair/np_pair_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::ChildProcess;
using kelvantor::test::np_pair::expect_clean_end;
using kelvantor::test::np_pair::kLimit;
using kelvantor::test::np_pair::Seat;
using kelvantor::test::np_pair::seat;
using pair_json = nlohmann::json;

class NpPairDiag : public kelvantor::test::np_pair::NpPairFixture {};

TEST_F(NpPairDiag, EveryLineOfTheDiagnosticsFileParsesAndTheStatusReportsTheMatch) {
  int holder = -1;
  const int debug_port = kelvantor::debugtest::occupy_free_port(&holder);
  ::close(holder);
  ASSERT_GT(debug_port, 0);
  std::array<Seat, 2> seats{seat(71), seat(72)};
  for (int s = 0; s < 2; ++s) seats[s].env = {{"PSX_NET_DIAG", "1"}, {"PSX_NET_DIAG_HZ", "10"}};
  // Both machines run a debug server, so they run alike.
  seats[0].args = {"--debug-port", std::to_string(debug_port)};
  seats[1].args = {"--debug-port", "0"};
  seats[1].env["KV_NP_PROBE_MARK"] = "600";
  std::string status_reply;
  const auto r = play(seats, 1200, [&](ChildProcess &seat1) {
    if (seat1.wait_for_line("np_probe: tick 600\n", kLimit))
      status_reply = kelvantor::debugtest::debug_send(debug_port, "{\"id\":5,\"cmd\":\"netplay_status\"}\n");
  });
  NP_PAIR_NEEDS_SESSION(r);
  for (int s = 0; s < 2; ++s) expect_clean_end(r[s], s);

  // The admission codes by name ("state_xfer" while the cards are compared
  // before tick 1).
  const std::set<std::string> stalls = {"ok",         "not_running",      "state_xfer",        "sim_mismatch",
                                        "desync",     "wait_local_input", "wait_remote_input", "wait_confirm"};
  uint32_t host_ticks[2] = {UINT32_MAX, 0};  // the least and greatest tick the host's file names
  for (int s = 0; s < 2; ++s) {
    const fs::path home = dir_ / "run0" / ("seat" + std::to_string(s));
    EXPECT_NE(r[s].log.find("psx_netplay: diag writing saves/netplay/net_diag.jsonl (PSX_NET_DIAG_HZ interval 100ms)"),
              std::string::npos)
        << "seat " << s << ":\n" << r[s].log;
    std::ifstream in(home / "saves" / "netplay" / "net_diag.jsonl");
    ASSERT_TRUE(in.good()) << "seat " << s << " wrote no file";
    std::vector<pair_json> lines;
    for (std::string text; std::getline(in, text);) {
      pair_json j = pair_json::parse(text, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << "seat " << s << ": " << text;
      lines.push_back(std::move(j));
    }
    // 1,200 ticks at some 60 a second, ten lines a second.
    ASSERT_GE(lines.size(), 10u) << "seat " << s;
    const pair_json &sum = lines[0];
    EXPECT_EQ(sum["type"], "summary") << sum.dump();
    EXPECT_EQ(sum["match"], "direct_ip");
    EXPECT_EQ(sum["slot"], s);
    EXPECT_EQ(sum["transport"], "lan");
    EXPECT_EQ(sum["ice_nat"], "lan");
    EXPECT_EQ(sum["bind"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << sum.dump();
    EXPECT_EQ(sum["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << sum.dump();
    uint32_t last_tick = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
      const pair_json &j = lines[i];
      EXPECT_FALSE(j.contains("type")) << "one summary: " << j.dump();
      EXPECT_EQ(j["slot"], s);
      EXPECT_EQ(j["transport"], "lan");
      EXPECT_TRUE(stalls.count(j["stall"].get<std::string>())) << j.dump();
      const uint32_t tick = j["sim_tick"].get<uint32_t>();
      EXPECT_GE(tick, last_tick) << j.dump();
      last_tick = tick;
      EXPECT_EQ(j["desync"], 0) << j.dump();
      if (i >= 2) {
        EXPECT_GE(j["t_ms"].get<uint64_t>() - lines[i - 1]["t_ms"].get<uint64_t>(), 100u) << j.dump();
      }
      if (s == 0 && j["running"] == 1) {
        host_ticks[0] = std::min(host_ticks[0], tick);
        host_ticks[1] = std::max(host_ticks[1], tick);
      }
    }
    EXPECT_GE(last_tick, 1000u) << "seat " << s << " wrote to the end of the match";
    EXPECT_GT(lines.back()["frames_finished"].get<uint32_t>(), 1000u);
    EXPECT_GT(lines.back()["pkts_rx"].get<uint32_t>(), 1000u);
  }

  // The host's view of the match while it played: the session's tick lies
  // within the ticks its own file recorded around it.
  const pair_json status = pair_json::parse(status_reply, nullptr, false);
  ASSERT_FALSE(status.is_discarded()) << status_reply;
  EXPECT_EQ(status["id"], 5);
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["active"], 1);
  EXPECT_EQ(status["host"], 1);
  EXPECT_EQ(status["players"], 2);
  EXPECT_EQ(status["max_players"], 2);
  EXPECT_EQ(status["architecture"], "p2p");
  EXPECT_TRUE(stalls.count(status["stall"].get<std::string>())) << status_reply;
  const uint32_t tick = status["tick"].get<uint32_t>();
  EXPECT_GE(tick, 560u) << status_reply;
  EXPECT_GE(tick, host_ticks[0]) << status_reply;
  EXPECT_LE(tick, host_ticks[1]) << status_reply;
  EXPECT_EQ(status["desync"], 0);
}

}  // namespace
