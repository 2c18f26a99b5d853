// The disc changes a netplay session forbids, in a build whose netplay
// answers "active" (this program links the stand-in of
// support/netplay_active_standin.h in place of the runtime's netplay, as the
// mod-hook tests stand in for the mod runtime).
// The roster's own disc select and its tray cycle still run.
#include <regex>
#include <string>

#include "cdrom_harness.h"
#include "support/netplay_active_standin.h"

namespace {

using namespace cdrom_test;
using kelvantor::test::disc_image;

class NetplayDisc : public CdromHarness {};

TEST_F(NetplayDisc, DiscChangesAreRefusedExceptTheRosterSelect) {
  ASSERT_EQ(psx_netplay_active(), 1);
  mount("cd_rawbin");
  void *mounted = cdrom_route_media_handle();
  const std::string other = disc_image("cd_xa");
  EXPECT_EQ(cdrom_replace_disc(other.c_str()), 0);
  EXPECT_EQ(cdrom_route_tray_open(), 0);
  EXPECT_EQ(cdrom_route_disc_select(other.c_str()), 0);
  EXPECT_EQ(cdrom_route_tray_close(), 0);
  char message[32] = {};
  EXPECT_EQ(cdrom_route_apply_event(CDROM_ROUTE_TRAY_OPEN, nullptr, message, sizeof message), 0);
  EXPECT_STREQ(message, "tray open failed");
  EXPECT_EQ(cdrom_restore_mount_begin(other.c_str()), 0);
  EXPECT_EQ(cdrom_route_media_handle(), mounted);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(cdrom_internal::cd.lid.open, 0);

  const std::string first = disc_image("cd_rawbin");
  const char *list[] = {first.c_str(), other.c_str()};
  cdrom_disc_roster_set(list, 2, 1);
  EXPECT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(cdrom_internal::cd.lid.open, 1);
  cdrom_disc_roster_set(nullptr, 0, 0);
}

// The CD command bisection log: one "rb cd-cmd" line per held, issued and
// answered command while the bisect window is open, none otherwise.
TEST_F(NetplayDisc, BisectLogWritesCommandLinesOnlyInItsWindow) {
  mount("cd_set");
  g_netplay_standin_tick = 77;
  g_netplay_standin_cd_bisect = 0;
  testing::internal::CaptureStderr();
  command(0x13);
  run(10000);
  ack();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "window closed";

  g_netplay_standin_cd_bisect = 1;
  auto lines_of = [](const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      const size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  };
  const std::regex shape(
      "kelvantor: rb cd-cmd (QUEUE|ISSUE|DONE) sim=77 cyc=[0-9]+ csv=[0-9]+ cmd=[0-9a-f]{2} n=[0-9]+ "
      "params=(-|[0-9a-f]{2}(,[0-9a-f]{2})*) stat=[0-9a-f]{2} rn=[0-9]+ resp=(-|[0-9a-f]{2}(,[0-9a-f]{2})*) "
      "irq_f=[0-9a-f]{2} mode=[0-9a-f]{2} reading=[01] pend=[01]/[0-9]+ pend_cmd=[0-9a-f]{2} "
      "seek=[0-9]{2}:[0-9]{2}:[0-9]{2} lba=-?[0-9]+ rMSF=[0-9]{2}:[0-9]{2}:[0-9]{2} tracks=-?[0-9]+ "
      "td_lba=-?[0-9]+ resim=0");
  const int lead_out = int(iso_cdda_sector_count(cdrom_internal::cd.iso_handle));
  struct Case {
    uint8_t cmd;
    Bytes params;
    std::string issue, done;  // parts of the two lines
  } cases[] = {
      {0x13, {}, "cmd=13 n=0 params=- stat=02 rn=0 resp=-", "rn=3 resp=02,01,03 irq_f=03"},
      {0x14, {0x00}, "cmd=14 n=1 params=00", "td_lba=" + std::to_string(lead_out) + " resim=0"},
      {0x02, {0x00, 0x02, 0x10}, "cmd=02 n=3 params=00,02,10", "seek=00:02:10 lba=10 "},
      {0x01, {}, "tracks=0 td_lba=-1", "rn=1 resp=02"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.cmd));
    testing::internal::CaptureStderr();
    command(c.cmd, c.params);
    const auto lines = lines_of(testing::internal::GetCapturedStderr());
    ack();
    run(10000);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &l : lines) EXPECT_TRUE(std::regex_match(l, shape)) << l;
    EXPECT_NE(lines[0].find("cd-cmd ISSUE"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.issue), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("cd-cmd DONE"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(c.done), std::string::npos) << lines[1];
  }
  EXPECT_EQ(lead_out > 0, true);

  // GetTN's line carries the disc's track count; a command written while an
  // interrupt is unacknowledged is held and logged as QUEUE.
  testing::internal::CaptureStderr();
  command(0x13);
  command(0x01);
  const auto lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("tracks=3 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("cd-cmd QUEUE"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("cmd=01 n=0 params=- "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("irq_f=03"), std::string::npos) << lines[2];
  ack();
  run(10000);
  g_netplay_standin_cd_bisect = 0;
  g_netplay_standin_tick = 0;
}

}  // namespace
