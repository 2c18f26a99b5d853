// The disc changes a netplay session forbids, in a build whose netplay
// answers "active" (this program links the stand-in below in place of the
// runtime's netplay, as the mod-hook tests stand in for the mod runtime).
// The roster's own disc select and its tray cycle still run.
#include "cdrom_harness.h"
#include "netplay/netplay.h"

extern "C" {
int psx_netplay_active(void) { return 1; }
void psx_netplay_pump(void) {}
int psx_netplay_is_resimulating(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_selfcheck_enabled(void) { return 0; }
void psx_netplay_poll_snap(CPUState *, uint32_t) {}
void psx_selfcheck_poll(CPUState *, uint32_t) {}
int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }
uint32_t psx_netplay_scheduler_resume_pc(CPUState *) { return 0; }
}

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
