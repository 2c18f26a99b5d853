// The debug server's CD-ROM DMA and disc commands: the DMA controller's
// CD-ROM transfer history and read log after sectors moved by DMA, the
// interrupt-overwrite counters, and the disc roster, selection, reinsert and
// tray log over a two-disc roster.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdrom/cdrom_diag.h"
#include "cdrom_harness.h"
#include "debug/server_commands.h"
#include "ui_ingame/disc_tray.h"

namespace {

using namespace cdrom_test;
using nlohmann::json;

// One request; multi-line replies are joined before parsing.
json ask(const std::string &name, const std::string &args = "") {
  const std::string text = debug_server_run_line("{\"cmd\":\"" + name + "\",\"id\":7" + args + "}");
  std::string joined;
  for (char c : text)
    if (c != '\n') joined += c;
  return json::parse(joined);
}

// Four sectors read and each moved by one DMA transfer of 512 words, the
// way a game's handler takes them on INT1.
class CdromDmaCommands : public CdromHarness {
 protected:
  void SetUp() override {
    CdromHarness::SetUp();
    dma_init();
    dma_write(0x1F8010F0u, 0x0000B000u);
    with_dma = true;
    mount("cd_rawbin");
    command(0x0E, {0x80});
    ack();
    const int abs = kStageLba + 150;
    command(0x02, {bcd(uint32_t(abs / 4500)), bcd(uint32_t(abs / 75 % 60)), bcd(uint32_t(abs % 75))});
    ack();
    int sectors = 0;
    on_raise = [&](const Raise &r) {
      if (r.flag != 1 || sectors >= 4) return;
      ack();
      request(0x00);
      request(0x80);
      dma_write(0x1F8010B0u, kBuffer + uint32_t(sectors) * 2048);
      dma_write(0x1F8010B4u, 0x00010200u);
      dma_write(0x1F8010B8u, 0x11000000u);
      ++sectors;
      if (sectors == 4) command(0x09);
    };
    command(0x06);
    ack();
    run(12 * 225792);
    on_raise = nullptr;
    ASSERT_EQ(sectors, 4);
  }
  void TearDown() override {
    dma_init();
    CdromHarness::TearDown();
  }
};

TEST_F(CdromDmaCommands, DmaHistoryListsTransfersOldestOrNewest) {
  const json all = ask("dma_cdrom_history");
  ASSERT_TRUE(all["ok"].get<bool>());
  const uint64_t total = all["total"];
  ASSERT_EQ(total, 4u);
  EXPECT_EQ(all["oldest"], 0u);
  ASSERT_EQ(all["entries"].size(), 4u);
  EXPECT_EQ(all["emitted"], 4);
  for (size_t i = 0; i < 4; ++i) {
    const json &e = all["entries"][i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e["seq"], i);
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", unsigned(kBuffer + i * 2048));
    EXPECT_EQ(e["start_addr"], addr);
    EXPECT_EQ(e["requested_words"], 512u);
    EXPECT_EQ(e["moved_words"], 512u);
    EXPECT_EQ(e["completed"], 1u);
    EXPECT_EQ(e["lba"], kStageLba + int(i)) << "the sector the transfer took";
    EXPECT_EQ(e["sector_size"], 2048);
    EXPECT_EQ(e["sector_read_pos_start"], 0);
    EXPECT_EQ(e["sector_read_pos_end"], 2048);
    EXPECT_EQ(e["mode"], "0x80");
    EXPECT_EQ(e["sector_available_start"], 1u);
    EXPECT_EQ(e["first_words"].size(), 16u);
    EXPECT_EQ(e["last_words"].size(), 16u);
  }
  // Two transfers: the oldest two without "newest", the newest two with it.
  const json oldest = ask("dma_cdrom_history", ",\"count\":2");
  ASSERT_EQ(oldest["entries"].size(), 2u);
  EXPECT_EQ(oldest["entries"][0]["seq"], 0u);
  const json newest = ask("dma_cdrom_history", ",\"count\":2,\"newest\":1");
  ASSERT_EQ(newest["entries"].size(), 2u);
  EXPECT_EQ(newest["entries"][0]["seq"], 2u);
  EXPECT_EQ(newest["entries"][1]["seq"], 3u);
  // A frame window that matches nothing lists nothing.
  const json none = ask("dma_cdrom_history", ",\"frame_lo\":100000");
  EXPECT_EQ(none["emitted"], 0);
  EXPECT_TRUE(none["entries"].empty());
}

TEST_F(CdromDmaCommands, ReadLogFiltersByLba) {
  const uint32_t total = cd_dma_log_get_total();
  ASSERT_GE(total, 4u);
  const json all = ask("cd_read_log", ",\"tail\":4");
  EXPECT_EQ(all["total"], total);
  EXPECT_EQ(all["count"], 4);
  ASSERT_EQ(all["entries"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // The log keeps the Setloc target of the stream.
    EXPECT_EQ(all["entries"][i]["lba"], kStageLba);
    EXPECT_EQ(all["entries"][i]["size"], 2048u);
  }
  EXPECT_EQ(all["entries"][3]["dest"], "0x00101800");
  struct Case {
    const char *args;
    size_t entries;
  } cases[] = {
      {",\"tail\":4,\"lba_hi\":-1", 4},           // no upper bound
      {",\"tail\":4,\"lba_lo\":27", 0},           // above every LBA
      {",\"tail\":4,\"lba_hi\":25", 0},           // below every LBA
      {",\"tail\":4,\"lba_lo\":26,\"lba_hi\":26", 4},
      {",\"tail\":4,\"max_entries\":3", 3},
      {",\"tail\":2", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ask("cd_read_log", c.args)["entries"].size(), c.entries);
  }
  // The reply spans lines and ends in two newlines.
  const std::string text = debug_server_run_line("{\"cmd\":\"cd_read_log\",\"id\":7,\"tail\":1}");
  EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
}

TEST_F(CdromDmaCommands, OverwriteCountersStayZero) {
  const std::string text = debug_server_run_line("{\"cmd\":\"cd_overwrite\",\"id\":7}");
  const json j = ask("cd_overwrite");
  EXPECT_EQ(j["overwrites"], 0u);
  EXPECT_EQ(j["first"], (json{{"prev_int", 0}, {"new_int", 0}, {"frame", 0}}));
  EXPECT_EQ(j["last"], (json{{"prev_int", 0}, {"new_int", 0}, {"frame", 0}}));
  EXPECT_EQ(text.substr(text.size() - 3), "}\n\n");
}

// A two-disc roster; disc 1 mounted.
class CdromDiscCommands : public CdromHarness {
 protected:
  std::string one, two;
  void SetUp() override {
    one = kelvantor::test::disc_image("cd_swap1");
    two = kelvantor::test::disc_image("cd_swap2");
    mount("cd_swap1");
    auto_ack = true;
    const char *list[] = {one.c_str(), two.c_str()};
    cdrom_disc_roster_set(list, 2, 1);
  }
  void TearDown() override {
    cdrom_disc_roster_set(nullptr, 0, 0);
    CdromHarness::TearDown();
  }
  static const DiscTrayLogEntry &last_log() {
    const DiscTrayLogEntry *ring = nullptr;
    const int64_t total = psx_disc_tray_log(&ring);
    return ring[(total - 1) % DISC_TRAY_LOG_SIZE];
  }
};

TEST_F(CdromDiscCommands, SelectReportsTheRosterAndSwitchesDiscs) {
  const json report = ask("disc_select");
  EXPECT_TRUE(report["ok"].get<bool>());
  EXPECT_EQ(report["count"], 2);
  EXPECT_EQ(report["selected"], 1);
  EXPECT_EQ(report["discs"], (json{one, two}));
  EXPECT_TRUE(report["has_disc"].get<bool>());
  EXPECT_EQ(report["sectors"], cdrom_mounted_sector_count());
  EXPECT_GT(report["sectors"].get<uint32_t>(), 0u);

  const int64_t before = psx_disc_tray_log(nullptr);
  const json far = ask("disc_select", ",\"n\":5");
  EXPECT_FALSE(far["ok"].get<bool>());
  EXPECT_FALSE(far.contains("error"));
  EXPECT_EQ(far["selected"], 1);
  ASSERT_EQ(psx_disc_tray_log(nullptr), before + 1);
  EXPECT_EQ(last_log().result, DISC_TRAY_OUT_OF_RANGE);

  const json swapped = ask("disc_select", ",\"n\":2");
  EXPECT_TRUE(swapped["ok"].get<bool>());
  EXPECT_EQ(swapped["selected"], 2);
  EXPECT_FALSE(swapped["has_disc"].get<bool>()) << "the lid is open for the change";
  EXPECT_EQ(last_log().origin, DISC_TRAY_ORIGIN_DEBUG_SELECT);

  const json log = ask("disc_tray_log");
  const auto &events = log["events"];
  ASSERT_GE(events.size(), 2u);
  const json &e = events.back();
  EXPECT_EQ(e["origin"], "debug_select");
  EXPECT_EQ(e["requested"], 2);
  EXPECT_EQ(e["from"], 1);
  EXPECT_EQ(e["to"], 2);
  EXPECT_EQ(e["result"], "ok");
  EXPECT_EQ(events[events.size() - 2]["result"], "out_of_range");
  EXPECT_EQ(log["total"], psx_disc_tray_log(nullptr));
}

TEST_F(CdromDiscCommands, ReinsertCyclesTheLidWithTheSameDisc) {
  const json j = ask("cd_reinsert");
  EXPECT_TRUE(j["ok"].get<bool>());
  EXPECT_FALSE(j["has_disc"].get<bool>()) << "the lid opened";
  EXPECT_EQ(last_log().origin, DISC_TRAY_ORIGIN_DEBUG_REINSERT);
  EXPECT_EQ(last_log().requested, 0);
  run(67737600 + 100000);
  EXPECT_EQ(cdrom_has_disc(), 1) << "closed again two seconds later";
  EXPECT_EQ(cdrom_disc_selected(), 1);
}

TEST(CdromDiscCommandsNoRoster, SelectRefusesWithoutARosterAndTheTrayLogKeepsItsNewest32) {
  cdrom_disc_roster_set(nullptr, 0, 0);
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"disc_select\",\"id\":4,\"n\":1}"),
            "{\"id\":4,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n");
  for (int i = 0; i < 40; ++i) psx_disc_tray_cycle(3, DISC_TRAY_ORIGIN_MENU);
  const json log = ask("disc_tray_log");
  const int64_t total = psx_disc_tray_log(nullptr);
  EXPECT_EQ(log["total"], total);
  ASSERT_EQ(log["events"].size(), 32u);
  EXPECT_EQ(log["events"][0]["seq"], total - 32) << "oldest first";
  EXPECT_EQ(log["events"][31]["seq"], total - 1);
  EXPECT_EQ(log["events"][31]["result"], "no_roster");
  EXPECT_EQ(log["events"][31]["origin"], "menu");
}

}  // namespace
