// Disc roster, tray and lid: the tray cycle as the guest sees it through the
// registers, the roster and selection rules, disc replacement, the
// input-route steps and the tentative mount of a save-state load.
#include <filesystem>

#include "cdrom_harness.h"
#include "cdrom/cdrom_audio.h"
#include "cdrom/cdrom_turbo.h"
#include "state/savestate.h"
#include "support/mailbox.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;
using kelvantor::test::disc_image;
using kelvantor::test::ScratchDir;

constexpr uint64_t kLidCycles = 67737600;

// Volume identifier of the disc as read through ReadN at LBA 16.
class CdromTray : public CdromHarness {
 protected:
  void TearDown() override {
    cdrom_restore_mount_end(0);
    cdrom_disc_roster_set(nullptr, 0, 0);
    CdromHarness::TearDown();
  }
  void two_discs(int selected = 1) {
    mount("cd_rawbin");
    paths_ = {disc_image("cd_rawbin"), disc_image("cd_xa")};
    const char *list[] = {paths_[0].c_str(), paths_[1].c_str()};
    cdrom_disc_roster_set(list, 2, selected);
  }
  // Reads LBA 16 by ReadN and answers the volume identifier of the PVD.
  std::string volume_id() {
    auto_ack = true;
    set_mode(0x80);
    setloc(16);
    command(0x06);
    run(6000);
    const size_t before = raises.size();
    EXPECT_TRUE(run_to_raise());
    std::string id;
    if (raises.size() > before && raises.back().flag == 1) {
      request(0x00);
      request(0x80);
      bank(0);
      for (int i = 0; i < 2048; ++i) {
        const uint8_t b = uint8_t(cdrom_read(kData));
        if (i >= 40 && i < 72 && b != ' ') id.push_back(char(b));
      }
    }
    command(0x09);  // Pause
    run(3000000);
    auto_ack = false;
    return id;
  }
  std::string warm_stats() {
    char buf[512];
    cdrom_warm_route_stats_json(buf, sizeof buf);
    return buf;
  }
  std::vector<std::string> paths_;
};

TEST_F(CdromTray, SelectingDiscTwoRunsTheTrayCycle) {
  two_discs();
  ASSERT_EQ(volume_id(), "KV_CDROM_TEST");
  // A warm route armed on disc 1.
  const int32_t route[] = {20, 21, 22};
  ASSERT_EQ(cdrom_register_warm_route(20, route, 3, 4), 1);
  ASSERT_EQ(cdrom_warm_route_set_enabled(1), 1);
  setloc(20);
  ack();
  ASSERT_NE(warm_stats().find("\"armed\":1"), std::string::npos) << warm_stats();
  const uint64_t generation = cdrom_get_stream_generation();

  // The guest has an interrupt it has not acknowledged yet.
  command(0x01);
  ASSERT_TRUE(run_to_raise());
  ASSERT_EQ(raises.back().flag, 3);
  origin();
  ASSERT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(savestate_disc_scope(), 2);
  EXPECT_GT(cdrom_get_stream_generation(), generation);
  EXPECT_NE(warm_stats().find("\"armed\":0,\"active\":0"), std::string::npos) << warm_stats();
  EXPECT_EQ(cdrom_has_disc(), 0);
  run(200000);
  EXPECT_TRUE(raises.empty()) << "the lid interrupt came before the acknowledge";
  // 5000 cycles after the acknowledge: INT5 [0x11, 0x08].
  ack();
  const uint64_t acked = now();
  expect_raise_at(acked + 5000, 5, {0x11, 0x08});
  ack();
  // ReadN fails while the lid is open.
  command(0x06);
  ASSERT_TRUE(run_to_raise());
  EXPECT_EQ(raises.back().flag, 5);
  EXPECT_EQ(raises.back().response, Bytes{0x11});
  ack();
  // The lid closes by itself two seconds after the select.
  run(kLidCycles - now() - 10);
  EXPECT_EQ(cdrom_has_disc(), 0);
  run(20);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(cd.stat_reg, 0x12);
  command(0x01);
  ASSERT_TRUE(run_to_raise());
  EXPECT_EQ(raises.back().response, Bytes{0x12});
  ack();
  command(0x01);
  ASSERT_TRUE(run_to_raise());
  EXPECT_EQ(raises.back().response, Bytes{0x02});
  ack();
  EXPECT_EQ(volume_id(), "KV_XA_TEST");
}

TEST_F(CdromTray, RosterAndSelectionRules) {
  ScratchDir dir;
  const std::string long_path(1024, 'a'), just_fits(1023, 'b');
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back("/discs/disc" + std::to_string(i) + ".cue");
  struct Case {
    const char *name;
    std::vector<const char *> paths;
    int selected;
    std::vector<std::string> stored;
    int selected_after;
  };
  const Case cases[] = {
      {"nine keep eight",
       {nine[0].c_str(), nine[1].c_str(), nine[2].c_str(), nine[3].c_str(), nine[4].c_str(), nine[5].c_str(),
        nine[6].c_str(), nine[7].c_str(), nine[8].c_str()},
       8,
       {nine[0], nine[1], nine[2], nine[3], nine[4], nine[5], nine[6], nine[7]},
       8},
      {"over-long skipped", {nine[0].c_str(), long_path.c_str(), nine[2].c_str()}, 2, {nine[0], nine[2]}, 2},
      {"1023 characters kept", {just_fits.c_str()}, 1, {just_fits}, 1},
      {"null and empty skipped", {nullptr, "", nine[3].c_str()}, 1, {nine[3]}, 1},
      {"selection past the stored count", {nine[0].c_str(), nullptr, nine[1].c_str()}, 3, {nine[0], nine[1]}, 0},
      {"selection 0", {nine[0].c_str()}, 0, {nine[0]}, 0},
      {"negative selection", {nine[0].c_str()}, -1, {nine[0]}, 0},
      {"count 0", {nine[0].c_str()}, 1, {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int count = std::string(c.name) == "count 0" ? 0 : int(c.paths.size());
    cdrom_disc_roster_set(c.paths.data(), count, c.selected);
    ASSERT_EQ(cdrom_disc_roster_count(), int(c.stored.size()));
    for (size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(cdrom_disc_roster_path(int(i) + 1), c.stored[i]);
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(int(c.stored.size()) + 1), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), c.selected_after);
  }
  cdrom_disc_roster_set(nullptr, 3, 1);
  EXPECT_EQ(cdrom_disc_roster_count(), 0);
  EXPECT_EQ(cdrom_disc_select(1), 0);

  // Out-of-range indices change nothing.
  two_discs();
  for (int n : {0, 3, 9, -1}) {
    EXPECT_EQ(cdrom_disc_select(n), 0) << n;
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_has_disc(), 1);
  }
  // Disc scope: n on a roster of two or more, 0 on a single disc.
  EXPECT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(savestate_disc_scope(), 2);
  EXPECT_EQ(cdrom_disc_select(1), 1);
  EXPECT_EQ(savestate_disc_scope(), 1);
  const std::string one = disc_image("cd_rawbin");
  const char *single[] = {one.c_str()};
  cdrom_disc_roster_set(single, 1, 1);
  EXPECT_EQ(savestate_disc_scope(), 0);
  EXPECT_EQ(cdrom_disc_select(1), 1);
  EXPECT_EQ(savestate_disc_scope(), 0);
  EXPECT_EQ(cdrom_disc_selected(), 1);
}

// A disc change stops whatever the drive was doing: no INT1 and no CD audio
// once the lid is open.
TEST_F(CdromTray, SelectStopsStreamsAndPlayback) {
  struct Case {
    const char *name;
    const char *disc;
    std::function<void(CdromTray &)> start;
    std::function<bool()> running;
  };
  const Case cases[] = {
      {"ReadN", "cd_rawbin",
       [](CdromTray &t) {
         t.set_mode(0x80);
         t.setloc(16);
         t.command(0x06);
       },
       [] { return cd.reading != 0; }},
      {"CD-DA", "cd_set",
       [](CdromTray &t) { t.command(0x03, {0x02}); },
       [] { return cdrom_internal::cdda.playing != 0; }},
      {"XA stream", "cd_xa",
       [](CdromTray &t) {
         t.set_mode(0xC0);
         t.setloc(30);
         t.command(0x06);
       },
       [] { return cd.reading != 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mount(c.disc);
    const std::string a = disc_image(c.disc), b = disc_image("cd_rawbin");
    const char *list[] = {a.c_str(), b.c_str()};
    cdrom_disc_roster_set(list, 2, 1);
    auto_ack = true;
    c.start(*this);
    run(2000000);
    ASSERT_TRUE(c.running());
    origin();
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_FALSE(c.running());
    EXPECT_EQ(cd.reading, 0);
    EXPECT_EQ(cdrom_internal::cdda.playing, 0);
    EXPECT_EQ(cdrom_internal::xa.stream_active, 0);
    run(kLidCycles / 4);
    for (const Raise &r : raises) EXPECT_NE(r.flag, 1) << "INT1 at " << r.at;
    auto_ack = false;
  }
}

TEST_F(CdromTray, AMissingRosterDiscLeavesTheMountedOne) {
  ScratchDir dir;
  const std::string bin = kelvantor::test::disc_dir("cd_rawbin") + "cd_rawbin.bin";
  std::filesystem::copy_file(bin, dir.path("one.bin"));
  std::filesystem::copy_file(bin, dir.path("two.bin"));
  const std::string one = dir.path("one.bin"), two = dir.path("two.bin");
  mount_path(one);
  ASSERT_EQ(cdrom_has_disc(), 1);
  const char *list[] = {one.c_str(), two.c_str()};
  cdrom_disc_roster_set(list, 2, 1);
  std::filesystem::remove(two);
  EXPECT_EQ(cdrom_disc_select(2), 0);
  EXPECT_EQ(cdrom_disc_selected(), 1);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(cd.lid.open, 0);
  EXPECT_EQ(volume_id(), "KV_CDROM_TEST");
  for (const Raise &r : raises) EXPECT_NE(r.flag, 5);
}

TEST_F(CdromTray, ReplaceDisc) {
  mount("cd_rawbin");
  void *before = cdrom_route_media_handle();
  EXPECT_EQ(cdrom_replace_disc(""), 0);
  EXPECT_EQ(cdrom_replace_disc(nullptr), 0);
  EXPECT_EQ(cdrom_replace_disc("/no/such/disc.cue"), 0);
  EXPECT_EQ(cdrom_route_media_handle(), before);
  EXPECT_EQ(cdrom_has_disc(), 1);
  ASSERT_EQ(cdrom_replace_disc(disc_image("cd_xa").c_str()), 1);
  EXPECT_NE(cdrom_route_media_handle(), before);
  EXPECT_EQ(cdrom_has_disc(), 0);
  origin();
  expect_raise_at(5000, 5, {0x11, 0x08});
  ack();
  run(kLidCycles);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(volume_id(), "KV_XA_TEST");
}

TEST_F(CdromTray, RouteStepsOpenSelectAndClose) {
  mount("cd_rawbin");
  const uint32_t sectors = cdrom_mounted_sector_count();
  ASSERT_GT(sectors, 0u);
  CdromRouteObservation o{};
  EXPECT_EQ(cdrom_route_observe(&o), 1);
  EXPECT_EQ(o.lid_open, 0);
  EXPECT_EQ(o.disc_present, 1);
  EXPECT_EQ(o.sector_count, sectors);
  EXPECT_EQ(cdrom_route_tray_close(), 0) << "the lid is closed";
  EXPECT_EQ(cdrom_route_disc_select(disc_image("cd_xa").c_str()), 0) << "the lid is closed";
  ASSERT_EQ(cdrom_route_tray_open(), 1);
  EXPECT_EQ(cdrom_route_tray_open(), 0) << "already open";
  EXPECT_EQ(cd.stat_reg, 0x11);
  EXPECT_EQ(cdrom_route_observe(&o), 1);
  EXPECT_EQ(o.lid_open, 1);
  EXPECT_EQ(o.disc_present, 0);
  origin();
  expect_raise_at(5000, 5, {0x11, 0x08});
  ack();
  // No automatic close.
  run(kLidCycles * 2);
  EXPECT_EQ(cd.lid.open, 1);
  EXPECT_EQ(cdrom_route_disc_select("/no/such.cue"), 0);
  ASSERT_EQ(cdrom_route_disc_select(disc_image("cd_xa").c_str()), 1);
  EXPECT_NE(cdrom_mounted_sector_count(), sectors);
  ASSERT_EQ(cdrom_route_tray_close(), 1);
  EXPECT_EQ(cd.stat_reg, 0x12);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(volume_id(), "KV_XA_TEST");

  // Without a disc the lid opens but does not close.
  mount("");
  EXPECT_EQ(cdrom_route_observe(&o), 0);
  EXPECT_EQ(o.sector_count, 0u);
  EXPECT_EQ(cdrom_route_observe(nullptr), 0);
  ASSERT_EQ(cdrom_route_tray_open(), 1);
  EXPECT_EQ(cdrom_route_tray_close(), 0);
}

TEST_F(CdromTray, RouteEventsReportTheirFailuresIntoTheBuffer) {
  mount("cd_rawbin");
  struct Case {
    int type;
    const char *path;
    int ok;
    const char *failure;
  };
  const std::string xa = disc_image("cd_xa");
  const Case cases[] = {
      {CDROM_ROUTE_TRAY_CLOSE, nullptr, 0, "tray close failed"},
      {CDROM_ROUTE_DISC_SELECT, xa.c_str(), 0, "disc select failed"},  // lid closed
      {CDROM_ROUTE_TRAY_OPEN, nullptr, 1, ""},
      {CDROM_ROUTE_TRAY_OPEN, nullptr, 0, "tray open failed"},
      {CDROM_ROUTE_DISC_SELECT, "", 0, "disc select failed"},
      {CDROM_ROUTE_DISC_SELECT, nullptr, 0, "disc select failed"},
      {CDROM_ROUTE_DISC_SELECT, xa.c_str(), 1, ""},
      {CDROM_ROUTE_TRAY_CLOSE, nullptr, 1, ""},
      {1, nullptr, 0, "unsupported route event"},
      {99, xa.c_str(), 0, "unsupported route event"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + (c.path ? c.path : "(null)"));
    char big[64];
    std::memset(big, 'x', sizeof big);
    big[63] = 0;
    const std::string untouched = big;
    ASSERT_EQ(cdrom_route_apply_event(c.type, c.path, big, sizeof big), c.ok);
    EXPECT_EQ(std::string(big), c.ok ? untouched : c.failure);
  }
  // A small buffer gets the cut, terminated text and nothing past its end;
  // no buffer at all is fine.
  char small[8];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(cdrom_route_apply_event(42, nullptr, small, 5), 0);
  EXPECT_STREQ(small, "unsu");
  EXPECT_EQ(small[5], '#');
  EXPECT_EQ(cdrom_route_apply_event(42, nullptr, small, 0), 0);
  EXPECT_STREQ(small, "unsu");
  EXPECT_EQ(cdrom_route_apply_event(42, nullptr, nullptr, 64), 0);
}

TEST_F(CdromTray, TentativeMountKeepsOrPutsBack) {
  mount("cd_rawbin");
  void *original = cdrom_route_media_handle();
  const uint32_t sectors = cdrom_mounted_sector_count();
  const int tracks = cdrom_mounted_track_count();
  const std::string other = disc_image("cd_set");
  EXPECT_EQ(cdrom_restore_mount_begin(""), 0);
  EXPECT_EQ(cdrom_restore_mount_begin("/no/such.cue"), 0);
  EXPECT_EQ(cdrom_route_media_handle(), original);

  ASSERT_EQ(cdrom_restore_mount_begin(other.c_str()), 1);
  EXPECT_EQ(cdrom_restore_mount_begin(other.c_str()), 0) << "one at a time";
  EXPECT_NE(cdrom_route_media_handle(), original);
  EXPECT_EQ(cdrom_mounted_track_count(), 3);
  cdrom_restore_mount_end(0);
  EXPECT_EQ(cdrom_route_media_handle(), original);
  EXPECT_EQ(cdrom_mounted_sector_count(), sectors);
  EXPECT_EQ(cdrom_mounted_track_count(), tracks);
  cdrom_restore_mount_end(1);  // nothing open: no change
  EXPECT_EQ(cdrom_route_media_handle(), original);

  ASSERT_EQ(cdrom_restore_mount_begin(other.c_str()), 1);
  cdrom_restore_mount_end(1);
  EXPECT_EQ(cdrom_mounted_track_count(), 3);
  EXPECT_EQ(cdrom_has_disc(), 1);
  EXPECT_EQ(cdrom_restore_mount_begin(other.c_str()), 1) << "a new one after the end";
}

// A controller reset with a disc path while a tentative mount is open puts
// that disc in and ends the mount: the set-aside disc never comes back, and
// the next tentative mount begins and puts back the reset's disc.
TEST_F(CdromTray, ResetWithADiscEndsTheTentativeMount) {
  mount("cd_rawbin");
  const uint32_t sectors = cdrom_mounted_sector_count();
  const std::string other = disc_image("cd_set");
  ASSERT_EQ(cdrom_restore_mount_begin(other.c_str()), 1);
  cdrom_init(disc_image("cd_rawbin").c_str());
  void *reset_disc = cdrom_route_media_handle();
  ASSERT_NE(reset_disc, nullptr);
  cdrom_restore_mount_end(0);
  EXPECT_EQ(cdrom_route_media_handle(), reset_disc) << "no stale disc swapped back";
  EXPECT_EQ(cdrom_mounted_sector_count(), sectors);

  ASSERT_EQ(cdrom_restore_mount_begin(other.c_str()), 1) << "a new tentative mount after the reset";
  EXPECT_EQ(cdrom_mounted_track_count(), 3);
  cdrom_restore_mount_end(0);
  EXPECT_EQ(cdrom_route_media_handle(), reset_disc);
  EXPECT_EQ(cdrom_mounted_sector_count(), sectors);
}

}  // namespace
