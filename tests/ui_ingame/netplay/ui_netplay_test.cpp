// The disc tray and the fallback game menu while a netplay session runs:
// this program links support/netplay_active_standin.h in place of the
// runtime's netplay, so psx_netplay_active answers 1 throughout. Every
// refusal answers its code and leaves the drive, the menu and the hook as
// they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "support/netplay_active_standin.h"
#include "two_disc_title.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/runtime_ui.h"

namespace {

using kelvantor::test::ui::TwoDiscTitle;

int s_hook_calls = 0;
void count_hook(void *, int, const char *) { ++s_hook_calls; }

class NetplayTray : public ::testing::Test {
 protected:
  TwoDiscTitle title;
  void SetUp() override {
    ASSERT_EQ(psx_netplay_active(), 1);
    interrupts_init();
    psx_cycle_count = 10000000;
    cdrom_init(title.cue(1).c_str());
    title.set_roster(1);
    s_hook_calls = 0;
    psx_disc_tray_set_host_hook(count_hook, nullptr);
    psx_disc_tray_reset_session();
  }
  void TearDown() override {
    psx_disc_tray_set_host_hook(nullptr, nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init("");
  }
  static int lid_open() {
    CdromRouteObservation o{};
    cdrom_route_observe(&o);
    return o.lid_open;
  }
};

TEST_F(NetplayTray, EveryRequestIsRefusedAndChangesNothing) {
  struct Case {
    bool roster;
    int disc, result, before;
  };
  const Case cases[] = {
      {true, 0, DISC_TRAY_NETPLAY, 1},     {true, 1, DISC_TRAY_NETPLAY, 1}, {true, 2, DISC_TRAY_NETPLAY, 1},
      {true, 3, DISC_TRAY_OUT_OF_RANGE, 1}, {false, 0, DISC_TRAY_NETPLAY, 0}, {false, 2, DISC_TRAY_NO_ROSTER, 0},
  };
  for (const Case &c : cases) {
    if (c.roster) title.set_roster(1);
    else cdrom_disc_roster_set(nullptr, 0, 0);
    const int64_t total = psx_disc_tray_log(nullptr);
    EXPECT_EQ(psx_disc_tray_cycle(c.disc, DISC_TRAY_ORIGIN_MENU), c.result) << c.disc;
    EXPECT_EQ(lid_open(), 0) << c.disc;
    EXPECT_EQ(TwoDiscTitle::mounted_image(), title.cue(1)) << c.disc;
    const DiscTrayLogEntry *ring = nullptr;
    ASSERT_EQ(psx_disc_tray_log(&ring), total + 1);
    EXPECT_EQ(ring[total % DISC_TRAY_LOG_SIZE].result, c.result);
    EXPECT_EQ(ring[total % DISC_TRAY_LOG_SIZE].before, c.before);
    EXPECT_EQ(ring[total % DISC_TRAY_LOG_SIZE].after, c.before);
  }
  title.set_roster(1);
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), DISC_TRAY_NETPLAY);
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1) << "tried once";
  EXPECT_EQ(psx_disc_tray_mounted_disc(), 1);
  EXPECT_EQ(s_hook_calls, 0);
}

TEST_F(NetplayTray, TheGameMenuNeitherOpensNorSelects) {
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  EXPECT_EQ(psx_runtime_menu_open(), 0);
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
  psx_runtime_menu_input(0, 0);  // the menu code does not open it either
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
  EXPECT_EQ(psx_runtime_menu_select_disc(2), 0);
  EXPECT_EQ(psx_runtime_menu_insert(), 0);
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(psx_runtime_menu_overlay_image(&px, &w, &h));
  // The media items are unusable, Resume is not.
  TarvicRuntimeUi *ui = psx_runtime_menu_model();
  EXPECT_EQ(tarvic_runtime_ui_item_enabled(ui, &ui->desc.items[0]), 0);
  EXPECT_EQ(tarvic_runtime_ui_item_enabled(ui, &ui->desc.items[1]), 0);
  EXPECT_EQ(tarvic_runtime_ui_item_enabled(ui, &ui->desc.items[2]), 1);
  EXPECT_EQ(TwoDiscTitle::mounted_image(), title.cue(1));
  EXPECT_EQ(s_hook_calls, 0);
}

}  // namespace
