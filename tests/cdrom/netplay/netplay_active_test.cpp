// The disc changes a netplay session forbids, in a build whose netplay
// answers "active" (this program links the stand-in of
// support/netplay_active_standin.h in place of the runtime's netplay, as the
// mod-hook tests stand in for the mod runtime).
// The roster's own disc select and its tray cycle still run.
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

}  // namespace
