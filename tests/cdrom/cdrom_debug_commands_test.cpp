// The debug server's CD-ROM commands over a controller that has read a
// sector: the state snapshot, the last sector's bytes, the ring dumps with
// their windows and clears, the timing records and statistics, the bursts
// and the turbo-load rate.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_turbo.h"
#include "cdrom_harness.h"
#include "debug/server_commands.h"

namespace {

using namespace cdrom_test;
using nlohmann::json;

class CdromDebugCommands : public CdromHarness {
 protected:
  void SetUp() override {
    mount("cd_rawbin");
    auto_ack = true;
    setloc(16);
    cdrom_timing_reset();
    command(0x06);
    while (raises.empty() || raises.back().flag != 1) ASSERT_TRUE(run_to_raise());
    command(0x09);
    run(3000000);
  }
  void TearDown() override {
    cdrom_set_instant_rate(32);
    CdromHarness::TearDown();
  }
  // One request; multi-line replies are joined before parsing.
  static json ask(const std::string &name, const std::string &args = "") {
    std::string text = debug_server_run_line("{\"cmd\":\"" + name + "\",\"id\":3" + args + "}");
    std::string joined;
    for (char c : text)
      if (c != '\n') joined += c;
    return json::parse(joined);
  }
};

TEST_F(CdromDebugCommands, StateListsTheControllerInItsOrder) {
  const json j = ask("cdrom_state");
  // nlohmann sorts object keys; the order is checked on the raw text.
  const std::string text = debug_server_run_line("{\"cmd\":\"cdrom_state\",\"id\":3}");
  size_t at = 0;
  for (const char *k : {"\"id\"", "\"ok\"", "\"seq\"", "\"has_disc\"", "\"index\"", "\"stat\"", "\"read_msf\"",
                        "\"int1_pended\"", "\"ring_dropped\"", "\"seek_msf\"", "\"pending\"", "\"last_sector\"",
                        "\"i_stat\""}) {
    const size_t p = text.find(k, at);
    ASSERT_NE(p, std::string::npos) << k;
    at = p;
  }
  EXPECT_EQ(j["has_disc"], 1);
  EXPECT_EQ(j["stat"], "0x02");
  EXPECT_EQ(j["reading"], 0);
  EXPECT_EQ(j["last_sector"]["lba"], 16);
  EXPECT_EQ(j["last_sector"]["size"], 2048);
  EXPECT_EQ(j["seek_msf"], json::array({0, 2, 16}));
  const CdromTraceRecord *ring = nullptr;
  EXPECT_EQ(j["seq"].get<uint64_t>(), cdrom_debug_get_trace(&ring));
}

TEST_F(CdromDebugCommands, SectorDumpCopiesWhatTheSectorHolds) {
  const Bytes disc = raw_disc_bytes(16, 1, 24, 8);
  ASSERT_EQ(disc.size(), 8u);
  char want[17] = {};
  for (int i = 0; i < 8; ++i) std::snprintf(want + 2 * i, 3, "%02x", disc[size_t(i)]);
  json j = ask("cdrom_sector_dump", ",\"len\":8");
  EXPECT_EQ(j["len"], 8);
  EXPECT_EQ(j["hex"], want);
  EXPECT_EQ(j["last"]["lba"], 16);
  j = ask("cdrom_sector_dump", ",\"offset\":3000");
  EXPECT_EQ(j["len"], 0);
  EXPECT_EQ(j["hex"], "");
  j = ask("cdrom_sector_dump", ",\"len\":5000,\"offset\":-4");
  EXPECT_EQ(j["offset"], 0);
  EXPECT_EQ(j["len"], 2048);
  EXPECT_EQ(j["hex"].get<std::string>().size(), 4096u);
}

TEST_F(CdromDebugCommands, RingDumpsWalkTheirWindowsAndClear) {
  json j = ask("cdrom_sector_history", ",\"count\":0");
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["lba"], 16);
  EXPECT_EQ(j["entries"][0]["data_delivered"], 1);
  EXPECT_EQ(j["entries"][0]["hex"].get<std::string>().size(), 256u);
  j = ask("cdrom_sector_history", ",\"lba\":17");
  for (const auto &e : j["entries"]) EXPECT_EQ(e["lba"], 17);

  j = ask("cdrom_command_history", ",\"count\":2");
  ASSERT_EQ(j["emitted"], 2);
  EXPECT_EQ(j["entries"][0]["cmd"], "0x09");
  EXPECT_EQ(j["entries"][0]["kind"], "exec");
  EXPECT_EQ(j["entries"][1]["cmd"], "0x06");
  j = ask("cdrom_command_history", ",\"frame_lo\":999999");
  EXPECT_EQ(j["emitted"], 0);

  j = ask("cdrom_trace_dump", ",\"count\":5");
  ASSERT_EQ(j["emitted"], 5);
  const uint64_t total = j["total"];
  EXPECT_EQ(j["entries"][4]["seq"].get<uint64_t>(), total - 1);
  EXPECT_EQ(j["entries"][0]["seq"].get<uint64_t>(), total - 5);
  EXPECT_EQ(ask("cdrom_trace_clear")["ok"], true);
  j = ask("cdrom_trace_dump");
  EXPECT_EQ(j["total"], 0);
  EXPECT_EQ(j["oldest"], 0);
  EXPECT_TRUE(j["entries"].empty());
  EXPECT_EQ(ask("cdrom_command_history_clear")["ok"], true);
  EXPECT_EQ(ask("cdrom_command_history")["total"], 0);
  EXPECT_EQ(ask("cdrom_sector_history_clear")["ok"], true);
  EXPECT_EQ(ask("cdrom_sector_history")["emitted"], 0);
}

TEST_F(CdromDebugCommands, TimingBurstsAndRate) {
  json j = ask("cdrom_timing_dump", ",\"lba_lo\":16,\"lba_hi\":16");
  // Earlier reads of the same sector stay in the ring; the newest is this one.
  ASSERT_GE(j["entries"].size(), 1u);
  for (const auto &e : j["entries"]) EXPECT_EQ(e["lba"], 16);
  const json &newest = j["entries"].back();
  EXPECT_EQ(newest["data"], 1);
  EXPECT_EQ(newest["irq_armed"], 1);
  EXPECT_EQ(newest["intc_seen"], 1);
  const std::string text = debug_server_run_line("{\"cmd\":\"cdrom_bursts\",\"id\":3}");
  EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
  j = ask("cdrom_bursts");
  EXPECT_GE(j["total"].get<uint32_t>(), 1u);
  EXPECT_GE(j["bursts"][0]["sectors"].get<uint32_t>(), 1u);

  j = ask("cdrom_timing", ",\"reset\":2");
  EXPECT_GE(j["data_sectors"].get<uint64_t>(), 1u) << "reset 2 keeps the window";
  EXPECT_EQ(j["read_start_count"], 1);
  j = ask("cdrom_timing", ",\"reset\":1");
  EXPECT_EQ(j["records"], 0);

  EXPECT_EQ(ask("cdrom_instant_rate", ",\"n\":0")["instant_max_per_frame"], cdrom_get_instant_rate());
  const int before = cdrom_get_instant_rate();
  EXPECT_EQ(ask("cdrom_instant_rate", ",\"n\":-5")["instant_max_per_frame"], before);
  EXPECT_EQ(ask("cdrom_instant_rate", ",\"n\":100000")["instant_max_per_frame"], 4096);
}

}  // namespace
