// The fallback game menu driven through its input codes and its picture, on
// a two-disc title of generated cue/bin images and on a title without a
// roster; and the single host menu picture that presenters draw.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "support/argb_golden.h"
#include "two_disc_title.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/runtime_ui.h"
#include "ui_ingame/savestate_menu.h"

namespace {

using kelvantor::test::ui::TwoDiscTitle;
namespace smt = KelvantorV4::savestate_menu_test;

enum { MENU = 0, BACK = 1, UP = 2, DOWN = 3, LEFT = 4, RIGHT = 5, ACCEPT = 6 };

void press(std::initializer_list<int> codes) {
  for (int c : codes) psx_runtime_menu_input(c, 0);
}

// The rows the menu shows now: label, value and whether usable.
struct Shown {
  std::string label, value;
  int enabled;
};
std::vector<Shown> rows() {
  std::vector<Shown> out;
  TarvicRuntimeUi *ui = psx_runtime_menu_model();
  for (size_t i = 0; i < tarvic_runtime_ui_view_row_count(ui); ++i) {
    TarvicRuntimeUiRow r{};
    if (tarvic_runtime_ui_view_row(ui, i, &r)) out.push_back({r.label, r.value, r.enabled});
  }
  return out;
}

std::string subtitle() { return psx_runtime_menu_model()->desc.subtitle; }
std::string status() { return psx_runtime_menu_model()->status_text; }

bool picture(const uint32_t **px) {
  int32_t w = -1, h = -1;
  const bool ok = psx_runtime_menu_overlay_image(px, &w, &h);
  if (ok) {
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
  }
  return ok;
}

class GameMenu : public ::testing::Test {
 protected:
  TwoDiscTitle title;
  void SetUp() override {
    interrupts_init();
    psx_cycle_count = 10000000;
    smt::reset();
  }
  void TearDown() override {
    psx_runtime_menu_close();
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init("");
    smt::reset();
  }
  // Both discs in the roster with `disc` in the drive, then the session's menu.
  void two_discs(int disc) {
    cdrom_init(title.cue(disc).c_str());
    title.set_roster(disc);
    ASSERT_NE(psx_runtime_menu_init(), nullptr);
  }
};

TEST_F(GameMenu, WithoutARosterOnlyResumeIsUsable) {
  cdrom_init("");
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_EQ(subtitle(), "No disc roster configured");
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
  const uint32_t *px = nullptr;
  ASSERT_TRUE(picture(&px));
  EXPECT_TRUE(kelvantor::test::argb_matches_golden("game_menu_no_roster", px, 640, 480, 640 * 4,
                                                   0x2f37d632cb522276ull));
  press({ACCEPT});  // the Disc section
  const auto disc = rows();
  ASSERT_EQ(disc.size(), 2u);
  EXPECT_EQ(disc[0].label, "Selected disc");
  EXPECT_EQ(disc[0].value, "1");
  EXPECT_EQ(disc[0].enabled, 0);
  EXPECT_EQ(disc[1].label, "Insert disc and resume");
  EXPECT_EQ(disc[1].enabled, 0);
  press({RIGHT, DOWN, ACCEPT});  // neither item moves
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
  EXPECT_EQ(psx_runtime_menu_is_open(), 1);
  press({BACK, DOWN, ACCEPT});  // the Game section
  const auto game = rows();
  ASSERT_EQ(game.size(), 1u);
  EXPECT_EQ(game[0].label, "Resume");
  EXPECT_EQ(game[0].enabled, 1);
  press({ACCEPT});
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
  EXPECT_FALSE(picture(&px));
}

TEST_F(GameMenu, ChoosingTheOtherDiscAndInsertingChangesTheMountedDisc) {
  two_discs(2);
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_EQ(subtitle(), "Mounted: Disc 2");
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
  press({ACCEPT, RIGHT});  // already at the last disc
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
  const uint32_t *px = nullptr;
  ASSERT_TRUE(picture(&px));
  EXPECT_TRUE(kelvantor::test::argb_matches_golden("game_menu_disc2", px, 640, 480, 640 * 4, 0x18421a8a47ce232eull));
  press({LEFT});
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
  EXPECT_EQ(rows()[0].value, "1");
  EXPECT_EQ(TwoDiscTitle::mounted_image(), title.cue(2)) << "choosing alone changes nothing";
  const int64_t total = psx_disc_tray_log(nullptr);
  press({DOWN, ACCEPT});
  EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "the game resumes";
  EXPECT_EQ(cdrom_disc_selected(), 1);
  EXPECT_EQ(TwoDiscTitle::mounted_image(), title.cue(1));
  ASSERT_EQ(psx_disc_tray_log(nullptr), total + 1);
  const DiscTrayLogEntry *ring = nullptr;
  psx_disc_tray_log(&ring);
  EXPECT_EQ(ring[total % DISC_TRAY_LOG_SIZE].origin, DISC_TRAY_ORIGIN_MENU);
  // The same through the function: it answers 1 when the disc changed.
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
  EXPECT_EQ(psx_runtime_menu_insert(), 1);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(psx_runtime_menu_insert(), 0) << "closed";
}

TEST_F(GameMenu, RefusedSelectionsAndInputsChangeNothing) {
  two_discs(1);
  EXPECT_EQ(psx_runtime_menu_select_disc(2), 0) << "closed";
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
  for (int n : {3, 0, -1}) {
    EXPECT_EQ(psx_runtime_menu_select_disc(n), 0) << n;
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2) << n;
  }
  press({ACCEPT, DOWN});
  const TarvicRuntimeUi before = *psx_runtime_menu_model();
  for (int code : {7, -1, 100}) psx_runtime_menu_input(code, 0);
  const TarvicRuntimeUi *after = psx_runtime_menu_model();
  EXPECT_EQ(after->open, before.open);
  EXPECT_EQ(after->in_section, before.in_section);
  EXPECT_EQ(after->section, before.section);
  EXPECT_EQ(after->row, before.row);
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
  // A closed menu takes no input, not even the menu code.
  psx_runtime_menu_close();
  psx_runtime_menu_input(MENU, 0);
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
}

TEST_F(GameMenu, AnInsertThatFailsSaysWhyAndStaysOpen) {
  two_discs(1);
  title.break_disc(2);
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  press({ACCEPT, RIGHT, DOWN, ACCEPT});
  EXPECT_EQ(psx_runtime_menu_is_open(), 1);
  EXPECT_EQ(status(), "Could not open that disc. Check its image files and try again.");
  EXPECT_EQ(subtitle(), "Mounted: Disc 1") << "disc 1 stays in the drive";
  EXPECT_EQ(TwoDiscTitle::mounted_image(), title.cue(1));
  // Opening again clears the status.
  psx_runtime_menu_close();
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_EQ(status(), "");
}

TEST_F(GameMenu, ARosterLeftWithoutAMountedDiscSaysSo) {
  // The roster names both discs but the drive was never given one.
  cdrom_init("");
  title.set_roster(0);
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  EXPECT_EQ(subtitle(), "No disc inserted");
  EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
  title.break_disc(1);
  EXPECT_EQ(psx_runtime_menu_insert(), 0);
  EXPECT_EQ(subtitle(), "No disc inserted");
  EXPECT_EQ(status(), "Could not open that disc. Check its image files and try again.");
}

TEST_F(GameMenu, TheFallbackSwitchClosesAndRefusesTheMenu) {
  two_discs(1);
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  psx_runtime_menu_set_fallback_enabled(0);
  EXPECT_EQ(psx_runtime_menu_is_open(), 0);
  EXPECT_EQ(psx_runtime_menu_open(), 0);
  psx_runtime_menu_set_fallback_enabled(1);
  EXPECT_EQ(psx_runtime_menu_open(), 1);
  // A new session's menu starts enabled again.
  psx_runtime_menu_set_fallback_enabled(0);
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  EXPECT_EQ(psx_runtime_menu_open(), 1);
}

TEST_F(GameMenu, TheHostMenuPictureIsTheGameMenuElseTheSaveStateMenu) {
  two_discs(1);
  const uint32_t *px = reinterpret_cast<const uint32_t *>(this);
  int32_t w = 7, h = 7;
  EXPECT_FALSE(psx_host_menu_overlay_image(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  psx_savestate_menu_set_state(1, 0);
  ASSERT_TRUE(psx_host_menu_overlay_image(&px, &w, &h));
  const uint32_t *save_px = nullptr;
  int32_t sw = 0, sh = 0;
  ASSERT_TRUE(psx_savestate_menu_overlay_image(&save_px, &sw, &sh));
  EXPECT_EQ(px, save_px);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);

  ASSERT_EQ(psx_runtime_menu_open(), 1);
  const uint32_t *menu_px = nullptr;
  ASSERT_TRUE(picture(&menu_px));
  ASSERT_TRUE(psx_host_menu_overlay_image(&px, &w, &h));
  EXPECT_EQ(px, menu_px) << "the game menu wins";

  // Every out-parameter is required.
  EXPECT_FALSE(psx_host_menu_overlay_image(&px, nullptr, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(psx_runtime_menu_overlay_image(nullptr, &w, &h));
}

}  // namespace
