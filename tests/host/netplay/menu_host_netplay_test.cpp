// The in-game menu host's slots while a netplay session runs (this program's
// netplay answers "active"): pausing, disc changes, feature switches and the
// items that would desynchronise the match are refused and post nothing.
#include <gtest/gtest.h>

#include "cdrom/cdrom.h"
#include "host/menu_host.h"
#include "host/overlay_host.h"
#include "host/video_settings.h"
#include "netplay/netplay.h"

namespace {

namespace mht = KelvantorV4::menu_host_test;

class NetplayMenuHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(psx_netplay_active(), 1);
    mht::reset();
    video_settings_session_reset();
    const char *paths[] = {"/discs/one.cue", "/discs/two.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    mh_refresh_snapshot();
  }
  void TearDown() override {
    cdrom_disc_roster_set(nullptr, 0, 0);
    mht::reset();
  }
};

TEST_F(NetplayMenuHost, PauseIsRefusedAndUnpauseClearsTheWish) {
  EXPECT_EQ(mh_netplay_active(), 1);
  EXPECT_EQ(mh_set_paused(1), 0);
  EXPECT_EQ(mh_take_pause_wanted_peek(), 0);
  EXPECT_EQ(mh_set_paused(0), 1);
  EXPECT_EQ(mh_take_pause_wanted_peek(), 0);
}

TEST_F(NetplayMenuHost, DiscInsertAnswersThreeAndPostsNothing) {
  EXPECT_EQ(mh_disc_insert(2), 3);
  EXPECT_EQ(mh_disc_insert(3), -1) << "the range is checked first";
  PsxHostVideoSettings v{};
  EXPECT_EQ(mh_take_posts(&v).disc, 0);
}

TEST_F(NetplayMenuHost, MatchSensitiveItemsAreDisabled) {
  struct Row {
    int item, enabled;
  } rows[] = {{MH_ITEM_VOLUME, 1}, {MH_ITEM_CONTROLLER_PORT, 0}, {MH_ITEM_REINSERT, 0}, {MH_ITEM_RESTART_GAME, 0},
              {MH_ITEM_INTERNAL_RESOLUTION, 1}, {MH_ITEM_PGXP, 0}, {MH_ITEM_CRT_FILTER, 0},
              {MH_ITEM_ANTIALIASING, 1}, {MH_ITEM_VSYNC, 0}, {MH_ITEM_DITHERING, 1}};
  for (const Row &r : rows) EXPECT_EQ(mh_session_enabled(r.item), r.enabled) << r.item;
  EXPECT_EQ(mh_session_set(MH_ITEM_PGXP, 1), 0);
  EXPECT_EQ(mh_session_set(MH_ITEM_RESTART_GAME, 1), 0);
  EXPECT_EQ(mh_take_restart_cold(), 0);
}

TEST_F(NetplayMenuHost, FeatureChangesThatReachTheMatchAreRefused) {
  // Switching a feature is never host-only; an option of a feature that does
  // not change live on this host alone is refused too.
  EXPECT_EQ(mh_mod_set("psx.enhancement.pgxp", "pgxp", nullptr, "true"), 0);
  EXPECT_EQ(mh_mod_set("psx.enhancement.crt-filter", "crt-filter", "scanlines", "on"), 0);
  EXPECT_TRUE(mht::pending_mod_posts().empty());
  // A look row whose feature is not selected refuses any choice but the first.
  EXPECT_EQ(mh_session_set(MH_ITEM_INTERNAL_RESOLUTION, 3), 0);
  EXPECT_EQ(mh_session_set(MH_ITEM_INTERNAL_RESOLUTION, 0), 1);
  EXPECT_TRUE(mht::pending_mod_posts().empty());
}

TEST_F(NetplayMenuHost, ResolutionChangesCarryTheNotLiveBit) {
  PsxHostVideoSettings cur{};
  mh_video_get(&cur);
  PsxHostVideoSettings other = cur;
  other.frame_generation = cur.frame_generation ? 0 : 1;
  EXPECT_NE(mh_video_apply(&other) & static_cast<int>(0x80000000u), 0);
  other = cur;
  other.fullscreen = cur.fullscreen ? 0 : 1;
  EXPECT_EQ(mh_video_apply(&other) & static_cast<int>(0x80000000u), 0) << "fullscreen still changes live";
}

}  // namespace
